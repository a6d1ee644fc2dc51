// Where a window stands when it is shown again. GTK forgets a toplevel's place when it is
// unmapped, and a window manager then places the mapped window by its own rule (openbox
// centres it): the place at the hide is kept here and asked for again when it is shown.
#include "platform/host/gtk/gtk_internal.h"

namespace platform::host::gtk {

namespace {

// A maximised, full-screen or minimised window's place is the window manager's, not the
// person's: only an ordinary window's place is kept.
bool in_ordinary_state(GdkWindowState state) {
    return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                     GDK_WINDOW_STATE_ICONIFIED)) == 0;
}

// Some window managers place a mapped window although it asked for a place: ask once more
// once it is mapped, which they honour as an ordinary move.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    GdkPoint place = *static_cast<GdkPoint*>(data);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_map), data);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    if (x != place.x || y != place.y)
        gtk_window_move(GTK_WINDOW(widget), place.x, place.y);
    return FALSE;
}

void place_again_after_map(GtkWidget* widget, GdkPoint place) {
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_first_map), nullptr);
    g_signal_connect_data(
        widget, "map-event", G_CALLBACK(on_first_map), new GdkPoint(place),
        [](gpointer data, GClosure*) { delete static_cast<GdkPoint*>(data); }, G_CONNECT_DEFAULT);
}

// Whether a window standing at `place` would show enough of itself (as much as a person
// can grab) on one of the monitors' work areas.
bool shown_on_a_monitor(GtkWindow* window, GdkPoint place) {
    constexpr int kEnough = 120;
    GdkRectangle frame{place.x, place.y, 0, 0};
    gtk_window_get_size(window, &frame.width, &frame.height);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area, common;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        if (gdk_rectangle_intersect(&frame, &area, &common) &&
            common.width >= std::min(kEnough, frame.width) &&
            common.height >= std::min(kEnough, frame.height))
            return true;
    }
    return false;
}

// After the monitors changed (one went away, or moved): a hidden window's kept place that no
// monitor shows any more is dropped (the window manager places it when it is shown), and the
// shell hears of it for every window, to bring a shown one back.
void after_monitors_changed(AppImpl& app) {
    for (auto& window : app.windows_) {
        if (window->destroyed)
            continue;
        if (window->place_when_hidden &&
            !shown_on_a_monitor(window->window, *window->place_when_hidden))
            window->place_when_hidden.reset();
    }
    for (auto& window : app.windows_) {
        if (window->destroyed)
            continue;
        WindowEvent event{WindowEvent::Kind::MonitorsChanged, false};
        for (auto& listener : app.window_listeners_)
            listener(*window, event);
    }
}

void on_monitors_changed(GdkScreen*, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    // The window manager updates the work areas after the monitor list: let it.
    later_on_main([app, alive = app->lifetime()] {
        if (!alive.expired())
            after_monitors_changed(*app);
    });
}

} // namespace

void follow_monitors(AppImpl& app) {
    g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(on_monitors_changed),
                     &app);
}

support::Result<void> GtkWindowImpl::hide() {
    return act([this] {
        GtkWidget* widget = GTK_WIDGET(window);
        if (gtk_widget_get_visible(widget) && in_ordinary_state(state)) {
            GdkPoint place{};
            gtk_window_get_position(window, &place.x, &place.y);
            place_when_hidden = place;
        }
        gtk_widget_hide(widget);
    });
}

support::Result<void> GtkWindowImpl::show() {
    return act([this] {
        GtkWidget* widget = GTK_WIDGET(window);
        bool was_hidden = !gtk_widget_get_visible(widget);
        if (was_hidden && place_when_hidden) {
            gtk_window_move(window, place_when_hidden->x, place_when_hidden->y);
            place_again_after_map(widget, *place_when_hidden);
        }
        gtk_widget_show_all(widget);
    });
}

} // namespace platform::host::gtk
