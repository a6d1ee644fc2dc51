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

// The user's home folder: $HOME when absolute, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// An XDG base directory: the absolute value of the variable (XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME), else its default below the home folder.
std::optional<std::filesystem::path> base_dir(std::string_view variable);

// A folder of the user's own ("DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES",
// "PUBLICSHARE", "TEMPLATES", "VIDEOS") as user-dirs.dirs in the configuration home names it;
// the desktop falls back to ~/Desktop; nothing when the file names no such folder.
std::optional<std::filesystem::path> user_dir(std::string_view name);

} // namespace platform::system
