// The audio engine's state objects, created at start-up and reachable by type from every
// command. Their fields belong to the capture and watcher modules that fill them in.
#pragma once

#include "platform/host/channel.h"
#include "support/poisonable.h"

#include <memory>

namespace norvane_lib::audio {

// The context of one running default-device watch; its address is the native layer's
// user_data, so it lives on the heap and stays put while the watch runs.
struct DeviceWatchContext {
    platform::host::ChannelPtr channel;
};

// System-audio capture: callback context and generation.
struct AudioState {};
// Microphone capture: callback context and generation.
struct MicState {};
// The default-input watch: the running watch's context, if any.
struct InputWatchState {
    support::Poisonable<std::unique_ptr<DeviceWatchContext>> context;
};
// The default-output watch: the running watch's context, if any.
struct OutputWatchState {
    support::Poisonable<std::unique_ptr<DeviceWatchContext>> context;
};

} // namespace norvane_lib::audio
