// The per-user application data folder on Linux: the XDG data home joined with the
// application identifier. Resolved afresh on every call; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::system {

inline constexpr std::string_view kAppIdentifier = "com.kestrova.norvane.desktop";

// $XDG_DATA_HOME when it is set to an absolute path, otherwise ~/.local/share (the home
// folder from $HOME, or from the password database when $HOME is unset or relative),
// joined with identifier. Nothing when no home folder can be named.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier = kAppIdentifier);

} // namespace platform::system
