// pulse: the server's device and stream lists, and level meters. Sources are listed without
// the monitors of sinks (a monitor is never a microphone); render sessions are the playback
// streams of a sink; meters are peak-detect record streams on a sink's monitor, opened on the
// first reading (which answers 0.0) and kept while they are read, closed after 5 s unread.
#pragma once

#include "platform/audio/audio_api.h"
#include "platform/audio/pulse/pulse_audio.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>
#include <vector>

namespace platform::audio::pulse {

class PulseConnection;

struct SourceEntry {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    bool has_description = false;
    bool is_monitor = false;
};

struct SinkEntry {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    bool has_description = false;
    std::string monitor_source;
};

// A playback stream (sink input) or a record stream (source output).
struct StreamEntry {
    std::uint32_t device_index = 0; // its sink or source
    bool corked = false;
    std::uint32_t process_id = 0; // 0: the client did not say
    std::string application_name; // "" when the client did not say
};

// Nothing when the server cannot be asked in time.
std::optional<std::vector<SourceEntry>> list_sources(PulseConnection& connection);
std::optional<std::vector<SinkEntry>> list_sinks(PulseConnection& connection);

// The processes recording (uncorked) from a source that is not a monitor, each once.
std::optional<std::vector<RecordingProgram>> microphone_programs(PulseConnection& connection);

// The level meters of the sinks, shared by every device object of one platform.
class PeakMeters {
  public:
    explicit PeakMeters(std::shared_ptr<PulseConnection> connection);
    ~PeakMeters();
    PeakMeters(const PeakMeters&) = delete;
    PeakMeters& operator=(const PeakMeters&) = delete;

    // The highest peak of the sink's monitor since the previous reading (0.0 on the first);
    // failed() when the sink has no monitor or the stream cannot be made.
    HRESULT read(const std::string& sink_name, float* out);

    struct Meter;

  private:
    static void on_reap(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                        void* self);
    void reap_locked();
    std::shared_ptr<PulseConnection> connection_;
    // Guarded by the main-loop lock.
    std::vector<std::unique_ptr<Meter>> meters_;
    pa_time_event* reaper_ = nullptr;
};

// A device object of this backend (made in pulse_audio.cpp).
std::shared_ptr<Device> make_pulse_device(std::shared_ptr<PulseConnection> connection,
                                          std::shared_ptr<PeakMeters> meters, DataFlow flow,
                                          std::string name);

// Device-level operations the pulse devices answer (used by pulse_audio.cpp).
HRESULT pulse_enum_endpoints(std::shared_ptr<PulseConnection> connection,
                             std::shared_ptr<PeakMeters> meters, DataFlow flow,
                             std::uint32_t state_mask, std::shared_ptr<DeviceCollection>* out);
HRESULT pulse_activate_meter(std::shared_ptr<PeakMeters> meters, DataFlow flow,
                             const std::string& name, std::shared_ptr<MeterInformation>* out);
HRESULT pulse_activate_session_manager(PulseConnection& connection, DataFlow flow,
                                       const std::string& name,
                                       std::shared_ptr<SessionManager>* out);

} // namespace platform::audio::pulse
