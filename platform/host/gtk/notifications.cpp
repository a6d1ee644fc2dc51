// gtk: desktop notifications over the freedesktop notification service (libnotify). The page's
// notifications stay listed as active until the service closes them; a click on one (its
// default action) or on one of its buttons reaches every page as a "notification-action"
// event: {"id": <id>, "action": "default" or the button's id, "notification": <the options>}.
#include "app_config/assets/default_icon.h"
#include "platform/host/app.h"
#include "platform/host/gtk/plugin_bodies.h"
#include "platform/host/gtk/program_icon.h"
#include "support/json_text.h"

#include <algorithm>
#include <libnotify/notify.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

namespace platform::host::gtk {

namespace {

using nlohmann::json;

// Gives back the reference that notify_notification_new hands out, so the error return in show and
// an erase from the active map both release the notification.
struct NotificationUnref {
    void operator()(NotifyNotification* notification) const { g_object_unref(notification); }
};
using NotificationPtr = std::unique_ptr<NotifyNotification, NotificationUnref>;

// The options are kept as the page gave them, because get_active lists them and a click event
// carries them back.
struct Shown {
    NotificationPtr handle;
    json options;
};

// What the page registered and what is on screen; main thread only.
struct NotificationState {
    App* app = nullptr; // the application, known from the first call on
    std::map<std::int64_t, Shown> active;
    // Stays above the ids handed out or given so far, so that a notification without an id of its
    // own does not replace another.
    std::int64_t next_id = 1;
    std::vector<json> channels;
    std::vector<json> action_types;
};

// What a click callback needs; freed by libnotify with the action.
struct ActionTarget {
    // Weak on purpose: the state owns the handles, the handles own their actions, and the actions
    // own these targets. A shared pointer would close that ring and nothing in it would ever be
    // freed.
    std::weak_ptr<NotificationState> state;
    std::int64_t id = 0;
};

// Initialises libnotify on first use, then asks the notification service about itself; only the
// fact that it answers matters. The question is put anew on each call, so the result follows a
// service that starts or stops while the program runs.
bool service_ready() {
    if (!notify_is_initted() && !notify_init("Norvane"))
        return false;
    // The strings belong to the caller once filled in. They start as null because a failed call
    // may leave them unset, and g_free accepts null.
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec_version = nullptr;
    bool found = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return found;
}

// The program's icon, for a notification whose page gave none: the desktop otherwise shows
// a blank or generic picture. Scaled up without smoothing, so that it stays sharp.
void show_program_icon(NotifyNotification* notification) {
    GdkPixbuf* large = icon_pixbuf(app_config::default_window_icon(), 4);
    notify_notification_set_image_from_pixbuf(notification, large);
    // libnotify does not take over our reference, so it is dropped here.
    g_object_unref(large);
}

// There is no permission prompt here: a service that answers counts as granted, and none as
// denied.
std::string permission_text() {
    return service_ready() ? "granted" : "denied";
}

// Runs from the main loop when the service reports a click. The state may have gone by then, which
// the failed lock shows, and the event is dropped.
void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* target = static_cast<ActionTarget*>(data);
    auto state = target->state.lock();
    if (!state || !state->app)
        return;
    // The entry may already be erased if the close was handled first; the event is still sent,
    // with null as its notification.
    auto found = state->active.find(target->id);
    json payload = {
        {"id", target->id},
        {"action", action ? action : ""},
        {"notification", found != state->active.end() ? found->second.options : json()}};
    state->app->emit("notification-action", support::json_text(payload));
}

// Compares the handle as well as the id. When id 7 is shown twice, the entry under 7 holds the
// second handle, and a late "closed" signal from the first must not erase it.
void on_closed(NotifyNotification* notification, gpointer data) {
    auto* target = static_cast<ActionTarget*>(data);
    if (auto state = target->state.lock()) {
        auto found = state->active.find(target->id);
        if (found != state->active.end() && found->second.handle.get() == notification)
            state->active.erase(found);
    }
}

// Has the signature libnotify expects for freeing action data; the "closed" connection in show
// uses it too, through a small wrapper.
void free_target(gpointer data) {
    delete static_cast<ActionTarget*>(data);
}

// Points into the object itself, so the result is valid only while that object lives unchanged. It
// is null both for a missing field and for one of another type.
const json* string_field(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? &*found : nullptr;
}

// Shows one notification; its id, or an error text.
std::variant<std::int64_t, std::string> show(const std::shared_ptr<NotificationState>& state,
                                             const json& options) {
    // A batch hands its list entries over unchecked, so one may be a number or a string.
    if (!options.is_object())
        return std::string("a notification must be an object");
    const json* title = string_field(options, "title");
    if (!title)
        return std::string("a notification needs a title (a string)");
    // string_field would treat a wrong type as absent and silently lose it, so it is refused here.
    // An explicit null is refused as well: "body": null gives "body must be a string".
    for (const char* name : {"body", "icon", "actionTypeId"})
        if (options.contains(name) && !options[name].is_string())
            return std::string(name) + " must be a string";
    // Asked after the checks above, so that malformed options are reported as such even on a
    // desktop without a service.
    if (!service_ready())
        return std::string("no notification service on this desktop");

    // The next free id, unless the page names one.
    std::int64_t id = state->next_id;
    if (auto given = options.find("id"); given != options.end()) {
        if (!given->is_number_integer())
            return std::string("id must be an integer");
        id = given->get<std::int64_t>();
    }
    // With next_id at 1, a given id of 10 moves it to 11, and a later given id of 3 leaves it at
    // 11. The id stays used up even if showing fails below.
    state->next_id = std::max(state->next_id, id + 1);

    const json* body = string_field(options, "body");
    const json* icon = string_field(options, "icon");
    NotificationPtr handle(
        notify_notification_new(title->get_ref<const std::string&>().c_str(),
                                body ? body->get_ref<const std::string&>().c_str() : nullptr,
                                icon ? icon->get_ref<const std::string&>().c_str() : nullptr));
    // An icon named by the page takes precedence over the program's own.
    if (!icon)
        show_program_icon(handle.get());
    // Each action gets a target of its own, because libnotify frees the data of each action
    // separately.
    auto add_action = [&](const std::string& action, const std::string& label) {
        notify_notification_add_action(handle.get(), action.c_str(), label.c_str(), on_action,
                                       new ActionTarget{state, id}, free_target);
    };
    add_action("default", "Open");
    // The buttons of the action type the page registered under this id.
    if (const json* type_id = string_field(options, "actionTypeId"))
        for (const auto& type : state->action_types)
            if (type.value("id", json()) == *type_id && type.contains("actions") &&
                type["actions"].is_array())
                for (const auto& action : type["actions"])
                    if (action.is_object() && string_field(action, "id"))
                        add_action(action["id"], action.value("title", action["id"]));
    // Connected before the notification is shown, so that no close can be missed. This target
    // belongs to the connection and is freed with it.
    g_signal_connect_data(
        handle.get(), "closed", G_CALLBACK(on_closed), new ActionTarget{state, id},
        [](gpointer data, GClosure*) { free_target(data); }, GConnectFlags{});

    GError* error = nullptr;
    // On failure the handle is released on return, and its targets with it. The active map is not
    // touched yet, so an earlier notification under the same id stays listed.
    if (!notify_notification_show(handle.get(), &error)) {
        // The message is copied into the text before g_clear_error frees it.
        std::string text = std::string("the notification could not be shown: ") +
                           (error ? error->message : "unknown error");
        g_clear_error(&error);
        return text;
    }
    // A notification shown again under the same id replaces the earlier one.
    if (auto earlier = state->active.find(id); earlier != state->active.end())
        notify_notification_close(earlier->second.handle.get(), nullptr);
    // Comes after the close above, since this assignment releases the earlier handle that the
    // close still needs.
    state->active[id] = Shown{std::move(handle), options};
    return id;
}

// The ids in args ({"ids": [..]} or {"id": n}); nothing when they are not integers.
std::optional<std::vector<std::int64_t>> ids_of(const json& args) {
    // Both forms may appear together: {"id": 3, "ids": [4, 5]} gives 3, 4, 5. With neither, the
    // list is empty, which is not an error; a single value that is not an integer refuses the
    // whole call.
    std::vector<std::int64_t> ids;
    if (auto one = args.find("id"); one != args.end()) {
        if (!one->is_number_integer())
            return std::nullopt;
        ids.push_back(one->get<std::int64_t>());
    }
    if (auto many = args.find("ids"); many != args.end()) {
        if (!many->is_array())
            return std::nullopt;
        for (const auto& id : *many) {
            if (!id.is_number_integer())
                return std::nullopt;
            ids.push_back(id.get<std::int64_t>());
        }
    }
    return ids;
}

// The fallback is static so that a reference to it can be returned, and so that repeated calls
// give the same object: callers compare an iterator from one call with the end() of another.
const json& args_object(const PluginCall& call) {
    static const json empty = json::object();
    return call.args.is_object() ? call.args : empty;
}

// The options of a notify call: the arguments themselves or their "options" member.
const json& options_of(const json& args) {
    auto options = args.find("options");
    return options != args.end() && options->is_object() ? *options : args;
}

} // namespace

// Registers the commands, which all share one state. Each stored body holds a reference to it, so
// the state lives as long as any of them does.
void add_notification_bodies(PluginCommands& bodies) {
    auto state = std::make_shared<NotificationState>();
    auto add = [&](const char* command,
                   std::function<void(PluginCall&, NotificationState&,
                                      const std::shared_ptr<NotificationState>&)>
                       body) {
        bodies.add(std::string("plugin:notification|") + command,
                   [state, body = std::move(body)](PluginCall& call) {
                       // Set before the body runs, so that a click on a notification shown by this
                       // call finds the application to send its event through.
                       state->app = &call.app;
                       body(call, *state, state);
                   });
    };
    // Replies with the id as a JSON number, which the page can later pass to cancel, or rejects
    // with the error text from show.
    auto notify = [](PluginCall& call, NotificationState&,
                     const std::shared_ptr<NotificationState>& shared) {
        auto shown = show(shared, options_of(args_object(call)));
        if (auto* id = std::get_if<std::int64_t>(&shown))
            call.reply->resolve_json(json(*id).dump());
        else
            call.reply->reject(std::get<std::string>(shown));
    };
    add("notify", notify);
    add("show", notify);
    // Shows the list in order and replies with the ids in that order; an empty list gives []. The
    // first failure rejects the call and ends the loop, while those shown before it stay on screen
    // and listed as active.
    add("batch", [](PluginCall& call, NotificationState&, const auto& shared) {
        auto list = args_object(call).find("notifications");
        if (list == args_object(call).end() || !list->is_array()) {
            call.reply->reject("notifications must be a list");
            return;
        }
        json ids = json::array();
        for (const auto& options : *list) {
            auto shown = show(shared, options);
            if (auto* text = std::get_if<std::string>(&shown)) {
                call.reply->reject(*text);
                return;
            }
            ids.push_back(std::get<std::int64_t>(shown));
        }
        call.reply->resolve_json(ids.dump());
    });

    add("is_permission_granted", [](PluginCall& call, NotificationState&, const auto&) {
        // A JSON boolean, where the three commands below answer with a string.
        call.reply->resolve_json(service_ready() ? "true" : "false");
    });
    for (const char* command : {"request_permission", "permission_state", "check_permissions"})
        add(command, [](PluginCall& call, NotificationState&, const auto&) {
            call.reply->resolve_json(json(permission_text()).dump());
        });

    add("get_active", [](PluginCall& call, NotificationState& state, const auto&) {
        json list = json::array();
        for (const auto& [id, shown] : state.active) {
            // Works on a copy, so the stored options stay as the page gave them. The id is written
            // in because the page may have left it out and been given one.
            json entry = shown.options;
            entry["id"] = id;
            list.push_back(std::move(entry));
        }
        call.reply->resolve_json(list.dump());
    });
    // Nothing is ever scheduled for later: every notification is shown at once.
    add("get_pending",
        [](PluginCall& call, NotificationState&, const auto&) { call.reply->resolve_json("[]"); });
    // Ids that are not active are skipped, so cancelling twice, or passing [5, 5], still succeeds.
    auto close = [](PluginCall& call, NotificationState& state, const auto&) {
        auto ids = ids_of(args_object(call));
        if (!ids) {
            call.reply->reject("ids must be a list of integers");
            return;
        }
        for (auto id : *ids)
            if (auto found = state.active.find(id); found != state.active.end()) {
                notify_notification_close(found->second.handle.get(), nullptr);
                // Erased at once rather than on the "closed" signal, so that get_active no longer
                // lists it when the reply arrives.
                state.active.erase(found);
            }
        call.reply->resolve_json("null");
    };
    add("cancel", close);
    add("remove_active", close);

    // Channels are only kept for list_channels; show does not consult them.
    add("create_channel", [](PluginCall& call, NotificationState& state, const auto&) {
        const json& channel = args_object(call);
        const json* id = string_field(channel, "id");
        if (!id) {
            call.reply->reject("a channel needs an id (a string)");
            return;
        }
        // A channel created again replaces the earlier one and moves to the end. Reading
        // kept["id"] relies on the check above: nothing without an id enters the list.
        std::erase_if(state.channels, [&](const json& kept) { return kept["id"] == *id; });
        state.channels.push_back(channel);
        call.reply->resolve_json("null");
    });
    add("delete_channel", [](PluginCall& call, NotificationState& state, const auto&) {
        const json* id = string_field(args_object(call), "id");
        if (!id) {
            call.reply->reject("a channel needs an id (a string)");
            return;
        }
        // An unknown id removes nothing and still succeeds.
        std::erase_if(state.channels, [&](const json& kept) { return kept["id"] == *id; });
        call.reply->resolve_json("null");
    });
    add("list_channels", [](PluginCall& call, NotificationState& state, const auto&) {
        call.reply->resolve_json(json(state.channels).dump());
    });
    add("register_action_types", [](PluginCall& call, NotificationState& state, const auto&) {
        auto types = args_object(call).find("types");
        if (types == args_object(call).end() || !types->is_array()) {
            call.reply->reject("types must be a list");
            return;
        }
        // The whole list is checked before anything is stored, so one bad entry leaves the
        // registered types as they were.
        for (const auto& type : *types) {
            if (!type.is_object() || !string_field(type, "id")) {
                call.reply->reject("every action type needs an id (a string)");
                return;
            }
        }
        for (const auto& type : *types) {
            // Keeps one type per id, so show does not add the buttons of an outdated one. Types
            // not named in this call stay registered, and notifications already on screen keep the
            // buttons they were shown with.
            std::erase_if(state.action_types,
                          [&](const json& kept) { return kept["id"] == type["id"]; });
            state.action_types.push_back(type);
        }
        call.reply->resolve_json("null");
    });
    // Clicks reach every page as "notification-action" events; listening is the page's own.
    add("register_listener", [](PluginCall& call, NotificationState&, const auto&) {
        call.reply->resolve_json("null");
    });
}

} // namespace platform::host::gtk
