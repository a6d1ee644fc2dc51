/*
 * Connects the plugin groups to the shell: the groups fill one table of command keys and
 * functions, and each entry is registered as a command that runs against the shared state. A call
 * goes through run, which builds the Call, invokes the function and sends its answer or refusal to
 * the page. The state keeps listeners and resources under the label of their page, and forget_page
 * must be called when a page goes, or its trays and listeners would remain.
 */
#include "platform/host/plugins/plugins.h"

#include "platform/host/plugins/call.h"
#include "support/json_text.h"

namespace platform::host::plugins {

namespace {

// Built on first use and constant afterwards, so the key list and the registration work from the
// same table. A new group has to be added here to be reachable.
const BodyTable& bodies() {
    static const BodyTable table = [] {
        BodyTable made;
        add_app_bodies(made);
        add_window_bodies(made);
        add_path_bodies(made);
        add_image_bodies(made);
        add_menu_bodies(made);
        add_tray_bodies(made);
        return made;
    }();
    return table;
}

} // namespace

std::vector<std::string_view> core_plugin_keys() {
    std::vector<std::string_view> keys;
    for (const auto& [key, body] : bodies())
        keys.push_back(key);
    return keys;
}

CorePlugins::CorePlugins(AppInfo info, Backend& backend)
    : state_(std::make_unique<State>(std::move(info), backend)) {}

// Defined where State is a complete type, which unique_ptr needs in order to delete it.
CorePlugins::~CorePlugins() = default;

namespace {

// Runs one body; a refusal inside it becomes the call's error text.
void run(CorePlugins::State& state, std::string_view key, Body body, PluginCall& plugin_call) {
    // Static because the call below keeps a reference to it; a command called without arguments
    // thus sees an empty object instead of null.
    static const nlohmann::json no_args = nlohmann::json::object();
    const nlohmann::json* args = plugin_call.args.is_null() ? &no_args : &plugin_call.args;
    if (!args->is_object()) {
        plugin_call.reply->reject(std::string(key) + ": arguments must be a JSON object");
        return;
    }
    Call call{state,
              plugin_call,
              plugin_call.app,
              plugin_call.window,
              *args,
              key,
              plugin_call.bytes.empty() ? nullptr : &plugin_call.bytes};
    try {
        Answer answer = body(call);
        if (auto* bytes = std::get_if<Bytes>(&answer))
            plugin_call.reply->resolve_bytes(std::move(*bytes));
        else
            plugin_call.reply->resolve_json(support::json_text(std::get<nlohmann::json>(answer)));
    } catch (const Refusal& refusal) {
        plugin_call.reply->reject(refusal.text);
    }
}

} // namespace

void CorePlugins::add_bodies(PluginCommands& commands) {
    // The command keeps this, so the CorePlugins object must outlive the commands it registers.
    // The key and body are copied because the loop's names end with each round.
    for (const auto& [key, body] : bodies())
        commands.add(std::string(key), [this, key = key, body = body](PluginCall& plugin_call) {
            run(*state_, key, body, plugin_call);
        });
}

bool CorePlugins::listens(std::string_view label, std::string_view event) const {
    for (const auto& [id, listener] : state_->event_listeners)
        if (listener.label == label && listener.event == event)
            return true;
    return false;
}

void CorePlugins::forget_page(const std::string& label) {
    auto& state = *state_;
    // Both listener tables are keyed by id, so the label has to be compared entry by entry.
    for (auto* listeners : {&state.event_listeners, &state.app_listeners})
        std::erase_if(*listeners, [&](const auto& entry) { return entry.second.label == label; });
    for (auto it = state.resources.begin(); it != state.resources.end();) {
        if (it->second.label != label) {
            ++it;
            continue;
        }
        // A tray also exists on the desktop, and its id is read from the resource, so the icon
        // must be removed before the erase. The erase returns the next entry, which keeps the walk
        // valid.
        if (auto* tray = std::get_if<std::shared_ptr<TrayResource>>(&it->second.resource))
            state.backend.remove_tray((*tray)->tray.id);
        it = state.resources.erase(it);
    }
}

} // namespace platform::host::plugins
