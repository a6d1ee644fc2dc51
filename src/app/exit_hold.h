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
    std::atomic<bool> bounded{false}; // the whole way out has its bound
};

// From an explicit exit request to the end of the process, whatever the page or the tear-down
// (windows, web processes, captures, threads) does. Half a second short of the 5 s a logout
// is promised: the signal reaches the main loop, and the process's end its parent, a little
// later on a loaded machine.
inline constexpr std::chrono::milliseconds kExitLimit{4500};
// The page's part of it: long enough to stop its encoders and store a part; the rest of the
// exit limit is left to the tear-down.
inline constexpr std::chrono::milliseconds kFinishRecordingLimit{4000};

// For an explicit exit request (one with a code; a restart aside, whose new image must start):
// the first one starts a clock, and the process ends with that code when `limit` has passed
// and it has not ended by itself.
void bound_the_way_out(platform::host::App& app, const platform::host::RunEvent& event,
                       std::chrono::milliseconds limit = kExitLimit);

// Whether a capture started for a recording is running.
bool recording_runs(platform::host::App& app);

// For an exit request that carries a code (restarts included): prevents it and asks the
// page to finish when a recording runs or a part waits to be written, and it has not been
// asked yet. True when held.
bool hold_exit_for_recording(platform::host::App& app, platform::host::RunEvent& event,
                             std::chrono::milliseconds limit = kFinishRecordingLimit);

} // namespace norvane_lib
