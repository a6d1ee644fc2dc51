// Arms of launch at login, the keep-awake request, the operating-system services and the
// commands of the other desktop platform.
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "shell/autostart.h"
#include "shell/os_services.h"
#include "shell/other_platform.h"
#include "shell/power.h"

#include <string>

namespace norvane_lib::commands {

namespace {

// Turns a result without a value into the call's one answer: null on success, the error text as a
// rejection on failure.
void answer_void(CommandCall& call, const support::Result<void>& result) {
    if (result)
        call.answer_null();
    else
        call.reject(result.error_text());
}

// An absent text becomes null, so the page can tell it from an empty string, which is answered as
// "".
void answer_optional_text(CommandCall& call, const std::optional<std::string>& text) {
    call.answer(text ? nlohmann::json(*text) : nlohmann::json(nullptr));
}

} // namespace

void get_autostart(CommandCall& call) {
    // The qualifier is needed: inside this namespace the bare name finds the arm itself, which
    // hides the outer function. The test below asks whether the query succeeded, not whether the
    // setting is on; a disabled autostart is answered with false.
    auto enabled = norvane_lib::get_autostart(call.app());
    if (!enabled)
        return call.reject(enabled.error_text());
    call.answer(nlohmann::json(*enabled));
}

void set_autostart(CommandCall& call) {
    auto enabled = call.arg<bool>("enabled");
    // Empty means that the argument did not decode. A decoded false passes this test and switches
    // the setting off.
    if (!enabled)
        return;
    answer_void(call, norvane_lib::set_autostart(call.app(), *enabled));
}

void set_sleep_assertion(CommandCall& call) {
    auto active = call.arg<bool>("active");
    if (!active)
        return;
    // The body reports a status number instead of a Result: 0 is success, and other values are
    // turned into text for the rejection.
    const PowerStatus status = norvane_lib::set_sleep_assertion(*active);
    if (status != 0)
        return call.reject(sleep_assertion_error_text(status));
    call.answer_null();
}

void open_url(CommandCall& call) {
    auto url = call.arg<std::string>("url");
    if (!url)
        return;
    answer_void(call, norvane_lib::open_url(*url));
}

void open_settings_pane(CommandCall& call) {
    auto pane = call.arg<std::string>("pane");
    if (!pane)
        return;
    answer_void(call, norvane_lib::open_settings_pane(*pane));
}

void windows_version(CommandCall& call) {
    call.answer(nlohmann::json(norvane_lib::windows_version()));
}

void macos_version(CommandCall& call) {
    call.answer(nlohmann::json(norvane_lib::macos_version()));
}

void os_locale(CommandCall& call) {
    answer_optional_text(call, norvane_lib::os_locale());
}

void velmora_installed(CommandCall& call) {
    call.answer(nlohmann::json(norvane_lib::velmora_installed()));
}

// The other desktop platform's commands: arguments are decoded like any command's, then
// the fixed answer.

void play_system_sound(CommandCall& call) {
    // Decoding comes first, so a bad name is reported as an argument error before the body has a
    // say.
    auto name = call.arg<std::string>("name");
    if (!name)
        return;
    answer_void(call, norvane_lib::play_system_sound(*name));
}

// Rejects without looking at the arguments, so a malformed call gets this same text.
void move_to_applications(CommandCall& call) {
    call.reject("move_to_applications is macOS-only");
}

void tcc_reset(CommandCall& call) {
    call.reject("tcc_reset is dev-only");
}

// A constant answer; no check stands behind it.
void install_health(CommandCall& call) {
    call.answer(nlohmann::json("ok"));
}

void universal_link_take_pending(CommandCall& call) {
    answer_optional_text(call, norvane_lib::universal_link_take_pending());
}

void handoff_take_pending_open(CommandCall& call) {
    answer_optional_text(call, norvane_lib::handoff_take_pending_open());
}

void handoff_set_activity(CommandCall& call) {
    // The decoded strings are used only as a condition: null is answered when all three keys hold
    // strings, and the values are then dropped.
    if (call.args<std::string, std::string, std::string>("noteId", "title", "url"))
        call.answer_null();
}

void handoff_update_title(CommandCall& call) {
    if (call.arg<std::string>("title"))
        call.answer_null();
}

void handoff_clear_activity(CommandCall& call) {
    call.answer_null();
}

// Also the arm of main_thread_probe: both answer null and do nothing on this platform.
void pause_media_players(CommandCall& call) {
    call.answer_null();
}

} // namespace norvane_lib::commands
