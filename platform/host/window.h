// One window of the application as the shell sees it. Every request answers success or an
// error text; positions and sizes set by the shell are logical units, the ones read back are
// the window system's physical pixels together with the window's scale factor.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::host {

class App;

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One monitor's work area in physical pixels and its scale (1.0 at 96 DPI).
struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
    double scale = 1.0;
};

class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    // The application the window belongs to.
    virtual App& app() = 0;

    virtual support::Result<bool> is_visible() = 0;
    virtual support::Result<bool> is_focused() = 0;
    virtual support::Result<bool> is_minimized() = 0;
    virtual support::Result<bool> is_maximized() = 0;
    virtual support::Result<bool> is_fullscreen() = 0;

    virtual support::Result<void> show() = 0;
    virtual support::Result<void> hide() = 0;
    virtual support::Result<void> set_focus() = 0;
    virtual support::Result<void> minimize() = 0;
    virtual support::Result<void> unminimize() = 0;
    virtual support::Result<void> maximize() = 0;
    virtual support::Result<void> set_fullscreen(bool fullscreen) = 0;
    // Queues a close request: the window's close-requested event follows on a later turn of
    // the event loop, exactly as when the user closes it.
    virtual support::Result<void> close() = 0;

    virtual support::Result<double> scale_factor() = 0;
    virtual support::Result<PhysicalPosition> outer_position() = 0;
    virtual support::Result<PhysicalSize> outer_size() = 0;
    virtual support::Result<std::vector<Monitor>> available_monitors() = 0;

    virtual support::Result<void> set_position(double x, double y) = 0;
    virtual support::Result<void> set_size(double width, double height) = 0;
    virtual support::Result<void> set_min_size(double width, double height) = 0;
};

} // namespace platform::host
