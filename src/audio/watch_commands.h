// The four default-device watch commands: each running watch sends the friendly name of the
// new default device, as one JSON string, on the channel it was started with.
#pragma once

#include "audio/state.h"
#include "platform/host/channel.h"
#include "support/result.h"

#include <nlohmann/json.hpp>

namespace norvane_lib::audio {

support::Result<nlohmann::json> start_default_input_watch(InputWatchState& state,
                                                          platform::host::ChannelPtr channel);
support::Result<nlohmann::json> stop_default_input_watch(InputWatchState& state);
support::Result<nlohmann::json> start_default_output_watch(OutputWatchState& state,
                                                           platform::host::ChannelPtr channel);
support::Result<nlohmann::json> stop_default_output_watch(OutputWatchState& state);

// The DefaultDeviceCallback the commands register; user_data is a DeviceWatchContext.
void default_device_changed_callback(const char* device_name, void* user_data);

} // namespace norvane_lib::audio
