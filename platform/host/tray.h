// Tray icons and their menus as the shell sees them. A menu is a plain list of entries that
// the shell builds and hands over whole; a click on any item of it reaches the tray's menu
// handler on the main thread with the item's id. Pictures are RGBA pixels, rows top down.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

class App;

struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;   // Item only; several items may share one, the empty id included
    std::string text; // Item only; "&&" stands for one "&", as on the other platforms
    bool enabled = true;
    std::optional<std::string> accelerator;

    static MenuEntry item(std::string id, std::string text, bool enabled = true) {
        return MenuEntry{Kind::Item, std::move(id), std::move(text), enabled, std::nullopt};
    }
    static MenuEntry separator() { return MenuEntry{Kind::Separator, {}, {}, true, std::nullopt}; }
    bool operator==(const MenuEntry&) const = default;
};

using Menu = std::vector<MenuEntry>;

// An RGBA picture, 8 bits a channel, rows from top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Image&) const = default;
};

using TrayMenuHandler = std::function<void(App&, const std::string& id)>;

// What a tray icon is made of. No handler for clicks on the icon itself: a left click opens
// the menu as a right click does.
struct TrayDefinition {
    std::string id;
    std::string tooltip;
    Menu menu;
    Image icon;
    TrayMenuHandler on_menu_event;
};

class Tray {
  public:
    virtual ~Tray() = default;
    virtual const std::string& id() const = 0;
    virtual support::Result<void> set_tooltip(const std::string& text) = 0;
    virtual support::Result<void> set_icon(const Image& icon) = 0;
    // Replaces the whole menu; the menu handler stays.
    virtual support::Result<void> set_menu(const Menu& menu) = 0;
};

} // namespace platform::host
