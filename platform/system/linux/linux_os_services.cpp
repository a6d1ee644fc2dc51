/*
 * Carries out desktop services by starting other programs and by reading environment variables,
 * the kernel's release and .desktop files. Links and settings pages go through start_detached,
 * which does not wait for the program, while run_for_output collects a program's standard output
 * and blocks until it exits. Both pass a filtered copy of the environment to the child. The
 * parsing and lookup helpers work on plain text, so the methods mainly fetch the input and hand it
 * on.
 */
#include "platform/system/linux/linux_os_services.h"

#include "support/os_error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::system::linux_backend {
namespace {

// The result points into the strings of words, so words must outlive it and stay unchanged while
// it is in use. The closing null is what marks the end of the list for posix_spawnp.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::vector<std::string> environment_for_other_programs(char** environment) {
    // The program runs with WebKit's allocator switched to the system's (see the gtk host);
    // that is its own choice and would change how another WebKit program behaves.
    std::vector<std::string> kept;
    for (char** entry = environment; entry && *entry; ++entry) {
        // Seven characters are compared, including the "=", so a variable whose name merely begins
        // with "Malloc" is kept.
        if (std::strncmp(*entry, "Malloc=", 7) != 0)
            kept.emplace_back(*entry);
    }
    return kept;
}

namespace {

// Starts the program found on PATH with its arguments and reaps it in the background, so
// no zombie is left and the caller never waits.
support::Result<void> start_detached(std::vector<std::string> command) {
    auto argv = argv_of(command);
    auto environment = environment_for_other_programs(environ);
    auto envp = argv_of(environment);
    pid_t child = 0;
    // posix_spawnp returns the error number itself and does not report through errno. Once it
    // returns, the child no longer needs argv and envp, so these locals may go.
    const int failure = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (failure != 0)
        return support::Error{support::os_error_text(failure)};
    // The thread captures only the process id, by value, because it outlives this call. waitpid is
    // repeated when a signal interrupts it.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// Lets open_settings_page pass over a tool that is not installed before trying to start it. Empty
// PATH entries are skipped, and an unset PATH finds nothing.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string current_desktop() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    std::string name = desktop ? desktop : "";
    // The variable may hold several names separated by colons, hence the search inside it. Without
    // "KDE" in it, or when it is unset, the answer is "gnome"; open_settings_page makes up for a
    // wrong choice by trying the other desktop too.
    return name.find("KDE") != std::string::npos ? "kde" : "gnome";
}

std::optional<std::string> desktop_entry_name(std::istream& entry) {
    bool in_main_group = false;
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with('[')) {
            // Other groups, such as the actions of an entry, can have a Name of their own, so the
            // flag is set anew at each group header.
            in_main_group = line.starts_with("[Desktop Entry]");
            continue;
        }
        // A translated line such as "Name[de]=" does not match, so the untranslated name is taken.
        // The first match wins, and 5 is the length of "Name=".
        if (in_main_group && line.starts_with("Name="))
            return line.substr(5);
    }
    return std::nullopt;
}

InstalledList desktop_entries_in(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be opened gives nothing, which callers can tell apart from the empty
    // list of a folder without entries.
    if (error)
        return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : entries) {
        if (entry.path().extension() == ".desktop")
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting gives the same list on each run over the same files.
    std::sort(files.begin(), files.end());
    std::vector<InstalledEntry> list;
    for (const auto& file : files) {
        std::ifstream stream(file);
        if (!stream) {
            // An unreadable file keeps its place with false, so it is not confused with a readable
            // one that has no name, which gives true and nothing.
            list.push_back({false, std::nullopt});
            continue;
        }
        list.push_back({true, desktop_entry_name(stream)});
    }
    return list;
}

std::filesystem::path data_home() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative path is ignored and the folder below HOME is used instead.
    if (data && data[0] == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".local/share";
}

std::vector<std::filesystem::path> data_dirs() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // The defaults apply only when the variable is unset or empty. If it is set but holds only
    // relative paths, the result is an empty list.
    std::string list = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> folders;
    std::stringstream parts(list);
    for (std::string folder; std::getline(parts, folder, ':');) {
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(folder);
    }
    return folders;
}

} // namespace

std::optional<std::string> locale_to_language_tag(const std::string& locale) {
    // The cut comes before the comparison, so "C.UTF-8" is reduced to "C" and gives nothing as
    // well. Without "." or "@" the whole text is kept.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

OsVersion parse_kernel_release(const std::string& release) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t at = 0;
    for (auto& part : parts) {
        std::uint64_t value = 0;
        bool any = false;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // Capped at each digit, so a long run of digits ends at UINT32_MAX and does not wrap;
            // the product of a capped value and 10 still fits in 64 bits.
            value = std::min<std::uint64_t>(value * 10 + (release[at] - '0'), UINT32_MAX);
            any = true;
            ++at;
        }
        part = static_cast<std::uint32_t>(value);
        // Parsing stops at the first part without digits or not followed by a dot.
        // "6.1.0-18-amd64" stops at the "-" after 0, and "6.x" gives 6.0.0.
        if (!any || at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    return {parts[0], parts[1], parts[2]};
}

std::vector<std::string> settings_command(const std::string& settings_uri,
                                          const std::string& desktop) {
    struct Row {
        const char* uri;
        const char* gnome_panel;
        const char* kde_module;
    };
    static constexpr Row rows[] = {
        {"ms-settings:sound", "sound", "kcm_pulseaudio"},
        {"ms-settings:notifications", "notifications", "kcm_notifications"},
        {"ms-settings:privacy-microphone", "microphone", "kcm_pulseaudio"},
    };
    for (const auto& row : rows) {
        if (settings_uri != row.uri)
            continue;
        if (desktop == "kde")
            return {"systemsettings", row.kde_module};
        return {"gnome-control-center", row.gnome_panel};
    }
    // A URI outside the table gives an empty command for either desktop, so open_settings_page
    // ends with its error.
    return {};
}

support::Result<void> LinuxOsServices::open_with_default_handler(const std::string& url) {
    return start_detached({"xdg-open", url});
}

support::Result<void> LinuxOsServices::open_settings_page(const std::string& settings_uri) {
    // The running desktop's own tool first, then the other one where it is installed.
    const std::string preferred = current_desktop();
    for (const std::string& desktop :
         {preferred, std::string(preferred == "kde" ? "gnome" : "kde")}) {
        auto command = settings_command(settings_uri, desktop);
        if (!command.empty() && on_path(command[0]))
            return start_detached(std::move(command));
    }
    return support::Error{"no settings application for this desktop"};
}

std::optional<ProgramOutput> LinuxOsServices::run_for_output(const std::string& program,
                                                             const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of programs started elsewhere at the same time. The
    // dup2 action below gives this child its standard output without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    auto argv = argv_of(words);
    auto environment = environment_for_other_programs(environ);
    auto envp = argv_of(environment);
    pid_t child = 0;
    const int failure = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent must give up its write end before reading; otherwise read would never report the
    // end of the output. This applies after a failed start too, so it comes before the check.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (failure != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    ProgramOutput output;
    char buffer[4096];
    // Output is drained before waitpid: a child that writes more than the pipe holds would block,
    // and waiting for it first would never end.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.standard_output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as -1. A program that could not
    // be started gives no ProgramOutput at all.
    output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

OsVersion LinuxOsServices::version() {
    utsname names{};
    if (::uname(&names) != 0)
        return {};
    return parse_kernel_release(names.release);
}

std::vector<std::string> LinuxOsServices::preferred_ui_languages() {
    std::vector<std::string> languages;
    // The variables are read in order of precedence and their entries joined, with repeats kept.
    // LANGUAGE "de:en" and LANG "de_DE.UTF-8" give "de", "en", "de-DE".
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        std::stringstream entries(value ? value : "");
        for (std::string entry; std::getline(entries, entry, ':');) {
            if (auto tag = locale_to_language_tag(entry))
                languages.push_back(*tag);
        }
    }
    return languages;
}

std::vector<InstalledList> LinuxOsServices::installed_applications() {
    // The user's own folder comes first, then the system folders in their listed order. A folder
    // that could not be read still takes up a place in the result.
    std::vector<InstalledList> lists{desktop_entries_in(data_home() / "applications")};
    for (const auto& folder : data_dirs())
        lists.push_back(desktop_entries_in(folder / "applications"));
    return lists;
}

} // namespace platform::system::linux_backend
