// An explicit exit or a restart asked while a recording runs, or while the page holds parts
// whose write failed (the tray's "Quit Norvane", a termination signal at logout, a restart to
// update), waits until the page has finished: the recording's last part written, the held
// parts tried again, and each manifest saying what it holds. The page is told by the event
// "finish-recording-request" ({"then": "exit" or "restart", "withinMs": the bound}) and asks
// for the exit or restart again when done; after the bound the exit goes ahead regardless, so
// a page that does not answer cannot keep the program (or a logout) waiting.
#pragma once

#include "platform/host/app.h"
#include "platform/host/events.h"

#include <atomic>
#include <chrono>

namespace norvane_lib {

// Set once the page has been asked to finish: every later exit request goes ahead.
struct ExitHold {
    std::atomic<bool> finishing{false};
};

// Long enough for a page to stop its encoders and store a part; short enough for a logout.
inline constexpr std::chrono::milliseconds kFinishRecordingLimit{5000};

// Whether a capture started for a recording is running.
bool recording_runs(platform::host::App& app);

// For an exit request that carries a code (restarts included): prevents it and asks the
// page to finish when a recording runs or a part waits to be written, and it has not been
// asked yet. True when held.
bool hold_exit_for_recording(platform::host::App& app, platform::host::RunEvent& event,
                             std::chrono::milliseconds limit = kFinishRecordingLimit);

} // namespace norvane_lib
