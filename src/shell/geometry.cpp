/*
 * Turns the main window's place into a small JSON file and back, and fits rectangles to the
 * monitors at hand. Saving queries the window, divides by its scale factor and writes the text of
 * geometry_json; restoring parses that text through read_flat_record, raises the size to the
 * minimum and fits it before asking the window to move. A monitor change uses the same fit, but
 * falls back on the first monitor where restoring gives up. Apart from the file, nothing is
 * remembered between calls.
 */
#include "shell/geometry.h"

#include "shell/flat_record.h"
#include "support/plain_file.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace norvane_lib {

namespace host = platform::host;

std::optional<std::filesystem::path> main_window_state_path(host::App& app) {
    auto folder = app.app_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder / "main-window-state.json";
}

std::string geometry_number_text(double value) {
    // JSON has no form for NaN or infinity. A null in a number's place fails the kind check in
    // parse_window_geometry, so the whole file is then refused.
    if (!std::isfinite(value))
        return "null";
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // Zero lies below the plain-decimal range and would otherwise come out in exponent form; the
    // sign of a negative zero is kept.
    if (magnitude == 0)
        return negative ? "-0.0" : "0.0";

    // The shortest digits that read back to the value, and the decimal exponent of the first.
    char buffer[64];
    auto written =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string scientific(buffer, written.ptr);
    // For 1234.5 the buffer holds 1.2345e+03, which gives the digits 12345 and the exponent 3.
    auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    if (digits.size() > 1)
        digits.erase(1, 1); // the point after the first digit
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string text = negative ? "-" : "";
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        // With exponent 3 the point is 4, so the digits 12345 are split into 1234.5 by the last
        // branch.
        const int point = exponent + 1; // digits before the decimal point
        if (point <= 0) {
            // For 0.00012 the digits are 12 and the exponent is -4, so point is -3 and three zeros
            // go between "0." and the digits.
            text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            // For 1200 the digits are 12 and point is 4: two zeros fill up the integral part, then
            // ".0" follows.
            text +=
                digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
                    digits.substr(static_cast<std::size_t>(point));
        }
        return text;
    }
    // Going through an int drops the padding zero of the exponent: 1.5e-07 becomes 1.5e-7, and
    // 1e16 is written as 1e+16.
    text += digits.substr(0, 1);
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    text += exponent < 0 ? "e-" : "e+";
    text += std::to_string(std::abs(exponent));
    return text;
}

// The names must match the keys in parse_window_geometry; a renamed one would make the file
// unreadable at the next start.
std::string geometry_json(const WindowGeometry& g) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return "{\"x\":" + geometry_number_text(g.x) + ",\"y\":" + geometry_number_text(g.y) +
           ",\"width\":" + geometry_number_text(g.width) +
           ",\"height\":" + geometry_number_text(g.height) + ",\"maximized\":" + flag(g.maximized) +
           ",\"fullscreen\":" + flag(g.fullscreen) + "}";
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
    // The order ties each index to a field: the first four must be numbers, the last two booleans.
    // The array form of the file depends on the same order.
    static constexpr std::array<std::string_view, 6> keys{"x",      "y",         "width",
                                                          "height", "maximized", "fullscreen"};
    auto values = read_flat_record(text, keys);
    if (!values)
        return std::nullopt;
    // One value of the wrong kind discards the whole record, so a caller never gets a half-filled
    // geometry.
    for (std::size_t i = 0; i < 4; ++i)
        if ((*values)[i].kind != FlatValue::Kind::Number)
            return std::nullopt;
    for (std::size_t i = 4; i < 6; ++i)
        if ((*values)[i].kind != FlatValue::Kind::Boolean)
            return std::nullopt;
    const auto& v = *values;
    return WindowGeometry{v[0].number, v[1].number,  v[2].number,
                          v[3].number, v[4].boolean, v[5].boolean};
}

std::optional<WindowGeometry> load_window_geometry(host::Window& window) {
    auto path = main_window_state_path(window.app());
    if (!path)
        return std::nullopt;
    auto bytes = support::read_whole_file(*path);
    if (!bytes)
        return std::nullopt;
    return parse_window_geometry(*bytes);
}

void write_window_geometry(host::Window& window, const WindowGeometry& geometry) {
    auto path = main_window_state_path(window.app());
    if (!path)
        return;
    // The error-code overload keeps a failure from throwing. A folder that already exists is no
    // error, and after a real failure the write is still tried.
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    (void)support::write_file_in_place(*path, geometry_json(geometry));
}

std::optional<WindowGeometry> current_window_geometry(host::Window& window) {
    // A failed query does not count as full screen, so the measuring goes on.
    if (auto fullscreen = window.is_fullscreen(); fullscreen && *fullscreen)
        return std::nullopt;
    // All three are asked, whatever the one before answered.
    auto scale = window.scale_factor();
    auto position = window.outer_position();
    auto size = window.outer_size();
    if (!scale || !position || !size)
        return std::nullopt;
    // An unknown maximised state counts as not maximised, unlike a missing scale, position or
    // size, which gives no geometry at all.
    auto maximized = window.is_maximized();
    return WindowGeometry{position->x / *scale,  position->y / *scale,    size->width / *scale,
                          size->height / *scale, maximized && *maximized, false};
}

std::vector<MonitorRect> monitor_rects(host::Window& window) {
    auto monitors = window.available_monitors();
    // A failed query looks the same to callers as having no monitors, and the fit then returns
    // nothing.
    if (!monitors)
        return {};
    std::vector<MonitorRect> rects;
    rects.reserve(monitors->size());
    for (const auto& monitor : *monitors)
        rects.push_back(
            MonitorRect{monitor.position.x / monitor.scale, monitor.position.y / monitor.scale,
                        monitor.size.width / monitor.scale, monitor.size.height / monitor.scale});
    return rects;
}

namespace {

// A NaN operand yields the other one.
double least(double a, double b) {
    return std::fmin(a, b);
}
double most(double a, double b) {
    return std::fmax(a, b);
}

// The shared length on one axis. From -300 with extent 800 against a monitor from 0 to 1920 it is
// 500 - 0 = 500; separate ranges give a negative difference, which is raised to 0.
double overlap(double start, double extent, double monitor_start, double monitor_extent) {
    double length =
        most(0, least(start + extent, monitor_start + monitor_extent) - most(start, monitor_start));
    return std::isnan(length) ? 0 : length;
}

// Into [low, high]; when rounding put high below low, or the value is NaN, at low (the
// monitor's origin).
double clamp_into(double value, double low, double high) {
    if (std::isnan(value) || !(high >= low))
        return low;
    return value < low ? low : (value > high ? high : value);
}

} // namespace

std::optional<FittedRect> fit_rect_to_monitors(double x, double y, double width, double height,
                                               const std::vector<MonitorRect>& monitors) {
    if (monitors.empty())
        return std::nullopt;
    std::size_t best = 0;
    double best_width = overlap(x, width, monitors[0].x, monitors[0].width);
    double best_height = overlap(y, height, monitors[0].y, monitors[0].height);
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        double w = overlap(x, width, monitors[i].x, monitors[i].width);
        double h = overlap(y, height, monitors[i].y, monitors[i].height);
        // Areas decide between monitors. If the rectangle touches none of them, the last one wins
        // with a zero overlap and is turned down by the check after the loop.
        if (w * h >= best_width * best_height) {
            best = i;
            best_width = w;
            best_height = h;
        }
    }
    // Each axis must pass by itself: an overlap of 1000 by 100 is refused despite its area.
    if (best_width < 120 || best_height < 120)
        return std::nullopt;
    const MonitorRect& m = monitors[best];
    // The size is cut first because the upper limits below depend on it. On a monitor from 0 to
    // 1920, x 1500 with width 800 has the limit 1120 and moves there; a width of 2500 becomes 1920
    // and leaves only x 0.
    double new_width = least(width, m.width);
    double new_height = least(height, m.height);
    return FittedRect{clamp_into(x, m.x, m.x + m.width - new_width),
                      clamp_into(y, m.y, m.y + m.height - new_height), new_width, new_height};
}

std::optional<FittedRect> bring_rect_onto_monitors(double x, double y, double width, double height,
                                                   const std::vector<MonitorRect>& monitors) {
    if (auto fitted = fit_rect_to_monitors(x, y, width, height, monitors))
        return fitted;
    if (monitors.empty())
        return std::nullopt;
    const MonitorRect& first = monitors.front();
    // At the origin the overlap is the smaller of the window and the work area, so this still
    // gives nothing when either is under 120 on an axis. Passing only the first monitor keeps the
    // others from winning.
    return fit_rect_to_monitors(first.x, first.y, width, height, {first});
}

void keep_main_window_on_monitors(host::Window& main) {
    if (auto visible = main.is_visible(); !visible || !*visible)
        return;
    auto current = current_window_geometry(main);
    // Full screen, like a failed query, has already come back as no geometry.
    if (!current || current->maximized)
        return;
    auto brought = bring_rect_onto_monitors(current->x, current->y, current->width, current->height,
                                            monitor_rects(main));
    // Exact comparison works because the fit hands untouched numbers back unchanged. A window that
    // hangs over an edge or spans two monitors does change, and is pulled wholly onto one.
    if (!brought || (brought->x == current->x && brought->y == current->y &&
                     brought->width == current->width && brought->height == current->height))
        return;
    (void)main.set_position(brought->x, brought->y);
    (void)main.set_size(brought->width, brought->height);
}

void save_main_window_state(host::Window& main) {
    // A minimised window leaves the earlier file as it is.
    if (auto minimized = main.is_minimized(); minimized && *minimized)
        return;
    if (auto fullscreen = main.is_fullscreen(); fullscreen && *fullscreen) {
        // The full-screen rectangle is never saved: the last saved place is kept with the flag.
        auto saved = load_window_geometry(main);
        // Without an earlier place there is nothing to attach the flag to, so full screen is not
        // recorded.
        if (!saved)
            return;
        saved->fullscreen = true;
        write_window_geometry(main, *saved);
        return;
    }
    if (auto current = current_window_geometry(main))
        write_window_geometry(main, *current);
}

void restore_main_window_geometry(host::Window& main) {
    auto saved = load_window_geometry(main);
    if (!saved)
        return;
    // The saved place is not applied here; it stays in the file, where the next save in full
    // screen finds it again.
    if (saved->fullscreen) {
        (void)main.set_fullscreen(true);
        return;
    }
    // The minimum is applied before the fit, which may still cut below it: on a work area 500 high
    // the window gets 500, not 560.
    double width = most(saved->width, kMainMinWidth);
    double height = most(saved->height, kMainMinHeight);
    auto fitted = fit_rect_to_monitors(saved->x, saved->y, width, height, monitor_rects(main));
    // When too little of the saved place is on a monitor, the window stays where it was created
    // and is not maximised either.
    if (!fitted)
        return;
    // Each request is made whatever the one before answered.
    (void)main.set_position(fitted->x, fitted->y);
    (void)main.set_size(fitted->width, fitted->height);
    if (saved->maximized)
        (void)main.maximize();
}

} // namespace norvane_lib
