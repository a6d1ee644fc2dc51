/*
 * Decides whether a page may call a command, using grant tables moved in at construction. A call
 * first passes two shortcuts that need no table search; otherwise a fitting denial refuses it
 * before the allowing grants are counted. A command with no fitting grant is refused.
 */
#include "app_config/permissions/authority.h"

#include <algorithm>

namespace app_config {

std::string refusal_text(std::string_view command) {
    std::string text;
    // 27 is the fixed text: 8 characters before the command and 19 after it.
    text.reserve(command.size() + 27);
    text.append("Command ").append(command).append(" not allowed by ACL");
    return text;
}

RuntimeAuthority::RuntimeAuthority(PermissionCatalogue catalogue, ResolvedGrants grants)
    : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {}

// A mutex cannot be moved, so the new object starts with a fresh one.
RuntimeAuthority::RuntimeAuthority(RuntimeAuthority&& other) noexcept
    : catalogue_(std::move(other.catalogue_)), grants_(std::move(other.grants_)) {}

RuntimeAuthority& RuntimeAuthority::operator=(RuntimeAuthority&& other) noexcept {
    // Self-assignment must be skipped, since the next line would otherwise lock one mutex twice.
    // Locking both together avoids deadlock when two threads assign in opposite directions.
    if (this != &other) {
        std::scoped_lock hold(lock_, other.lock_);
        catalogue_ = std::move(other.catalogue_);
        grants_ = std::move(other.grants_);
    }
    return *this;
}

// The page's origin must fit, and then one matching window or webview label is enough. A grant
// with both lists empty fits nothing.
bool RuntimeAuthority::fits(const CommandGrant& grant, const CallOrigin& origin) const {
    const bool context_fits =
        grant.context.is_local()
            ? origin.local
            : !origin.local && grant.context.remote_url->matches(origin.page_url);
    if (!context_fits)
        return false;
    auto matches = [](std::string_view label) {
        return [label](const WindowPattern& pattern) { return pattern.matches(label); };
    };
    return std::any_of(grant.windows.begin(), grant.windows.end(), matches(origin.window_label)) ||
           std::any_of(grant.webviews.begin(), grant.webviews.end(), matches(origin.webview_label));
}

Decision RuntimeAuthority::check(std::string_view command, const CallOrigin& origin) const {
    if (command == kChannelDeliveryCommand)
        return Decision{Verdict::Exempt, 0};
    constexpr std::string_view kHostPrefix = "plugin:";
    const bool host_command = command.substr(0, kHostPrefix.size()) == kHostPrefix;
    // A remote page calling an application command does not stop here; it needs a fitting grant
    // even when the tables do not cover such commands.
    if (!host_command && origin.local && !grants_.covers_app_commands)
        return Decision{Verdict::OwnCommand, 0};

    std::lock_guard hold(lock_);
    auto fitting = [&](const std::vector<CommandGrant>& records) {
        return static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(),
                          [&](const CommandGrant& g) { return fits(g, origin); }));
    };
    // One fitting denial outweighs any number of allowing grants; a denial for another window or
    // origin has no effect.
    if (auto denied = grants_.denied_commands.find(command);
        denied != grants_.denied_commands.end() && fitting(denied->second) > 0)
        return Decision{Verdict::Refused, 0};
    auto allowed = grants_.allowed_commands.find(command);
    if (allowed == grants_.allowed_commands.end())
        return Decision{Verdict::Refused, 0};
    // With one grant for "main" and another for "overlay", each for local pages and exact labels,
    // a local call from "main" counts 1.
    const std::size_t matched = fitting(allowed->second);
    if (matched == 0)
        return Decision{Verdict::Refused, 0};
    // With covers_app_commands an own command that some grant allows still goes to the
    // application's dispatcher.
    return Decision{host_command ? Verdict::Allowed : Verdict::OwnCommand, matched};
}

} // namespace app_config
