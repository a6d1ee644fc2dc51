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

// Also the arm of main_thread_probe: both answer null and do nothing on this platform.
void pause_media_players(CommandCall& call) {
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

void get_autostart(CommandCall& call) {
    call.not_available();
}

void set_autostart(CommandCall& call) {
    call.not_available<bool>("enabled");
}

void set_sleep_assertion(CommandCall& call) {
    call.not_available<bool>("active");
}

void velmora_installed(CommandCall& call) {
    call.not_available();
}
void macos_version(CommandCall& call) {
    call.not_available();
}
void windows_version(CommandCall& call) {
    call.not_available();
}
void os_locale(CommandCall& call) {
    call.not_available();
}

void open_settings_pane(CommandCall& call) {
    call.not_available<std::string>("pane");
}

void open_url(CommandCall& call) {
    call.not_available<std::string>("url");
}

void handoff_clear_activity(CommandCall& call) {
    call.not_available();
}

void handoff_set_activity(CommandCall& call) {
    call.not_available<std::string, std::string, std::string>("noteId", "title", "url");
}

void handoff_take_pending_open(CommandCall& call) {
    call.not_available();
}

void handoff_update_title(CommandCall& call) {
    call.not_available<std::string>("title");
}

void install_health(CommandCall& call) {
    call.not_available();
}
void move_to_applications(CommandCall& call) {
    call.not_available();
}

void play_system_sound(CommandCall& call) {
    call.not_available<std::string>("name");
}

void tcc_reset(CommandCall& call) {
    call.not_available();
}
void universal_link_take_pending(CommandCall& call) {
    call.not_available();
}

} // namespace norvane_lib::commands
