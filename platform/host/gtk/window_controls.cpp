// The window commands that pages reach beyond the shell's own needs: title, traits, the
// client area, dragging, theme, and the webview's place, zoom and inspector.
#include "platform/host/gtk/gtk_internal.h"

namespace platform::host::gtk {

namespace {

// GTK measures in logical pixels; the whole-number factor turns them into the physical ones that
// callers get.
int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// Dark if the setting asks for it or the theme's name ends in a dark variant: "Adwaita-dark" and
// "Adwaita:dark" count, "Darkmint" does not. Without settings the answer is light.
bool desktop_prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    std::string name = theme_name ? theme_name : "";
    // g_object_get hands over a copy of the string, which is ours to free.
    g_free(theme_name);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

} // namespace

support::Result<std::string> GtkWindowImpl::title() {
    if (auto gone = check(); !gone)
        return gone.error();
    // GTK answers null for a window that never got a title; callers get an empty string.
    const gchar* text = gtk_window_get_title(window);
    return std::string(text ? text : "");
}

support::Result<WindowTraits> GtkWindowImpl::traits() {
    if (auto gone = check(); !gone)
        return gone.error();
    WindowTraits traits;
    traits.decorated = gtk_window_get_decorated(window);
    traits.resizable = gtk_window_get_resizable(window);
    traits.closable = gtk_window_get_deletable(window);
    traits.enabled = gtk_widget_is_sensitive(GTK_WIDGET(window));
    // GTK 3 has no getter for keep-above, so this is what set_always_on_top last asked for, not
    // what the window manager granted.
    traits.always_on_top = always_on_top;
    // A window of fixed size reports false even while its own flag is true.
    traits.maximizable = maximizable && traits.resizable;
    traits.minimizable = minimizable;
    return traits;
}

support::Result<void> GtkWindowImpl::unmaximize() {
    return act([this] { gtk_window_unmaximize(window); });
}

support::Result<void> GtkWindowImpl::set_always_on_top(bool on_top) {
    return act([this, on_top] {
        gtk_window_set_keep_above(window, on_top);
        always_on_top = on_top;
    });
}

support::Result<PhysicalPosition> GtkWindowImpl::inner_position() {
    if (auto gone = check(); !gone)
        return gone.error();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // The GdkWindow exists only once the window is realized; before that there is no place on the
    // screen to report.
    if (native == nullptr)
        return support::make_error("the window is not realized");
    int x = 0, y = 0;
    // The origin of the window's own surface in root coordinates; at scale 2, (100, 50) is
    // answered as (200, 100).
    gdk_window_get_origin(native, &x, &y);
    return PhysicalPosition{x * scale_of(window), y * scale_of(window)};
}

support::Result<PhysicalSize> GtkWindowImpl::inner_size() {
    if (auto gone = check(); !gone)
        return gone.error();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    int width = 0, height = 0;
    if (native != nullptr) {
        width = gdk_window_get_width(native);
        height = gdk_window_get_height(native);
    } else {
        // Unlike the position, a size is known before the window is realized: GTK then gives the
        // one it would show the window with.
        gtk_window_get_size(window, &width, &height);
    }
    auto scale = static_cast<std::uint32_t>(scale_of(window));
    return PhysicalSize{static_cast<std::uint32_t>(width) * scale,
                        static_cast<std::uint32_t>(height) * scale};
}

// The page's button press is still held: the window manager (or GDK itself, where none
// offers moves) takes the pointer from here until the button is released.
support::Result<void> GtkWindowImpl::start_dragging() {
    if (auto gone = check(); !gone)
        return gone;
    // Must come before the pointer query: showing a toplevel realizes it, so past this check there
    // is a GdkWindow to ask.
    if (!gtk_widget_get_visible(GTK_WIDGET(window)))
        return support::make_error("a hidden window cannot be dragged");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkModifierType buttons = static_cast<GdkModifierType>(0);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // Reads the buttons as they are now. If the button was released while the page's request was
    // on its way, a move begun anyway would have no release to end it.
    gdk_window_get_device_position(native, pointer, nullptr, nullptr, &buttons);
    if ((buttons & GDK_BUTTON1_MASK) == 0)
        return support::make_error("no mouse button is held down to drag with");
    // The move needs the pointer in root coordinates, unlike the query above, which is relative to
    // the window.
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

support::Result<Theme> GtkWindowImpl::theme() {
    if (auto gone = check(); !gone)
        return gone.error();
    // The override comes first because the settings may contradict it: after set_theme(Light)
    // under "Adwaita-dark", the name alone would still say dark.
    if (app_.theme_override_)
        return *app_.theme_override_;
    return desktop_prefers_dark() ? Theme::Dark : Theme::Light;
}

// Acts on the whole program, not this window: both the GTK settings and the override are shared.
// An empty theme returns the choice to the desktop.
support::Result<void> GtkWindowImpl::set_theme(std::optional<Theme> theme) {
    if (auto gone = check(); !gone)
        return gone;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return support::make_error("the desktop's settings cannot be reached");
    if (theme)
        g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::Dark,
                     nullptr);
    else
        gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
    // Recorded only once the settings were reached, so a failed call leaves theme() answering as
    // before.
    app_.theme_override_ = theme;
    return {};
}

// Relative to the window's widget, not to the screen as in inner_position.
support::Result<PhysicalPosition> GtkWindowImpl::webview_position() {
    if (auto gone = check(); !gone)
        return gone.error();
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), 0, 0, &x, &y);
    return PhysicalPosition{x * scale_of(window), y * scale_of(window)};
}

support::Result<PhysicalSize> GtkWindowImpl::webview_size() {
    if (auto gone = check(); !gone)
        return gone.error();
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(view), &area);
    auto scale = static_cast<std::uint32_t>(scale_of(window));
    // Clamped before the cast: a width of -1 would otherwise become 4294967295.
    return PhysicalSize{static_cast<std::uint32_t>(std::max(area.width, 0)) * scale,
                        static_cast<std::uint32_t>(std::max(area.height, 0)) * scale};
}

// A factor of 1.0 is the page's natural size; 1.5 shows it half as large again.
support::Result<void> GtkWindowImpl::set_webview_zoom(double factor) {
    return act([this, factor] { webkit_web_view_set_zoom_level(view, factor); });
}

support::Result<void> GtkWindowImpl::toggle_devtools() {
    return act([this] {
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // The inspector needs this setting, so it is turned on before the inspector is shown.
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (devtools_open)
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        devtools_open = !devtools_open;
    });
}

} // namespace platform::host::gtk
