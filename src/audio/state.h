// The audio engine's state objects, created at start-up and reachable by type from every
// command. Their fields belong to the capture and watcher modules that fill them in.
#pragma once

#include "platform/host/channel.h"
#include "support/poisonable.h"

#include <cstdint>
#include <memory>

namespace norvane_lib::audio {

// The context of one running default-device watch; its address is the native layer's
// user_data, so it lives on the heap and stays put while the watch runs.
struct DeviceWatchContext {
    platform::host::ChannelPtr channel;
};

// What the microphone callbacks deliver to: its address is the capture's user_data, so it
// lives on the heap and stays put while the capture runs.
struct MicCallbackContext {
    platform::host::ChannelPtr channel;       // the samples
    platform::host::ChannelPtr event_channel; // "config_change:<code>"
};

// What the system-audio callback delivers to.
struct SystemAudioCallbackContext {
    platform::host::ChannelPtr channel;
};

// A capture's command-side record: the context while a capture started by this command pair
// may run, and the number of successful starts since the process began (never reset).
template <class Context> struct CaptureRecord {
    std::unique_ptr<Context> callback_context;
    std::uint64_t generation = 0;
};

// System-audio capture: callback context and generation.
struct AudioState {
    support::Poisonable<CaptureRecord<SystemAudioCallbackContext>> record;
};
// Microphone capture: callback context and generation.
struct MicState {
    support::Poisonable<CaptureRecord<MicCallbackContext>> record;
};
// The default-input watch: the running watch's context, if any.
struct InputWatchState {
    support::Poisonable<std::unique_ptr<DeviceWatchContext>> context;
};
// The default-output watch: the running watch's context, if any.
struct OutputWatchState {
    support::Poisonable<std::unique_ptr<DeviceWatchContext>> context;
};

} // namespace norvane_lib::audio
