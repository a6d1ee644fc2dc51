// The four capture commands and the three callbacks through which the native captures hand
// over packets and events. Each callback first offers the packet to the echo-cancellation
// junction, then sends it to the page as one JSON array on the channel the start command
// was given. No audio travels through a command's answer.
//
// The commands run their whole body as one job on the runtime's blocking pool (a start
// waits up to 5 s for its capture thread) and answer "<command> join: <failure>" when that
// job itself fails.
#pragma once

#include "audio/state.h"
#include "platform/host/channel.h"
#include "platform/host/task_runtime.h"
#include "support/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane_lib::audio {

// Answers the new generation (the first successful start of the process answers 1).
// device_uid absent or empty: the default capture endpoint.
support::Result<nlohmann::json> start_mic_capture(platform::host::TaskRuntime& runtime,
                                                  MicState& state,
                                                  platform::host::ChannelPtr channel,
                                                  std::optional<std::string> device_uid,
                                                  platform::host::ChannelPtr event_channel);
// Stops the capture when generation is absent or the current one; answers null.
support::Result<nlohmann::json> stop_mic_capture(platform::host::TaskRuntime& runtime,
                                                 MicState& state,
                                                 std::optional<std::uint64_t> generation);
support::Result<nlohmann::json> start_system_audio(platform::host::TaskRuntime& runtime,
                                                   AudioState& state,
                                                   platform::host::ChannelPtr channel);
support::Result<nlohmann::json> stop_system_audio(platform::host::TaskRuntime& runtime,
                                                  AudioState& state,
                                                  std::optional<std::uint64_t> generation);

// Stops both captures on the calling thread, whatever their generation, and answers when
// their threads have ended: for the program's exit, after which no page starts one again.
void stop_captures_now(MicState& mic, AudioState& system_audio);

// Stops each capture whose samples channel is closed (its page is gone), on the calling
// thread; a capture of a page still shown goes on.
void stop_captures_of_closed_channels(MicState& mic, AudioState& system_audio);

// Capture-thread callbacks (user_data is the context the start made). They never report
// anything: a packet they refuse or cannot send is lost, and nothing unwinds out of them.
void mic_samples_callback(const float* samples, std::uint32_t frame_count, std::uint32_t channels,
                          std::uint64_t timestamp_ns, void* user_data);
void mic_event_callback(std::int32_t code, void* user_data);
void system_audio_samples_callback(const float* samples, std::uint32_t frame_count,
                                   std::uint32_t channels, std::uint64_t timestamp_ns,
                                   void* user_data);

} // namespace norvane_lib::audio
