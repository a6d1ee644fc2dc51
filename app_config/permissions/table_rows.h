// The permission tables as the generator writes them: flat rows in constant data, in the
// order in which the maps are filled. Internal to app_config/permissions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace app_config::permission_rows {

// One group of the catalogue: its permissions and its default set's members are the given
// runs of the two tables below.
struct GroupRow {
    std::string_view key;
    std::size_t first_permission;
    std::size_t permission_count;
    std::size_t first_member;
    std::size_t member_count;
};

// An empty name means the list is empty; every permission names at most one command each way.
struct PermissionRow {
    std::string_view identifier;
    std::string_view allowed;
    std::string_view denied;
};

// A command key and how many equal records its list holds.
struct GrantRow {
    std::string_view key;
    std::uint32_t records;
};

std::span<const GroupRow> groups();
std::span<const PermissionRow> permissions();
std::span<const std::string_view> default_members();
std::span<const GrantRow> allowed_commands();
std::span<const GrantRow> denied_commands();

} // namespace app_config::permission_rows
