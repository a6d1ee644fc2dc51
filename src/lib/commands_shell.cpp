// Arms of the shell's commands: windows, tray, start-up, operating-system services and the
// commands of the other desktop platform.
#include "lib/command_call.h"
#include "lib/commands.h"
#include "lib/state.h"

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

// Bodies not built yet: the arms decode what the page sends and answer that.

void clear_relaunch_to_tray(CommandCall& call) {
    call.not_available();
}
void prepare_relaunch_to_tray(CommandCall& call) {
    call.not_available();
}

void quit_completely(CommandCall& call) {
    call.not_available();
}
void show_main_window(CommandCall& call) {
    call.not_available();
}
void soft_quit(CommandCall& call) {
    call.not_available();
}

void set_update_pending(CommandCall& call) {
    call.not_available<bool>("pending");
}

void set_tray_recording(CommandCall& call) {
    call.not_available<bool>("recording");
}

void set_tray_title(CommandCall& call) {
    call.not_available<std::optional<std::string>>("title");
}

void set_tray_menu(CommandCall& call) {
    call.not_available<std::vector<nlohmann::json>>("entries");
}

void set_dock_menu(CommandCall& call) {
    call.not_available<std::vector<nlohmann::json>>("entries");
}

void elevate_window(CommandCall& call) {
    call.not_available<std::string>("label");
}

void enter_compact_recording(CommandCall& call) {
    call.not_available();
}
void exit_compact_recording(CommandCall& call) {
    call.not_available();
}
void mouse_buttons_down(CommandCall& call) {
    call.not_available();
}

void overlay_set_band(CommandCall& call) {
    call.not_available<u32, u32, u32, u32>("x", "y", "w", "h");
}

void recordbar_set_band(CommandCall& call) {
    call.not_available<u32, u32, u32, u32>("x", "y", "w", "h");
}

void set_nonactivating_panels(CommandCall& call) {
    call.not_available();
}

void set_screen_share_visible(CommandCall& call) {
    call.not_available<bool>("visible");
}

void set_theme(CommandCall& call) {
    call.not_available<std::string>("mode");
}

} // namespace norvane_lib::commands
