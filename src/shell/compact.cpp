/*
 * Moves the main window into and out of its compact column, and applies the colour theme. Entering
 * saves the current geometry in a shared slot before changing the window; leaving empties that
 * slot and fits the saved rectangle to the monitors present by then. Results of the window moves
 * are ignored, whereas a failed theme change is reported to the caller.
 */
#include "shell/compact.h"

#include "support/poisonable.h"

#include <algorithm>
#include <cstdio>

namespace norvane_lib {
namespace host = platform::host;

namespace {

// Allocated once and never freed, so the slot stays usable even while other statics are destroyed
// at exit.
support::Poisonable<std::optional<WindowGeometry>>& compact_restore() {
    static auto* slot = new support::Poisonable<std::optional<WindowGeometry>>();
    return *slot;
}

// Length shared by two intervals; 0 when they are apart or only touch.
double overlap(double a_start, double a_length, double b_start, double b_length) {
    return std::max(0.0, std::min(a_start + a_length, b_start + b_length) -
                             std::max(a_start, b_start));
}

} // namespace

std::optional<FittedRect> compact_rect(const WindowGeometry& current,
                                       const std::vector<MonitorRect>& work_areas) {
    if (work_areas.empty())
        return std::nullopt;
    const MonitorRect* chosen = &work_areas.front();
    // Starts below zero so that even an area with no overlap is accepted.
    double best = -1;
    for (const auto& area : work_areas) {
        const double shared = overlap(current.x, current.width, area.x, area.width) *
                              overlap(current.y, current.height, area.y, area.height);
        if (shared >= best) {
            best = shared;
            chosen = &area;
        }
    }
    const MonitorRect& a = *chosen;
    // An area of 1920 by 1040 at 0,0 gives width 560, height 992, x 1336 and y 24. At height 440
    // the least height of 420 applies, y would be -4, and the clamp puts it at the area's top, 0.
    const double width = std::min(a.width, kCompactWidth);
    const double height =
        std::min(a.height, std::max(a.height - kCompactHeightReserve, kCompactLeastHeight));
    const double x = std::max(a.x + a.width - width - kCompactEdgeMargin, a.x);
    const double y = std::max(a.y + a.height - height - kCompactEdgeMargin, a.y);
    return FittedRect{x, y, width, height};
}

void enter_compact_recording(host::App& app) {
    host::Window* main = app.window("main");
    if (!main)
        return;
    auto current = current_window_geometry(*main);
    if (!current)
        return; // full screen, or the window could not be read
    {
        auto saved = compact_restore().lock();
        // A poisoned slot is left alone: the window still shrinks, but this entry saves no place.
        if (!saved.poisoned() && !*saved)
            *saved = *current; // a second entry keeps the place from before the first
    }
    (void)main->set_min_size(kCompactMinWidth, kCompactMinHeight);
    auto rect = compact_rect(*current, monitor_rects(*main));
    if (!rect)
        return;
    (void)main->set_position(rect->x, rect->y);
    (void)main->set_size(rect->width, rect->height);
}

void exit_compact_recording(host::App& app) {
    host::Window* main = app.window("main");
    if (!main)
        return;
    std::optional<WindowGeometry> saved;
    {
        auto slot = compact_restore().lock();
        // Emptying the slot lets the next entry save afresh, and makes a second exit restore only
        // the minimum size.
        if (!slot.poisoned())
            saved = std::exchange(*slot, std::nullopt);
    }
    (void)main->set_min_size(kMainMinWidth, kMainMinHeight);
    if (!saved)
        return;
    // The saved size is raised to the main minimum first, so the fit is worked out for a size the
    // restored limit permits.
    auto fitted = fit_rect_to_monitors(saved->x, saved->y, std::max(saved->width, kMainMinWidth),
                                       std::max(saved->height, kMainMinHeight),
                                       monitor_rects(*main));
    if (!fitted)
        return; // its monitor is gone: the window stays compact
    (void)main->set_position(fitted->x, fitted->y);
    (void)main->set_size(fitted->width, fitted->height);
}

std::string quoted_mode(const std::string& mode) {
    std::string quoted = "\"";
    // Unsigned, so bytes from 0x80 up do not turn negative and pass the control check; UTF-8 text
    // is copied unchanged.
    for (unsigned char c : mode) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        case '\0': quoted += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                quoted += escape;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

support::Result<void> set_theme(host::Window& window, const std::string& mode) {
    // Empty means follow the system. The match is case-sensitive, so "Dark" is logged and stays
    // empty too.
    std::optional<host::Theme> theme;
    if (mode == "light")
        theme = host::Theme::Light;
    else if (mode == "dark")
        theme = host::Theme::Dark;
    else if (mode != "system")
        std::fprintf(stderr, "[norvane] Unrecognized theme mode: %s, falling back to system\n",
                     quoted_mode(mode).c_str());
    if (auto set = window.set_theme(theme); !set)
        return support::Error{"Failed to set native theme: " + set.error_text()};
    return {};
}

namespace testing {
void reset_compact_restore() {
    compact_restore().lock()->reset();
}
// Lets a test reach the branches where entering saves nothing and leaving restores no place.
void poison_compact_restore() {
    compact_restore().mark_poisoned();
}
} // namespace testing

} // namespace norvane_lib
