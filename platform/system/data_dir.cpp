/*
 * Finds the user's folders from the environment, the password database and the user-dirs.dirs
 * file. A base folder comes from its variable or is built on the home folder; a user folder needs
 * both the home and the configuration folder before its file is read. An empty optional means that
 * no folder could be named, and a path that is returned has not been checked to exist.
 */
#include "platform/system/data_dir.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::system {
namespace {

// An empty value fails the test for a leading slash too, so it counts as unset.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return home;
    // sysconf answers -1 when the system sets no limit; 16384 bytes are used then.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, so both are tested. pw_dir points into
    // buffer, which is why the path is copied out before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (auto data_home = absolute_env("XDG_DATA_HOME"))
        return *data_home / std::string(identifier);
    if (auto home = home_dir())
        return *home / ".local" / "share" / std::string(identifier);
    return std::nullopt;
}

std::optional<std::filesystem::path> base_dir(std::string_view variable) {
    // A relative value is invalid by the XDG rules and is ignored.
    if (auto set = absolute_env(std::string(variable).c_str()))
        return set;
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    if (variable == "XDG_CONFIG_HOME")
        return *home / ".config";
    if (variable == "XDG_CACHE_HOME")
        return *home / ".cache";
    if (variable == "XDG_STATE_HOME")
        return *home / ".local" / "state";
    // XDG_DATA_HOME ends here, as does any name not tested above.
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> user_dir(std::string_view name) {
    auto home = home_dir();
    auto config = base_dir("XDG_CONFIG_HOME");
    if (!home || !config)
        return std::nullopt;
    // Lines of the form XDG_<NAME>_DIR="$HOME/Folder" or ="/absolute/folder".
    const std::string key = "XDG_" + std::string(name) + "_DIR=";
    std::ifstream file(*config / "user-dirs.dirs");
    for (std::string line; std::getline(file, line);) {
        // The name must start the line: comments and indented entries are passed over.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        // With home /home/u, "$HOME/Music" loses its first 6 characters and gives /home/u/Music.
        if (value.compare(0, 6, "$HOME/") == 0)
            return *home / value.substr(6);
        if (value == "$HOME")
            return *home;
        if (!value.empty() && value.front() == '/')
            return std::filesystem::path(value);
    }
    // Also reached when the file is missing, as the first getline then fails.
    if (name == "DESKTOP")
        return *home / "Desktop";
    return std::nullopt;
}

} // namespace platform::system
