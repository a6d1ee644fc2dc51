// Long calls: a page's call whose arguments are long comes from the web process extension
// (web_extension/extension.cpp) as a user message carrying an anonymous memory file with the
// arguments, instead of through script messages, which the engine turns into script values on
// the host's main thread, piece by piece, and which carry text only. Only the top document of
// one of our embedded pages has the function that sends such a message, and the view's own
// address is checked here again. The file is read on a blocking-pool thread; the dispatcher
// then reads the text as it reads any call's, and takes the byte arrays that follow the text
// where the text names them.
#include "platform/host/gtk/gtk_internal.h"
#include "platform/host/gtk/web_extension/extension.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace platform::host::gtk {

namespace {

// The longest body a call may have.
constexpr guint64 kMaxBody = 1 << 30;

std::uint64_t page_of(const GtkWindowImpl& window) {
    return window.link ? window.link->page() : 0;
}

// The answer to a long call: the reply to its message, (ok, bytes, payload). Finished on the
// main thread.
class LongCallReply : public Reply {
  public:
    LongCallReply(AppImpl& app, WebKitUserMessage* message)
        : alive_(app.lifetime()), message_(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
    ~LongCallReply() override { reject("the command ended without an answer"); }

    void resolve_json(std::string json_text) override { finish(true, false, std::move(json_text)); }
    void resolve_bytes(Bytes bytes) override {
        finish(true, true, std::string(bytes.begin(), bytes.end()));
    }
    void reject(std::string text) override { finish(false, false, std::move(text)); }

  private:
    void finish(bool ok, bool bytes, std::string payload) {
        if (answered_.exchange(true))
            return;
        on_main([alive = alive_, message = message_, ok, bytes, payload = std::move(payload)] {
            if (!alive.expired()) {
                GVariant* body = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, payload.data(),
                                                           payload.size(), 1);
                WebKitUserMessage* answer = webkit_user_message_new(
                    kLongCallMessage, g_variant_new("(bb@ay)", ok, bytes, body));
                g_object_ref_sink(answer);
                webkit_user_message_send_reply(message, answer);
                g_object_unref(answer);
            }
            g_object_unref(message);
        });
    }

    std::weak_ptr<void> alive_;
    WebKitUserMessage* message_; // handed to the main thread by the one finish
    std::atomic<bool> answered_{false};
};

// Reads exactly `length` bytes from `fd` at `offset` into `data`; false when the file is
// shorter.
bool read_at(int fd, char* data, std::size_t length, off_t offset) {
    while (length > 0) {
        ssize_t got = pread(fd, data, length, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        length -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// The arguments at the start of the memory file: `size` bytes, the first `text_length` the
// JSON text and the rest the byte arrays it names, or all of them raw bytes; nothing when the
// file is shorter.
std::optional<std::variant<ArgsText, Bytes>> read_arguments(int fd, bool raw, guint64 text_length,
                                                            guint64 size) {
    std::variant<ArgsText, Bytes> args = ArgsText(std::string());
    bool whole;
    if (raw) {
        Bytes bytes(size);
        whole = read_at(fd, reinterpret_cast<char*>(bytes.data()), bytes.size(), 0);
        args = std::move(bytes);
    } else {
        std::string text(text_length, '\0');
        Bytes attached(size - text_length);
        whole = read_at(fd, text.data(), text.size(), 0) &&
                read_at(fd, reinterpret_cast<char*>(attached.data()), attached.size(),
                        static_cast<off_t>(text_length));
        args = ArgsText(std::move(text), std::move(attached));
    }
    if (!whole)
        return std::nullopt;
    return args;
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), kLongCallMessage) != 0)
        return FALSE;
    auto* window = static_cast<GtkWindowImpl*>(data);
    AppImpl& app = window->app_impl();
    auto reply = std::make_shared<LongCallReply>(app, message);
    if (window->destroyed || !app.is_our_page(webkit_web_view_get_uri(view))) {
        reply->reject("invocation refused: not from an application page");
        return TRUE;
    }
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbtt)")) ||
        fds == nullptr || g_unix_fd_list_get_length(fds) != 1) {
        reply->reject("invocation refused: not a call");
        return TRUE;
    }
    const char* name = nullptr;
    gboolean raw = FALSE;
    guint64 text_length = 0;
    guint64 size = 0;
    g_variant_get(parameters, "(&sbtt)", &name, &raw, &text_length, &size);
    std::string command(name);
    if (size > kMaxBody || text_length > size) {
        reply->reject("invalid arguments for command " + command +
                      ": a call's text must lie within its body of at most 1 GiB");
        return TRUE;
    }
    int fd = g_unix_fd_list_get(fds, 0, nullptr); // a descriptor of our own
    if (fd < 0) {
        reply->reject("invocation refused: not a call");
        return TRUE;
    }

    const std::uint64_t page = page_of(*window);
    app.runtime().spawn_blocking([&app, alive = app.lifetime(), fd, raw, text_length, size,
                                  command = std::move(command), label = window->label(), page,
                                  reply]() mutable {
        auto args = read_arguments(fd, raw, text_length, size);
        close(fd);
        if (!args) {
            reply->reject("invalid arguments for command " + command +
                          ": the body did not arrive whole");
            return;
        }
        auto held = std::make_shared<std::variant<ArgsText, Bytes>>(std::move(*args));
        on_main([&app, alive, command = std::move(command), label, page, held, reply] {
            if (alive.expired())
                return;
            GtkWindowImpl* caller = app.find(label);
            if (caller == nullptr || page_of(*caller) != page ||
                !app.is_our_page(webkit_web_view_get_uri(caller->view))) {
                reply->reject("invocation refused: the page has gone");
                return;
            }
            run_page_call(*caller, command, std::move(*held), reply);
        });
    });
    return TRUE;
}

} // namespace

void take_long_calls(GtkWindowImpl& window) {
    g_signal_connect(window.view, "user-message-received", G_CALLBACK(on_user_message), &window);
}

} // namespace platform::host::gtk
