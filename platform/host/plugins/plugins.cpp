#include "platform/host/plugins/plugins.h"

#include "platform/host/plugins/call.h"

#include <exception>

namespace platform::host::plugins {

namespace {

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
    : state_(std::make_unique<State>(State{std::move(info), backend})) {}

CorePlugins::~CorePlugins() = default;

bool CorePlugins::has(std::string_view key) const {
    return bodies().count(key) != 0;
}

bool CorePlugins::call(Invocation& invocation, Window& caller) {
    auto found = bodies().find(invocation.command);
    if (found == bodies().end())
        return false;
    static const nlohmann::json no_args = nlohmann::json::object();
    const auto* args = std::get_if<nlohmann::json>(&invocation.args);
    const auto* body = std::get_if<Bytes>(&invocation.args);
    if (args == nullptr || args->is_null())
        args = &no_args;
    if (!args->is_object()) {
        invocation.reply->reject(invocation.command + ": arguments must be a JSON object");
        return true;
    }
    Call call{*state_, *invocation.app, caller, invocation, *args, found->first, body};
    try {
        Answer answer = found->second(call);
        if (auto* bytes = std::get_if<Bytes>(&answer))
            invocation.reply->resolve_bytes(std::move(*bytes));
        else
            invocation.reply->resolve_json(std::get<nlohmann::json>(answer).dump());
    } catch (const Refusal& refusal) {
        invocation.reply->reject(refusal.text);
    } catch (const std::exception& failure) {
        invocation.reply->reject(invocation.command + " failed: " + failure.what());
    }
    return true;
}

void CorePlugins::forget_page(const std::string& label) {
    auto& state = *state_;
    for (auto* listeners : {&state.event_listeners, &state.app_listeners})
        std::erase_if(*listeners, [&](const auto& entry) { return entry.second.label == label; });
    for (auto it = state.resources.begin(); it != state.resources.end();) {
        if (it->second.label != label) {
            ++it;
            continue;
        }
        if (auto* tray = std::get_if<std::shared_ptr<TrayResource>>(&it->second.resource))
            state.backend.remove_tray((*tray)->tray.id);
        it = state.resources.erase(it);
    }
}

} // namespace platform::host::plugins
