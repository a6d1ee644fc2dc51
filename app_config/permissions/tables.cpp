/*
 * Turns the flat generated rows into the maps a RuntimeAuthority is built from.
 * build_runtime_authority is the top step: it builds the catalogue, then the resolved grants, and
 * moves both into the result. Catalogue rows are only copied, so the errors passed up come from
 * compiling window patterns for the grants.
 */
#include "app_config/permissions/authority.h"
#include "app_config/permissions/table_rows.h"

namespace app_config {

namespace {

// An empty name has to become an empty list, not a list holding one empty command name.
std::vector<std::string> one_or_none(std::string_view name) {
    if (name.empty())
        return {};
    return {std::string(name)};
}

// One record as every grant of this build has it: our own pages, the three windows.
support::Result<CommandGrant> local_grant_for_the_windows() {
    CommandGrant grant;
    grant.windows.reserve(std::size(kGrantedWindowLabels));
    for (std::string_view label : kGrantedWindowLabels) {
        auto pattern = WindowPattern::compile(label);
        if (!pattern.ok())
            return pattern.error();
        grant.windows.push_back(std::move(*pattern));
    }
    return grant;
}

// A key's record count survives as that many separate, equal grants. The generator reaches
// `plugin:event|listen` three times, for example, so its row says 3 and yields three grants here.
support::Result<GrantTable> grant_table(std::span<const permission_rows::GrantRow> rows) {
    GrantTable table;
    for (const auto& row : rows) {
        std::vector<CommandGrant> records;
        records.reserve(row.records);
        for (std::uint32_t i = 0; i < row.records; ++i) {
            // Each record compiles patterns of its own.
            auto grant = local_grant_for_the_windows();
            if (!grant.ok())
                return grant.error();
            records.push_back(std::move(*grant));
        }
        table.emplace(std::string(row.key), std::move(records));
    }
    return table;
}

} // namespace

PermissionCatalogue build_permission_catalogue() {
    const auto permissions = permission_rows::permissions();
    const auto members = permission_rows::default_members();
    PermissionCatalogue catalogue;
    for (const auto& group : permission_rows::groups()) {
        PermissionManifest manifest;
        // The offsets are running totals over the groups before. `autostart` comes first with
        // permissions 0 to 5; `core` follows with first_permission 6 and a count of 0, so its
        // manifest gets a default set but no permissions.
        for (const auto& row :
             permissions.subspan(group.first_permission, group.permission_count)) {
            Permission permission;
            permission.identifier = std::string(row.identifier);
            permission.commands_allowed = one_or_none(row.allowed);
            permission.commands_denied = one_or_none(row.denied);
            manifest.permissions.emplace(permission.identifier, std::move(permission));
        }
        PermissionSet defaults{"default", "", {}};
        for (std::string_view member : members.subspan(group.first_member, group.member_count))
            defaults.members.emplace_back(member);
        manifest.default_set = std::move(defaults);
        catalogue.emplace(std::string(group.key), std::move(manifest));
    }
    return catalogue;
}

support::Result<ResolvedGrants> build_resolved_grants() {
    ResolvedGrants grants;
    auto allowed = grant_table(permission_rows::allowed_commands());
    if (!allowed.ok())
        return allowed.error();
    auto denied = grant_table(permission_rows::denied_commands());
    if (!denied.ok())
        return denied.error();
    grants.allowed_commands = std::move(*allowed);
    grants.denied_commands = std::move(*denied);
    // The generator starts each command key with `plugin:`, so the tables hold no other kind of
    // key.
    grants.covers_app_commands = false;
    return grants;
}

support::Result<RuntimeAuthority> build_runtime_authority() {
    PermissionCatalogue catalogue = build_permission_catalogue();
    auto grants = build_resolved_grants();
    if (!grants.ok())
        return grants.error();
    return RuntimeAuthority(std::move(catalogue), std::move(*grants));
}

} // namespace app_config
