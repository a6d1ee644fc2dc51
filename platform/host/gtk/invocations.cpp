// Invocations: the page's calls arrive as script messages with a reply. The message handler
// lives in a script world of its own that exists only in the top document of a window
// showing one of our pages (see bridge.cpp), so a frame of any other origin, a sandboxed or
// data: frame, or a page that navigated away has no way to reach it; what arrives here comes
// from our own top-level page, and the window it came from is the one whose content
// manager delivered it.
#include "platform/host/channel_arg.h"
#include "platform/host/gtk/gtk_internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace platform::host::gtk {

namespace {

// The answer to one call, as one text whose first letter says what follows: "j" JSON text,
// "b" base64 of raw bytes, "e" the error text as a JSON string (a NUL survives, bytes that are
// not UTF-8 arrive as replacement characters). Script messages carry no ArrayBuffer, so bytes
// travel as base64 both ways, encoded by whichever thread answers.
//
// The text goes back as the reply's error message, which the bridge's private world reads
// as the answer, never as a script value: a value must belong to the script context that the
// engine keeps for script messages in this process, which it lets go after some idle seconds
// and makes anew for the next message or reply. A call answered after that (a file chooser a
// person left open, a long call on a loaded machine) had its value made in the old context
// and read in the new one; that corrupted the engine's strings, and the program crashed in a
// later reply or when the engine let the new context go. An error message is plain text: no
// script object of the engine is made, held or released here. Finished on the main thread.
class MessageReply : public Reply {
  public:
    MessageReply(AppImpl& app, WebKitScriptMessageReply* reply)
        : alive_(app.lifetime()), reply_(webkit_script_message_reply_ref(reply)) {}
    ~MessageReply() override {
        // A handler that dropped its reply must not leave the page waiting for ever.
        reject("the command ended without an answer");
    }

    void resolve_json(std::string json_text) override { finish('j', json_text); }
    void resolve_bytes(Bytes bytes) override {
        if (answered_)
            return;
        gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
        finish('b', encoded);
        g_free(encoded);
    }
    void reject(std::string text) override {
        if (!answered_)
            finish('e', javascript_string(text));
    }

  private:
    void finish(char kind, std::string_view text) {
        if (answered_.exchange(true))
            return;
        std::string answer;
        answer.reserve(text.size() + 1);
        answer += kind;
        answer += text;
        on_main([alive = alive_, reply = reply_, answer = std::move(answer)] {
            if (!alive.expired())
                webkit_script_message_reply_return_error_message(reply, answer.c_str());
            webkit_script_message_reply_unref(reply);
        });
    }

    std::weak_ptr<void> alive_;
    WebKitScriptMessageReply* reply_; // handed to the main thread by the one finish
    std::atomic<bool> answered_{false};
};

Bytes base64_decoded(std::string_view text) {
    Bytes out(text.size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    gsize size = g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save);
    out.resize(size);
    return out;
}

// A channel to the page that made it; messages to a page that has gone are dropped, and
// the channel reads as closed once its page is replaced or its web process has died.
class ViewChannel : public Channel {
  public:
    ViewChannel(GtkWindowImpl& window, std::uint64_t id)
        : link_(window.link), page_(window.link->page()), id_(id) {}

    void send(std::string json_text) override { link_->post(page_, id_, std::move(json_text)); }
    void send_samples(std::span<const float> samples, std::uint64_t captured_ns) override {
        link_->post_samples(page_, id_, samples, captured_ns);
    }
    bool is_open() const override { return link_->is_open(page_); }

  private:
    std::shared_ptr<PageLink> link_;
    std::uint64_t page_;
    std::uint64_t id_;
};

// A call as the private world sends it: a head of JSON, a line break and the body, whose
// text is moved to the start of the engine's own buffer.
//   ["invoke", call, name, bytes, pieces]  a call (pieces: its first pieces came before)
//   ["piece", call, length]                 a piece of a long call's text
struct CallMessage {
    nlohmann::json head;
    ArgsText body;
};

std::optional<CallMessage> call_message_of(JSCValue* message) {
    if (message == nullptr || !jsc_value_is_string(message))
        return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    if (bytes == nullptr)
        return std::nullopt;
    gsize size = 0;
    // The only reference: the text (UTF-8, NULs kept) is taken over without a copy.
    std::unique_ptr<char, void (*)(void*)> data(
        static_cast<char*>(g_bytes_unref_to_data(bytes, &size)), g_free);
    const std::string_view all(data.get(), size);
    const auto cut = all.find('\n');
    if (cut == std::string_view::npos)
        return std::nullopt;
    auto head = nlohmann::json::parse(all.substr(0, cut), nullptr, false);
    if (!head.is_array() || head.empty() || !head[0].is_string())
        return std::nullopt;
    const std::size_t body = size - cut - 1;
    std::memmove(data.get(), data.get() + cut + 1, body);
    return CallMessage{std::move(head), ArgsText(data.release(), body, g_free)};
}

std::optional<std::uint64_t> call_id(const nlohmann::json& head) {
    if (head.size() < 2 || !head[1].is_number())
        return std::nullopt;
    double value = head[1].get<double>();
    if (!(value >= 1 && value <= 9007199254740991.0))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The first pieces of a window's long call texts still on their way, by the page's call id;
// they belong to the page of `generation`. Kept on the window's view, and gone with it.
struct CallPieces {
    std::map<std::uint64_t, std::string> texts;
    std::uint64_t generation = 0;
};

CallPieces& pieces_of(GtkWindowImpl& window) {
    auto& pieces = view_data<CallPieces>(window, "norvane-call-pieces");
    const std::uint64_t page = window.link ? window.link->page() : 0;
    if (pieces.generation != page) {
        pieces.texts.clear();
        pieces.generation = page;
    }
    return pieces;
}

// Keeps a piece of a long call text until the call itself comes. Pieces of a page that has
// gone are dropped.
void take_piece(GtkWindowImpl& window, const CallMessage& piece) {
    auto id = call_id(piece.head);
    if (!id)
        return;
    std::string& pending = pieces_of(window).texts[*id];
    if (pending.empty() && piece.head.size() > 2 && piece.head[2].is_number())
        pending.reserve(
            static_cast<std::size_t>(std::clamp(piece.head[2].get<double>(), 0.0, 1e9)));
    pending.append(piece.body.view());
}

// The whole text of a call that came in pieces: the pieces so far and its own last one.
std::optional<std::string> whole_text(GtkWindowImpl& window, const CallMessage& call) {
    auto id = call_id(call.head);
    if (!id)
        return std::nullopt;
    CallPieces& pieces = pieces_of(window);
    auto found = pieces.texts.find(*id);
    if (found == pieces.texts.end())
        return std::nullopt;
    std::string whole = std::move(found->second);
    pieces.texts.erase(found);
    whole.append(call.body.view());
    return whole;
}

bool flag(const nlohmann::json& head, std::size_t at) {
    return head.size() > at && head[at].is_boolean() && head[at].get<bool>();
}

gboolean on_invocation(WebKitUserContentManager*, JSCValue* message,
                       WebKitScriptMessageReply* script_reply, gpointer data) {
    auto* caller = static_cast<GtkWindowImpl*>(data);
    AppImpl& app = caller->app_impl();
    auto reply = std::make_shared<MessageReply>(app, script_reply);
    // The world's own check already kept other documents out; a message still in flight
    // from a page that has since been replaced by another is refused here.
    if (caller->destroyed || !app.is_our_page(webkit_web_view_get_uri(caller->view))) {
        reply->reject("invocation refused: not from an application page");
        return TRUE;
    }
    auto call = call_message_of(message);
    if (!call) {
        reply->reject("invocation refused: not a call");
        return TRUE;
    }
    const std::string& kind = call->head[0].get_ref<const std::string&>();
    if (kind == "piece") {
        take_piece(*caller, *call);
        reply->resolve_json("null");
        return TRUE;
    }
    // Events go out through the host's own command, behind the permission check.
    if (kind != "invoke" || call->head.size() < 3 || !call->head[2].is_string()) {
        reply->reject("invocation refused: not a call");
        return TRUE;
    }
    const std::string name = call->head[2].get<std::string>();
    if (flag(call->head, 4)) {
        auto whole = whole_text(*caller, *call);
        if (!whole) {
            reply->reject("invalid arguments for command " + name);
            return TRUE;
        }
        call->body = ArgsText(std::move(*whole));
    }
    if (flag(call->head, 3))
        run_page_call(*caller, name, base64_decoded(call->body.view()), reply);
    else
        run_page_call(*caller, name, std::move(call->body), reply);
    return TRUE;
}

} // namespace

void run_page_call(GtkWindowImpl& caller, const std::string& name,
                   std::variant<ArgsText, Bytes> args, std::shared_ptr<Reply> reply) {
    AppImpl& app = caller.app_impl();
    Invocation invocation;
    invocation.command = name;
    invocation.window_label = caller.label();
    invocation.from_local_page = true;
    invocation.app = &app;
    invocation.reply = reply;
    if (auto* bytes = std::get_if<Bytes>(&args)) {
        invocation.args = std::move(*bytes);
    } else {
        // The dispatcher reads the text itself, a task's on its worker.
        invocation.args = nlohmann::json();
        invocation.args_text = std::move(std::get<ArgsText>(args));
    }
    GtkWindowImpl* window = &caller;
    invocation.resolve_channel = [window](const nlohmann::json& value) -> ChannelPtr {
        auto id = channel_id_of(value);
        if (!id)
            return nullptr;
        return std::make_shared<ViewChannel>(*window, *id);
    };
    bool handled = route_invocation(app.authority_, app.plugin_bodies_, app.command_handler_,
                                    Caller{window, invocation.from_local_page}, invocation);
    if (!handled)
        reply->reject("Command " + name + " not found");
}

void install_page_bridge(GtkWindowImpl& window, WebKitUserContentManager* content) {
    AppImpl& app = window.app_impl();
    std::string signal = std::string("script-message-with-reply-received::") + kInvocationHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_invocation), &window);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, kInvocationHandler, kBridgeWorld);

    std::vector<std::string> origins{kPageOrigin};
    if (kDevMode && !app.dev_origin_.empty())
        origins.push_back(app.dev_origin_);
    std::string world_script = private_bridge_script(origins);
    WebKitUserScript* link = webkit_user_script_new_for_world(
        world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, link);
    webkit_user_script_unref(link);
    std::string page_script = page_bridge_script(origins);
    WebKitUserScript* bridge =
        webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
}

} // namespace platform::host::gtk
