// Shared routines of the native audio layer: the platform in use, the clock, the resampler
// and down-mix, text conversion, and the start/stop steps both captures share.
#include "audio/sys/capture.h"
#include "platform/audio/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane_lib::audio::sys {

namespace {

// Answers every call with a failure: what the layer uses before anyone chose a platform.
class NoPlatform : public pa::AudioPlatform {
  public:
    pa::HRESULT co_initialize_mta() override { return pa::hresult::e_fail; }
    void co_uninitialize() override {}
    // Enough to make a microphone start end at the device lookup with setup_failed.
    pa::HRESULT create_device_enumerator(std::shared_ptr<pa::DeviceEnumerator>* out) override {
        *out = nullptr;
        return pa::hresult::audclnt_e_service_not_running;
    }
    // With both clock queries failing, qpc_now_ns falls back to a frequency of 1 and a counter of
    // 0, and returns 0.
    bool query_performance_frequency(std::int64_t*) override { return false; }
    bool query_performance_counter(std::int64_t*) override { return false; }
    // A null event makes launch_capture_thread return setup_failed before it tries to spawn a
    // thread.
    std::shared_ptr<pa::AutoResetEvent> create_auto_reset_event() override { return nullptr; }
    bool spawn_thread(const std::string&, std::function<void()>, std::thread*) override {
        return false;
    }
};

// The platform in use. The slot lives as long as the process: threads that are never joined
// (device notices, captures) may still ask for the platform while the process ends.
struct PlatformSlot {
    std::mutex mutex;
    std::shared_ptr<pa::AudioPlatform> platform;
};

PlatformSlot& platform_slot() {
    static auto* slot = new PlatformSlot;
    return *slot;
}

} // namespace

// A capture already running keeps the platform it was started with for its set-up, while
// qpc_now_ns asks for the current one at each call. Passing null brings NoPlatform back at the
// next request.
void use_platform(std::shared_ptr<pa::AudioPlatform> platform) {
    auto& slot = platform_slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.platform = std::move(platform);
}

// Never returns null: an empty slot is filled with NoPlatform, so callers dereference the result
// without a check. The returned reference keeps the platform alive if it is replaced meanwhile.
std::shared_ptr<pa::AudioPlatform> current_platform() {
    auto& slot = platform_slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    if (!slot.platform)
        slot.platform = std::make_shared<NoPlatform>();
    return slot.platform;
}

// The platform has to be chosen before the first call, because the frequency found then is kept
// even if use_platform is called later.
std::uint64_t qpc_now_ns() {
    auto platform = current_platform();
    // The frequency is fixed at boot; it is read once per process.
    static const std::int64_t frequency = [&] {
        std::int64_t value = 0;
        if (!platform->query_performance_frequency(&value))
            value = 0;
        // A failed or senseless frequency becomes 1, which keeps the divisions below defined.
        return value < 1 ? std::int64_t{1} : value;
    }();
    std::int64_t counter = 0;
    if (!platform->query_performance_counter(&counter))
        counter = 0;
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    // Splitting off whole seconds keeps the multiplication in range for large counters. With a
    // frequency of 10,000,000, a counter of 25,000,000 gives 2 s plus 500,000,000 ns.
    std::int64_t ns =
        (counter / frequency) * kNsPerSecond + ((counter % frequency) * kNsPerSecond) / frequency;
    return static_cast<std::uint64_t>(ns);
}

namespace {

// Linear resampling of interleaved frames. Output frame i sits at position
// i x (frames - 1) / (out_frames - 1) of the input, so the first and (for two or more outputs)
// the last output frames are the input's first and last. Needs frames >= 2, source_rate > 0.
template <std::uint32_t Channels>
std::vector<float> resample_frames(const float* samples, std::uint64_t frames,
                                   std::uint32_t source_rate, std::uint32_t target_rate) {
    // Rounded down: 480 frames from 44100 to 48000 Hz give 522. Two frames from 48000 to 16000 Hz
    // give 0, and the result is empty.
    std::uint64_t out_frames = frames * target_rate / source_rate;
    if (out_frames == 0)
        return {};
    // A single output frame would make the divisor 0; with 1 it takes the first input frame.
    std::uint64_t divisor = std::max<std::uint64_t>(out_frames - 1, 1);
    std::vector<float> out(out_frames * Channels);
    const double span = static_cast<double>(frames - 1);
    for (std::uint64_t i = 0; i < out_frames; ++i) {
        // Three frames doubled to six have a span of 2 and a divisor of 5. Output 3 sits at 1.2,
        // which is input frame 1 plus 0.2 of the way to frame 2.
        double position = static_cast<double>(i) * span / static_cast<double>(divisor);
        std::uint64_t k = position > 0 ? static_cast<std::uint64_t>(position) : 0;
        // At the last position k is already the last frame, so its neighbour is clamped to stay
        // inside the input.
        std::uint64_t k1 = std::min(k + 1, frames - 1);
        float fraction = static_cast<float>(position - static_cast<double>(k));
        for (std::uint64_t c = 0; c < Channels; ++c)
            out[Channels * i + c] =
                (samples[Channels * k1 + c] - samples[Channels * k + c]) * fraction +
                samples[Channels * k + c];
    }
    return out;
}

} // namespace

// Guards what resample_frames needs: too short an input, an unknown source rate or equal rates
// return a plain copy.
std::vector<float> resample_linear(const float* samples, std::uint64_t count,
                                   std::uint32_t source_rate, std::uint32_t target_rate) {
    if (count < 2 || source_rate == 0 || source_rate == target_rate)
        return std::vector<float>(samples, samples + count);
    return resample_frames<1>(samples, count, source_rate, target_rate);
}

// Has no guards, unlike the mono version: the caller must ensure at least two frames and a source
// rate above 0. The count is in frames, so the input holds twice as many floats.
std::vector<float> resample_linear_stereo(const float* samples, std::uint64_t frames,
                                          std::uint32_t source_rate, std::uint32_t target_rate) {
    return resample_frames<2>(samples, frames, source_rate, target_rate);
}

// Averages each group of neighbouring samples. The channel count must not be 0.
std::vector<float> downmix_to_mono(const float* samples, std::size_t count,
                                   std::uint32_t channels) {
    // Rounded up so that a trailing incomplete group still yields a sample: 7 samples in 2
    // channels give 4. That last one is also divided by the full channel count.
    std::vector<float> out((count + channels - 1) / channels);
    const float divisor = static_cast<float>(channels);
    for (std::size_t group = 0; group < out.size(); ++group) {
        std::size_t begin = group * channels;
        std::size_t end = std::min<std::size_t>(begin + channels, count);
        // Negative zero is the neutral start for a float sum: a group of negative zeros keeps its
        // sign, which a start at +0.0 would lose.
        float sum = -0.0f;
        for (std::size_t i = begin; i < end; ++i)
            sum += samples[i];
        out[group] = sum / divisor;
    }
    return out;
}

// Strict where utf8_lossy is lenient: one unpaired surrogate makes the whole result empty, so an
// empty string can mean either empty or malformed input.
std::string pwstr_into_string(const std::u16string& wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t unit = wide[i];
        std::uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)
                return {};
            // Joins the pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            code = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            // Steps over the low half, which the next round would otherwise reject as unpaired.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return {};
        }
        pa::text::append_utf8(out, code);
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto [code, length] = pa::text::decode_utf8(bytes, i);
        if (length == 0) {
            // These bytes are U+FFFD in UTF-8. Moving on by a single byte lets decoding pick up
            // again at the next valid sequence.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    return pa::text::utf8_to_utf16(text);
}

// The slots live until the process ends and are never destroyed: a capture still running at
// exit must not meet a destroyed slot (or a joinable thread being destroyed).
CaptureSlot& mic_capture_slot() {
    static auto* slot = new CaptureSlot;
    return *slot;
}

// A slot apart from the microphone's, so the two captures start and stop independently.
CaptureSlot& loopback_capture_slot() {
    static auto* slot = new CaptureSlot;
    return *slot;
}

// Does not wait for the thread. It is detached because destroying a joinable std::thread ends the
// process.
void capture_slot_drop(CaptureSlotRecord record) {
    record.shared.reset();
    if (record.wake_event)
        record.wake_event->close();
    if (record.thread.joinable())
        record.thread.detach();
}

// The first status wins and later ones are ignored. The event is set after the lock is released,
// so the woken waiter does not run straight into a held mutex.
void StartReport::send(std::int32_t status) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (status_)
            return;
        status_ = status;
    }
    event_->set();
}

// Wakes the waiter without storing a status, which spares it the full timeout when no report can
// come any more.
void StartReport::sender_gone() {
    event_->set();
}

std::optional<std::int32_t> StartReport::wait(std::uint32_t timeout_ms) {
    // One wait is enough: the event is set only by the report or by the sender going away.
    event_->wait(timeout_ms);
    // The status is read whatever ended the wait, so a report that arrives just at the timeout
    // still counts. An empty result means a timeout or a sender that went away.
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
}

// Blocks until the thread reports its set-up or the time runs out, with the caller's guard held
// throughout. The slot is filled only on success; the other ways out leave it as it was.
std::int32_t launch_capture_thread(CaptureSlot::Guard& guard, pa::AudioPlatform& platform,
                                   std::shared_ptr<pa::AudioPlatform> platform_ref,
                                   const std::string& thread_name, std::int32_t rate,
                                   std::function<void(CaptureThreadStart)> body) {
    auto wake_event = platform.create_auto_reset_event();
    if (!wake_event)
        return capture_status::setup_failed;
    auto report_event = platform.create_auto_reset_event();
    if (!report_event) {
        wake_event->close();
        return capture_status::setup_failed;
    }
    auto report = std::make_shared<StartReport>(std::move(report_event));

    CaptureThreadStart start;
    start.platform = std::move(platform_ref);
    start.shared = std::make_shared<CaptureShared>();
    start.gate = std::make_shared<CallbackGate>();
    start.wake_event = wake_event;
    start.report = std::make_shared<ReportSender>(report);
    // A rate below 1 becomes the default, so the capture loops can divide by it.
    start.rate = rate >= 1 ? static_cast<std::uint32_t>(rate) : kDefaultRate;
    // Copied out because start is cleared below, while these two are still needed for the timeout
    // path and the slot record.
    auto shared = start.shared;
    auto gate = start.gate;

    std::thread thread;
    bool spawned = platform.spawn_thread(
        thread_name, [body = std::move(body), start]() mutable { body(std::move(start)); },
        &thread);
    // Gives up the launcher's own references, among them the one to the ReportSender, so that the
    // thread's copies decide how long it lives.
    start = CaptureThreadStart{};
    if (!spawned) {
        wake_event->close();
        return capture_status::spawn_failed;
    }

    std::optional<std::int32_t> status = report->wait(kStartReportWaitMs);
    if (!status) {
        // Gave up on the thread: it must reach no callback any more, and it ends at its next
        // look at the stop flag. It keeps its own reference to the wake event.
        {
            std::lock_guard<std::mutex> hold(gate->mutex);
            if (!gate->poisoned)
                gate->closed = true;
        }
        // The flag is set before the event, so that the thread wakes to find it already true.
        shared->stop.store(true);
        wake_event->set();
        thread.detach();
        return capture_status::start_timeout;
    }
    // The thread has reported a failed set-up, so it is joined here, and the wake event is closed
    // once it no longer uses it.
    if (*status != capture_status::ok) {
        thread.join();
        wake_event->close();
        return *status;
    }
    // Usually empty, since lock_slot_for_start has stopped the old capture; another start can fill
    // the slot in the moment between that stop and the second lock.
    if (guard->has_value()) {
        capture_slot_drop(std::move(**guard));
        guard->reset();
    }
    *guard = CaptureSlotRecord{std::move(shared), std::move(thread), std::move(wake_event)};
    return capture_status::ok;
}

// Takes the record out under the lock and does the slow part without it, so the slot is not held
// while the thread finishes. A second stop finds nothing and returns ok.
std::int32_t stop_capture(CaptureSlot& slot) {
    std::optional<CaptureSlotRecord> record;
    {
        auto guard = slot.lock();
        if (guard.poisoned())
            return capture_status::lock_poisoned;
        record.swap(*guard);
    }
    if (!record)
        return capture_status::ok;
    // Flag first, then event: woken the other way round, the thread could still read false and go
    // back to waiting.
    record->shared->stop.store(true);
    record->wake_event->set();
    if (record->thread.joinable())
        record->thread.join();
    record->shared.reset();
    // Closed after the join, when the thread can no longer wait on it.
    record->wake_event->close();
    return capture_status::ok;
}

// Returns the slot locked, with a previous capture stopped first, or nothing when the lock is
// poisoned.
std::optional<CaptureSlot::Guard> lock_slot_for_start(CaptureSlot& slot, std::int32_t (*stop)()) {
    std::optional<CaptureSlot::Guard> guard(slot.lock());
    if (guard->poisoned())
        return std::nullopt;
    if ((*guard)->has_value()) {
        // The stop function locks the same slot, so the lock must be released before the call and
        // taken again afterwards.
        guard.reset();
        stop();
        guard.emplace(slot.lock());
        if (guard->poisoned())
            return std::nullopt;
    }
    return guard;
}

std::uint64_t packet_timestamp_ns(std::uint64_t qpc_position, std::uint32_t flags) {
    // The device position counts 100 ns units, so 12,345 becomes 1,234,500 ns. A position of 0 or
    // one flagged as wrong is replaced by the current clock time.
    if (qpc_position != 0 && !(flags & pa::kBufferFlagsTimestampError)) {
        // Saturates where the multiplication by 100 would wrap round to a small time.
        if (qpc_position > std::numeric_limits<std::uint64_t>::max() / 100)
            return std::numeric_limits<std::uint64_t>::max();
        return qpc_position * 100;
    }
    return qpc_now_ns();
}

bool is_float_mix_format(const pa::WaveFormat& format) {
    if (format.bits_per_sample != 32)
        return false;
    if (format.format_tag == pa::kWaveFormatIeeeFloat)
        return true;
    // The extensible tag does not tell the sample type itself; the first field of the sub-format
    // does.
    return format.format_tag == pa::kWaveFormatExtensible &&
           format.sub_format_data1 == pa::kWaveFormatIeeeFloat;
}

// Callers treat these two codes as final at once, while other read errors get three tries.
bool is_device_loss(pa::HRESULT hr) {
    return hr == pa::hresult::audclnt_e_device_invalidated ||
           hr == pa::hresult::audclnt_e_resources_invalidated;
}

std::int32_t start_capture_client(std::shared_ptr<pa::AudioClient> client,
                                  const std::shared_ptr<pa::AutoResetEvent>& wake_event,
                                  OpenedCapture& opened) {
    std::shared_ptr<pa::CaptureClient> capture;
    // The event handle has to be in place before start, because an event-driven stream will not
    // start without one. The chain stops at the first failure.
    if (pa::failed(client->set_event_handle(wake_event)) ||
        pa::failed(client->get_capture_client(&capture)) || !capture || pa::failed(client->start()))
        return capture_status::client_init_failed;
    // Filled in only after everything succeeded, so a failed set-up leaves both members untouched.
    opened.client = std::move(client);
    opened.capture = std::move(capture);
    return capture_status::ok;
}

// Hands out a client only once it is initialised; on failure *out stays null and the half-prepared
// client is released on return.
pa::HRESULT activate_and_initialize(pa::Device& device, std::int64_t buffer_duration,
                                    const pa::WaveFormat& format, std::uint32_t stream_flags,
                                    bool raw, std::shared_ptr<pa::AudioClient>* out) {
    *out = nullptr;
    std::shared_ptr<pa::AudioClient> client;
    pa::HRESULT hr = device.activate_audio_client(&client);
    if (pa::failed(hr))
        return hr;
    // Success without an object is turned into an error, so a succeeded result always comes with a
    // client.
    if (!client)
        return pa::hresult::e_pointer;
    if (raw) {
        std::shared_ptr<pa::AudioClient2> client2;
        hr = client->query_client2(&client2);
        if (pa::failed(hr))
            return hr;
        if (!client2)
            return pa::hresult::e_pointer;
        // The raw option must be set before initialize, which fixes the stream's properties. A
        // device that refuses it fails this attempt, and open_mic_client goes on to the plain one.
        pa::AudioClientProperties properties;
        properties.options = pa::kStreamOptionsRaw;
        hr = client2->set_client_properties(properties);
        if (pa::failed(hr))
            return hr;
    }
    hr = client->initialize(pa::kShareModeShared, stream_flags, buffer_duration, 0, format);
    if (pa::failed(hr))
        return hr;
    *out = std::move(client);
    return pa::hresult::s_ok;
}

pa::HRESULT raw_capture_client_init(pa::Device& device, std::int64_t buffer_duration,
                                    const pa::WaveFormat& format, std::uint32_t stream_flags,
                                    std::shared_ptr<pa::AudioClient>* out) {
    return activate_and_initialize(device, buffer_duration, format, stream_flags, true, out);
}

} // namespace norvane_lib::audio::sys
