// The steps that setup calls in its order: the main window's geometry, the relaunch marker
// and the tray have modules of their own; the two call-detection loops are started here.
#pragma once

#include "platform/host/app.h"
#include "platform/host/window.h"
#include "shell/geometry.h"
#include "shell/relaunch.h"
#include "shell/tray.h"
#include "support/result.h"

#include <atomic>
#include <memory>

namespace norvane_lib {

// The two call-detection loops; they run until the process ends.
void watch_tick_loop(platform::host::App* app);
void mic_activity_loop(platform::host::App* app,
                       std::shared_ptr<std::atomic<bool>> call_detection_active,
                       std::shared_ptr<std::atomic<bool>> recording_watch_active);

} // namespace norvane_lib
