#include "app_config/window_config.h"

namespace app_config {

namespace {

// The two floating windows differ only in label and size.
WindowConfig floating_window(std::string_view label, double width, double height) {
    WindowConfig w;
    w.label = std::string(label);
    w.url = AppPage{"floating.html"};
    w.width = width;
    w.height = height;
    w.visible = false;
    w.focus = false; // can be focused later, but does not take the focus when created
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    w.resizable = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.accept_first_mouse = true;
    return w;
}

} // namespace

std::vector<WindowConfig> build_window_list(std::string_view product_name) {
    std::vector<WindowConfig> windows;
    windows.reserve(3);

    WindowConfig main;
    main.label = "main";
    main.url = AppPage{"index.html"};
    main.title = std::string(product_name); // a copy of its own
    main.width = 1120;
    main.height = 760;
    main.min_width = 640;
    main.min_height = 560;
    main.decorations = false; // the page draws its own title bar
    main.drag_drop_enabled = false;
    windows.push_back(std::move(main));

    windows.push_back(floating_window("overlay", 468, 168));
    windows.push_back(floating_window("recordbar", 640, 304));
    return windows;
}

} // namespace app_config
