// System-audio loopback: what the default render endpoint plays, captured on thread
// "wasapi-loopback". The endpoint is chosen once at set-up. Gaps (nothing playing, or the
// device gone) are filled with silence so that the stream keeps pace with the clock.
#include "audio/sys/capture.h"

#include <bit>

namespace norvane_lib::audio::sys {

namespace {

// AUTOCONVERTPCM | SRC_DEFAULT_QUALITY | EVENTCALLBACK | LOOPBACK
constexpr std::uint32_t kRequestFlags = pa::kStreamFlagsAutoConvertPcm |
                                        pa::kStreamFlagsSrcDefaultQuality |
                                        pa::kStreamFlagsEventCallback | pa::kStreamFlagsLoopback;
// LOOPBACK | EVENTCALLBACK
constexpr std::uint32_t kFallbackFlags = pa::kStreamFlagsLoopback | pa::kStreamFlagsEventCallback;
// One fill block is 10 ms at 48000 Hz; at other rates the frame count stays and its duration
// changes, which is why the loop derives the time step from the rate.
constexpr std::uint32_t kSilenceBlockFrames = 480;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

// LOOPBACK_RATE, kept as the bits of a double so that it is read and written atomically.
std::atomic<std::uint64_t> g_loopback_rate_bits{0};

void store_loopback_rate(double rate) {
    g_loopback_rate_bits.exchange(std::bit_cast<std::uint64_t>(rate));
}

// The gate is null while the start call builds this; the thread's entry lambda puts the launch's
// own gate in before anything is delivered.
struct LoopbackCallbacks {
    AudioSamplesCallback samples = nullptr;
    void* user_data = nullptr;
    std::shared_ptr<CallbackGate> gate;
};

// Takes a count of single samples and hands the callback frames: 960 samples in 2 channels become
// 480 frames. The channel count must not be 0.
void loopback_deliver(const LoopbackCallbacks& callbacks, const float* samples,
                      std::int32_t sample_count, std::int32_t channels,
                      std::uint64_t timestamp_ns) {
    if (!callbacks.samples)
        return;
    // launch_capture_thread closes this same gate when it gives up on a thread, so a delivery has
    // to go through it and not call the callback directly.
    call_through_gate(*callbacks.gate, [&] {
        callbacks.samples(samples, static_cast<std::uint32_t>(sample_count / channels),
                          static_cast<std::uint32_t>(channels), timestamp_ns, callbacks.user_data);
    });
}

// Asks for the device's own mix format without the converting flags, so rate and channel changes
// are left to convert_loopback_packet.
pa::HRESULT loopback_fallback_client_init(pa::Device& device, std::int64_t buffer_duration,
                                          const pa::WaveFormat& mix,
                                          std::shared_ptr<pa::AudioClient>* out) {
    return activate_and_initialize(device, buffer_duration, mix, kFallbackFlags, false, out);
}

// Adds the endpoint's own rate to the shared record. It can differ from delivered_rate, which is
// the requested rate when the system converts.
struct OpenedLoopback : OpenedCapture {
    std::uint32_t mix_rate = 0;
};

// Tries float stereo at the requested rate first, then the mix format on a newly activated client.
// The delivered rate and channels record which attempt won, and the packet conversion relies on
// them.
std::int32_t open_loopback_client(pa::AudioPlatform& platform, std::uint32_t rate,
                                  const std::shared_ptr<pa::AutoResetEvent>& wake_event,
                                  OpenedLoopback& opened) {
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform.create_device_enumerator(&enumerator)) || !enumerator)
        return capture_status::client_init_failed;
    // Chosen once: a later change of the default output does not move this capture.
    std::shared_ptr<pa::Device> device;
    if (pa::failed(enumerator->get_default_audio_endpoint(pa::DataFlow::render, pa::Role::console,
                                                          &device)) ||
        !device)
        return capture_status::client_init_failed;
    std::shared_ptr<pa::AudioClient> client;
    if (pa::failed(device->activate_audio_client(&client)) || !client)
        return capture_status::client_init_failed;
    pa::WaveFormat mix;
    if (pa::failed(client->get_mix_format(&mix)))
        return capture_status::client_init_failed;
    // Noted before either attempt, because the published loopback rate is the mix rate even when
    // the stream itself arrives at the requested rate.
    opened.mix_rate = mix.samples_per_sec;

    if (pa::succeeded(client->initialize(pa::kShareModeShared, kRequestFlags,
                                         kCaptureBufferDuration, 0, pa::float_format(rate, 2)))) {
        opened.delivered_rate = rate;
        opened.delivered_channels = 2;
    } else if (is_float_mix_format(mix)) {
        // The client whose initialize failed is not used again; the helper activates another one,
        // which then replaces it. On failure the replacement is null, so the result is checked
        // before the client is used.
        std::shared_ptr<pa::AudioClient> fallback;
        pa::HRESULT hr =
            loopback_fallback_client_init(*device, kCaptureBufferDuration, mix, &fallback);
        client = std::move(fallback);
        if (pa::failed(hr))
            return capture_status::client_init_failed;
        // Reached just for 32-bit float mixes, because the read loop treats packet bytes as floats
        // without looking at the format again.
        opened.delivered_rate = mix.samples_per_sec;
        // A mix that claims 0 channels counts as mono, since the down-mix divides by this number.
        opened.delivered_channels = mix.channels == 0 ? 1u : mix.channels;
    } else {
        return capture_status::client_init_failed;
    }
    return start_capture_client(std::move(client), wake_event, opened);
}

// Delivers real packets and tops up with silence, counting both in frames at the requested rate.
// That shared unit is what makes delivered_frames comparable with the frames the clock says are
// due.
void run_loopback_loop(const CaptureThreadStart& start, const LoopbackCallbacks& callbacks,
                       OpenedLoopback& opened) {
    const std::uint32_t rate = start.rate;
    const std::uint64_t start_ns = qpc_now_ns();
    std::uint64_t next_silence_ts = start_ns;
    std::uint64_t delivered_frames = 0;
    std::uint32_t read_failures = 0;
    bool read_suspended = false;
    // Stereo stays stereo and everything else ends as mono: 1 or 6 delivered channels both give 1.
    // This has to agree with the channel count convert_loopback_packet chooses, so that packets
    // and fill blocks have one layout.
    const std::uint32_t out_channels = opened.delivered_channels == 2 ? 2 : 1;
    // Holds zeros only. A silent packet longer than one block may make the conversion grow it, and
    // the fill below still finds a full block at its start.
    std::vector<float> silence(std::size_t{kSilenceBlockFrames} * out_channels, 0.0f);
    // 30 ms of tolerated lag, which is 1440 frames at 48000 Hz.
    const std::uint64_t fill_threshold_frames = std::uint64_t{rate} * 30 / 1000;
    // Length of one block in whole nanoseconds, rounded down: 10,000,000 at 48000 Hz, 10,884,353
    // at 44100 Hz.
    const std::uint64_t silence_step_ns = std::uint64_t{kSilenceBlockFrames} * kNsPerSecond / rate;

    for (;;) {
        if (start.shared->stop.load())
            return;
        // The wait has a time limit, so the loop comes round and can fill with silence even when
        // the device signals nothing.
        start.wake_event->wait(kCaptureWaitMs);
        if (start.shared->stop.load())
            return;

        // Drains the packets that are ready. Once reads are suspended this is skipped for the rest
        // of the capture, since nothing sets the flag back, and the thread lives on to send
        // silence until it is stopped.
        while (!read_suspended) {
            const std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            std::uint32_t flags = 0;
            std::uint64_t position = 0;
            pa::HRESULT hr = opened.capture->get_buffer(&data, &frames, &flags, &position);
            if (is_device_loss(hr)) {
                read_suspended = true;
                output_watch_announce_current();
                break;
            }
            if (pa::failed(hr)) {
                // Two failed reads in a row are retried after the next wait; the third suspends
                // reading. A delivered packet resets the count.
                if (++read_failures >= 3) {
                    read_suspended = true;
                    output_watch_announce_current();
                }
                break;
            }
            // A successful read without frames means the queue is empty, so there is no buffer to
            // release.
            if (frames == 0)
                break;
            std::uint64_t timestamp = packet_timestamp_ns(position, flags);
            LoopbackPacket packet = convert_loopback_packet(
                reinterpret_cast<const float*>(data), frames, flags, opened.delivered_rate,
                opened.delivered_channels, rate, out_channels, silence);
            loopback_deliver(callbacks, packet.samples,
                             static_cast<std::int32_t>(packet.sample_count),
                             static_cast<std::int32_t>(packet.channels), timestamp);
            // Must follow the delivery: a stereo or mono packet at the requested rate is passed on
            // without a copy and still points into the device's buffer.
            opened.capture->release_buffer(frames);
            delivered_frames += packet.frames;
            // Silence that follows continues where this packet ends: 480 frames at 48000 Hz move
            // the time on by 10 ms.
            next_silence_ts = timestamp + packet.frames * kNsPerSecond / rate;
            read_failures = 0;
        }

        // Silence fill: hand on whole blocks until the lag behind the clock is below
        // threshold + one block. A stream that delivers its own silence is only late when
        // its packets pause (a busy machine, a server that sends in larger pieces): filling
        // then would stretch the stream by what arrives afterwards. Once its reads are given
        // up (the device went away), the fill keeps pace again.
        if (!read_suspended && opened.client->delivers_silence())
            continue;
        std::uint64_t now = qpc_now_ns();
        // Clamped at 0, because an unsigned difference would wrap to a huge lag if the clock read
        // earlier than the start.
        std::uint64_t elapsed = now > start_ns ? now - start_ns : 0;
        // Whole seconds and the remainder are scaled apart so that the product cannot overflow on
        // long captures. At 48000 Hz, 2.5 s gives 96000 + 24000 = 120000 frames.
        std::uint64_t expected =
            (elapsed / kNsPerSecond) * rate + ((elapsed % kNsPerSecond) * rate) / kNsPerSecond;
        std::uint64_t deficit = expected > delivered_frames ? expected - delivered_frames : 0;
        // A lag of 4800 frames at 48000 Hz gives (4800 - 1440) / 480 = 7 blocks and leaves 1440; a
        // lag of 1500 gives none.
        std::uint64_t blocks = deficit > fill_threshold_frames
                                   ? (deficit - fill_threshold_frames) / kSilenceBlockFrames
                                   : 0;
        for (std::uint64_t block = 0; block < blocks; ++block) {
            // The counters below advance even without a callback, so the accounting does not
            // depend on whether anyone listens.
            if (callbacks.samples)
                call_through_gate(*callbacks.gate, [&] {
                    callbacks.samples(silence.data(), kSilenceBlockFrames, out_channels,
                                      next_silence_ts, callbacks.user_data);
                });
            delivered_frames += kSilenceBlockFrames;
            next_silence_ts += silence_step_ns;
        }
    }
}

void loopback_capture_thread(CaptureThreadStart start, LoopbackCallbacks callbacks) {
    run_capture_thread<OpenedLoopback>(
        start,
        [&](OpenedLoopback& opened) {
            std::int32_t status =
                open_loopback_client(*start.platform, start.rate, start.wake_event, opened);
            // A start that timed out has set the stop flag, so a thread that finishes its set-up
            // late does not publish a rate for a capture the caller was told had failed.
            if (status == capture_status::ok && !start.shared->stop.load())
                store_loopback_rate(static_cast<double>(opened.mix_rate));
            return status;
        },
        [&](OpenedLoopback& opened) { run_loopback_loop(start, callbacks, opened); });
}

} // namespace

// The returned samples point to one of three places: the device buffer, the shared silence vector
// or the packet's own storage. The caller has to finish with them before it releases the buffer or
// converts another packet.
LoopbackPacket convert_loopback_packet(const float* data, std::uint32_t frames, std::uint32_t flags,
                                       std::uint32_t delivered_rate,
                                       std::uint32_t delivered_channels,
                                       std::uint32_t requested_rate, std::uint32_t out_channels,
                                       std::vector<float>& silence) {
    LoopbackPacket packet;
    const bool same_rate = delivered_rate == requested_rate;
    if (flags & pa::kBufferFlagsSilent) {
        // Silence keeps the length the audio would have had: 441 frames at 44100 Hz become 480 at
        // 48000 Hz. The device data is not read.
        std::uint64_t n =
            same_rate ? frames
                      : std::uint64_t{frames} * requested_rate / std::max(delivered_rate, 1u);
        // Rounding down can give 0, as for 1 frame going from 48000 to 16000 Hz; one frame is
        // delivered then.
        n = std::max<std::uint64_t>(n, 1);
        std::size_t needed = n * out_channels;
        // Grows and never shrinks, so later silent packets of that size need no allocation.
        if (silence.size() < needed)
            silence.resize(needed, 0.0f);
        packet.samples = silence.data();
        packet.sample_count = needed;
        packet.channels = out_channels;
        packet.frames = n;
        return packet;
    }
    if (delivered_channels == 2) {
        packet.channels = 2;
        if (same_rate) {
            packet.samples = data;
            packet.sample_count = std::size_t{frames} * 2;
            packet.frames = frames;
            return packet;
        }
        // The stereo resampler has no checks of its own and needs two frames and a source rate
        // above 0. Anything else passes through with its frame count unchanged.
        if (frames >= 2 && delivered_rate > 0)
            packet.storage = resample_linear_stereo(data, frames, delivered_rate, requested_rate);
        else
            packet.storage.assign(data, data + std::size_t{frames} * 2);
        packet.samples = packet.storage.data();
        packet.sample_count = packet.storage.size();
        packet.frames = packet.storage.size() / 2;
        return packet;
    }
    // One channel, or three and more down-mixed: as the microphone's packets.
    MonoPacket mono =
        convert_to_mono(data, frames, delivered_rate, delivered_channels, requested_rate);
    packet.channels = 1;
    packet.sample_count = mono.count;
    packet.frames = mono.count;
    // The mono samples are either the device data itself or lie in the mono packet's storage. In
    // the second case the pointer is taken again once that storage has moved into this packet.
    packet.samples = mono.samples == data ? data : nullptr;
    packet.storage = std::move(mono.storage);
    if (!packet.samples)
        packet.samples = packet.storage.data();
    return packet;
}

std::int32_t loopback_capture_start(AudioSamplesCallback samples, void* user_data,
                                    std::int32_t rate) {
    auto platform = current_platform();
    // Passes this capture's own stop function, not the bare stop_capture, so that replacing a
    // running capture also resets the published rate. The guard keeps the slot locked until the
    // launch has returned.
    auto guard = lock_slot_for_start(loopback_capture_slot(), &loopback_capture_stop);
    if (!guard)
        return capture_status::lock_poisoned;
    LoopbackCallbacks callbacks{samples, user_data, nullptr};
    return launch_capture_thread(*guard, *platform, platform, "wasapi-loopback", rate,
                                 [callbacks](CaptureThreadStart start) mutable {
                                     callbacks.gate = start.gate;
                                     loopback_capture_thread(std::move(start), callbacks);
                                 });
}

std::int32_t loopback_capture_stop() {
    std::int32_t status = stop_capture(loopback_capture_slot());
    // The thread has been joined by now and cannot write its rate after this reset. It also runs
    // when nothing was being captured; a poisoned slot leaves the rate as it was.
    if (status == capture_status::ok)
        store_loopback_rate(0.0);
    return status;
}

// Gives 0.0 before the first capture, since all-zero bits are the double 0.0, and again after a
// successful stop.
double loopback_rate() {
    return std::bit_cast<double>(g_loopback_rate_bits.load());
}

} // namespace norvane_lib::audio::sys
