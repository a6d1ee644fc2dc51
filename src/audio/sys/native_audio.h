// The native audio layer: microphone capture, system-audio loopback capture and the
// default-device watchers, behind a flat C-shaped interface. Every operation answers a
// signed 32-bit status, calls out through a plain function plus an opaque context that it
// hands back unchanged, and takes text as NUL-terminated UTF-8. It never touches a channel
// or a JSON value; the command layer (src/audio) does.
//
// The layer talks to the audio platform (platform/audio) that it was given with
// use_platform(); the captures and watchers themselves are process-wide, one of each.
#pragma once

#include "platform/audio/audio_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane_lib::audio::sys {

// ---- platform

// Sets the platform that every later operation uses: the program's main sets the real one,
// a test fixture the simulated one. Threads already running keep the one they started with.
void use_platform(std::shared_ptr<platform::audio::AudioPlatform> platform);
std::shared_ptr<platform::audio::AudioPlatform> current_platform();

// ---- status codes

// CaptureStatus: answer of the capture starts and stops and of a capture thread's start-up
// report. -1 is not one of them.
namespace capture_status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t lock_poisoned = -2;
inline constexpr std::int32_t setup_failed = -3;
inline constexpr std::int32_t spawn_failed = -4;
inline constexpr std::int32_t device_not_found = -5;
inline constexpr std::int32_t start_timeout = -6;
inline constexpr std::int32_t com_init_failed = -7;
inline constexpr std::int32_t client_init_failed = -8;
} // namespace capture_status

// WatchStatus: answer of the watch registrations.
namespace watch_status {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t notifier_failed = -1;
inline constexpr std::int32_t lock_poisoned = -2;
} // namespace watch_status

// PermissionCode values that the access probe answers.
namespace permission_code {
inline constexpr std::int32_t denied = 2;
inline constexpr std::int32_t authorized = 3;
inline constexpr std::int32_t unknown = -1;
} // namespace permission_code

// AudioEventCode: the only event is the loss of the capture device.
inline constexpr std::int32_t kAudioEventDeviceLost = 1;

// ---- callbacks

// samples: frame_count x channels interleaved floats, valid only during the call.
using AudioSamplesCallback = void (*)(const float* samples, std::uint32_t frame_count,
                                      std::uint32_t channels, std::uint64_t timestamp_ns,
                                      void* user_data);
using AudioEventCallback = void (*)(std::int32_t code, void* user_data);
// device_name: NUL-terminated UTF-8 (may be null), valid only during the call.
using DefaultDeviceCallback = void (*)(const char* device_name, void* user_data);

// ---- microphone capture (thread "wasapi-mic")

// Captures the endpoint with that id (null or empty: the default console capture endpoint)
// as mono floats at rate (below 1: 48000). Answers 0 when the thread runs; the event
// callback then reports device loss once before the capture ends by itself.
std::int32_t native_mic_capture_start(AudioSamplesCallback samples, AudioEventCallback event,
                                      void* user_data, std::int32_t rate, const char* device_uid);
std::int32_t mic_capture_start(AudioSamplesCallback samples, AudioEventCallback event,
                               void* user_data, std::int32_t rate, const std::string& device_id);
// Ends the capture and joins its thread; 0 also when nothing runs, -2 for a poisoned slot.
std::int32_t mic_capture_stop();
// Whether the default capture endpoint may be opened: 3 yes, 2 access denied, -1 unknown.
std::int32_t mic_access_probe();

// ---- system-audio loopback capture (thread "wasapi-loopback")

// Captures what the default render endpoint plays, as floats at rate (below 1: 48000), two
// channels when the stream is stereo and one otherwise, with silence keeping pace with the
// clock. On device loss it announces the default output on the output watch and goes on
// with silence until stopped.
std::int32_t loopback_capture_start(AudioSamplesCallback samples, void* user_data,
                                    std::int32_t rate);
std::int32_t loopback_capture_stop();
// The render endpoint's mix rate while a loopback capture runs, 0 otherwise.
double loopback_rate();

// ---- default-device watchers

std::int32_t input_watch_set(DefaultDeviceCallback callback, void* user_data);
std::int32_t output_watch_set(DefaultDeviceCallback callback, void* user_data);
std::int32_t input_watch_clear();
std::int32_t output_watch_clear();
// Sends the current default output's name through the output watch (loopback thread).
void output_watch_announce_current();
// A capture device that comes or goes calls this callback with its id (notifier thread);
// the same statuses as the default-device watchers.
std::int32_t input_list_watch_set(DefaultDeviceCallback callback, void* user_data);
std::int32_t input_list_watch_clear();
// The friendly name of the default endpoint of that flow in the console role, or "".
std::string default_endpoint_name(platform::audio::DataFlow flow);

// ---- device lists (caller buffers: lines joined by "\n", NUL-terminated)

// The active capture endpoints, one line each: id, 0x1F, friendly name. Answers the number
// of lines written, or -1 (also when any one endpoint cannot be read).
std::int32_t list_capture_endpoints(char* buffer, std::int32_t capacity);
// The default console capture endpoint as one such line: 1 written, 0 there is none, -1.
std::int32_t default_capture_endpoint(char* buffer, std::int32_t capacity);
// Writes texts joined by "\n" and a NUL while they fit in capacity - 1 bytes; the first text
// that does not fit ends the list. Answers the number written, -1 for no buffer or a
// capacity below 2.
std::int32_t write_string_list(char* buffer, std::int32_t capacity,
                               const std::vector<std::string>& texts);

// ---- shared routines

// Linear resampling of one channel; a new list (see resample.cpp for the exact rule).
std::vector<float> resample_linear(const float* samples, std::uint64_t count,
                                   std::uint32_t source_rate, std::uint32_t target_rate);
// One output per group of `channels` samples (the last group may be short): the group's sum,
// started from -0.0, divided by `channels`.
std::vector<float> downmix_to_mono(const float* samples, std::size_t count, std::uint32_t channels);
// Nanoseconds on the performance-counter clock, the clock of every packet timestamp.
std::uint64_t qpc_now_ns();
// UTF-16 to UTF-8; text with an unpaired surrogate gives "".
std::string pwstr_into_string(const std::u16string& wide);
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// UTF-8 (already valid) to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

} // namespace norvane_lib::audio::sys
