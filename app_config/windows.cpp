#include "app_config/window_config.h"
#include "app_config/window_json.h"

#include <stdexcept>

namespace app_config {

namespace {

// The records are fixed in this file, so one that does not read is a fault of the file.
WindowConfig window_from(const nlohmann::json& record) {
    auto config = read_window_config(record);
    if (!config)
        throw std::logic_error("window record of the configuration: " + config.error_text());
    return std::move(config).value();
}

// The two floating windows differ only in label and size. They can be focused later, but do
// not take the focus when created.
WindowConfig floating_window(std::string_view label, double width, double height) {
    return window_from({{"label", label},
                        {"url", "floating.html"},
                        {"width", width},
                        {"height", height},
                        {"visible", false},
                        {"focus", false},
                        {"decorations", false},
                        {"transparent", true},
                        {"shadow", false},
                        {"resizable", false},
                        {"alwaysOnTop", true},
                        {"skipTaskbar", true},
                        {"acceptFirstMouse", true}});
}

} // namespace

std::vector<WindowConfig> build_window_list(std::string_view product_name) {
    std::vector<WindowConfig> windows;
    windows.reserve(3);
    // The page draws its own title bar; dropped files reach the page as the webview's own
    // drag-and-drop events. The title is a copy of the product name of its own.
    windows.push_back(window_from({{"label", "main"},
                                   {"url", "index.html"},
                                   {"title", product_name},
                                   {"width", 1120},
                                   {"height", 760},
                                   {"minWidth", 640},
                                   {"minHeight", 560},
                                   {"decorations", false},
                                   {"dragDropEnabled", false}}));
    windows.push_back(floating_window("overlay", 468, 168));
    windows.push_back(floating_window("recordbar", 640, 304));
    return windows;
}

} // namespace app_config
