#include "platform/system/data_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::system {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return home;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
    if (auto data_home = absolute_env("XDG_DATA_HOME"))
        return *data_home / std::string(identifier);
    if (auto home = home_dir())
        return *home / ".local" / "share" / std::string(identifier);
    return std::nullopt;
}

} // namespace platform::system
