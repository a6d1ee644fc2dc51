// Arms of the page's tray and dock menus, the compact recording mode, the window theme and
// the floating windows' commands of the other platform (decoded, then a fixed answer).
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "shell/compact.h"
#include "shell/tray_menu.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane_lib::commands {

using u32 = std::uint32_t;

void set_tray_menu(CommandCall& call) {
    auto entries = call.arg<std::vector<TrayEntry>>("entries");
    if (!entries)
        return;
    auto set = norvane_lib::set_tray_menu(call.app(), *entries);
    if (!set)
        return call.reject(set.error_text());
    call.answer_null();
}

void set_dock_menu(CommandCall& call) {
    if (call.arg<std::vector<DockEntry>>("entries"))
        call.answer_null();
}

void enter_compact_recording(CommandCall& call) {
    norvane_lib::enter_compact_recording(call.app());
    call.answer_null();
}

void exit_compact_recording(CommandCall& call) {
    norvane_lib::exit_compact_recording(call.app());
    call.answer_null();
}

void set_theme(CommandCall& call) {
    auto mode = call.arg<std::string>("mode");
    if (!mode)
        return;
    platform::host::Window* window = call.app().window(call.window_label());
    if (!window)
        return call.reject("Failed to set native theme: window not found");
    auto set = norvane_lib::set_theme(*window, *mode);
    if (!set)
        return call.reject(set.error_text());
    call.answer_null();
}

// The floating windows' and panels' commands act on the other platform only.

void elevate_window(CommandCall& call) {
    if (call.arg<std::string>("label"))
        call.answer_null();
}

void overlay_set_band(CommandCall& call) {
    if (call.args<u32, u32, u32, u32>("x", "y", "w", "h"))
        call.answer_null();
}

void recordbar_set_band(CommandCall& call) {
    if (call.args<u32, u32, u32, u32>("x", "y", "w", "h"))
        call.answer_null();
}

void set_nonactivating_panels(CommandCall& call) {
    call.answer_null();
}

void set_screen_share_visible(CommandCall& call) {
    if (call.arg<bool>("visible"))
        call.answer_null();
}

void mouse_buttons_down(CommandCall& call) {
    call.answer(nlohmann::json(false));
}

} // namespace norvane_lib::commands
