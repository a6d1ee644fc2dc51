// Microphone capture: one endpoint in shared mode, event-driven, on thread "wasapi-mic",
// delivered as mono floats at the requested rate. The raw signal path is asked for first;
// the set-up falls back step by step to what the device gives.
#include "audio/sys/capture.h"

namespace norvane_lib::audio::sys {

namespace {

// AUTOCONVERTPCM | SRC_DEFAULT_QUALITY | EVENTCALLBACK
constexpr std::uint32_t kConvertingFlags = pa::kStreamFlagsAutoConvertPcm |
                                           pa::kStreamFlagsSrcDefaultQuality |
                                           pa::kStreamFlagsEventCallback;

// Both callbacks are optional and share one user pointer. The gate stays null until the thread's
// entry lambda sets it from the launch.
struct MicCallbacks {
    AudioSamplesCallback samples = nullptr;
    AudioEventCallback event = nullptr;
    void* user_data = nullptr;
    std::shared_ptr<CallbackGate> gate;
};

// The packets are mono, so the sample count is also the frame count and the channel count is fixed
// at 1.
void mic_emit_samples(const MicCallbacks& callbacks, const float* samples, std::size_t count,
                      std::uint64_t timestamp_ns) {
    if (!callbacks.samples)
        return;
    call_through_gate(*callbacks.gate, [&] {
        callbacks.samples(samples, static_cast<std::uint32_t>(count), 1, timestamp_ns,
                          callbacks.user_data);
    });
}

// Goes through the same gate as the samples, so closing that gate after a start timeout covers the
// event too.
void mic_emit_event(const MicCallbacks& callbacks) {
    if (!callbacks.event)
        return;
    call_through_gate(*callbacks.gate,
                      [&] { callbacks.event(kAudioEventDeviceLost, callbacks.user_data); });
}

// An empty id means the default console capture endpoint. On any failure *out is null, and the
// status tells a named device that could not be had from a failure of the enumerator or the
// default endpoint.
std::int32_t resolve_capture_device(pa::AudioPlatform& platform, const std::string& device_id,
                                    std::shared_ptr<pa::Device>* out) {
    *out = nullptr;
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (pa::failed(platform.create_device_enumerator(&enumerator)) || !enumerator)
        return capture_status::setup_failed;
    if (!device_id.empty()) {
        // Success with a null device is treated like a failure, so callers may use the device
        // without a check of their own once the status is ok.
        if (pa::failed(enumerator->get_device(utf8_to_utf16(device_id), out)) || !*out) {
            *out = nullptr;
            return capture_status::device_not_found;
        }
    } else if (pa::failed(enumerator->get_default_audio_endpoint(pa::DataFlow::capture,
                                                                 pa::Role::console, out)) ||
               !*out) {
        *out = nullptr;
        return capture_status::setup_failed;
    }
    return capture_status::ok;
}

// Activate + Initialize in shared mode without the raw option.
pa::HRESULT plain_client_init(pa::Device& device, const pa::WaveFormat& format,
                              std::uint32_t stream_flags, std::shared_ptr<pa::AudioClient>* out) {
    return activate_and_initialize(device, kCaptureBufferDuration, format, stream_flags, false,
                                   out);
}

// Set-up on the capture thread, up to the started client; a status other than 0 is the report.
std::int32_t open_mic_client(pa::AudioPlatform& platform, const std::string& device_id,
                             std::uint32_t rate,
                             const std::shared_ptr<pa::AutoResetEvent>& wake_event,
                             OpenedCapture& opened) {
    // The reason is flattened here: a missing device and a broken enumerator both become
    // client_init_failed. mic_capture_start looks the device up beforehand and can give the finer
    // status.
    std::shared_ptr<pa::Device> device;
    if (resolve_capture_device(platform, device_id, &device) != capture_status::ok)
        return capture_status::client_init_failed;
    // This client only tells the mix format.
    std::shared_ptr<pa::AudioClient> format_client;
    // Never initialised or started; the attempts below each activate a client of their own.
    if (pa::failed(device->activate_audio_client(&format_client)) || !format_client)
        return capture_status::client_init_failed;
    pa::WaveFormat mix;
    if (pa::failed(format_client->get_mix_format(&mix)))
        return capture_status::client_init_failed;

    // The wish is mono float at the requested rate, which would leave the packets nothing to
    // convert.
    const pa::WaveFormat requested = pa::float_format(rate, 1);
    // The mix format is usable only as 32-bit float, because the read loop takes the packet bytes
    // as floats.
    const bool float_mix = is_float_mix_format(mix);
    // 0 channels would end as a division by zero in the down-mix, so it counts as 1.
    const std::uint32_t mix_channels = mix.channels == 0 ? 1u : mix.channels;
    std::shared_ptr<pa::AudioClient> client;
    // The order is raw then plain with system conversion, then raw then plain in the mix format.
    // The short-circuit stops at the first success, and a failed attempt leaves the client null
    // for the next one.
    if (pa::succeeded(raw_capture_client_init(*device, kCaptureBufferDuration, requested,
                                              kConvertingFlags, &client)) ||
        pa::succeeded(plain_client_init(*device, requested, kConvertingFlags, &client))) {
        opened.delivered_rate = rate;
        opened.delivered_channels = 1;
    } else if (float_mix &&
               (pa::succeeded(raw_capture_client_init(*device, kCaptureBufferDuration, mix,
                                                      pa::kStreamFlagsEventCallback, &client)) ||
                pa::succeeded(
                    plain_client_init(*device, mix, pa::kStreamFlagsEventCallback, &client)))) {
        // The stream now has the device's own shape, for example 6 channels at 44100 Hz, and
        // convert_mic_packet turns it into mono at the requested rate using these two values.
        opened.delivered_rate = mix.samples_per_sec;
        opened.delivered_channels = mix_channels;
    } else {
        return capture_status::client_init_failed;
    }
    return start_capture_client(std::move(client), wake_event, opened);
}

// Reads until stopped, or until the device is lost or reads fail three times in a row; either
// of those ends the capture with the device-lost event.
void read_mic_packets(const CaptureThreadStart& start, const MicCallbacks& callbacks,
                      OpenedCapture& opened) {
    const std::uint32_t rate = start.rate;
    // Counts failures in a row: a delivered packet sets it back to 0.
    std::uint32_t failures = 0;
    for (;;) {
        if (start.shared->stop.load())
            return;
        // Limited in time, so the stop flag is looked at again even if the device stops
        // signalling.
        start.wake_event->wait(kCaptureWaitMs);
        if (start.shared->stop.load())
            return;
        // Drain every packet that is ready; the stop flag waits for the next round.
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::uint32_t frames = 0;
            std::uint32_t flags = 0;
            std::uint64_t position = 0;
            pa::HRESULT hr = opened.capture->get_buffer(&data, &frames, &flags, &position);
            if (is_device_loss(hr)) {
                // The event is sent before the thread ends. The slot keeps its record of the
                // finished thread until a stop or the next start joins it.
                mic_emit_event(callbacks);
                return;
            }
            if (pa::failed(hr)) {
                // The first and second failures in a row go back to the outer wait, which spaces
                // out the retries; the third ends the capture.
                if (failures < 2) {
                    ++failures;
                    break;
                }
                mic_emit_event(callbacks);
                return;
            }
            // No frames on a successful read means the queue is drained, with nothing to release.
            if (frames == 0)
                break;
            std::uint64_t timestamp = packet_timestamp_ns(position, flags);
            MonoPacket packet =
                convert_mic_packet(reinterpret_cast<const float*>(data), frames, flags,
                                   opened.delivered_rate, opened.delivered_channels, rate);
            // Delivered before the release below, because mono audio at the requested rate is not
            // copied and still lies in the device buffer.
            mic_emit_samples(callbacks, packet.samples, packet.count, timestamp);
            opened.capture->release_buffer(frames);
            failures = 0;
        }
    }
}

void mic_capture_thread(CaptureThreadStart start, MicCallbacks callbacks, std::string device_id) {
    run_capture_thread<OpenedCapture>(
        start,
        [&](OpenedCapture& opened) {
            return open_mic_client(*start.platform, device_id, start.rate, start.wake_event,
                                   opened);
        },
        [&](OpenedCapture& opened) { read_mic_packets(start, callbacks, opened); });
}

} // namespace

// Returns either a view of the input or samples held in the packet's storage. Channels are mixed
// before the rate is changed, so just one channel is resampled. The channel count must be at least
// 1.
MonoPacket convert_to_mono(const float* data, std::uint32_t frames, std::uint32_t delivered_rate,
                           std::uint32_t delivered_channels, std::uint32_t requested_rate) {
    MonoPacket packet;
    const bool same_rate = delivered_rate == requested_rate;
    if (delivered_channels == 1) {
        if (same_rate) {
            // No copy is made, so the result is valid only as long as the caller's input.
            packet.samples = data;
            packet.count = frames;
            return packet;
        }
        // With fewer than two samples, or a source rate of 0, the resampler gives the samples back
        // unchanged.
        packet.storage = resample_linear(data, frames, delivered_rate, requested_rate);
    } else {
        // 480 frames of 6 channels are 2880 floats going in and 480 coming out.
        packet.storage =
            downmix_to_mono(data, std::size_t{frames} * delivered_channels, delivered_channels);
        // The resampled vector is complete before it replaces the storage it was read from, so
        // reading and assigning the same member is fine.
        if (!same_rate)
            packet.storage = resample_linear(packet.storage.data(), packet.storage.size(),
                                             delivered_rate, requested_rate);
    }
    // Taken last, since the assignments above may have replaced the vector's memory.
    packet.samples = packet.storage.data();
    packet.count = packet.storage.size();
    return packet;
}

MonoPacket convert_mic_packet(const float* data, std::uint32_t frames, std::uint32_t flags,
                              std::uint32_t delivered_rate, std::uint32_t delivered_channels,
                              std::uint32_t requested_rate) {
    if (!(flags & pa::kBufferFlagsSilent))
        return convert_to_mono(data, frames, delivered_rate, delivered_channels, requested_rate);
    // Silence: zeros, the device buffer is not read.
    MonoPacket packet;
    // The silent stretch gets the length its audio would have had: 160 frames at 16000 Hz become
    // 480 at 48000 Hz. The divisor is held at 1 or more.
    std::uint64_t count =
        delivered_rate == requested_rate
            ? frames
            : std::uint64_t{frames} * requested_rate / std::max(delivered_rate, 1u);
    // At least one zero is delivered even where the division gives 0, as for 1 frame from 48000 to
    // 16000 Hz.
    packet.storage.assign(std::max<std::uint64_t>(count, 1), 0.0f);
    packet.samples = packet.storage.data();
    packet.count = packet.storage.size();
    return packet;
}

// A null id becomes the empty string and so selects the default device. Invalid UTF-8 is replaced
// before the id is converted for the lookup.
std::int32_t native_mic_capture_start(AudioSamplesCallback samples, AudioEventCallback event,
                                      void* user_data, std::int32_t rate, const char* device_uid) {
    std::string device_id = device_uid ? utf8_lossy(device_uid) : std::string();
    return mic_capture_start(samples, event, user_data, rate, device_id);
}

// Ends a running microphone capture before the new device is checked. A start that then fails with
// an unknown device therefore leaves no capture running.
std::int32_t mic_capture_start(AudioSamplesCallback samples, AudioEventCallback event,
                               void* user_data, std::int32_t rate, const std::string& device_id) {
    auto platform = current_platform();
    // Held until the function returns, so another start or stop of the microphone waits for this
    // launch to finish.
    auto guard = lock_slot_for_start(mic_capture_slot(), &mic_capture_stop);
    if (!guard)
        return capture_status::lock_poisoned;
    {
        // The starter only checks that the device exists; the thread opens its own.
        ApartmentScope apartment(*platform);
        std::shared_ptr<pa::Device> device;
        std::int32_t status = resolve_capture_device(*platform, device_id, &device);
        // Released while the apartment scope is still open, since COM objects should be let go
        // before their apartment is closed.
        device.reset();
        // Returned from here, the status still says device_not_found where that applies; the
        // set-up on the thread would report client_init_failed.
        if (status != capture_status::ok)
            return status;
    }
    MicCallbacks callbacks{samples, event, user_data, nullptr};
    return launch_capture_thread(*guard, *platform, platform, "wasapi-mic", rate,
                                 [callbacks, device_id](CaptureThreadStart start) mutable {
                                     callbacks.gate = start.gate;
                                     mic_capture_thread(std::move(start), callbacks, device_id);
                                 });
}

std::int32_t mic_capture_stop() {
    return stop_capture(mic_capture_slot());
}

// Answers by trying to initialise the default microphone in its own mix format. Whatever keeps it
// from getting that far gives unknown, not denied.
std::int32_t mic_access_probe() {
    auto platform = current_platform();
    // Declared first and so destroyed last, after the client and the device.
    ApartmentScope apartment(*platform);
    std::shared_ptr<pa::Device> device;
    if (resolve_capture_device(*platform, std::string(), &device) != capture_status::ok)
        return permission_code::unknown;
    std::shared_ptr<pa::AudioClient> client;
    if (pa::failed(device->activate_audio_client(&client)) || !client)
        return permission_code::unknown;
    pa::WaveFormat mix;
    if (pa::failed(client->get_mix_format(&mix)))
        return permission_code::unknown;
    // Initialised, never started: enough to learn whether the system lets us in.
    pa::HRESULT hr = client->initialize(pa::kShareModeShared, 0, kCaptureBufferDuration, 0, mix);
    if (pa::succeeded(hr))
        return permission_code::authorized;
    // Access denied is the one failure taken as a refusal; a device that fails for another reason
    // says nothing about permission.
    return hr == pa::hresult::e_accessdenied ? permission_code::denied : permission_code::unknown;
}

} // namespace norvane_lib::audio::sys
