// OS services on a Linux desktop: links go to xdg-open (one argument, no shell, not waited
// for, reaped); settings pages open in GNOME's or KDE's settings tool where one is known;
// the version is the running kernel's release; display languages come from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG written as language tags; installed applications are the
// .desktop entries under applications/ of $XDG_DATA_HOME and of each $XDG_DATA_DIRS folder.
#pragma once

#include "platform/system/os_services.h"

#include <string>
#include <vector>

namespace platform::system::linux_backend {

// The environment (a null-ended list of "NAME=value") that programs the program starts get:
// its own, without the settings that are only for this program's web engine.
std::vector<std::string> environment_for_other_programs(char** environment);

class LinuxOsServices : public OsServices {
  public:
    support::Result<void> open_with_default_handler(const std::string& url) override;
    support::Result<void> open_settings_page(const std::string& settings_uri) override;
    std::optional<ProgramOutput> run_for_output(const std::string& program,
                                                const std::vector<std::string>& args) override;
    OsVersion version() override;
    std::vector<std::string> preferred_ui_languages() override;
    std::vector<InstalledList> installed_applications() override;
};

// "de_DE.UTF-8" -> "de-DE", "pt_BR@euro" -> "pt-BR"; "C", "POSIX" and "" -> nothing.
std::optional<std::string> locale_to_language_tag(const std::string& locale);
// "6.1.0-18-amd64" -> 6.1.0; missing parts are 0.
OsVersion parse_kernel_release(const std::string& release);
// The settings command for a settings URI on a desktop ("gnome" or "kde"), or empty.
std::vector<std::string> settings_command(const std::string& settings_uri,
                                          const std::string& desktop);

} // namespace platform::system::linux_backend
