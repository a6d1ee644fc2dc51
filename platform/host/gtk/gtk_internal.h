// Internal to the GTK host: the application and window objects that its files share, and the
// few helpers they call across files. gtk_host.cpp holds the application, its run loop and
// the builder; gtk_window.cpp the windows and their webviews; page_scheme.cpp the page scheme;
// invocations.cpp the pages' calls, long_calls.cpp their long ones; page_link.cpp what reaches a
// page from other threads; web_process.cpp how views draw and what happens when their web process
// dies.
#pragma once

#include "app_config/context.h"
#include "platform/host/file_dialogs.h"
#include "platform/host/gtk/gtk_host.h"
#include "platform/host/gtk/page_link.h"
#include "platform/host/gtk/plugin_bodies.h"
#include "platform/host/gtk/tray.h"
#include "platform/host/plugins/plugins.h"
#include "platform/host/pool_runtime.h"
#include "platform/host/window.h"
#include "platform/system/data_dir.h"
#include "support/json_text.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <gtk/gtk.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

#ifdef NORVANE_DEV_MODE
constexpr bool kDevMode = true;
#else
constexpr bool kDevMode = false;
#endif

// Runs work on the main thread: at once when called there while the loop runs, else on the
// loop's next turn.
void on_main(std::function<void()> work);

// Runs work on a later turn of the main loop, also when called there.
void later_on_main(std::function<void()> work);

std::string javascript_string(std::string_view text);

// The script that hands an event to a page's listeners.
inline std::string event_script(std::string_view event, std::string json_payload) {
    if (json_payload.empty())
        json_payload = "null";
    return "window.__norvane_event && window.__norvane_event(" + javascript_string(event) + "," +
           json_payload + ")";
}

class AppImpl;

// One window and its webview.
class GtkWindowImpl : public Window {
  public:
    GtkWindowImpl(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    App& app() override;

    support::Result<bool> is_visible() override {
        if (auto gone = check(); !gone)
            return gone.error();
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
    }
    support::Result<bool> is_focused() override {
        if (auto gone = check(); !gone)
            return gone.error();
        return static_cast<bool>(gtk_window_is_active(window));
    }
    support::Result<bool> is_minimized() override { return state_flag(GDK_WINDOW_STATE_ICONIFIED); }
    support::Result<bool> is_maximized() override {
        if (auto gone = check(); !gone)
            return gone.error();
        return static_cast<bool>(gtk_window_is_maximized(window));
    }
    support::Result<bool> is_fullscreen() override {
        return state_flag(GDK_WINDOW_STATE_FULLSCREEN);
    }

    // Showing a hidden window puts it back where it was hidden (window_placement.cpp).
    support::Result<void> show() override;
    support::Result<void> hide() override;
    support::Result<void> set_focus() override {
        return act([this] { gtk_window_present_with_time(window, GDK_CURRENT_TIME); });
    }
    support::Result<void> minimize() override {
        return act([this] { gtk_window_iconify(window); });
    }
    support::Result<void> unminimize() override {
        return act([this] { gtk_window_deiconify(window); });
    }
    support::Result<void> maximize() override {
        return act([this] { gtk_window_maximize(window); });
    }
    support::Result<void> set_fullscreen(bool on) override {
        return act(
            [this, on] { on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window); });
    }
    support::Result<void> close() override;

    support::Result<double> scale_factor() override {
        if (auto gone = check(); !gone)
            return gone.error();
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    }
    support::Result<PhysicalPosition> outer_position() override {
        auto frame = frame_extents();
        if (!frame)
            return frame.error();
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        return PhysicalPosition{frame->x * scale, frame->y * scale};
    }
    support::Result<PhysicalSize> outer_size() override {
        auto frame = frame_extents();
        if (!frame)
            return frame.error();
        auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
        return PhysicalSize{static_cast<std::uint32_t>(frame->width) * scale,
                            static_cast<std::uint32_t>(frame->height) * scale};
    }
    support::Result<std::vector<Monitor>> available_monitors() override {
        if (auto gone = check(); !gone)
            return gone.error();
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        std::vector<Monitor> monitors;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area, bounds;
            gdk_monitor_get_workarea(monitor, &area);
            gdk_monitor_get_geometry(monitor, &bounds);
            int scale = gdk_monitor_get_scale_factor(monitor);
            const char* model = gdk_monitor_get_model(monitor);
            monitors.push_back(Monitor{{area.x * scale, area.y * scale},
                                       {static_cast<std::uint32_t>(area.width * scale),
                                        static_cast<std::uint32_t>(area.height * scale)},
                                       static_cast<double>(scale),
                                       model ? model : "",
                                       {bounds.x * scale, bounds.y * scale},
                                       {static_cast<std::uint32_t>(bounds.width * scale),
                                        static_cast<std::uint32_t>(bounds.height * scale)},
                                       monitor == primary});
        }
        return monitors;
    }
    support::Result<void> set_position(double x, double y) override {
        return act([=, this] {
            GdkPoint place{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
            gtk_window_move(window, place.x, place.y);
            // A hidden window is shown there, not where it was hidden.
            if (!gtk_widget_get_visible(GTK_WIDGET(window)))
                place_when_hidden = place;
        });
    }
    support::Result<void> set_size(double width, double height) override {
        return act([=, this] {
            int w = std::max(1, static_cast<int>(std::lround(width)));
            int h = std::max(1, static_cast<int>(std::lround(height)));
            // GTK sizes a window that the person may not resize by its request alone, and
            // would ignore the resize.
            if (!gtk_window_get_resizable(window))
                gtk_widget_set_size_request(GTK_WIDGET(window), w, h);
            gtk_window_resize(window, w, h);
            if (pending_min_size)
                size_awaited = GdkPoint{w, h};
        });
    }
    // A minimum larger than the shown window waits for the window to grow (window_placement.cpp).
    support::Result<void> set_min_size(double width, double height) override;
    // The window manager placed or sized the window.
    void configured(int width, int height);

    AppImpl& app_impl() { return app_; }
    // The pages' own window commands (gtk/window_controls.cpp).
    support::Result<std::string> title() override;
    support::Result<WindowTraits> traits() override;
    support::Result<void> unmaximize() override;
    support::Result<void> set_always_on_top(bool on_top) override;
    support::Result<PhysicalPosition> inner_position() override;
    support::Result<PhysicalSize> inner_size() override;
    support::Result<void> start_dragging() override;
    support::Result<Theme> theme() override;
    support::Result<void> set_theme(std::optional<Theme> theme) override;
    support::Result<PhysicalPosition> webview_position() override;
    support::Result<PhysicalSize> webview_size() override;
    support::Result<void> set_webview_zoom(double factor) override;
    support::Result<void> toggle_devtools() override;

    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Holds a page's menu bar, when it set one, above the view.
    GtkBox* column = nullptr;
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* menu_keys = nullptr;
    bool always_on_top = false;
    bool maximizable = true;
    bool minimizable = true;
    bool devtools_open = false;
    bool destroyed = false;
    GdkWindowState state = static_cast<GdkWindowState>(0);
    // The page the view shows now; a channel belongs to one page.
    std::shared_ptr<PageLink> link;
    std::string address;
    bool shown_at_start = false;
    // Where the window stood when it was last hidden (root coordinates of its frame): GTK forgets
    // a toplevel's place when it is unmapped, and a window manager places it anew when shown.
    std::optional<GdkPoint> place_when_hidden;
    // A minimum size not yet given to the window manager, and the size asked for since: the
    // window manager would otherwise enlarge the window to the new minimum itself while the
    // program's own resize is on its way, and GTK then asks for that stale size once more.
    std::optional<GdkPoint> pending_min_size;
    std::optional<GdkPoint> size_awaited;
    unsigned min_size_requests = 0; // which request a late fallback belongs to
    // The edge strips that resize a window without a frame (resize_handles.cpp).
    std::vector<GtkWidget*> resize_handles;

  private:
    support::Result<void> check() const {
        if (destroyed)
            return support::make_error("the window no longer exists");
        return {};
    }
    template <class F> support::Result<void> act(F change) {
        if (auto gone = check(); !gone)
            return gone;
        change();
        return {};
    }
    support::Result<bool> state_flag(GdkWindowState flag) {
        if (auto gone = check(); !gone)
            return gone.error();
        return (state & flag) != 0;
    }
    support::Result<GdkRectangle> frame_extents() {
        if (auto gone = check(); !gone)
            return gone.error();
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (native == nullptr)
            return support::make_error("the window is not realized");
        GdkRectangle frame;
        gdk_window_get_frame_extents(native, &frame);
        return frame;
    }

    AppImpl& app_;
    std::string label_;
};

// Registers this program for the user as the handler of links of the scheme: a desktop entry
// in $XDG_DATA_HOME/applications, rewritten only when it differs (deep_link_process.cpp).
void register_link_scheme(const std::string& scheme, const std::string& identifier);

class GtkDeepLink : public DeepLink {
  public:
    GtkDeepLink(App& app, std::string scheme) : app_(app), prefix_(std::move(scheme) + ":") {}
    // Takes the arguments that are links of our scheme and announces them to every page.
    void handle_cli_args(const std::vector<std::string>& args) override {
        if (remember(args))
            app_.emit("deep-link://new-url", support::json_text(nlohmann::json(current())));
    }
    // Keeps the links of a launch without announcing them (the program's own launch).
    bool remember(const std::vector<std::string>& args) {
        std::vector<std::string> urls;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].compare(0, prefix_.size(), prefix_) != 0)
                continue;
            // Links come from whoever started the program; one that is not text cannot reach
            // a page (events and answers are JSON) and is left out.
            if (!support::is_utf8(args[i])) {
                std::fprintf(stderr, "[norvane] a link that is not valid UTF-8 was ignored: %s\n",
                             support::escaped_bytes(args[i]).c_str());
                continue;
            }
            urls.push_back(args[i]);
        }
        if (urls.empty())
            return false;
        std::lock_guard<std::mutex> hold(mutex_);
        current_ = std::move(urls);
        return true;
    }
    // Whether an argument is a link of our scheme that cannot be taken (not valid UTF-8).
    bool refuses(std::string_view arg) const {
        return arg.compare(0, prefix_.size(), prefix_) == 0 && !support::is_utf8(arg);
    }
    std::vector<std::string> current() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return current_;
    }

  private:
    App& app_;
    std::string prefix_;
    mutable std::mutex mutex_;
    std::vector<std::string> current_;
};

class AppImpl : public Application {
  public:
    StateRegistry& states() override { return *states_; }
    TaskRuntime& runtime() override {
        std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<PoolRuntime>(); });
        return *runtime_;
    }
    void emit(std::string_view event, std::string json_payload) override {
        std::string script = event_script(event, std::move(json_payload));
        // Only pages that listen to the event get it.
        on_main([this, alive = lifetime(), event = std::string(event), script = std::move(script)] {
            if (alive.expired())
                return;
            for (auto& window : windows_)
                if (!window->destroyed && core_plugins_ &&
                    core_plugins_->listens(window->label(), event))
                    webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
        });
    }
    Window* window(std::string_view label) override { return find(label); }
    std::optional<std::filesystem::path> app_data_dir() override {
        return platform::system::app_data_dir(identifier_);
    }
    void exit(int code) override {
        later_on_main([this, alive = lifetime(), code] {
            if (!alive.expired())
                request_exit(code);
        });
    }
    void restart() override;
    DeepLink* deep_link() override { return deep_link_.get(); }
    platform::system::Autostart* autostart() override { return autostart_.get(); }
    FileDialogs* file_dialogs() override { return file_dialogs_.get(); }
    support::Result<Tray*> add_tray(TrayDefinition definition) override;
    Tray* tray(std::string_view id) override {
        for (auto& tray : trays_)
            if (tray->id() == id)
                return tray.get();
        return nullptr;
    }
    int run(RunEventHandler handler) override;

    GtkWindowImpl* find(std::string_view label) {
        for (auto& window : windows_)
            if (window->label() == label && !window->destroyed)
                return window.get();
        return nullptr;
    }
    GtkWindowImpl* find(WebKitWebView* view) {
        for (auto& window : windows_)
            if (window->view == view && !window->destroyed)
                return window.get();
        return nullptr;
    }

    // Whether a page address is one of ours: the embedded front end, or the development
    // server in a development build only.
    bool is_our_page(const char* uri) const {
        if (uri == nullptr)
            return false;
        std::string_view text(uri);
        auto ours = [&](std::string_view origin) {
            return text.size() > origin.size() && text.compare(0, origin.size(), origin) == 0 &&
                   text[origin.size()] == '/';
        };
        return ours(kPageOrigin) || (kDevMode && !dev_origin_.empty() && ours(dev_origin_));
    }

    void request_exit(std::optional<int> code) {
        if (exiting_)
            return;
        RunEvent request{RunEvent::Kind::ExitRequested, code};
        if (run_handler_)
            run_handler_(*this, request);
        if (request.exit_prevented)
            return;
        exiting_ = true;
        RunEvent exit_event{RunEvent::Kind::Exit, code};
        if (run_handler_)
            run_handler_(*this, exit_event);
        exit_code_ = code.value_or(0);
        g_application_quit(G_APPLICATION(gapp_));
    }

    // What the builder hands over.
    std::shared_ptr<StateRegistry> states_;
    std::vector<Facility> facilities_;
    SetupStep setup_;
    std::vector<WindowEventHandler> window_listeners_;
    CommandHandler command_handler_;
    PageLostHandler page_lost_handler_;
    FilesDroppedHandler files_dropped_handler_;
    app_config::RuntimeAuthority authority_;
    PluginCommands plugin_bodies_;
    // The bodies of the core groups and what they need of this host.
    std::unique_ptr<plugins::Backend> plugin_backend_;
    std::unique_ptr<plugins::CorePlugins> core_plugins_;
    int argc_ = 0;
    char** argv_ = nullptr;

    std::string identifier_;
    std::filesystem::path executable_; // the program's file, as found at start
    // Where the program's module for the web processes was written at start.
    std::filesystem::path web_process_module_folder_;
    std::string dev_origin_;
    std::unique_ptr<app_config::AssetSource> assets_;
    GtkApplication* gapp_ = nullptr;
    std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
    std::unique_ptr<GtkDeepLink> deep_link_;
    std::unique_ptr<platform::system::Autostart> autostart_;
    std::unique_ptr<FileDialogs> file_dialogs_; // with the dialog facility
    std::vector<std::unique_ptr<GtkTray>> trays_;
    SecondInstanceHandler on_second_instance_;
    RunEventHandler run_handler_;
    std::optional<int> exit_code_;
    bool exiting_ = false;
    bool hidden_pages_requested_ = false;
    // The theme a page chose; GTK themes the whole application, so it holds for every window.
    std::optional<Theme> theme_override_;

    // Work that other threads queue for the main thread holds this weakly: what is still
    // queued when the application has gone finds it expired and does nothing.
    std::weak_ptr<void> lifetime() const { return alive_; }

  private:
    std::once_flag runtime_once_;
    std::unique_ptr<PoolRuntime> runtime_;
    std::shared_ptr<void> alive_ = std::make_shared<int>(0); // the first member to go
};

// Creates a window and its webview as the configuration describes; its page loads later.
support::Result<void> create_window(AppImpl& app, const app_config::WindowConfig& config);

// Puts resize handles along the edges and corners of `content`, for a window without a frame;
// answers the widget to add to the window in its place (resize_handles.cpp).
GtkWidget* with_resize_handles(GtkWindowImpl& window, GtkWidget* content);
// Hides the handles while the window is maximised, tiled or in full screen, shows them else.
void follow_resize_state(GtkWindowImpl& window);

// Tells the shell when the monitors change (one goes away or moves), and forgets hidden
// windows' places that no monitor shows any more (window_placement.cpp).
void follow_monitors(AppImpl& app);

// Draws the view without hardware acceleration, and loads its page again (after telling the
// shell) when its web process dies.
void watch_web_process(GtkWindowImpl& window);

// Keeps the window's main frame on our pages: other addresses are refused, web links a person
// clicks and new-window requests for them open in the desktop's browser (page_policy.cpp).
void keep_pages_ours(GtkWindowImpl& window);

// The host takes files dragged onto the window and tells its page with the host's drag events
// (file_drops.cpp); without it the page gets the webview's own drag-and-drop.
void take_file_drops(GtkWindowImpl& window);

// Leaves drops to the page's own drag-and-drop, but tells the shell the local files of a drop
// first (the engine does not hand a page the files of a drag from another program).
void tell_page_drops(GtkWindowImpl& window);

// Starts loading the shown windows' pages; the hidden ones follow once a shown one has loaded.
void load_pages(AppImpl& app);

// Connects the view's content manager to the invocation handler and adds the page's bridge:
// the script in the page's world and its private end in the bridge's own world.
void install_page_bridge(GtkWindowImpl& window, WebKitUserContentManager* content);

// An object kept on the window's view under `key`: made on first use, gone with the view.
template <class T> T& view_data(GtkWindowImpl& window, const char* key) {
    auto* data = static_cast<T*>(g_object_get_data(G_OBJECT(window.view), key));
    if (data == nullptr) {
        data = new T; // owned by the view
        g_object_set_data_full(G_OBJECT(window.view), key, data,
                               [](gpointer held) { delete static_cast<T*>(held); });
    }
    return *data;
}

// Hands a page's call to the dispatcher, as the window's page made it: `args` is the JSON text
// of its arguments or its raw byte body (invocations.cpp).
void run_page_call(GtkWindowImpl& caller, const std::string& name,
                   std::variant<ArgsText, Bytes> args, std::shared_ptr<Reply> reply);

// Takes the long calls that the view's web process extension sends as user messages
// (long_calls.cpp).
void take_long_calls(GtkWindowImpl& window);

// The web context every view shares, with the page and invocation schemes registered on it.
WebKitWebContext* shared_web_context(AppImpl* app);

} // namespace platform::host::gtk
