#include "platform/host/gtk/gtk_host.h"

#include "app_config/assets/app_path.h"
#include "app_config/context.h"
#include "platform/host/channel_arg.h"
#include "platform/host/gtk/test_driver.h"
#include "platform/host/pool_runtime.h"
#include "platform/host/window.h"
#include "platform/system/data_dir.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <mutex>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

namespace {

#ifdef NORVANE_DEV_MODE
constexpr bool kDevMode = true;
#else
constexpr bool kDevMode = false;
#endif

// Runs work on the main thread: at once when called there, else on its next turn.
void on_main(std::function<void()> work) {
    using Work = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

// Runs work on a later turn of the main loop, also when called there.
void later_on_main(std::function<void()> work) {
    using Work = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

std::string without_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

std::string javascript_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump();
}

void finish_request(WebKitURISchemeRequest* request, guint status, const char* content_type,
                    GBytes* body, const std::string& allow_origin) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    // Headers given here replace the response's own, the content type among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    if (!allow_origin.empty())
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

GBytes* bytes_of(const std::string& text) {
    return g_bytes_new(text.data(), text.size());
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr)
        return body;
    std::uint8_t chunk[16384];
    for (;;) {
        gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0)
            break;
        body.insert(body.end(), chunk, chunk + got);
    }
    g_object_unref(stream);
    return body;
}

std::string percent_decoded(std::string_view text) {
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (decoded == nullptr)
        return {};
    std::string out(decoded);
    g_free(decoded);
    return out;
}

class AppImpl;

// One window and its webview.
class GtkWindowImpl : public Window {
  public:
    GtkWindowImpl(AppImpl& app, std::string label) : app_(app), label_(std::move(label)) {}

    const std::string& label() const override { return label_; }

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

    support::Result<void> show() override {
        return act([this] { gtk_widget_show_all(GTK_WIDGET(window)); });
    }
    support::Result<void> hide() override {
        return act([this] { gtk_widget_hide(GTK_WIDGET(window)); });
    }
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
        std::vector<Monitor> monitors;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            int scale = gdk_monitor_get_scale_factor(monitor);
            monitors.push_back(Monitor{{area.x * scale, area.y * scale},
                                       {static_cast<std::uint32_t>(area.width * scale),
                                        static_cast<std::uint32_t>(area.height * scale)},
                                       static_cast<double>(scale)});
        }
        return monitors;
    }
    support::Result<void> set_position(double x, double y) override {
        return act([=, this] {
            gtk_window_move(window, static_cast<int>(std::lround(x)),
                            static_cast<int>(std::lround(y)));
        });
    }
    support::Result<void> set_size(double width, double height) override {
        return act([=, this] {
            gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(width))),
                              std::max(1, static_cast<int>(std::lround(height))));
        });
    }
    support::Result<void> set_min_size(double width, double height) override {
        return act([=, this] {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(std::lround(width));
            hints.min_height = static_cast<int>(std::lround(height));
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        });
    }

    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool destroyed = false;
    GdkWindowState state = static_cast<GdkWindowState>(0);
    // Counts the pages the view has shown; a channel belongs to one of them.
    std::uint64_t page_generation = 0;
    std::string address;
    bool shown_at_start = false;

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

// The answer to one fetch on the invocation scheme; finished on the main thread.
class SchemeReply : public Reply {
  public:
    SchemeReply(WebKitURISchemeRequest* request, std::string origin)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
    ~SchemeReply() override {
        // A handler that dropped its reply must not leave the page waiting for ever.
        finish(500, "application/json",
               bytes_of(nlohmann::json("the command ended without an answer").dump()));
        g_object_unref(request_);
    }

    void resolve_json(std::string json_text) override {
        finish(200, "application/json", bytes_of(json_text));
    }
    void resolve_bytes(Bytes bytes) override {
        finish(200, "application/octet-stream", g_bytes_new(bytes.data(), bytes.size()));
    }
    void reject(std::string text) override {
        finish(400, "application/json", bytes_of(nlohmann::json(text).dump()));
    }

  private:
    void finish(guint status, const char* type, GBytes* body) {
        if (answered_.exchange(true)) {
            g_bytes_unref(body);
            return;
        }
        auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
        on_main([request, status, type, body, origin = origin_] {
            finish_request(request, status, type, body, origin);
            g_bytes_unref(body);
            g_object_unref(request);
        });
    }

    WebKitURISchemeRequest* request_;
    std::string origin_;
    std::atomic<bool> answered_{false};
};

class ViewChannel;

class GtkDeepLink : public DeepLink {
  public:
    GtkDeepLink(App& app, std::string scheme) : app_(app), prefix_(std::move(scheme) + ":") {}
    // Takes the arguments that are links of our scheme and announces them to every page.
    void handle_cli_args(const std::vector<std::string>& args) override {
        nlohmann::json urls = nlohmann::json::array();
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i].compare(0, prefix_.size(), prefix_) == 0)
                urls.push_back(args[i]);
        if (urls.empty())
            return;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            current_ = urls;
        }
        app_.emit("deep-link://new-url", urls.dump());
    }

  private:
    App& app_;
    std::string prefix_;
    std::mutex mutex_;
    nlohmann::json current_;
};

class AppImpl : public Application {
  public:
    StateRegistry& states() override { return *states_; }
    TaskRuntime& runtime() override {
        std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<PoolRuntime>(); });
        return *runtime_;
    }
    void emit(std::string_view event, std::string json_payload) override {
        if (json_payload.empty())
            json_payload = "null";
        std::string script = "window.__norvane_event && window.__norvane_event(" +
                             javascript_string(event) + "," + json_payload + ")";
        on_main([this, script = std::move(script)] {
            for (auto& window : windows_)
                if (!window->destroyed)
                    webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
        });
    }
    Window* window(std::string_view label) override { return find(label); }
    std::optional<std::filesystem::path> app_data_dir() override {
        return platform::system::app_data_dir(identifier_);
    }
    void exit(int code) override {
        later_on_main([this, code] { request_exit(code); });
    }
    void restart() override;
    DeepLink* deep_link() override { return deep_link_.get(); }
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
    bool is_our_origin(std::string_view origin) const {
        return origin == kPageOrigin || (kDevMode && !dev_origin_.empty() && origin == dev_origin_);
    }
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
    int argc_ = 0;
    char** argv_ = nullptr;

    std::string identifier_;
    std::string dev_origin_;
    std::unique_ptr<app_config::AssetSource> assets_;
    GtkApplication* gapp_ = nullptr;
    std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
    std::unique_ptr<GtkDeepLink> deep_link_;
    SecondInstanceHandler on_second_instance_;
    RunEventHandler run_handler_;
    std::optional<int> exit_code_;
    bool exiting_ = false;
    bool hidden_pages_requested_ = false;

  private:
    std::once_flag runtime_once_;
    std::unique_ptr<PoolRuntime> runtime_;
};

// A channel to the page that made it; messages to a page that has gone are dropped.
class ViewChannel : public Channel {
  public:
    ViewChannel(AppImpl& app, GtkWindowImpl& window, std::uint64_t id)
        : app_(app), label_(window.label()), view_(window.view), id_(id),
          generation_(window.page_generation) {}

    void send(std::string json_text) override {
        std::string script = "window.__norvane_channel && window.__norvane_channel(" +
                             std::to_string(id_) + "," + json_text + ")";
        on_main([app = &app_, label = label_, view = view_, generation = generation_,
                 script = std::move(script)] {
            GtkWindowImpl* window = app->find(label);
            if (window == nullptr || window->view != view || window->page_generation != generation)
                return;
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        });
    }

  private:
    AppImpl& app_;
    std::string label_;
    WebKitWebView* view_; // compared only, on the main thread, while its window is alive
    std::uint64_t id_;
    std::uint64_t generation_;
};

support::Result<void> GtkWindowImpl::close() {
    if (auto gone = check(); !gone)
        return gone;
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        gtk_window_close(window); // GTK delivers the delete event on a later turn
    } else {
        // An unrealized window ignores gtk_window_close: raise the close request ourselves.
        GtkWindow* target = window;
        later_on_main([target] {
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            gboolean handled = FALSE;
            g_signal_emit_by_name(target, "delete-event", event, &handled);
            if (!handled)
                gtk_widget_destroy(GTK_WIDGET(target));
            gdk_event_free(event);
        });
    }
    return {};
}

// ---------------------------------------------------------------- signals

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    WindowEvent event{WindowEvent::Kind::CloseRequested, false};
    auto& app = *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app"));
    for (auto& listener : app.window_listeners_)
        listener(*window, event);
    return event.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->destroyed = true;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->state = event->new_window_state;
    return FALSE;
}

// The hidden windows' pages load once the first shown page has, so that the window a person
// sees is not kept waiting by pages nobody sees yet.
void load_hidden_pages(AppImpl& app) {
    if (app.hidden_pages_requested_)
        return;
    app.hidden_pages_requested_ = true;
    for (auto& window : app.windows_)
        if (!window->shown_at_start && !window->destroyed)
            webkit_web_view_load_uri(window->view, window->address.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkWindowImpl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        ++window->page_generation;
    if (event == WEBKIT_LOAD_FINISHED && window->shown_at_start)
        load_hidden_pages(
            *static_cast<AppImpl*>(g_object_get_data(G_OBJECT(window->window), "norvane-app")));
}

void load_pages(AppImpl& app) {
    bool any_shown = false;
    for (auto& window : app.windows_)
        if (window->shown_at_start) {
            any_shown = true;
            webkit_web_view_load_uri(window->view, window->address.c_str());
        }
    if (!any_shown)
        load_hidden_pages(app);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = app_config::serve_app_path(*app->assets_, path ? path : "/");
    if (!served) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", path ? path : "/");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* body = g_bytes_new(served->body.data(), served->body.size());
    std::string type(served->media_type);
    finish_request(request, 200, type.c_str(), body, "");
    g_bytes_unref(body);
}

void refuse(WebKitURISchemeRequest* request, guint status, const std::string& text) {
    GBytes* body = bytes_of(nlohmann::json(text).dump());
    finish_request(request, status, "application/json", body, "");
    g_bytes_unref(body);
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkWindowImpl* caller = view ? app->find(view) : nullptr;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // The caller is known by its webview, never by what the request says; only our own pages,
    // and only their top documents (an embedded frame has an origin of its own), may call.
    if (caller == nullptr || !app->is_our_page(webkit_web_view_get_uri(view)) ||
        (origin != nullptr && !app->is_our_origin(origin))) {
        refuse(request, 403, "invocation refused: not from an application page");
        return;
    }
    std::string allow_origin = origin ? origin : kPageOrigin;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        refuse(request, 405, "invocation refused: POST expected");
        return;
    }
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    auto slash = path.find('/', 1);
    std::string kind(
        path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::string name =
        slash == std::string_view::npos ? std::string() : percent_decoded(path.substr(slash + 1));
    Bytes body = read_body(request);

    if (kind == "emit") {
        std::string payload(body.begin(), body.end());
        if (payload.empty() || !nlohmann::json::accept(payload))
            payload = "null";
        app->emit(name, payload);
        GBytes* answer = bytes_of("null");
        finish_request(request, 200, "application/json", answer, allow_origin);
        g_bytes_unref(answer);
        return;
    }

    Invocation invocation;
    invocation.command = name;
    invocation.window_label = caller->label();
    invocation.app = app;
    invocation.reply = std::make_shared<SchemeReply>(request, allow_origin);
    if (kind == "bytes") {
        invocation.args = std::move(body);
    } else if (kind == "json") {
        auto args = body.empty() ? nlohmann::json::object()
                                 : nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        if (args.is_discarded()) {
            invocation.reply->reject("invalid JSON arguments for command " + name);
            return;
        }
        invocation.args = std::move(args);
    } else {
        invocation.reply->reject("Command " + name + " not found");
        return;
    }
    invocation.resolve_channel = [app, caller](const nlohmann::json& value) -> ChannelPtr {
        auto id = channel_id_of(value);
        if (!id)
            return nullptr;
        return std::make_shared<ViewChannel>(*app, *caller, *id);
    };
    auto reply = invocation.reply;
    bool handled = app->command_handler_ && app->command_handler_(invocation);
    if (!handled)
        reply->reject("Command " + name + " not found");
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    // The program's own launch arrives here too; only a second launch is handed over.
    if (!g_application_command_line_get_is_remote(command_line) || !app->on_second_instance_)
        return 0;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    app->on_second_instance_(*app, std::move(args), cwd ? cwd : "");
    return 0;
}

gboolean on_stop_signal(gpointer data) {
    // An interrupt or a hang-up asks to exit without a code, as a system request does.
    static_cast<AppImpl*>(data)->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
}

gboolean on_terminate_signal(gpointer data) {
    // A termination is an explicit exit: logging out must not wait on the tray.
    static_cast<AppImpl*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

std::string deep_link_scheme(const app_config::Config& settings) {
    auto found = settings.plugins.find("deep-link");
    if (found != settings.plugins.end()) {
        const nlohmann::json* schemes = nullptr;
        if (found->second.contains("desktop") && found->second["desktop"].is_object())
            schemes = found->second["desktop"].contains("schemes")
                          ? &found->second["desktop"]["schemes"]
                          : nullptr;
        if (schemes && schemes->is_array() && !schemes->empty() && (*schemes)[0].is_string())
            return (*schemes)[0].get<std::string>();
    }
    return std::string(app_config::kDeepLinkScheme);
}

std::string page_address(const AppImpl& app, const app_config::WindowConfig& config) {
    if (const auto* page = std::get_if<app_config::AppPage>(&config.url)) {
        std::string path = page->path;
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        if (kDevMode && !app.dev_origin_.empty())
            return app.dev_origin_ + "/" + path;
        return std::string(kPageOrigin) + "/" + path;
    }
    return std::get<app_config::Url>(config.url).to_string();
}

WebKitWebContext* shared_web_context(AppImpl* app) {
    static WebKitWebContext* context = nullptr;
    if (context != nullptr)
        return context;
    context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, serve_ipc, app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, kIpcScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return context;
}

support::Result<void> create_window(AppImpl& app, const app_config::WindowConfig& config) {
    auto window = std::make_unique<GtkWindowImpl>(app, config.label);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr)
        return support::make_error("failed to create window " + config.label);
    window->window = GTK_WINDOW(widget);
    gtk_application_add_window(app.gapp_, window->window);
    g_object_set_data(G_OBJECT(widget), "norvane-app", &app);
    gtk_window_set_title(window->window, config.title.c_str());
    gtk_window_set_default_size(window->window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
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
    WebKitUserScript* bridge =
        webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    window->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_web_context(&app),
                                     "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));

    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window.get());
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), window.get());
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());

    window->address = page_address(app, config);
    window->shown_at_start = config.visible;
    gtk_widget_show(GTK_WIDGET(window->view));
    if (config.visible) {
        gtk_widget_show(widget);
        if (config.focus)
            gtk_window_present(window->window);
    }
    app.windows_.push_back(std::move(window));
    return {};
}

void AppImpl::restart() {
    later_on_main([this] {
        RunEvent exit_event{RunEvent::Kind::Exit, std::nullopt};
        if (run_handler_)
            run_handler_(*this, exit_event);
        // Give up the single-instance name first, or the new process would hand itself over
        // to this one and end.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_)))
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
        execv("/proc/self/exe", argv_);
        std::fprintf(stderr, "[norvane] restart failed: %s\n", g_strerror(errno));
        std::_Exit(1);
    });
}

int AppImpl::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    g_application_hold(G_APPLICATION(gapp_));
    later_on_main([this] {
        if (setup_) {
            auto outcome = setup_(*this);
            if (!outcome) {
                std::fprintf(stderr, "[norvane] %s\n",
                             setup_failure_text(outcome.error_text()).c_str());
                exit_code_ = 101;
                g_application_quit(G_APPLICATION(gapp_));
                return;
            }
        }
        RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
        if (run_handler_)
            run_handler_(*this, ready);
        std::vector<std::string> labels;
        for (const auto& window : windows_)
            labels.push_back(window->label());
        install_test_driver(
            [this](std::string_view label) -> WebKitWebView* {
                GtkWindowImpl* window = find(label);
                return window ? window->view : nullptr;
            },
            std::move(labels));
    });
    g_unix_signal_add(SIGINT, on_stop_signal, this);
    g_unix_signal_add(SIGHUP, on_stop_signal, this);
    g_unix_signal_add(SIGTERM, on_terminate_signal, this);
    int status = g_application_run(G_APPLICATION(gapp_), argc_, argv_);
    return exit_code_.value_or(status);
}

} // namespace

// ---------------------------------------------------------------- builder

struct GtkHostBuilder::Impl {
    int argc = 0;
    char** argv = nullptr;
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    std::vector<Facility> facilities;
    SetupStep setup;
    std::vector<WindowEventHandler> window_listeners;
    CommandHandler command_handler;
    std::unique_ptr<AppImpl> app;
};

GtkHostBuilder::GtkHostBuilder(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->argc = argc;
    impl_->argv = argv;
}

GtkHostBuilder::~GtkHostBuilder() = default;

void GtkHostBuilder::add_facility(Facility facility) {
    impl_->facilities.push_back(std::move(facility));
}
StateRegistry& GtkHostBuilder::states() {
    return *impl_->states;
}
void GtkHostBuilder::set_setup(SetupStep setup) {
    impl_->setup = std::move(setup);
}
void GtkHostBuilder::add_window_event_listener(WindowEventHandler listener) {
    impl_->window_listeners.push_back(std::move(listener));
}
void GtkHostBuilder::set_command_handler(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
}

support::Result<Application*> GtkHostBuilder::build(app_config::Context&& config) {
    auto app = std::make_unique<AppImpl>();
    app->states_ = impl_->states;
    app->facilities_ = std::move(impl_->facilities);
    app->setup_ = std::move(impl_->setup);
    app->window_listeners_ = std::move(impl_->window_listeners);
    app->command_handler_ = std::move(impl_->command_handler);
    app->argc_ = impl_->argc;
    app->argv_ = impl_->argv;
    app->identifier_ = config.settings.identifier;
    app->assets_ = std::move(config.asset_source);
    if (kDevMode && config.settings.build.dev_url) {
        app_config::Url origin = *config.settings.build.dev_url;
        origin.path = "/";
        origin.query.reset();
        origin.fragment.reset();
        app->dev_origin_ = without_trailing_slash(origin.to_string());
    }
    if (!app->assets_)
        return support::make_error("the configuration carries no front end");

    // Positions and stacking of the windows need X11; on Wayland this runs under XWayland.
    gdk_set_allowed_backends("x11");

    bool single_instance = false;
    for (const auto& facility : app->facilities_) {
        if (const auto* guard = std::get_if<SingleInstanceFacility>(&facility)) {
            single_instance = true;
            app->on_second_instance_ = guard->on_second_instance;
        } else if (std::holds_alternative<DeepLinkFacility>(facility)) {
            app->deep_link_ =
                std::make_unique<GtkDeepLink>(*app, deep_link_scheme(config.settings));
        }
    }
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!single_instance)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app->gapp_ = gtk_application_new(app->identifier_.c_str(), flags);
    if (app->gapp_ == nullptr)
        return support::make_error("invalid application id " + app->identifier_);
    g_signal_connect(app->gapp_, "command-line", G_CALLBACK(on_command_line), app.get());

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app->gapp_), nullptr, &error)) {
        // Without a session bus there is no guard; the program still runs.
        std::fprintf(stderr, "[norvane] single-instance guard unavailable: %s\n", error->message);
        g_error_free(error);
    }
    if (g_application_get_is_remote(G_APPLICATION(app->gapp_))) {
        // Another instance runs: hand it our arguments and working folder, and end.
        int status = g_application_run(G_APPLICATION(app->gapp_), app->argc_, app->argv_);
        std::exit(status);
    }
    if (gdk_display_get_default() == nullptr)
        return support::make_error("cannot open the display");

    for (const auto& window : config.settings.app.windows) {
        if (!window.create)
            continue;
        if (auto made = create_window(*app, window); !made)
            return made.error();
    }
    load_pages(*app);
    impl_->app = std::move(app);
    return static_cast<Application*>(impl_->app.get());
}

} // namespace platform::host::gtk
