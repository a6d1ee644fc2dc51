// The steps that setup calls in its order and whose work belongs to the window, tray,
// launch-at-login, call-detection and power modules. Each keeps the name and shape that
// setup relies on; until its module fills it in it does nothing and succeeds.
#pragma once

#include "platform/host/app.h"
#include "platform/host/window.h"
#include "support/result.h"

#include <atomic>
#include <memory>

namespace norvane_lib {

// What a relaunch marker asks of the next start.
enum class RelaunchPolicy { None, Regular, Accessory };

void restore_main_window_geometry(platform::host::Window& main);
RelaunchPolicy take_relaunch_marker(platform::host::App& app);
support::Result<void> create_tray(platform::host::App& app);
// The two call-detection loops; they run until the process ends.
void watch_tick_loop(platform::host::App* app);
void mic_activity_loop(platform::host::App* app,
                       std::shared_ptr<std::atomic<bool>> call_detection_active,
                       std::shared_ptr<std::atomic<bool>> recording_watch_active);

} // namespace norvane_lib
