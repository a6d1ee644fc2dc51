// The host's own commands that pages call as "plugin:<group>|<command>" once the permission
// check has let them through: the groups app, event, resources, window, webview, path, image,
// menu and tray. The bodies are written once, here, against the App and Window interfaces
// and the small Backend below, which each host (gtk, headless) implements. Argument shapes
// and error texts are the ones docs/page-api.md lists.
#pragma once

#include "app_config/window_config.h"
#include "platform/host/app.h"
#include "platform/host/invocation.h"
#include "platform/host/plugin_commands.h"
#include "platform/host/window.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::host::plugins {

// An RGBA picture, 8 bits a channel, rows from top to bottom.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Picture&) const = default;
};

// One entry of a menu as a backend draws it: a snapshot of the page's menu resources.
struct MenuNode {
    enum class Kind { Item, Check, Icon, Submenu, Separator };
    Kind kind = Kind::Item;
    std::uint32_t rid = 0; // the resource the page knows it by
    std::string id;        // the page's id of the entry
    std::string text;
    bool enabled = true;
    bool checked = false; // Check only
    std::optional<std::string> accelerator;
    std::optional<Picture> icon;   // Icon only
    std::vector<MenuNode> entries; // Submenu (and the menu itself) only
    bool operator==(const MenuNode&) const = default;
};

// The backend hands back the resource id of the entry a person picked.
using MenuActivation = std::function<void(std::uint32_t rid)>;

// A tray icon made by a page, as a backend shows it.
struct PageTray {
    std::string id;
    std::optional<Picture> icon;
    std::optional<MenuNode> menu;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<std::filesystem::path> temp_dir; // where the icon's file may be written
};

// What the bodies need of a host beyond App and Window. Called on the host's main thread.
class Backend {
  public:
    virtual ~Backend() = default;

    // The webview engine and its version, e.g. "WebKitGTK 2.50.1".
    virtual std::string host_version() = 0;
    // The labels of the windows that exist, in the order they were made.
    virtual std::vector<std::string> window_labels() = 0;
    virtual support::Result<void> create_window(const app_config::WindowConfig& config) = 0;
    // Sends the event to the page of the one window with this label.
    virtual void emit_to(std::string_view label, std::string_view event,
                         std::string json_payload) = 0;
    // The pointer's position on the screen, physical pixels.
    virtual support::Result<PhysicalPosition> cursor_position() = 0;
    // Decodes an encoded picture (PNG, JPEG, ICO, ...) or the file at a path.
    virtual support::Result<Picture> decode_image(const Bytes& encoded) = 0;
    virtual support::Result<Picture> load_image(const std::filesystem::path& path) = 0;
    // The count on the application's launcher entry; nothing clears it.
    virtual support::Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
    // Shows the menu at this place of the window (logical units) or at the pointer.
    virtual support::Result<void> popup_menu(Window& window, const MenuNode& menu,
                                             std::optional<PhysicalPosition> at,
                                             MenuActivation on_pick) = 0;
    // Puts the menu above the window's page, or takes the window's menu away.
    virtual support::Result<void> set_window_menu(Window& window, const MenuNode* menu,
                                                  MenuActivation on_pick) = 0;
    // Runs an editing command of the page ("Copy", "Cut", "Paste", "SelectAll", "Undo",
    // "Redo"), as the menu entries of that name do.
    virtual void edit(Window& window, std::string_view command) = 0;
    // Shows the tray icon, or changes the one with the same id.
    virtual support::Result<void> show_tray(const PageTray& tray, MenuActivation on_pick) = 0;
    virtual void remove_tray(const std::string& id) = 0;
};

// What the bodies are told about the application.
struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

class CorePlugins {
  public:
    CorePlugins(AppInfo info, Backend& backend);
    ~CorePlugins();
    CorePlugins(const CorePlugins&) = delete;
    CorePlugins& operator=(const CorePlugins&) = delete;

    // Adds the body of every key answered here; the bodies use this object, which must
    // outlive them. Bodies run on the host's main thread.
    void add_bodies(PluginCommands& bodies);

    // Whether the page in the window with this label listens to the event (main thread).
    bool listens(std::string_view label, std::string_view event) const;

    // A window's page went away (reload or close): its listeners and resources go too.
    void forget_page(const std::string& label);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Every key answered here, in byte order.
std::vector<std::string_view> core_plugin_keys();

} // namespace platform::host::plugins
