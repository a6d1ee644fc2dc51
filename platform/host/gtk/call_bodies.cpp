// Long calls: a page's call whose arguments are long sends them as the body of a POST on the
// page scheme instead of through script messages, which the engine turns into script values
// on the host's main thread, piece by piece (the pieces of a 1 MiB part took some 20 ms to
// come through), and which carry text only (a raw byte body went as base64). Any document can make
// such a request and the request does not say which frame made it, so a body runs a command only
// with a ticket: issued over the script-message path (which only the top document of one of
// our pages reaches) to that view's current page, for one command, good once. The body is
// read on a blocking-pool thread; the dispatcher then reads the text as it reads any call's,
// and takes the byte arrays that follow the text where the text names them.
#include "platform/host/call_tickets.h"
#include "platform/host/gtk/gtk_internal.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace platform::host::gtk {

namespace {

constexpr std::string_view kCallPath = "/.call/";
// The longest body a call may have.
constexpr double kMaxBody = 1 << 30;

std::uint64_t page_of(const GtkWindowImpl& window) {
    return window.link ? window.link->page() : 0;
}

CallTickets& tickets_of(GtkWindowImpl& window) {
    return view_data<CallTickets>(window, "norvane-call-tickets");
}

template <class Buffer> GBytes* bytes_taking(Buffer buffer) {
    auto* held = new Buffer(std::move(buffer));
    return g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer data) { delete static_cast<Buffer*>(data); }, held);
}

// The answer to a call that came as a request: 200 with the JSON text or the raw bytes, 422
// with the error text. Finished on the main thread.
class RequestReply : public Reply {
  public:
    RequestReply(AppImpl& app, WebKitURISchemeRequest* request)
        : alive_(app.lifetime()), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~RequestReply() override { reject("the command ended without an answer"); }

    void resolve_json(std::string json_text) override {
        finish(200, "application/json", bytes_taking(std::move(json_text)));
    }
    void resolve_bytes(Bytes bytes) override {
        finish(200, "application/octet-stream", bytes_taking(std::move(bytes)));
    }
    void reject(std::string text) override {
        finish(422, "text/plain; charset=utf-8", bytes_taking(std::move(text)));
    }

  private:
    void finish(guint status, const char* type, GBytes* body) {
        if (answered_.exchange(true)) {
            g_bytes_unref(body);
            return;
        }
        on_main([alive = alive_, request = request_, status, type, body] {
            if (!alive.expired())
                finish_request(request, status, type, body);
            g_bytes_unref(body);
            g_object_unref(request);
        });
    }

    std::weak_ptr<void> alive_;
    WebKitURISchemeRequest* request_; // handed to the main thread by the one finish
    std::atomic<bool> answered_{false};
};

// Reads exactly `length` bytes into `data`, then `rest_length` into `rest`, then the stream's
// end; false when the body is shorter or longer than its ticket said.
bool read_whole(GInputStream* stream, char* data, std::size_t length, char* rest,
                std::size_t rest_length) {
    if (stream == nullptr)
        return length == 0 && rest_length == 0;
    gsize got = 0;
    if (!g_input_stream_read_all(stream, data, length, &got, nullptr, nullptr) || got != length)
        return false;
    if (rest_length > 0 &&
        (!g_input_stream_read_all(stream, rest, rest_length, &got, nullptr, nullptr) ||
         got != rest_length))
        return false;
    char extra;
    gsize more = 0;
    return g_input_stream_read_all(stream, &extra, 1, &more, nullptr, nullptr) && more == 0;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
    GBytes* body = g_bytes_new_static(why, std::strlen(why));
    finish_request(request, 403, "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
}

} // namespace

support::Result<std::string> issue_call_ticket(GtkWindowImpl& window, const std::string& command,
                                               double length, bool bytes, double text_length) {
    if (!(length >= 0 && length <= kMaxBody) || std::floor(length) != length)
        return support::make_error("a call's body must be between 0 and 1 GiB");
    if (!(text_length >= 0 && text_length <= length) || std::floor(text_length) != text_length ||
        (bytes && text_length != length))
        return support::make_error("a call's text must lie within its body");
    return tickets_of(window).issue(page_of(window),
                                    TicketedCall{command, static_cast<std::size_t>(length), bytes,
                                                 static_cast<std::size_t>(text_length)});
}

bool serve_call_body(AppImpl& app, WebKitURISchemeRequest* request, const char* path) {
    if (path == nullptr || std::string_view(path).substr(0, kCallPath.size()) != kCallPath)
        return false;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkWindowImpl* window = view ? app.find(view) : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (window == nullptr || method == nullptr || std::strcmp(method, "POST") != 0 ||
        !app.is_our_page(webkit_web_view_get_uri(view))) {
        refuse(request, "invocation refused: not from an application page");
        return true;
    }
    const std::uint64_t page = page_of(*window);
    auto call = tickets_of(*window).take(std::string_view(path).substr(kCallPath.size()), page);
    if (!call) {
        refuse(request, "invocation refused: no such ticket");
        return true;
    }

    auto reply = std::make_shared<RequestReply>(app, request);
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request); // ours, or null
    app.runtime().spawn_blocking([&app, alive = app.lifetime(), stream, call = std::move(*call),
                                  label = window->label(), page, reply]() mutable {
        std::variant<ArgsText, Bytes> args = ArgsText(std::string());
        bool whole;
        if (call.bytes) {
            Bytes bytes(call.length);
            whole =
                read_whole(stream, reinterpret_cast<char*>(bytes.data()), bytes.size(), nullptr, 0);
            args = std::move(bytes);
        } else {
            std::string text(call.text_length, '\0');
            Bytes attached(call.length - call.text_length);
            whole = read_whole(stream, text.data(), text.size(),
                               reinterpret_cast<char*>(attached.data()), attached.size());
            args = ArgsText(std::move(text), std::move(attached));
        }
        if (stream != nullptr)
            g_object_unref(stream);
        if (!whole) {
            reply->reject("invalid arguments for command " + call.command +
                          ": the body did not arrive whole");
            return;
        }
        auto held = std::make_shared<std::variant<ArgsText, Bytes>>(std::move(args));
        on_main([&app, alive, call = std::move(call), label, page, held, reply] {
            if (alive.expired())
                return;
            GtkWindowImpl* caller = app.find(label);
            if (caller == nullptr || page_of(*caller) != page ||
                !app.is_our_page(webkit_web_view_get_uri(caller->view))) {
                reply->reject("invocation refused: the page has gone");
                return;
            }
            run_page_call(*caller, call.command, std::move(*held), reply);
        });
    });
    return true;
}

} // namespace platform::host::gtk
