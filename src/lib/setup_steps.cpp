/*
 * Supplies setup's steps with bodies that do no work: the relaunch marker always reads as None,
 * creating the tray reports success, and the others return at once.
 */
#include "lib/setup_steps.h"

namespace norvane_lib {

void restore_main_window_geometry(platform::host::Window&) {}

RelaunchPolicy take_relaunch_marker(platform::host::App&) {
    return RelaunchPolicy::None;
}

support::Result<void> create_tray(platform::host::App&) {
    return {};
}

void init_autostart_once(platform::host::App&) {}

void watch_tick_loop(platform::host::App*) {}

void mic_activity_loop(platform::host::App*, std::shared_ptr<std::atomic<bool>>,
                       std::shared_ptr<std::atomic<bool>>) {}

void start_sleep_wake_listener(platform::host::App&) {}

} // namespace norvane_lib
