/*
 * Holds the window list of the generated app context to a fixed table and pins the default values
 * of the window record. The first test generates the context, then rebuilds each expected window
 * from a default record plus one table row and compares the whole record in list order, so a
 * setting outside the table must still be at its default. Both sides of that comparison rest on
 * the same defaults, which is why the second test spells these out one by one.
 */
#include "app_config/context.h"

#include <gtest/gtest.h>

namespace app_config {
namespace {

// The settings in which the three windows differ from a default record.
struct WindowRow {
    std::string label;
    std::string page;
    std::string title;
    double width, height;
    // Empty means that no minimum is set, as for the overlay and the recordbar; it is not the same
    // as a minimum of 0.
    std::optional<double> min_width, min_height;
    bool visible, focus, transparent, shadow, resizable, always_on_top, skip_taskbar,
        accept_first_mouse, drag_drop_enabled;
};

// clang-format off
const WindowRow kWindows[] = {
    //  label      page             title                                  w     h    min w  min h  visible focus  transp shadow resize ontop  notask 1stclk drop
    {"main",      "index.html",    "Norvane",                             1120, 760, 640,   560,   true,   true,  false, true,  true,  false, false, false, false},
    {"overlay",   "floating.html", std::string(kHostDefaultWindowTitle), 468,  168, {},    {},    false,  false, true,  false, false, true,  true,  true,  true},
    {"recordbar", "floating.html", std::string(kHostDefaultWindowTitle), 640,  304, {},    {},    false,  false, true,  false, false, true,  true,  true,  true},
};
// clang-format on

// A default record with the row's settings: any other field the builder set would differ.
WindowConfig expected_window(const WindowRow& row) {
    // Fields not assigned below keep their defaults and still take part in the comparison.
    WindowConfig w;
    w.label = row.label;
    w.url = AppPage{row.page};
    w.title = row.title;
    w.width = row.width;
    w.height = row.height;
    w.min_width = row.min_width;
    w.min_height = row.min_height;
    w.visible = row.visible;
    w.focus = row.focus;
    w.transparent = row.transparent;
    w.shadow = row.shadow;
    w.resizable = row.resizable;
    w.always_on_top = row.always_on_top;
    w.skip_taskbar = row.skip_taskbar;
    w.accept_first_mouse = row.accept_first_mouse;
    w.drag_drop_enabled = row.drag_drop_enabled;
    // The record's default is true, so this has to be cleared for every row.
    w.decorations = false; // no window has the system frame
    return w;
}

TEST(Windows, ThreeWindowsAsDefinedAndEverythingElseAtItsDefault) {
    auto context = generate_app_context(embedded_asset_provider());
    ASSERT_TRUE(context.ok());
    const auto& windows = context->settings.app.windows;
    // Fatal, because the loop indexes kWindows with the positions of this list.
    ASSERT_EQ(windows.size(), std::size(kWindows));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Compared on its own first, so that a changed order of windows shows both labels; the
        // whole-record check below only yields true or false.
        EXPECT_EQ(windows[i].label, kWindows[i].label);
        EXPECT_TRUE(windows[i] == expected_window(kWindows[i])) << kWindows[i].label;
    }
    // Compares buffer addresses, not text: two equal strings pass as long as each owns its
    // characters.
    EXPECT_NE(windows[0].title.data(), context->settings.product_name->data())
        << "the main title is a copy of the product name";
}

TEST(Windows, DefaultsOfTheRecord) {
    const WindowConfig w;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, WindowUrl(AppPage{"index.html"}));
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_EQ(w.title, kHostDefaultWindowTitle);
    EXPECT_TRUE(w.create && w.drag_drop_enabled && w.resizable && w.maximizable && w.minimizable &&
                w.closable && w.focus && w.focusable && w.visible && w.decorations && w.shadow &&
                w.allow_link_preview && w.general_autofill_enabled);
    EXPECT_FALSE(w.center || w.fullscreen || w.transparent || w.maximized || w.always_on_bottom ||
                 w.always_on_top || w.visible_on_all_workspaces || w.content_protected ||
                 w.skip_taskbar || w.hidden_title || w.accept_first_mouse || w.incognito ||
                 w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
                 w.javascript_disabled || w.disable_input_accessory_view);
    EXPECT_EQ(w.title_bar_style, TitleBarStyle::visible);
    EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::default_style);
    EXPECT_FALSE(w.prevent_overflow || w.x || w.y || w.max_width || w.max_height || w.theme ||
                 w.devtools || w.background_color || w.proxy_url || w.parent);
}

} // namespace
} // namespace app_config
