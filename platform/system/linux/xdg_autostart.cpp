/*
 * Turns launch at login on and off by writing, reading and removing one desktop entry file. Each
 * operation first works out the entry's path from the environment and returns an error when there
 * is no usable home folder. Enabling builds the entry's text, with the program and arguments
 * quoted for the Exec line, and replaces the file through a rename; querying parses the file for a
 * Hidden mark. The file itself is the only record of the setting, so nothing is cached between
 * calls.
 */
#include "platform/system/linux/xdg_autostart.h"

#include "support/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::system::linux_backend {
namespace {

// An unset, empty or relative XDG_CONFIG_HOME is passed over in favour of HOME, which must be
// absolute too. A relative path would make the entry's place depend on the working directory.
std::optional<std::filesystem::path> config_home() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    // The last kept character exists because the first was found: "  ab " gives first 2, last 3
    // and a length of 2.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Hidden=true in the [Desktop Entry] group means the entry was deleted by the user.
bool entry_hidden(std::istream& entry) {
    bool in_main_group = false;
    for (std::string line; std::getline(entry, line);) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            // Any other group header switches matching off again, so a Hidden key in an action's
            // group does not count.
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!in_main_group || equals == std::string::npos)
            continue;
        // The first Hidden key in the group decides. Spaces around the equals sign are dropped, so
        // "Hidden = true" matches, but the value's case must match exactly.
        if (trimmed(line.substr(0, equals)) == "Hidden")
            return trimmed(line.substr(equals + 1)) == "true";
    }
    return false;
}

support::Error os_error(const std::string& what, int errnum) {
    return support::Error{what + ": " + support::os_error_text(errnum)};
}

// Builds the new file beside the target, so that the rename stays within one file system and swaps
// the entry in one step. Readers see either the old entry or the new one, and a failed write
// leaves the old one in place.
support::Result<void> write_whole(const std::filesystem::path& target, const std::string& text) {
    std::error_code ignored;
    // A failure here is not reported by itself: without the folder, the open below fails and gives
    // the error.
    std::filesystem::create_directories(target.parent_path(), ignored);
    const auto temporary = target.string() + ".tmp-" + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return os_error("cannot write " + target.string(), errno);
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the text; the next turn continues at the offset reached,
        // and an interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first because the cleanup calls can overwrite it.
            const int failure = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return os_error("cannot write " + target.string(), failure);
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask may have been wider than the mode; the entry is never world-writable.
    (void)::fchmod(fd, 0644);
    // The content is flushed before the rename, so that a crash cannot leave the final name on a
    // file whose data never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        return os_error("cannot write " + target.string(), failure);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        return os_error("cannot write " + target.string(), failure);
    }
    return {};
}

} // namespace

XdgAutostart::XdgAutostart(std::string entry_name, std::filesystem::path program,
                           std::vector<std::string> arguments)
    : entry_name_(std::move(entry_name)), program_(std::move(program)),
      arguments_(std::move(arguments)) {}

std::optional<std::filesystem::path> XdgAutostart::entry_path() const {
    auto folder = config_home();
    if (!folder)
        return std::nullopt;
    return *folder / "autostart" / (entry_name_ + ".desktop");
}

std::string XdgAutostart::entry_text() const {
    std::string exec = desktop_exec_argument(program_.string());
    for (const auto& argument : arguments_)
        exec += " " + desktop_exec_argument(argument);
    // The value itself is a string value: its backslashes are escaped once more.
    std::string value;
    // Quoting and this step add up: an argument a\b is quoted as "a\\b" and stands in the file
    // with four backslashes.
    for (char c : exec)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Norvane Desktop\n"
           "Comment=Meeting recorder\n"
           "Exec=" +
           value +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Only the entry's presence and its Hidden key are examined; an entry whose Exec line starts
// another program still counts as enabled.
support::Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path)
        return support::Error{"launch at login: no home folder"};
    std::ifstream entry(*path);
    if (!entry) {
        // A missing file, or a path component that is not a folder, means not enabled rather than
        // an error.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return os_error("cannot read " + path->string(), errno);
    }
    return !entry_hidden(entry);
}

// Rewrites the entry even when one exists. The new text has no Hidden key, so this also brings
// back an entry marked as hidden.
support::Result<void> XdgAutostart::enable() {
    auto path = entry_path();
    if (!path)
        return support::Error{"launch at login: no home folder"};
    return write_whole(*path, entry_text());
}

support::Result<void> XdgAutostart::disable() {
    auto path = entry_path();
    if (!path)
        return support::Error{"launch at login: no home folder"};
    // An entry that is already gone counts as success, so disabling twice is fine.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return os_error("cannot remove " + path->string(), errno);
    return {};
}

// Returns an empty path when the link cannot be read; callers must check for that before using it
// as the program to start.
std::filesystem::path current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string desktop_exec_argument(const std::string& argument) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument has to be quoted as "" or it would vanish from the command line. A percent
    // sign forces quotes as well: 50% becomes "50%%".
    if (!argument.empty() && argument.find_first_of(reserved) == std::string::npos &&
        argument.find('%') == std::string::npos)
        return argument;
    // Inside double quotes, ", `, $ and \ take a backslash; % is doubled as a field code.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace platform::system::linux_backend
