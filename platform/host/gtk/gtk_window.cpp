/*
 * Builds the program's GTK windows from their configuration and ties their signals to the host.
 * create_window makes the toplevel and its web view, then hands the window to app.windows_ with
 * its page address recorded but not yet loaded. load_pages starts the loads afterwards, so it has
 * to run once the windows are in that list. The signal handlers receive the GtkWindowImpl as their
 * data and find the AppImpl under the widget's "norvane-app" key. Closing goes through
 * delete-event, where a listener can refuse it; a destroyed window is flagged and stays in the
 * list.
 */
#include "platform/host/gtk/gtk_internal.h"

namespace platform::host::gtk {

App& GtkWindowImpl::app() {
    return app_;
}

support::Result<void> GtkWindowImpl::close() {
    if (auto gone = check(); !gone)
        return gone;
    // The close request is raised here rather than through gtk_window_close, whose request
    // GTK drops while a modal dialog holds the pointer: the program's own close (the tray's
    // Close, an exit request) must reach the window also while a file chooser is open on it.
    GtkWindow* target = window;
    // The result tells that the request was queued, not that the window closed. By the time this
    // runs the app may be gone, so its lifetime is tested first: destroyed is read through this.
    later_on_main([target, alive = app_.lifetime(), this] {
        if (alive.expired() || destroyed)
            return;
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // gdk_event_free drops the event's reference to its window, so the event needs one of its
        // own. A widget not yet realized has no GdkWindow, and the field stays null.
        if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(target)))
            event->any.window = GDK_WINDOW(g_object_ref(native));
        event->any.send_event = TRUE;
        gboolean handled = FALSE;
        g_signal_emit_by_name(target, "delete-event", event, &handled);
        // Emitting the signal by hand runs the handlers only. The destroy that GTK does itself for
        // an unhandled delete event has to be done here.
        if (!handled)
            gtk_widget_destroy(GTK_WIDGET(target));
        gdk_event_free(event);
    });
    return {};
}

namespace {

// ---------------------------------------------------------------- signals

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    auto& app = *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app"));
    // The listeners share one event, and the loop goes on after one of them prevents the close.
    // TRUE then keeps the window open.
    for (auto& listener : app.window_listeners_)
        listener(*window, event);
    return event.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    // The object outlives its widget, so queued closes, later page loads and late script messages
    // test this flag before they touch GTK.
    window->destroyed = true;
    auto& app = *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app"));
    if (app.core_plugins_)
        app.core_plugins_->forget_page(window->label());
    // Channels share ownership of the link and can outlive the window, so the link itself must
    // learn that the window is gone.
    window->link->window_gone();
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    // FALSE lets GtkWindow's own configure handling run after this; TRUE would stop it.
    static_cast<GtkWindowImpl*>(data)->configured(event->width, event->height);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    // Stored first, because follow_resize_state is given the window and not the event.
    window->state = event->new_window_state;
    follow_resize_state(*window);
    return FALSE;
}

// The hidden windows' pages load once the first shown page has, so that the window a person
// sees is not kept waiting by pages nobody sees yet.
void load_hidden_pages(AppImpl& app) {
    // Later navigations in a shown window finish loading too; without this flag they would load
    // the hidden pages again.
    if (app.hidden_pages_requested_)
        return;
    app.hidden_pages_requested_ = true;
    for (auto& window : app.windows_)
        if (!window->shown_at_start && !window->destroyed)
            webkit_web_view_load_uri(window->view, window->address.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Channels remember the page number they were made under, so moving to the next one closes
        // those of the replaced page.
        window->link->next_page();
        // What the previous page made (listeners, pictures, menus, trays) goes with it.
        auto& app =
            *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app"));
        if (app.core_plugins_)
            app.core_plugins_->forget_page(window->label());
    }
    // WebKit reports a failed load as finished too, so an error in the shown page does not hold
    // the hidden ones back.
    if (event == WEBKIT_LOAD_FINISHED && window->shown_at_start)
        load_hidden_pages(
            *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app")));
}

// Leading slashes are dropped before one is added: "//a.html" becomes the origin plus "/a.html",
// and an empty path the origin plus "/".
std::string page_address(const AppImpl& app, const app_config::WindowConfig& config) {
    if (const auto* page = std::get_if<app_config::AppPage>(&config.url)) {
        std::string path = page->path;
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        // install_page_bridge admits the development origin under this same condition; the two
        // must stay in step, or the page loads without its bridge.
        if (kDevMode && !app.dev_origin_.empty())
            return app.dev_origin_ + "/" + path;
        return std::string(kPageOrigin) + "/" + path;
    }
    return std::get<app_config::Url>(config.url).to_string();
}
} // namespace

void load_pages(AppImpl& app) {
    bool any_shown = false;
    for (auto& window : app.windows_)
        if (window->shown_at_start) {
            any_shown = true;
            webkit_web_view_load_uri(window->view, window->address.c_str());
        }
    // With no shown window, no finished load would ever trigger the hidden pages.
    if (!any_shown)
        load_hidden_pages(app);
}

support::Result<void> create_window(AppImpl& app, const app_config::WindowConfig& config) {
    auto window = std::make_unique<GtkWindowImpl>(app, config.label);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr)
        return support::make_error("failed to create window " + config.label);
    window->window = GTK_WINDOW(widget);
    gtk_application_add_window(app.gapp_, window->window);
    // The handlers dereference this entry unchecked, so it must be set before they are connected.
    g_object_set_data(G_OBJECT(widget), "norvane-app", &app);
    gtk_window_set_title(window->window, config.title.c_str());
    gtk_window_set_default_size(window->window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // A missing minimum counts as 0: a width of 400 alone gives 400 by 0.
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // A position needs both coordinates; x alone is ignored and centring may still apply.
    if (config.x && config.y)
        gtk_window_move(window->window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    else if (config.center)
        gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window->window, config.decorations);
    gtk_window_set_resizable(window->window, config.resizable);
    gtk_window_set_keep_above(window->window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window->window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window->window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window->window, config.focus);
    gtk_window_set_accept_focus(window->window, config.focusable);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler and scripts go in before the view exists, so the first document already gets
    // them.
    install_page_bridge(*window, content);
    window->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_web_context(&app),
                                     "user-content-manager", content, nullptr));
    g_object_unref(content);
    take_long_calls(*window);
    keep_pages_ours(*window);
    if (config.drag_drop_enabled)
        take_file_drops(*window);
    else
        tell_page_drops(*window);
    // on_load_changed and on_destroy use the link unchecked, so it is made before they are
    // connected.
    window->link = std::make_shared<PageLink>(window->view);
    watch_web_process(*window);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    window->column = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(window->column, GTK_WIDGET(window->view), TRUE, TRUE, 0);
    GtkWidget* framed = GTK_WIDGET(window->column);
    // A window that draws its own title bar has no frame to resize it by: it gets handles.
    if (!config.decorations && config.resizable)
        framed = with_resize_handles(*window, framed);
    gtk_container_add(GTK_CONTAINER(widget), framed);
    window->always_on_top = config.always_on_top;
    window->maximizable = config.maximizable && config.resizable;
    window->minimizable = config.minimizable;
    gtk_window_set_deletable(window->window, config.closable);

    // Connected before the window is shown, so its first size and state events are not missed. The
    // raw pointer stays valid when the unique_ptr moves into app.windows_.
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window.get());
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), window.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());

    window->address = page_address(app, config);
    window->shown_at_start = config.visible;
    // Showing a toplevel does not show its children, so these are shown even in a window that
    // starts hidden.
    gtk_widget_show(GTK_WIDGET(window->view));
    gtk_widget_show(GTK_WIDGET(window->column));
    if (config.visible) {
        gtk_widget_show(widget);
        if (config.focus)
            gtk_window_present(window->window);
    }
    app.windows_.push_back(std::move(window));
    return {};
}

} // namespace platform::host::gtk
