// The permission tables of the host's own commands ("plugin:<group>|<command>") and the
// runtime authority that checks every call of the front end against them.
//
// `PermissionCatalogue` holds every permission that exists, group by group; `ResolvedGrants`
// holds, for each command the pages may call, the grants that allow it. Both are fixed when
// the program is built (a generator of ours resolves the application's capability against
// the catalogue); at run time they are only copied out of constant data, never resolved.
#pragma once

#include "app_config/permissions/window_pattern.h"
#include "support/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

enum class TargetPlatform : std::uint8_t { Windows, MacOs, Linux, Android, Ios };

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<TargetPlatform>> platforms; // absent: every platform
    std::optional<std::uint64_t> version;
    bool operator==(const Permission&) const = default;
};

// Members are permission references in their stored order, which is part of the data.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
    bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
    bool operator==(const PermissionManifest&) const = default;
};

// Group key ("core:app", "dialog", ...) to the group's manifest, in byte order of the key.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

// Which pages a grant is for: our own embedded pages, or remote pages whose address matches.
struct ExecutionContext {
    std::optional<WindowPattern> remote_url; // absent: local
    bool is_local() const { return !remote_url.has_value(); }
    bool operator==(const ExecutionContext&) const = default;
};

struct CommandGrant {
    ExecutionContext context;
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
    std::optional<std::uint64_t> scope_id;
    bool operator==(const CommandGrant&) const = default;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    bool operator==(const Scope&) const = default;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedGrants {
    GrantTable allowed_commands; // CommandKey to the grants that allow it
    GrantTable denied_commands;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    bool covers_app_commands = false; // whether our own commands are looked up too
    bool operator==(const ResolvedGrants&) const = default;
};

// The window labels every grant names, in the order each grant holds their patterns.
inline constexpr std::string_view kGrantedWindowLabels[] = {"main", "overlay", "recordbar"};

// The host's internal command that hands queued channel messages to a page. It carries no
// authority of its own (a channel answers only the page that made it), so it is not checked.
inline constexpr std::string_view kChannelDeliveryCommand = "plugin:channel|fetch";

// Who is calling, as the host knows it from its own record of the webview; nothing here is
// taken from the message.
struct CallOrigin {
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;        // a top-level page of our embedded front end
    std::string_view page_url; // for remote grants only
};

enum class Verdict : std::uint8_t {
    OwnCommand, // one of the application's own commands from a local page: not looked up
    Exempt,     // the channel-delivery command
    Allowed,    // a host command some grant allows
    Refused,
};

struct Decision {
    Verdict verdict = Verdict::Refused;
    std::size_t matched_grants = 0; // how many records of the key fit the call
    bool allowed() const { return verdict != Verdict::Refused; }
};

// "Command <name> not allowed by ACL": the text a refused call fails with. Hand it to the
// page as a JSON string, never as script text.
std::string refusal_text(std::string_view command);

class RuntimeAuthority {
  public:
    RuntimeAuthority() = default;
    RuntimeAuthority(PermissionCatalogue catalogue, ResolvedGrants grants);
    // The tables move; each authority keeps a lock of its own.
    RuntimeAuthority(RuntimeAuthority&& other) noexcept;
    RuntimeAuthority& operator=(RuntimeAuthority&& other) noexcept;

    // Decides one call of `command` (the name exactly as the page sent it).
    Decision check(std::string_view command, const CallOrigin& origin) const;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const ResolvedGrants& grants() const { return grants_; }

    bool operator==(const RuntimeAuthority& other) const {
        return catalogue_ == other.catalogue_ && grants_ == other.grants_;
    }

  private:
    bool fits(const CommandGrant& grant, const CallOrigin& origin) const;

    PermissionCatalogue catalogue_;
    ResolvedGrants grants_;
    mutable std::mutex lock_;
};

// The catalogue of this build, then its resolved grants, then the authority made from both.
// Fails only when a window pattern does not compile.
PermissionCatalogue build_permission_catalogue();
support::Result<ResolvedGrants> build_resolved_grants();
support::Result<RuntimeAuthority> build_runtime_authority();

} // namespace app_config
