#include "audio/capture_commands.h"

#include "aec/aec.h"
#include "audio/sys/native_audio.h"

#include <exception>
#include <span>
#include <vector>

namespace norvane_lib::audio {

namespace {

constexpr std::int32_t kCaptureRate = 48000;
constexpr std::uint32_t kMaxPacketFrames = 100000;

using platform::host::ChannelPtr;
using Answer = support::Result<nlohmann::json>;

// What differs between the two capture command pairs.
template <class Context> struct CaptureKind {
    const char* start_name;
    const char* stop_name;
    const char* lock_prefix;         // a poisoned lock at start
    const char* start_failed_prefix; // the native start's status
    const char* stop_failed_prefix;  // the native stop's status
    std::int32_t (*native_stop)();
};

const CaptureKind<MicCallbackContext> kMic{"start_mic_capture",
                                           "stop_mic_capture",
                                           "Mic state lock: ",
                                           "Native mic capture failed with status ",
                                           "Stop mic capture failed with status ",
                                           &sys::mic_capture_stop};

const CaptureKind<SystemAudioCallbackContext> kSystemAudio{"start_system_audio",
                                                           "stop_system_audio",
                                                           "Audio state lock: ",
                                                           "CoreAudio tap failed with OSStatus ",
                                                           "Stop audio tap failed with OSStatus ",
                                                           &sys::loopback_capture_stop};

// Runs the body as one blocking job; a job that fails (an unhandled failure, or a job the
// runtime never ran) answers "<command> join: <failure>". A failure inside the job while it
// holds the state lock leaves that lock poisoned.
template <class Body>
Answer on_blocking_pool(platform::host::TaskRuntime& runtime, const char* command, Body body) {
    try {
        auto joined = platform::host::run_blocking(runtime, std::move(body));
        if (!joined.ok())
            return support::make_error(std::string(command) + " join: " + joined.error_text());
        return std::move(joined).value();
    } catch (const std::exception& failure) {
        return support::make_error(std::string(command) + " join: " + failure.what());
    }
}

// Lets go of the context after a native stop. A stop that succeeded has joined the capture
// thread, so no callback can use the context any more and it is freed. A stop that failed
// (its slot lock was poisoned) may have left the thread running with the context's address:
// then the context is deliberately kept alive for the rest of the process.
template <class Context>
void release_context(std::unique_ptr<Context>& context, std::int32_t stop_status) {
    if (stop_status == 0)
        context.reset();
    else
        (void)context.release();
}

// The steps both starts share. `native_start` gets the new context and answers the native
// status; `prepare` may refuse the start with an error before it.
template <class Context, class Make, class Start>
Answer start_capture(const CaptureKind<Context>& kind,
                     support::Poisonable<CaptureRecord<Context>>& state, Make make_context,
                     Start native_start) {
    auto record = state.lock();
    if (record.poisoned())
        return support::make_error(kind.lock_prefix + std::string(support::kPoisonedLockText));
    if (record->callback_context)
        release_context(record->callback_context, kind.native_stop());
    std::unique_ptr<Context> context = make_context();
    auto status = native_start(*context);
    if (!status.ok())
        return support::make_error(status.error_text());
    if (*status != 0)
        return support::make_error(kind.start_failed_prefix + std::to_string(*status));
    record->callback_context = std::move(context);
    record->generation += 1;
    return nlohmann::json(record->generation);
}

template <class Context>
Answer stop_capture(const CaptureKind<Context>& kind,
                    support::Poisonable<CaptureRecord<Context>>& state,
                    std::optional<std::uint64_t> generation) {
    auto record = state.lock();
    if (record.poisoned())
        return support::make_error(std::string(support::kPoisonedLockText));
    if (generation && *generation != record->generation)
        return nlohmann::json(nullptr);
    if (record->callback_context) {
        const std::int32_t status = kind.native_stop();
        release_context(record->callback_context, status);
        if (status != 0)
            return support::make_error(kind.stop_failed_prefix + std::to_string(status));
    }
    return nlohmann::json(nullptr);
}

// The position of the first NUL byte, if any.
std::optional<std::size_t> nul_position(const std::string& text) {
    const std::size_t at = text.find('\0');
    return at == std::string::npos ? std::nullopt : std::optional<std::size_t>(at);
}

void send_samples(const ChannelPtr& channel, std::span<const float> samples,
                  std::uint64_t captured_ns) {
    try {
        channel->send_samples(samples, captured_ns);
    } catch (...) {
        // The page is gone or the text could not be made: this packet is lost.
    }
}

} // namespace

Answer start_mic_capture(platform::host::TaskRuntime& runtime, MicState& state, ChannelPtr channel,
                         std::optional<std::string> device_uid, ChannelPtr event_channel) {
    return on_blocking_pool(runtime, kMic.start_name, [&]() -> Answer {
        return start_capture(
            kMic, state.record,
            [&] {
                return std::make_unique<MicCallbackContext>(
                    MicCallbackContext{channel, event_channel});
            },
            [&](MicCallbackContext& context) -> support::Result<std::int32_t> {
                const std::string id = device_uid.value_or(std::string());
                if (auto at = nul_position(id))
                    return support::make_error(
                        "Invalid device UID: nul byte found in provided data at position: " +
                        std::to_string(*at));
                return sys::native_mic_capture_start(&mic_samples_callback, &mic_event_callback,
                                                     &context, kCaptureRate, id.c_str());
            });
    });
}

Answer stop_mic_capture(platform::host::TaskRuntime& runtime, MicState& state,
                        std::optional<std::uint64_t> generation) {
    return on_blocking_pool(runtime, kMic.stop_name, [&]() -> Answer {
        return stop_capture(kMic, state.record, generation);
    });
}

Answer start_system_audio(platform::host::TaskRuntime& runtime, AudioState& state,
                          ChannelPtr channel) {
    return on_blocking_pool(runtime, kSystemAudio.start_name, [&]() -> Answer {
        return start_capture(
            kSystemAudio, state.record,
            [&] {
                return std::make_unique<SystemAudioCallbackContext>(
                    SystemAudioCallbackContext{channel});
            },
            [&](SystemAudioCallbackContext& context) -> support::Result<std::int32_t> {
                return sys::loopback_capture_start(&system_audio_samples_callback, &context,
                                                   kCaptureRate);
            });
    });
}

Answer stop_system_audio(platform::host::TaskRuntime& runtime, AudioState& state,
                         std::optional<std::uint64_t> generation) {
    return on_blocking_pool(runtime, kSystemAudio.stop_name, [&]() -> Answer {
        return stop_capture(kSystemAudio, state.record, generation);
    });
}

void stop_captures_now(MicState& mic, AudioState& system_audio) {
    (void)stop_capture(kMic, mic.record, std::nullopt);
    (void)stop_capture(kSystemAudio, system_audio.record, std::nullopt);
}

void stop_captures_of_closed_channels(MicState& mic, AudioState& system_audio) {
    auto stop_if_closed = [](const auto& kind, auto& state) {
        std::optional<std::uint64_t> generation;
        {
            auto record = state.lock();
            if (record.poisoned() || !record->callback_context ||
                record->callback_context->channel->is_open())
                return;
            generation = record->generation;
        }
        // By generation: a page that started a new capture meanwhile keeps it.
        (void)stop_capture(kind, state, generation);
    };
    stop_if_closed(kMic, mic.record);
    stop_if_closed(kSystemAudio, system_audio.record);
}

void mic_samples_callback(const float* samples, std::uint32_t frame_count, std::uint32_t channels,
                          std::uint64_t timestamp_ns, void* user_data) {
    if (user_data == nullptr || samples == nullptr || channels != 1 || frame_count < 1 ||
        frame_count > kMaxPacketFrames)
        return;
    const auto* context = static_cast<const MicCallbackContext*>(user_data);
    // The page before the junction: the page places the echo-cancelled stream by the
    // microphone's count, so the first packet of a capture must reach it before anything
    // the canceller makes of that packet.
    send_samples(context->channel, std::span<const float>(samples, frame_count), timestamp_ns);
    aec::aec_feed(aec::kSourceMicrophone, samples, frame_count, 1, timestamp_ns);
}

void mic_event_callback(std::int32_t code, void* user_data) {
    if (user_data == nullptr)
        return;
    const auto* context = static_cast<const MicCallbackContext*>(user_data);
    try {
        context->event_channel->send(
            nlohmann::json("config_change:" + std::to_string(code)).dump());
    } catch (...) {
    }
}

void system_audio_samples_callback(const float* samples, std::uint32_t frame_count,
                                   std::uint32_t channels, std::uint64_t timestamp_ns,
                                   void* user_data) {
    if (user_data == nullptr || samples == nullptr || (channels != 1 && channels != 2) ||
        frame_count < 1 || frame_count > kMaxPacketFrames)
        return;
    const auto* context = static_cast<const SystemAudioCallbackContext*>(user_data);
    // The junction gets the packet as delivered, stereo included.
    aec::aec_feed(aec::kSourceSystemAudio, samples, std::uint64_t{frame_count} * channels, channels,
                  timestamp_ns);
    if (channels == 1) {
        send_samples(context->channel, std::span<const float>(samples, frame_count), timestamp_ns);
        return;
    }
    try {
        std::vector<float> mono(frame_count);
        for (std::uint32_t i = 0; i < frame_count; ++i)
            mono[i] = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
        send_samples(context->channel, mono, timestamp_ns);
    } catch (...) {
    }
}

} // namespace norvane_lib::audio
