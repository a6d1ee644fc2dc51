/*
 * Forwards the two thread entry points that setup.cpp starts to the call_detection functions of
 * the same names, on the calling thread, so setup.cpp needs no call_detection header.
 */
#include "app/setup_steps.h"

#include "call_detection/call_detection.h"

namespace norvane_lib {

void watch_tick_loop(platform::host::App* app) {
    call_detection::watch_tick_loop(app);
}

void mic_activity_loop(platform::host::App* app,
                       std::shared_ptr<std::atomic<bool>> call_detection_active,
                       std::shared_ptr<std::atomic<bool>> recording_watch_active) {
    call_detection::mic_activity_loop(app, std::move(call_detection_active),
                                      std::move(recording_watch_active));
}

} // namespace norvane_lib
