// The audio engine's state objects, created at start-up and reachable by type from every
// command. Their fields belong to the capture and watcher modules that fill them in.
#pragma once

namespace norvane_lib::audio {

// System-audio capture: callback context and generation.
struct AudioState {};
// Microphone capture: callback context and generation.
struct MicState {};
// The default-input watch slot.
struct InputWatchState {};
// The default-output watch slot.
struct OutputWatchState {};

} // namespace norvane_lib::audio
