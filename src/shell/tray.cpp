/*
 * Builds the tray icon, routes clicks on its menu and lets its tooltip and picture be changed
 * later. create_tray must come first: set_tray_title and set_tray_recording look the icon up by
 * kTrayId and fail when it is not there. A click exits the program, quits softly, sends an event
 * to the pages or is dropped, depending on the item's id. The UTF-8 helpers serve the test for a
 * blank title.
 */
#include "shell/tray.h"

#include "shell/lifecycle.h"
#include "shell/state.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace norvane_lib {

namespace host = platform::host;

host::Menu default_tray_menu() {
    return {host::MenuEntry::item("open-app", "Open Norvane"), host::MenuEntry::separator(),
            host::MenuEntry::item("quit", "Close"),
            host::MenuEntry::item("quit-completely", "Quit Norvane")};
}

support::Result<void> create_tray(host::App& app) {
    // The handler passes no delay, so clicks on the icon get kFallbackExitDelay, five seconds.
    host::TrayDefinition definition{
        kTrayId, kDefaultTrayTooltip, default_tray_menu(), tray_icon_idle(),
        [](host::App& on, const std::string& id) { on_tray_menu_event(on, id); }};
    auto tray = app.add_tray(std::move(definition));
    if (!tray)
        return tray.error();
    return {};
}

namespace {

// Runs detached and uses app after the sleep, so the App must outlive it. Nothing cancels it: the
// exit comes even if the page is still busy.
void fallback_exit_thread(host::App* app, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    app->exit(0);
}

} // namespace

void on_tray_menu_event(host::App& app, const std::string& id,
                        std::chrono::milliseconds fallback_delay) {
    if (id == "quit-completely") {
        auto* pending = app.states().try_get<UpdatePendingFlag>();
        if (pending == nullptr || !pending->value.load()) {
            app.exit(0);
            return;
        }
        // The page installs the update and exits; if it does not, the program ends anyway.
        app.emit("quit-install-request", "null");
        try {
            std::thread(fallback_exit_thread, &app, fallback_delay).detach();
        } catch (const std::system_error&) {
            app.exit(0); // without the thread nothing would end the program: end it now
        }
        return;
    }
    if (id == "quit") {
        soft_quit(app);
        app.emit("quit-intercepted", "\"tray\"");
        return;
    }
    if (id.size() >= 4 && id.compare(0, 4, "noop") == 0)
        return;
    // dump turns the id into a quoted JSON string, so quotes and backslashes in it arrive escaped.
    app.emit("tray-menu:click", nlohmann::json(id).dump());
}

namespace {

// The next code point of valid UTF-8 (the text of a JSON string), advancing i.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short ends the text: i jumps to the end so that the caller's loop stops, and
    // U+FFFD counts as non-blank.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        i = text.size();
        return 0xFFFD;
    }
    // The lead byte gives its low bits, each following byte six more: E2 80 83 goes 0x2, 0x80,
    // 0x2003, an em space, which is blank.
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    i += static_cast<std::size_t>(length);
    return cp;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

} // namespace

bool has_non_blank(std::string_view utf8) {
    // next_code_point moves i by at least one byte, so the loop needs no step of its own; an empty
    // text gives false.
    for (std::size_t i = 0; i < utf8.size();)
        if (!is_unicode_white_space(next_code_point(utf8, i)))
            return true;
    return false;
}

support::Result<void> set_tray_title(host::App& app, std::optional<std::string> title) {
    host::Tray* tray = app.tray(kTrayId);
    if (tray == nullptr)
        return support::make_error("tray icon not found");
    bool keep = title && has_non_blank(*title);
    return tray->set_tooltip(keep ? *title : std::string(kDefaultTrayTooltip));
}

support::Result<void> set_tray_recording(host::App& app, bool recording) {
    host::Tray* tray = app.tray(kTrayId);
    if (tray == nullptr)
        return support::make_error("tray icon not found");
    return tray->set_icon(recording ? tray_icon_recording() : tray_icon_idle());
}

} // namespace norvane_lib
