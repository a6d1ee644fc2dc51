// pulse: the audio platform on a PulseAudio server (or PipeWire's PulseAudio service).
// Capture is a record stream on a source; loopback a record stream on the monitor source of
// a sink; defaults and names come from the server, default changes and sources that come or
// go (as devices added or removed) from its subscription.
// Streams never move to another device, so a device that goes away fails its stream (seen
// as AUDCLNT_E_DEVICE_INVALIDATED), and a lost server fails them all; the next enumerator
// reconnects. Not here: raw mode (accepted; PulseAudio adds no filter to a stream without a
// role), device roles (all map to the one default; changes are reported for the console
// role), notices of sinks added or removed, COM apartments (a per-thread count).
// Lists, meters and sessions: pulse_devices.h.
#pragma once

#include "platform/audio/audio_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio::pulse {

class PulseConnection;
class PeakMeters;

// A program recording from a source: its process id and the name it gives itself to the
// server (application.name; "" when it gives none).
struct RecordingProgram {
    std::uint32_t process_id = 0;
    std::string application_name;
};

class PulseAudioPlatform : public AudioPlatform {
  public:
    explicit PulseAudioPlatform(std::string client_name = "Norvane Desktop");
    ~PulseAudioPlatform() override;

    HRESULT co_initialize_mta() override;
    void co_uninitialize() override;
    HRESULT create_device_enumerator(std::shared_ptr<DeviceEnumerator>* out) override;
    // A 1 GHz counter on CLOCK_MONOTONIC, which also dates the captured packets.
    bool query_performance_frequency(std::int64_t* out) override;
    bool query_performance_counter(std::int64_t* out) override;
    std::shared_ptr<AutoResetEvent> create_auto_reset_event() override;
    bool spawn_thread(const std::string& name, std::function<void()> body,
                      std::thread* out) override;

    // The programs recording from a microphone (a source that is no monitor) right now;
    // nothing when the server cannot be asked.
    std::optional<std::vector<pulse::RecordingProgram>> microphone_programs();

  private:
    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<PeakMeters> meters_; // destroyed before the connection
};

} // namespace platform::audio::pulse
