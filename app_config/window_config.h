// The host's record for one window declared when the program is built, with the default
// of every field, and the three windows of this application.
#pragma once

#include "app_config/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_config {

// Title of a window that sets none of its own.
inline constexpr std::string_view kHostDefaultWindowTitle = "Norvane Desktop";

// A path inside the embedded front end, such as "index.html".
struct AppPage {
    std::string path;
    bool operator==(const AppPage&) const = default;
};
// The page that a window's webview loads: embedded, or an external URL.
using WindowUrl = std::variant<AppPage, Url>;

struct PreventOverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PreventOverflowMargin&) const = default;
};
// true/false, or keep the window inside its monitor by this margin.
using PreventOverflow = std::variant<bool, PreventOverflowMargin>;

enum class Theme { light, dark };
// "transparent" and "overlay" select the second and third style; any other text the first.
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { default_style, fluent_overlay };

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct Color {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Color&) const = default;
};

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
    std::optional<Color> color;
    bool operator==(const WindowEffects&) const = default;
};

// Sizes and positions are logical pixels; sizes are the inner area, positions the outer
// top-left corner. Each default is the host's when the field is not given.
struct WindowConfig {
    std::string label = "main";
    bool create = true;
    WindowUrl url = AppPage{"index.html"};
    std::optional<std::string> user_agent;
    // true: the host takes dropped files and reports its own drag events (enter, over, drop,
    // leave); false: the page receives the webview's own drag-and-drop events.
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = std::string(kHostDefaultWindowTitle);
    bool fullscreen = false;
    bool focus = true; // takes the keyboard focus when created
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme; // not set: follow the system
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Color> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
    bool general_autofill_enabled = true;

    bool operator==(const WindowConfig&) const = default;
};

// "main" (the whole application page, titled with the product name), then the floating
// windows "overlay" and "recordbar", hidden until the shell shows them.
std::vector<WindowConfig> build_window_list(std::string_view product_name);

} // namespace app_config
