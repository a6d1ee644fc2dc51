// The four default-device watch commands: each running watch sends the friendly name of the
// new default device, as one JSON string, on the channel it was started with.
#pragma once

#include "audio/state.h"
#include "platform/host/app.h"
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

// Tells every page when a microphone comes or goes, as the event "input-devices-changed" with
// {"id": <the device's id>}, until the process ends, so that a list of them is read again.
// False when the platform gives no device notices.
bool start_input_device_notices(platform::host::App& app);

// The DefaultDeviceCallback the commands register; user_data is a DeviceWatchContext.
void default_device_changed_callback(const char* device_name, void* user_data);

} // namespace norvane_lib::audio
