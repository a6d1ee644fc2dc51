/*
 * Routes a page's invocation: the authority gives a verdict, then the call is rejected, handed to
 * the shell's handler, or run by the body registered under the command's name. For a registered
 * body the arguments are first brought into one form, either parsed JSON or raw bytes. Problems
 * found on the way are answered through the invocation's reply.
 */
#include "platform/host/plugin_commands.h"

#include "app_config/permissions/authority.h"
#include "platform/host/window.h"

namespace platform::host {

bool PluginCommands::add(std::string key, PluginBody body) {
    // emplace leaves an existing entry alone, so the first body registered for a key stays.
    return bodies_.emplace(std::move(key), std::move(body)).second;
}

const PluginBody* PluginCommands::find(std::string_view key) const {
    auto found = bodies_.find(key);
    return found == bodies_.end() ? nullptr : &found->second;
}

std::vector<std::string> PluginCommands::keys() const {
    std::vector<std::string> keys;
    keys.reserve(bodies_.size());
    for (const auto& [key, body] : bodies_)
        keys.push_back(key);
    return keys;
}

namespace {

// The fallback values are locals that the call refers to, so args and bytes end with this function
// even if the reply comes later.
void run_body(const PluginBody& body, Window& window, Invocation& invocation) {
    const Bytes no_bytes;
    nlohmann::json parsed;
    const nlohmann::json* args = &parsed;
    const Bytes* bytes = &no_bytes;
    if (auto* json = std::get_if<nlohmann::json>(&invocation.args)) {
        // A null value with text beside it means the JSON is still unparsed. Empty text becomes
        // {}, while a null without text is passed on as null.
        if (json->is_null() && invocation.args_text) {
            // Parsing with exceptions off yields a discarded value for bad JSON, which the check
            // below turns into a rejection.
            parsed = invocation.args_text->empty()
                         ? nlohmann::json::object()
                         : nlohmann::json::parse(invocation.args_text->view(), nullptr, false);
            // A plugin's body reads the text alone: byte arrays after it are not for it.
            if (parsed.is_discarded() || !invocation.args_text->attached().empty()) {
                invocation.reply->reject("invalid JSON arguments for command " +
                                         invocation.command);
                return;
            }
        } else {
            args = json;
        }
    } else {
        bytes = &std::get<Bytes>(invocation.args);
    }
    PluginCall call{*invocation.app, window,           *args,
                    *bytes,          invocation.reply, invocation.resolve_channel};
    if (args == &parsed && invocation.args_text)
        call.args_text = invocation.args_text->view();
    try {
        body(call);
    } catch (const std::exception& error) {
        // A body's fault becomes the call's error, as a task's does.
        call.reply->reject(invocation.command + ": " + error.what());
    }
}

} // namespace

bool route_invocation(const app_config::RuntimeAuthority& authority, const PluginCommands& bodies,
                      const CommandHandler& handler, const Caller& caller, Invocation& invocation) {
    // The label of the window the host found wins over the one carried in the invocation, which
    // serves only when there is no window.
    const std::string& label = caller.window ? caller.window->label() : invocation.window_label;
    const auto decision =
        authority.check(invocation.command, app_config::CallOrigin{label, label, caller.local, {}});
    switch (decision.verdict) {
    case app_config::Verdict::Refused:
        invocation.reply->reject(app_config::refusal_text(invocation.command));
        // True means the call has been dealt with, so a rejected call also returns true and the
        // backend does not answer it again.
        return true;
    case app_config::Verdict::OwnCommand:
        return handler && handler(invocation);
    case app_config::Verdict::Exempt:
    case app_config::Verdict::Allowed:
        break;
    }
    const PluginBody* body = bodies.find(invocation.command);
    if (body == nullptr) {
        invocation.reply->reject("Command " + invocation.command + " not found");
        return true;
    }
    // PluginCall holds a reference to the window, so a null one must be stopped here. An unknown
    // command is reported first, even when the window is missing as well.
    if (caller.window == nullptr) {
        invocation.reply->reject("Command " + invocation.command + ": the calling window is gone");
        return true;
    }
    run_body(*body, *caller.window, invocation);
    return true;
}

} // namespace platform::host
