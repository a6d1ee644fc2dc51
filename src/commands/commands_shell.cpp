// Arms of the shell's commands: windows, tray, start-up, operating-system services and the
// commands of the other desktop platform.
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "shell/lifecycle.h"
#include "shell/relaunch.h"
#include "shell/state.h"
#include "shell/tray.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace norvane_lib::commands {

using u32 = std::uint32_t;

// Handled here: the two call-detection flags. One plain atomic store each, so the
// mic-activity loop sees the new value on its next pass.

namespace {

void set_flag(CommandCall& call, std::shared_ptr<std::atomic<bool>> CallDetectionState::*flag) {
    auto* state = call.state<CallDetectionState>();
    if (!state)
        return;
    auto active = call.arg<bool>("active");
    if (!active)
        return;
    (state->*flag)->store(*active);
    call.answer_null();
}

} // namespace

void set_call_detection_active(CommandCall& call) {
    set_flag(call, &CallDetectionState::call_detection_active);
}

void set_recording_watch_active(CommandCall& call) {
    set_flag(call, &CallDetectionState::recording_watch_active);
}

// Handled here: the record bar's key focus does nothing on this platform.
void recordbar_take_key(CommandCall& call) {
    call.answer_null();
}
void recordbar_release_key(CommandCall& call) {
    call.answer_null();
}

// The window lifecycle, the relaunch marker and the tray.

void clear_relaunch_to_tray(CommandCall& call) {
    norvane_lib::clear_relaunch_to_tray(call.app());
    call.answer_null();
}
void prepare_relaunch_to_tray(CommandCall& call) {
    auto written = norvane_lib::prepare_relaunch_to_tray(call.app());
    if (!written)
        return call.reject(written.error_text());
    call.answer_null();
}

void quit_completely(CommandCall& call) {
    call.answer_null();
    call.app().exit(0);
}
void show_main_window(CommandCall& call) {
    norvane_lib::show_main_window(call.app());
    call.answer_null();
}
void soft_quit(CommandCall& call) {
    norvane_lib::soft_quit(call.app());
    call.answer_null();
}

void set_update_pending(CommandCall& call) {
    auto pending = call.arg<bool>("pending");
    if (!pending)
        return;
    auto* flag = call.state<UpdatePendingFlag>();
    if (!flag)
        return;
    flag->value.exchange(*pending);
    call.answer_null();
}

void set_tray_recording(CommandCall& call) {
    auto recording = call.arg<bool>("recording");
    if (!recording)
        return;
    auto changed = norvane_lib::set_tray_recording(call.app(), *recording);
    if (!changed)
        return call.reject(changed.error_text());
    call.answer_null();
}

void set_tray_title(CommandCall& call) {
    auto title = call.arg<std::optional<std::string>>("title");
    if (!title)
        return;
    auto changed = norvane_lib::set_tray_title(call.app(), std::move(*title));
    if (!changed)
        return call.reject(changed.error_text());
    call.answer_null();
}

} // namespace norvane_lib::commands
