// The groups window and webview: every command acts on the calling window, or on the window
// named by the argument "label".
#include "app_config/window_json.h"
#include "platform/host/plugins/call.h"

#include <algorithm>
#include <cmath>

namespace platform::host::plugins {

namespace {

nlohmann::json position_json(PhysicalPosition position) {
    return {{"x", position.x}, {"y", position.y}};
}
nlohmann::json size_json(PhysicalSize size) {
    return {{"width", size.width}, {"height", size.height}};
}
// The bounds are the whole monitor and fill "position" and "size"; the plain position and size
// fields are the part left for windows and go under "workArea". A monitor without a name is
// reported with null, not with an empty text.
nlohmann::json monitor_json(const Monitor& monitor) {
    return {{"name", monitor.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(monitor.name)},
            {"position", position_json(monitor.bounds_position)},
            {"size", size_json(monitor.bounds_size)},
            {"workArea",
             {{"position", position_json(monitor.position)}, {"size", size_json(monitor.size)}}},
            {"scaleFactor", monitor.scale}};
}
// Tests the whole monitor, not its work area. The left and top edges belong to it and the right
// and bottom ones do not, so of two monitors side by side, 1920 wide and starting at 0 and 1920,
// the point x = 1920 is on the second only.
bool contains(const Monitor& monitor, double x, double y) {
    return x >= monitor.bounds_position.x && y >= monitor.bounds_position.y &&
           x < monitor.bounds_position.x + static_cast<double>(monitor.bounds_size.width) &&
           y < monitor.bounds_position.y + static_cast<double>(monitor.bounds_size.height);
}

// ---------------------------------------------------------------- queries

template <bool (*Flag)(const WindowTraits&)> Answer trait(Call& call) {
    // The flag reader is a template argument, so each instance is a plain function taking a Call
    // and fits the table like the handwritten bodies. A new flag needs one reader such as those
    // below and one table row.
    return Flag(call.checked(call.target().traits()));
}
bool always_on_top(const WindowTraits& t) {
    return t.always_on_top;
}
bool closable(const WindowTraits& t) {
    return t.closable;
}
bool decorated(const WindowTraits& t) {
    return t.decorated;
}
bool enabled(const WindowTraits& t) {
    return t.enabled;
}
bool maximizable(const WindowTraits& t) {
    return t.maximizable;
}
bool minimizable(const WindowTraits& t) {
    return t.minimizable;
}
bool resizable(const WindowTraits& t) {
    return t.resizable;
}

Answer is_focused(Call& call) {
    return call.checked(call.target().is_focused());
}
Answer is_fullscreen(Call& call) {
    return call.checked(call.target().is_fullscreen());
}
Answer is_maximized(Call& call) {
    return call.checked(call.target().is_maximized());
}
Answer is_minimized(Call& call) {
    return call.checked(call.target().is_minimized());
}
Answer is_visible(Call& call) {
    return call.checked(call.target().is_visible());
}

// Activities and scenes belong to other platforms; a Linux window has neither.
Answer no_such_thing(Call& call) {
    // The window is still looked up, as in the neighbouring commands, although the answer does not
    // depend on it.
    call.target();
    return nullptr;
}

Answer title(Call& call) {
    return call.checked(call.target().title());
}
Answer scale_factor(Call& call) {
    return call.checked(call.target().scale_factor());
}
Answer inner_position(Call& call) {
    return position_json(call.checked(call.target().inner_position()));
}
Answer outer_position(Call& call) {
    return position_json(call.checked(call.target().outer_position()));
}
Answer inner_size(Call& call) {
    return size_json(call.checked(call.target().inner_size()));
}
Answer outer_size(Call& call) {
    return size_json(call.checked(call.target().outer_size()));
}
Answer theme(Call& call) {
    // The answer has two values only: whatever is not dark is reported as light.
    return call.checked(call.target().theme()) == Theme::Dark ? "dark" : "light";
}

Answer get_all_windows(Call& call) {
    // The list comes from the backend and covers the windows of the whole application, so no
    // target window is looked up.
    return call.state.backend.window_labels();
}

std::vector<Monitor> monitors(Call& call) {
    return call.checked(call.target().available_monitors());
}
Answer available_monitors(Call& call) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& monitor : monitors(call))
        list.push_back(monitor_json(monitor));
    return list;
}
// The monitor that holds the window's centre; the first one when the window is off-screen.
Answer current_monitor(Call& call) {
    auto all = monitors(call);
    // Has to come before front() below, which needs at least one monitor.
    if (all.empty())
        return nullptr;
    auto position = call.checked(call.target().outer_position());
    auto size = call.checked(call.target().outer_size());
    // Dividing by 2.0 keeps half pixels. A window at x = 1800 that is 400 wide has its centre at
    // 2000, so it counts as on a monitor that starts at 1920 although its left part lies on the
    // one before.
    double x = position.x + size.width / 2.0, y = position.y + size.height / 2.0;
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const Monitor& monitor) { return contains(monitor, x, y); });
    return monitor_json(found != all.end() ? *found : all.front());
}
Answer primary_monitor(Call& call) {
    auto all = monitors(call);
    auto found = std::find_if(all.begin(), all.end(),
                              [](const Monitor& monitor) { return monitor.primary; });
    // When no monitor is marked as primary the first one stands in; null is left for the case of
    // no monitors at all.
    if (found == all.end())
        return all.empty() ? nlohmann::json(nullptr) : monitor_json(all.front());
    return monitor_json(*found);
}
Answer monitor_from_point(Call& call) {
    double x = call.number("x"), y = call.number("y");
    // The point is compared with physical monitor bounds, so x and y must be physical pixels too.
    // Unlike current_monitor this has no fallback: a point outside the monitors gives null.
    for (const auto& monitor : monitors(call))
        if (contains(monitor, x, y))
            return monitor_json(monitor);
    return nullptr;
}
Answer cursor_position(Call& call) {
    // The pointer belongs to the desktop and not to a window, so the backend is asked directly and
    // the position is not relative to the calling window.
    return position_json(call.checked(call.state.backend.cursor_position()));
}

// ---------------------------------------------------------------- actions

Answer show(Call& call) {
    call.checked(call.target().show());
    return nullptr;
}
Answer hide(Call& call) {
    call.checked(call.target().hide());
    return nullptr;
}
// The same close request as the window manager's close button: the shell decides what
// happens (the main window hides to the tray).
Answer close(Call& call) {
    call.checked(call.target().close());
    return nullptr;
}
Answer minimize(Call& call) {
    call.checked(call.target().minimize());
    return nullptr;
}
Answer unminimize(Call& call) {
    call.checked(call.target().unminimize());
    return nullptr;
}
Answer set_focus(Call& call) {
    call.checked(call.target().set_focus());
    return nullptr;
}
Answer start_dragging(Call& call) {
    call.checked(call.target().start_dragging());
    return nullptr;
}
Answer toggle_maximize(Call& call) {
    // The window is looked up once, so that the question and the action that follows from it
    // concern the same one.
    Window& window = call.target();
    if (call.checked(window.is_maximized()))
        call.checked(window.unmaximize());
    else
        call.checked(window.maximize());
    return nullptr;
}
// The title bar's double click: a window that may not be maximised stays as it is.
Answer internal_toggle_maximize(Call& call) {
    // Answers null as a success and does not refuse, so a double click on a fixed window is no
    // error for the page.
    if (!call.checked(call.target().traits()).maximizable)
        return nullptr;
    return toggle_maximize(call);
}

Answer set_always_on_top(Call& call) {
    bool on_top = call.boolean("alwaysOnTop");
    call.checked(call.target().set_always_on_top(on_top));
    return nullptr;
}
Answer set_position(Call& call) {
    double x = call.number("x"), y = call.number("y");
    call.checked(call.target().set_position(x, y));
    return nullptr;
}
Answer set_size(Call& call) {
    double width = call.number("width"), height = call.number("height");
    // Written as a negated "in range" test because comparisons with NaN are false: NaN is refused
    // here, while "width < 1" would let it pass. 1 is accepted and 1e6 is not.
    if (!(width >= 1 && height >= 1 && width < 1e6 && height < 1e6))
        call.refuse(call.wrong("width", "at least 1 (and so must 'height')"));
    call.checked(call.target().set_size(width, height));
    return nullptr;
}
Answer set_theme(Call& call) {
    // Stays empty when no theme is named, and set_theme then receives no choice instead of light
    // or dark.
    std::optional<Theme> theme;
    if (call.has("theme")) {
        std::string name = call.string("theme");
        // Checked before the choice below, which would otherwise take a misspelt name for light.
        if (name != "light" && name != "dark")
            call.refuse(call.wrong("theme", "\"light\", \"dark\" or null"));
        theme = name == "dark" ? Theme::Dark : Theme::Light;
    }
    call.checked(call.target().set_theme(theme));
    return nullptr;
}
Answer set_badge_count(Call& call) {
    std::optional<std::int64_t> count;
    if (call.has("count")) {
        double value = call.number("count");
        // Numbers arrive as doubles, so 2.5 is refused by the comparison with its floor, and so is
        // NaN, which is unequal to itself. The upper limit keeps the value well inside the range
        // of int64, where the cast below is defined.
        if (value < 0 || value != std::floor(value) || value > 9.0e15)
            call.refuse(call.wrong("count", "a whole number from 0, or null"));
        // Zero leaves the count empty, so 0 and null have the same effect.
        if (value > 0)
            count = static_cast<std::int64_t>(value);
    }
    // The badge is set through the backend for the application, not for one window; the lookup is
    // made as in the other commands and its result is not used.
    call.target();
    call.checked(call.state.backend.set_badge_count(count));
    return nullptr;
}

// Used by create before a label becomes the name of a window. The length is counted in bytes, with
// 128 still allowed, and an empty label is invalid.
bool valid_label(const std::string& label) {
    return !label.empty() && label.size() <= 128 &&
           std::all_of(label.begin(), label.end(), [](char c) {
               // isalnum is undefined for negative values, which a plain char can hold for bytes
               // above 127, hence the cast.
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '/' || c == ':';
           });
}

// The window record of the argument "options", read as the configuration's own records are.
app_config::WindowConfig window_options(Call& call) {
    const auto& options = call.raw("options");
    // A key given twice cannot be seen in the parsed object, where a single value per key is left.
    // The original text of the arguments, when the call has one, is searched for it, and the
    // reader is told which key was repeated.
    std::optional<std::string> repeated;
    if (call.plugin.args_text)
        repeated = app_config::first_repeated_key(*call.plugin.args_text, "options");
    auto read = app_config::read_window_config(options, repeated);
    if (!read)
        call.refuse(std::string(call.key) + ": " + read.error_text());
    // The record is moved out of the result, which is not used again.
    return std::move(read).value();
}

// A window with one of the application's own pages; other addresses are refused, so that a
// window the pages open never shows a page from elsewhere. Of the record's settings the host
// acts on those it acts on for its own windows.
Answer create(Call& call) {
    app_config::WindowConfig config = window_options(call);
    if (!valid_label(config.label))
        call.refuse("invalid window label '" + config.label +
                    "': only letters, digits and - / : _ are allowed");
    // Labels are how commands name their target, so a second window under the same one could not
    // be told apart.
    if (call.app.window(config.label) != nullptr)
        call.refuse("a window with label '" + config.label + "' already exists");
    // Points into config, so the edits to the path below change the record that create_window
    // receives. It is null when the record holds a full address.
    auto* page = std::get_if<app_config::AppPage>(&config.url);
    // The null test must stay first, as the others use page. A colon could introduce a scheme, and
    // two leading slashes start an address on another host; the slashes have to be tested before
    // they are stripped, since "//host/a" would turn into the harmless looking "host/a".
    if (page == nullptr || page->path.find(':') != std::string::npos ||
        page->path.rfind("//", 0) == 0)
        call.refuse(std::string(call.key) +
                    ": 'url' must be a path of the application's own pages, not " +
                    (page ? page->path : std::get<app_config::Url>(config.url).to_string()));
    // "/settings.html" and "settings.html" name the same page; the path goes to the backend
    // without leading slashes.
    while (!page->path.empty() && page->path.front() == '/')
        page->path.erase(0, 1);
    // Both an empty path and "/" end up here and open the start page.
    if (page->path.empty())
        page->path = "index.html";
    // The same range as in set_size, and likewise false for NaN. It is tested before the backend
    // is called, so a refused size creates no window.
    auto sensible = [](double size) { return size >= 1 && size < 1e6; };
    if (!sensible(config.width) || !sensible(config.height))
        call.refuse(std::string(call.key) + ": 'width' and 'height' must be from 1 to 1e6");
    call.checked(call.state.backend.create_window(config));
    return nullptr;
}

// ---------------------------------------------------------------- webview

Answer get_all_webviews(Call& call) {
    nlohmann::json list = nlohmann::json::array();
    // A window holds one webview that shares its label, so both fields carry the same text.
    for (const auto& label : call.state.backend.window_labels())
        list.push_back({{"label", label}, {"windowLabel", label}});
    return list;
}
Answer webview_position(Call& call) {
    return position_json(call.checked(call.target().webview_position()));
}
Answer webview_size(Call& call) {
    return size_json(call.checked(call.target().webview_size()));
}
Answer set_webview_zoom(Call& call) {
    double value = call.number("value");
    // Both ends are allowed. The negated form also refuses NaN, which would pass a test for being
    // too small or too large.
    if (!(value >= 0.1 && value <= 10))
        call.refuse(call.wrong("value", "a zoom factor from 0.1 to 10"));
    call.checked(call.target().set_webview_zoom(value));
    return nullptr;
}
Answer internal_toggle_devtools(Call& call) {
    call.checked(call.target().toggle_devtools());
    return nullptr;
}

} // namespace

// Fills in two groups, window and webview, told apart by the prefix of the key. A function may
// serve several keys, as no_such_thing does for the activity and scene commands.
void add_window_bodies(BodyTable& table) {
    table.insert({
        {"plugin:window|activity_name", no_such_thing},
        {"plugin:window|available_monitors", available_monitors},
        {"plugin:window|close", close},
        {"plugin:window|create", create},
        {"plugin:window|current_monitor", current_monitor},
        {"plugin:window|cursor_position", cursor_position},
        {"plugin:window|get_all_windows", get_all_windows},
        {"plugin:window|hide", hide},
        {"plugin:window|inner_position", inner_position},
        {"plugin:window|inner_size", inner_size},
        {"plugin:window|internal_toggle_maximize", internal_toggle_maximize},
        {"plugin:window|is_always_on_top", trait<always_on_top>},
        {"plugin:window|is_closable", trait<closable>},
        {"plugin:window|is_decorated", trait<decorated>},
        {"plugin:window|is_enabled", trait<enabled>},
        {"plugin:window|is_focused", is_focused},
        {"plugin:window|is_fullscreen", is_fullscreen},
        {"plugin:window|is_maximizable", trait<maximizable>},
        {"plugin:window|is_maximized", is_maximized},
        {"plugin:window|is_minimizable", trait<minimizable>},
        {"plugin:window|is_minimized", is_minimized},
        {"plugin:window|is_resizable", trait<resizable>},
        {"plugin:window|is_visible", is_visible},
        {"plugin:window|minimize", minimize},
        {"plugin:window|monitor_from_point", monitor_from_point},
        {"plugin:window|outer_position", outer_position},
        {"plugin:window|outer_size", outer_size},
        {"plugin:window|primary_monitor", primary_monitor},
        {"plugin:window|scale_factor", scale_factor},
        {"plugin:window|scene_identifier", no_such_thing},
        {"plugin:window|set_always_on_top", set_always_on_top},
        {"plugin:window|set_badge_count", set_badge_count},
        {"plugin:window|set_focus", set_focus},
        {"plugin:window|set_position", set_position},
        {"plugin:window|set_size", set_size},
        {"plugin:window|set_theme", set_theme},
        {"plugin:window|show", show},
        {"plugin:window|start_dragging", start_dragging},
        {"plugin:window|theme", theme},
        {"plugin:window|title", title},
        {"plugin:window|toggle_maximize", toggle_maximize},
        {"plugin:window|unminimize", unminimize},
        {"plugin:webview|get_all_webviews", get_all_webviews},
        {"plugin:webview|internal_toggle_devtools", internal_toggle_devtools},
        {"plugin:webview|set_webview_zoom", set_webview_zoom},
        {"plugin:webview|webview_position", webview_position},
        {"plugin:webview|webview_size", webview_size},
    });
}

} // namespace platform::host::plugins
