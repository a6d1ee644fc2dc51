// The shell's tray icon "norvane-tray": made once by setup with its menu (Open Norvane,
// separator, Close, Quit Norvane), then changed by the page through set_tray_title and
// set_tray_recording. Every click on a menu item of it, whoever made the menu, arrives in
// on_tray_menu_event.
#pragma once

#include "platform/host/app.h"
#include "platform/host/tray.h"
#include "support/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norvane_lib {

inline constexpr const char* kTrayId = "norvane-tray";
inline constexpr const char* kDefaultTrayTooltip = "Norvane";
inline constexpr std::chrono::seconds kFallbackExitDelay{5};

// The two pictures, 32 x 32 RGBA, drawn once on first use.
const platform::host::Image& tray_icon_idle();
const platform::host::Image& tray_icon_recording();

// The menu that setup gives the tray.
platform::host::Menu default_tray_menu();

support::Result<void> create_tray(platform::host::App& app);

// "quit-completely" exits (after "quit-install-request" and a fallback exit `delay` later
// when an update is pending), "quit" is a soft quit with "quit-intercepted" "tray", ids
// beginning with "noop" do nothing, every other id goes to the pages as "tray-menu:click".
void on_tray_menu_event(platform::host::App& app, const std::string& id,
                        std::chrono::milliseconds fallback_delay = kFallbackExitDelay);

// Whether the text holds anything besides Unicode white space.
bool has_non_blank(std::string_view utf8);

// The tooltip: the title as given when it is not blank, else "Norvane".
support::Result<void> set_tray_title(platform::host::App& app, std::optional<std::string> title);
// The picture: the recording one or the idle one.
support::Result<void> set_tray_recording(platform::host::App& app, bool recording);

} // namespace norvane_lib
