// The small operating-system services behind the shell's OS commands: handing a link to
// the user's default handler, opening a page of the system's settings, running a helper
// program for its output, the kernel version, the preferred display languages and the
// list of installed applications.
//
// Backends: sim/ (in memory, records what was started) and linux/.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

struct OsVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

struct ProgramOutput {
    int exit_code = 0;
    std::string standard_output;
};

// One installed application's entry: unreadable, or readable with or without a name.
struct InstalledEntry {
    bool readable = true;
    std::optional<std::string> display_name;
};

// One place where installed applications are listed; nothing when it cannot be opened.
using InstalledList = std::optional<std::vector<InstalledEntry>>;

class OsServices {
  public:
    virtual ~OsServices() = default;
    // Starts the default handler of the link without waiting for it; the error is the
    // operating system's text.
    virtual support::Result<void> open_with_default_handler(const std::string& url) = 0;
    // Starts the settings application on the page named by a settings URI
    // ("ms-settings:sound", ...); the error is the operating system's text.
    virtual support::Result<void> open_settings_page(const std::string& settings_uri) = 0;
    // Runs the program with the arguments to its end; nothing when it cannot be started.
    virtual std::optional<ProgramOutput> run_for_output(const std::string& program,
                                                        const std::vector<std::string>& args) = 0;
    virtual OsVersion version() = 0;
    // The user's preferred display languages as language names ("de-DE"), best first.
    virtual std::vector<std::string> preferred_ui_languages() = 0;
    // The places that list installed applications, in the order they are searched.
    virtual std::vector<InstalledList> installed_applications() = 0;
};

} // namespace platform::system
