// What the two captures share inside the native layer: the records a starter shares with
// its capture thread, the process-wide capture slots, the start-up report, the timestamp rule
// and the client set-up helpers. Not part of the layer's public interface (native_audio.h);
// tests and benchmarks include it to reach the slots and the packet conversions.
#pragma once

#include "audio/sys/native_audio.h"
#include "platform/audio/audio_api.h"
#include "support/poisonable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace norvane_lib::audio::sys {

namespace pa = platform::audio;

// Buffer duration of every capture client: 1,000,000 x 100 ns = 100 ms.
inline constexpr std::int64_t kCaptureBufferDuration = 1'000'000;
inline constexpr std::uint32_t kCaptureWaitMs = 10;
inline constexpr std::uint32_t kStartReportWaitMs = 5000;
inline constexpr std::uint32_t kDefaultRate = 48000;

// The stop flag a starter (later its slot) shares with the capture thread.
struct CaptureShared {
    std::atomic<bool> stop{false};
};

// Every callback call is made holding this gate; a failed call poisons it, a starter that
// gives up on its thread closes it; either way no call is made any more.
struct CallbackGate {
    std::mutex mutex;
    bool poisoned = false;
    bool closed = false;
};

template <class F> void call_through_gate(CallbackGate& gate, F&& call) {
    std::lock_guard<std::mutex> hold(gate.mutex);
    if (gate.poisoned || gate.closed)
        return;
    try {
        call();
    } catch (...) {
        gate.poisoned = true;
    }
}

// A running capture: present in its slot from a successful start to the next stop or start.
struct CaptureSlotRecord {
    std::shared_ptr<CaptureShared> shared;
    std::thread thread;
    std::shared_ptr<pa::AutoResetEvent> wake_event; // owned and closed by the slot
};

using CaptureSlot = support::Poisonable<std::optional<CaptureSlotRecord>>;

// MIC_CAPTURE and LOOPBACK_CAPTURE.
CaptureSlot& mic_capture_slot();
CaptureSlot& loopback_capture_slot();

// Releases a record discarded without a stop: no stop flag, event closed, thread let go.
void capture_slot_drop(CaptureSlotRecord record);

// The one-shot start-up report from a capture thread to its starter, waited for on a
// platform event so that the platform's clock governs the wait.
class StartReport {
  public:
    explicit StartReport(std::shared_ptr<pa::AutoResetEvent> event) : event_(std::move(event)) {}
    void send(std::int32_t status);
    void sender_gone();
    // The status, or nothing when the wait ran out or the sender went without a report.
    std::optional<std::int32_t> wait(std::uint32_t timeout_ms);

  private:
    std::shared_ptr<pa::AutoResetEvent> event_;
    std::mutex mutex_;
    std::optional<std::int32_t> status_;
};

// The thread's end of the report; dropping it unsent tells the starter the thread is gone.
class ReportSender {
  public:
    explicit ReportSender(std::shared_ptr<StartReport> report) : report_(std::move(report)) {}
    ReportSender(ReportSender&&) = default;
    ReportSender& operator=(ReportSender&&) = delete;
    ~ReportSender() {
        if (report_)
            report_->sender_gone();
    }
    void send(std::int32_t status) {
        if (report_)
            report_->send(status);
    }

  private:
    std::shared_ptr<StartReport> report_;
};

// What a capture thread is started with (besides its callbacks).
struct CaptureThreadStart {
    std::shared_ptr<pa::AudioPlatform> platform;
    std::shared_ptr<CaptureShared> shared;
    std::shared_ptr<CallbackGate> gate;
    std::shared_ptr<pa::AutoResetEvent> wake_event;
    std::shared_ptr<ReportSender> report;
    std::uint32_t rate = kDefaultRate;
};

// Steps shared by both starts once the slot lock is held and the slot is empty: the wake
// event, the shared records, the thread, and the wait for its report. `guard` stays held.
std::int32_t launch_capture_thread(CaptureSlot::Guard& guard, pa::AudioPlatform& platform,
                                   std::shared_ptr<pa::AudioPlatform> platform_ref,
                                   const std::string& thread_name, std::int32_t rate,
                                   std::function<void(CaptureThreadStart)> body);

// Takes the record out under the lock and ends its thread outside it; -2 for a poisoned slot.
std::int32_t stop_capture(CaptureSlot& slot);

// Takes the slot lock for a start; a running capture is first stopped with `stop`, the lock
// let go meanwhile. Nothing when the lock is poisoned (before or after that stop).
std::optional<CaptureSlot::Guard> lock_slot_for_start(CaptureSlot& slot, std::int32_t (*stop)());

// Packet timestamp from GetBuffer's QPC position (100 ns units) and flags.
std::uint64_t packet_timestamp_ns(std::uint64_t qpc_position, std::uint32_t flags);

// A mix format of 32-bit floats (WAVE_FORMAT_IEEE_FLOAT, or EXTENSIBLE with a float SubFormat).
bool is_float_mix_format(const pa::WaveFormat& format);

// A fresh client from the device (Activate), with the raw option when asked (IAudioClient2),
// initialised in shared mode. Any failure releases what was obtained and answers its HRESULT.
pa::HRESULT activate_and_initialize(pa::Device& device, std::int64_t buffer_duration,
                                    const pa::WaveFormat& format, std::uint32_t stream_flags,
                                    bool raw, std::shared_ptr<pa::AudioClient>* out);
// Raw-mode client set-up: Activate, IAudioClient2 with the raw option, Initialize.
pa::HRESULT raw_capture_client_init(pa::Device& device, std::int64_t buffer_duration,
                                    const pa::WaveFormat& format, std::uint32_t stream_flags,
                                    std::shared_ptr<pa::AudioClient>* out);

// GetBuffer's answers that mean the device is gone (and no read will succeed again).
bool is_device_loss(pa::HRESULT hr);

// A started capture client and the format it delivers.
struct OpenedCapture {
    std::shared_ptr<pa::AudioClient> client;
    std::shared_ptr<pa::CaptureClient> capture;
    std::uint32_t delivered_rate = 0;
    std::uint32_t delivered_channels = 1;
};

// The last steps of a set-up, on an initialised client: the wake event, the capture client,
// Start. On success `opened` holds the client and its capture client.
std::int32_t start_capture_client(std::shared_ptr<pa::AudioClient> client,
                                  const std::shared_ptr<pa::AutoResetEvent>& wake_event,
                                  OpenedCapture& opened);

// Enters the multithreaded apartment on the calling thread; leaves it at scope end only when
// entering succeeded.
class ApartmentScope {
  public:
    explicit ApartmentScope(pa::AudioPlatform& platform)
        : platform_(platform), entered_(pa::succeeded(platform.co_initialize_mta())) {}
    ~ApartmentScope() {
        if (entered_)
            platform_.co_uninitialize();
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
    bool entered() const { return entered_; }

  private:
    pa::AudioPlatform& platform_;
    bool entered_;
};

// What a capture thread does around its own set-up (`open`, which answers the status) and read
// loop (`read`, which returns once told to stop): enters the apartment, reports the status to
// the starter, reads while the set-up succeeded, then stops the client and leaves the
// apartment.
template <class Opened, class Open, class Read>
void run_capture_thread(CaptureThreadStart& start, Open&& open, Read&& read) {
    pa::AudioPlatform& platform = *start.platform;
    if (pa::failed(platform.co_initialize_mta())) {
        start.report->send(capture_status::com_init_failed);
        return;
    }
    {
        Opened opened;
        std::int32_t status = open(opened);
        start.report->send(status);
        if (status == capture_status::ok) {
            read(opened);
            opened.client->stop();
        }
    }
    platform.co_uninitialize();
}

// ---- packet conversion (exposed for tests and benchmarks)

// One microphone packet as mono floats at the requested rate. When the device buffer can be
// passed on as it is, `samples` points into it and `storage` stays empty.
struct MonoPacket {
    const float* samples = nullptr;
    std::size_t count = 0;
    std::vector<float> storage;
};
// A packet with sound (not flagged silent) as mono at the requested rate.
MonoPacket convert_to_mono(const float* data, std::uint32_t frames, std::uint32_t delivered_rate,
                           std::uint32_t delivered_channels, std::uint32_t requested_rate);
MonoPacket convert_mic_packet(const float* data, std::uint32_t frames, std::uint32_t flags,
                              std::uint32_t delivered_rate, std::uint32_t delivered_channels,
                              std::uint32_t requested_rate);

// One loopback packet in the shape it is handed on: `channels` is 2 for stereo, else 1;
// `frames` is the count of frames at the requested rate. Silence comes from `silence`,
// lengthened when needed.
struct LoopbackPacket {
    const float* samples = nullptr;
    std::size_t sample_count = 0;
    std::uint32_t channels = 1;
    std::uint64_t frames = 0;
    std::vector<float> storage;
};
LoopbackPacket convert_loopback_packet(const float* data, std::uint32_t frames, std::uint32_t flags,
                                       std::uint32_t delivered_rate,
                                       std::uint32_t delivered_channels,
                                       std::uint32_t requested_rate, std::uint32_t out_channels,
                                       std::vector<float>& silence);

// Stereo linear resampling: the rule of resample_linear applied to frames.
std::vector<float> resample_linear_stereo(const float* samples, std::uint64_t frames,
                                          std::uint32_t source_rate, std::uint32_t target_rate);

} // namespace norvane_lib::audio::sys
