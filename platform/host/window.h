// One window of the application as the shell sees it. Every request answers success or an
// error text; positions and sizes set by the shell are logical units, the ones read back are
// the window system's physical pixels together with the window's scale factor.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <optional>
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

// One monitor's work area in physical pixels and its scale (1.0 at 96 DPI), with its name,
// its whole area and whether it is the primary one where the window system says so.
struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
    double scale = 1.0;
    std::string name;
    PhysicalPosition bounds_position;
    PhysicalSize bounds_size;
    bool primary = false;
};

// What a window allows and how it is dressed, read together.
struct WindowTraits {
    bool decorated = true;
    bool resizable = true;
    bool closable = true;
    bool enabled = true;
    bool always_on_top = false;
    bool maximizable = true;
    bool minimizable = true;
    bool operator==(const WindowTraits&) const = default;
};

enum class Theme { Light, Dark };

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

    // --- what the pages' own window commands reach beyond the shell's needs. Both hosts
    // answer all of them; a stand-in of a test may leave them out and answer an error.
    virtual support::Result<std::string> title() { return unoffered("title"); }
    virtual support::Result<WindowTraits> traits() { return unoffered("traits"); }
    virtual support::Result<void> unmaximize() { return unoffered("unmaximize"); }
    virtual support::Result<void> set_always_on_top(bool) {
        return unoffered("set_always_on_top");
    }
    // The client area: its position on the screen and its size, physical pixels.
    virtual support::Result<PhysicalPosition> inner_position() {
        return unoffered("inner_position");
    }
    virtual support::Result<PhysicalSize> inner_size() { return unoffered("inner_size"); }
    // Starts moving the window with the pointer, whose button is held down.
    virtual support::Result<void> start_dragging() { return unoffered("start_dragging"); }
    // The theme the window shows; set_theme with nothing follows the desktop again.
    virtual support::Result<Theme> theme() { return unoffered("theme"); }
    virtual support::Result<void> set_theme(std::optional<Theme>) {
        return unoffered("set_theme");
    }

    // The window's webview: its place inside the window and size (physical pixels), its
    // zoom, and the web inspector.
    virtual support::Result<PhysicalPosition> webview_position() {
        return unoffered("webview_position");
    }
    virtual support::Result<PhysicalSize> webview_size() { return unoffered("webview_size"); }
    virtual support::Result<void> set_webview_zoom(double) {
        return unoffered("set_webview_zoom");
    }
    virtual support::Result<void> toggle_devtools() { return unoffered("toggle_devtools"); }

  private:
    support::Error unoffered(const char* op) const {
        return support::make_error("window " + label() + " offers no " + op);
    }
};

} // namespace platform::host
