// The main window's place: kept in main-window-state.json in the application data folder,
// written when the main window is closed and when the program exits, read once at start-up.
// Logical pixels are physical pixels over the window's own scale factor; positions and sizes
// are those of the outer frame. Every failure here is silent.
#pragma once

#include "platform/host/app.h"
#include "platform/host/window.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane_lib {

struct WindowGeometry {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const WindowGeometry&) const = default;
};

// One monitor's work area in logical pixels of that monitor's own scale.
struct MonitorRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const MonitorRect&) const = default;
};

struct FittedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const FittedRect&) const = default;
};

inline constexpr double kMainMinWidth = 640;
inline constexpr double kMainMinHeight = 560;

std::optional<std::filesystem::path> main_window_state_path(platform::host::App& app);

// The file's text: a compact object, keys in field order.
std::string geometry_json(const WindowGeometry& geometry);
// A number as the file writes it: the shortest text that reads back to the same value, plain
// decimal (".0" on integral values) from 1e-5 up to 1e16, exponent form otherwise, null when
// not finite.
std::string geometry_number_text(double value);
// The file's text read back: the object or the six-element array; nothing otherwise.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

std::optional<WindowGeometry> load_window_geometry(platform::host::Window& window);
void write_window_geometry(platform::host::Window& window, const WindowGeometry& geometry);

// Where the window is now; nothing in full screen or when a query fails.
std::optional<WindowGeometry> current_window_geometry(platform::host::Window& window);
// The work area of every monitor in the window system's order; empty when the query fails.
std::vector<MonitorRect> monitor_rects(platform::host::Window& window);
// Brings the rectangle onto the monitor it overlaps most (a later monitor wins a tie): none
// when there is no monitor or that overlap is under 120 logical pixels in either axis;
// otherwise shrunk to the work area and moved into it.
std::optional<FittedRect> fit_rect_to_monitors(double x, double y, double width, double height,
                                               const std::vector<MonitorRect>& monitors);

// The rectangle brought onto the monitors that are left after one went away: as the fit
// does, and where no monitor shows enough of it, onto the first monitor at its origin.
std::optional<FittedRect> bring_rect_onto_monitors(double x, double y, double width, double height,
                                                   const std::vector<MonitorRect>& monitors);
// The monitors changed (one went away): a shown main window that no longer stands on the
// monitors that are left is brought onto them. A maximised or full-screen one is the window
// manager's.
void keep_main_window_on_monitors(platform::host::Window& main);

void save_main_window_state(platform::host::Window& main);
void restore_main_window_geometry(platform::host::Window& main);

} // namespace norvane_lib
