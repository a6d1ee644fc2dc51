// headless tray: a tray icon in memory. Records every change as a call of the application
// (target: the tray's id), keeps the current tooltip, picture and menu for the test to read,
// and fails any request the test chooses.
#pragma once

#include "platform/host/tray.h"

#include <map>
#include <string>

namespace platform::host::headless {

class HeadlessApp;

class HeadlessTray : public Tray {
  public:
    HeadlessTray(HeadlessApp& app, TrayDefinition definition);

    const std::string& id() const override { return definition.id; }
    support::Result<void> set_tooltip(const std::string& text) override;
    support::Result<void> set_icon(const Image& icon) override;
    support::Result<void> set_menu(const Menu& menu) override;

    // The next `times` requests of op ("set_tooltip", "set_icon", "set_menu") fail with text.
    void fail(const std::string& op, std::string text, int times = 1'000'000);

    // The tray as it stands: id, tooltip, menu and picture of the last successful changes.
    TrayDefinition definition;

  private:
    support::Result<void> record(const std::string& op, std::string args);

    HeadlessApp& app_;
    std::map<std::string, std::pair<std::string, int>> failures_;
};

// The menu as text for the call log: "id:text" per item ("!" before a disabled one), "-" per
// separator, joined by "|".
std::string menu_text(const Menu& menu);

} // namespace platform::host::headless
