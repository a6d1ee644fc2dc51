// Where a window stands when it is shown again. GTK forgets a toplevel's place when it is
// unmapped, and a window manager then places the mapped window by its own rule (openbox
// centres it): the place at the hide is kept here and asked for again when it is shown.
// Also: a minimum size larger than the window, which waits for the window's own resize to be
// granted first, and the dialogs over a window, which go and come back with it.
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

// The dialogs standing over a window (a file chooser, a message) go away and come back with
// it: a window put away to the tray while one is open leaves no dialog behind on the desktop,
// and the dialog, still waiting for its answer, is there again when the window comes back.
constexpr const char* kHiddenWithParent = "norvane-hidden-with-parent";

template <class Act> void for_each_dialog_over(GtkWindow* parent, Act act) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* dialog = GTK_WINDOW(item->data);
        if (gtk_window_get_transient_for(dialog) == parent)
            act(dialog);
    }
    g_list_free(toplevels);
}

void hide_dialogs_over(GtkWindow* parent) {
    for_each_dialog_over(parent, [](GtkWindow* dialog) {
        if (!gtk_widget_get_visible(GTK_WIDGET(dialog)))
            return;
        g_object_set_data(G_OBJECT(dialog), kHiddenWithParent, GINT_TO_POINTER(1));
        gtk_widget_hide(GTK_WIDGET(dialog));
    });
}

void show_dialogs_over(GtkWindow* parent) {
    for_each_dialog_over(parent, [](GtkWindow* dialog) {
        if (g_object_get_data(G_OBJECT(dialog), kHiddenWithParent) == nullptr)
            return;
        g_object_set_data(G_OBJECT(dialog), kHiddenWithParent, nullptr);
        gtk_window_present(dialog);
    });
}

} // namespace

void follow_monitors(AppImpl& app) {
    g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(on_monitors_changed),
                     &app);
}

namespace {

void apply_min_size(GtkWindow* window, GdkPoint size) {
    GdkGeometry hints{};
    hints.min_width = size.x;
    hints.min_height = size.y;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void apply_pending_min_size(GtkWindowImpl& window) {
    if (window.pending_min_size)
        apply_min_size(window.window, *std::exchange(window.pending_min_size, std::nullopt));
    window.size_awaited.reset();
}

// How long a larger minimum waits for the window manager to grant the size asked for, before
// it goes out all the same (a window manager that answered with another size, or a size the
// window already had, which brings no answer).
constexpr guint kMinSizeWaitMs = 1000;

void apply_min_size_later(GtkWindowImpl& window) {
    struct Later {
        GtkWindowImpl* window;
        std::weak_ptr<void> alive;
        unsigned request;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kMinSizeWaitMs,
        [](gpointer data) -> gboolean {
            auto* later = static_cast<Later*>(data);
            if (!later->alive.expired() && !later->window->destroyed &&
                later->window->min_size_requests == later->request)
                apply_pending_min_size(*later->window);
            return G_SOURCE_REMOVE;
        },
        new Later{&window, window.app_impl().lifetime(), window.min_size_requests},
        [](gpointer data) { delete static_cast<Later*>(data); });
}

} // namespace

support::Result<void> GtkWindowImpl::set_min_size(double width, double height) {
    if (auto gone = check(); !gone)
        return gone;
    GdkPoint least{static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
    pending_min_size.reset();
    size_awaited.reset();
    ++min_size_requests;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    bool shown = native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window));
    if (!shown ||
        (gdk_window_get_width(native) >= least.x && gdk_window_get_height(native) >= least.y)) {
        apply_min_size(window, least);
        return {};
    }
    // The window is smaller than the new minimum. A resize asked for in the same turn (leaving
    // compact mode: minimum, place, size) reaches the window manager first; the minimum
    // follows once the window has its new size. Without such a resize it goes out at once.
    pending_min_size = least;
    later_on_main([this, alive = app_.lifetime()] {
        if (alive.expired() || destroyed || !pending_min_size)
            return;
        if (size_awaited)
            apply_min_size_later(*this);
        else
            apply_pending_min_size(*this);
    });
    return {};
}

void GtkWindowImpl::configured(int width, int height) {
    if (!pending_min_size)
        return;
    bool large_enough = width >= pending_min_size->x && height >= pending_min_size->y;
    bool as_asked = size_awaited && size_awaited->x == width && size_awaited->y == height;
    if (large_enough || as_asked)
        apply_pending_min_size(*this);
}

support::Result<void> GtkWindowImpl::hide() {
    return act([this] {
        GtkWidget* widget = GTK_WIDGET(window);
        if (gtk_widget_get_visible(widget) && in_ordinary_state(state)) {
            GdkPoint place{};
            gtk_window_get_position(window, &place.x, &place.y);
            place_when_hidden = place;
        }
        hide_dialogs_over(window);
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
        show_dialogs_over(window);
    });
}

} // namespace platform::host::gtk
