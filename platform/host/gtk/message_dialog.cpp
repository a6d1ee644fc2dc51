// gtk: the message box a page asks for ("plugin:dialog|message"), modal on the calling window.
// Arguments: {message, title?, kind?: "info" | "warning" | "error", buttons?: "ok" | "ok-cancel"
// | "yes-no" | {ok: label, cancel?: label}}. The answer is the button pressed: "ok", "cancel",
// "yes", "no", or the label of a custom button. Closing the box answers the refusing button
// ("cancel", "no", the custom cancel label) or "ok" when there is only one. Return presses
// the accepting button, except in a warning's question ("Delete this recording?"), where
// what is accepted may not be undone: there Return keeps to the refusing one, as Escape does.
#include "platform/host/gtk/plugin_bodies.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace platform::host::gtk {

namespace {

using nlohmann::json;

struct Button {
    std::string label; // as shown, with a mnemonic
    std::string answer;
};

struct Layout {
    std::vector<Button> buttons; // the refusing one (if any) first, the accepting one last
    std::string on_close;        // the answer when the box is closed without a button
};

// A page's label shown as written: GTK reads "_" in a button's label as a mnemonic mark.
std::string shown_as_written(const std::string& label) {
    std::string shown;
    for (char c : label)
        shown += c == '_' ? std::string("__") : std::string(1, c);
    return shown;
}

// The buttons asked for, or an error text.
std::variant<Layout, std::string> layout_of(const json& buttons) {
    if (buttons.is_null() || buttons == "ok")
        return Layout{{{"_OK", "ok"}}, "ok"};
    if (buttons == "ok-cancel")
        return Layout{{{"_Cancel", "cancel"}, {"_OK", "ok"}}, "cancel"};
    if (buttons == "yes-no")
        return Layout{{{"_No", "no"}, {"_Yes", "yes"}}, "no"};
    if (buttons.is_object()) {
        auto ok = buttons.find("ok");
        auto cancel = buttons.find("cancel");
        if (ok == buttons.end() || !ok->is_string() || ok->get_ref<const std::string&>().empty())
            return std::string("custom buttons need an ok label (a string)");
        const std::string accept = ok->get<std::string>();
        if (cancel == buttons.end())
            return Layout{{{shown_as_written(accept), accept}}, accept};
        if (!cancel->is_string() || cancel->get_ref<const std::string&>().empty())
            return std::string("the cancel label must be a string");
        const std::string refuse = cancel->get<std::string>();
        return Layout{{{shown_as_written(refuse), refuse}, {shown_as_written(accept), accept}},
                      refuse};
    }
    return std::string("buttons must be \"ok\", \"ok-cancel\", \"yes-no\" or {ok, cancel}");
}

// Kept on the dialog: answers when a button is pressed, or on_close when the dialog goes
// without one (closed, or destroyed with its window).
struct Pending {
    std::shared_ptr<Reply> reply;
    std::vector<std::string> answers; // by response id
    std::string on_close;
    bool answered = false;

    Pending(std::shared_ptr<Reply> to, std::string closed)
        : reply(std::move(to)), on_close(std::move(closed)) {}
    // One answer per box: a copy would answer again when it goes.
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void answer(const std::string& text) {
        if (!answered)
            reply->resolve_json(json(text).dump());
        answered = true;
    }
    ~Pending() { answer(on_close); }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const bool pressed = response >= 0 && std::size_t(response) < pending->answers.size();
    pending->answer(pressed ? pending->answers[response] : pending->on_close);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(PluginCall& call) {
    static const json no_args = json::object();
    const json& args = call.args.is_object() ? call.args : no_args;
    auto message = args.find("message");
    if (message == args.end() || !message->is_string()) {
        call.reply->reject("message must be a string");
        return;
    }
    auto title = args.find("title");
    if (title != args.end() && !title->is_string()) {
        call.reply->reject("title must be a string");
        return;
    }
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (auto kind = args.find("kind"); kind != args.end()) {
        if (*kind == "warning")
            type = GTK_MESSAGE_WARNING;
        else if (*kind == "error")
            type = GTK_MESSAGE_ERROR;
        else if (*kind != "info") {
            call.reply->reject("kind must be \"info\", \"warning\" or \"error\"");
            return;
        }
    }
    auto layout = layout_of(args.value("buttons", json()));
    if (auto* text = std::get_if<std::string>(&layout)) {
        call.reply->reject(*text);
        return;
    }
    GtkWindow* parent = native_window(call.window);
    if (!parent) {
        call.reply->reject("the calling window has gone");
        return;
    }

    auto& buttons = std::get<Layout>(layout);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", message->get_ref<const std::string&>().c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title != args.end()
                                                 ? title->get_ref<const std::string&>().c_str()
                                                 : "Norvane");
    auto pending = std::make_unique<Pending>(call.reply, buttons.on_close);
    for (const auto& button : buttons.buttons) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(),
                              gint(pending->answers.size()));
        pending->answers.push_back(button.answer);
    }
    // The default button has the focus, so that Return presses it. The focus is given once the
    // box is mapped: mapping a dialog moves it to its first button.
    const gint accept = gint(pending->answers.size() - 1);
    const gint preferred = type == GTK_MESSAGE_WARNING ? 0 : accept;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), preferred);
    if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), preferred))
        g_signal_connect_object(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer button) {
                                    gtk_widget_grab_focus(GTK_WIDGET(button));
                                }),
                                button, GConnectFlags(G_CONNECT_AFTER));
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.get());
    g_object_set_data_full(G_OBJECT(dialog), "norvane-pending", pending.release(),
                           [](gpointer data) { delete static_cast<Pending*>(data); });
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

void add_message_dialog_bodies(PluginCommands& bodies) {
    bodies.add("plugin:dialog|message", show_message);
}

} // namespace platform::host::gtk
