/*
 * Answers requests on the application's two URI schemes: one serves pages out of the app's assets,
 * the other turns a POST from a page into a command invocation. shared_web_context registers both
 * handlers with the app as their data. A call goes through the caller check, the method check, the
 * splitting of its path and the reading of its arguments before it is routed. From then on a
 * shared reply object carries the answer, and a channel can push further messages to the page.
 * Replies and channel messages go through on_main before they touch WebKit.
 */
#include "app_config/assets/app_path.h"
#include "platform/host/channel_arg.h"
#include "platform/host/gtk/gtk_internal.h"

#include <atomic>
#include <libsoup/soup.h>

namespace platform::host::gtk {

namespace {

// Leaves the caller's reference to body alone: the stream takes its own, and the response takes
// one on the stream, so both local objects can be dropped at the end. An empty allow_origin sends
// no CORS header.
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
    // The response takes ownership of headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Copies the text, so the string may go at once; the caller owns the returned reference.
GBytes* bytes_of(const std::string& text) {
    return g_bytes_new(text.data(), text.size());
}

// Reads on the calling thread until the stream gives nothing more, since one read may return less
// than a full chunk. A body of 40000 bytes takes at least three reads: 16384, 16384 and 7232. A
// request without a body gives an empty vector.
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

// Decodes "a%3Ab" to "a:b". The end pointer bounds the text, as a view need not end in NUL. A
// malformed escape or an escaped NUL makes GLib return null, which becomes an empty string here.
std::string percent_decoded(std::string_view text) {
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (decoded == nullptr)
        return {};
    std::string out(decoded);
    g_free(decoded);
    return out;
}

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
    // The status tells the page success from failure: 400 here against 200 above. The text is sent
    // as a JSON string, quoted and escaped.
    void reject(std::string text) override {
        finish(400, "application/json", bytes_of(nlohmann::json(text).dump()));
    }

  private:
    // Takes over the reference to body on both paths. The first answer wins, from whichever thread
    // it comes; a later one, such as the destructor's after a normal answer, just releases its
    // body.
    void finish(guint status, const char* type, GBytes* body) {
        if (answered_.exchange(true)) {
            g_bytes_unref(body);
            return;
        }
        // The queued function needs a reference of its own, because this object may be destroyed
        // before the main thread gets to it. For the same reason it copies the origin and does not
        // capture this.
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

// A channel to the page that made it; messages to a page that has gone are dropped.
class ViewChannel : public Channel {
  public:
    ViewChannel(AppImpl& app, GtkWindowImpl& window, std::uint64_t id)
        : app_(app), alive_(app.lifetime()), label_(window.label()), view_(window.view), id_(id),
          generation_(window.page_generation) {}

    // The text is pasted into the script as an argument, so it must already be valid JSON: id 7
    // with {"a":1} calls window.__norvane_channel(7,{"a":1}). A page that has not defined the
    // function ignores the message.
    void send(std::string json_text) override {
        std::string script = "window.__norvane_channel && window.__norvane_channel(" +
                             std::to_string(id_) + "," + json_text + ")";
        on_main([app = &app_, alive = alive_, label = label_, view = view_,
                 generation = generation_, script = std::move(script)] {
            // Must come before the lookup below, which uses app.
            if (alive.expired())
                return;
            GtkWindowImpl* window = app->find(label);
            // The label alone is not enough: another window may have taken it, which the view
            // pointer shows, or the same view may have moved on to another page, which the
            // generation shows.
            if (window == nullptr || window->view != view || window->page_generation != generation)
                return;
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        });
    }

  private:
    AppImpl& app_; // reached only on the main thread while alive_ holds
    std::weak_ptr<void> alive_;
    std::string label_;
    WebKitWebView* view_; // compared only, on the main thread, while its window is alive
    std::uint64_t id_;
    std::uint64_t generation_;
};

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = app_config::serve_app_path(*app->assets_, path ? path : "/");
    if (!served) {
        // A missing file ends as a failed load with a GError, not as a response with a status.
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

// For requests turned away before a SchemeReply exists. No origin is allowed, so a script calling
// from another origin cannot read the text.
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
    // Echoes the origin that passed the check; a request without the header gets the page origin.
    std::string allow_origin = origin ? origin : kPageOrigin;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        refuse(request, 405, "invocation refused: POST expected");
        return;
    }
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    // The search starts at 1 to skip the leading slash. In "/json/open" it finds index 5, so the
    // kind is "json" and the name "open". Without a second slash the name stays empty.
    auto slash = path.find('/', 1);
    std::string kind(
        path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    std::string name =
        slash == std::string_view::npos ? std::string() : percent_decoded(path.substr(slash + 1));
    Bytes body = read_body(request);

    Invocation invocation;
    invocation.command = name;
    invocation.window_label = caller->label();
    invocation.app = app;
    // From here on the request is answered through this reply, whose destructor covers any path
    // that gives no answer.
    invocation.reply = std::make_shared<SchemeReply>(request, allow_origin);
    if (kind == "bytes") {
        invocation.args = std::move(body);
    } else if (kind == "json") {
        // An empty body means no arguments and becomes an empty object. With exceptions turned
        // off, a parse failure comes back as a discarded value, tested below.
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
    // Holds a bare pointer to the window, so it must be called while that window exists. The
    // channel is tied to the page shown at the moment of the call, not when the invocation was
    // built. A value that names no channel gives null.
    invocation.resolve_channel = [app, caller](const nlohmann::json& value) -> ChannelPtr {
        auto id = channel_id_of(value);
        if (!id)
            return nullptr;
        return std::make_shared<ViewChannel>(*app, *caller, *id);
    };
    // A second owner, so that the unhandled case can still be answered whatever routing does with
    // the invocation.
    auto reply = invocation.reply;
    // Only our own top-level pages get this far, so the call is local.
    bool handled = route_invocation(app->authority_, app->plugin_bodies_, app->command_handler_,
                                    Caller{caller, true}, invocation);
    if (!handled)
        reply->reject("Command " + name + " not found");
}
} // namespace

// The first call binds its app to both schemes for the life of the process; later calls return the
// same context and ignore their argument. That app must therefore outlive the requests.
WebKitWebContext* shared_web_context(AppImpl* app) {
    static WebKitWebContext* context = nullptr;
    if (context != nullptr)
        return context;
    context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page, app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, serve_ipc, app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, kIpcScheme}) {
        // Pages and calls live on different schemes, so a page's fetch is cross-origin and needs
        // CORS enabled. Marking both secure keeps them from being treated as insecure content.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    return context;
}

} // namespace platform::host::gtk
