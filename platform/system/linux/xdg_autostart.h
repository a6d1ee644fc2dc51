// Launch at login on a Linux desktop: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<entry name>.desktop (default ~/.config) that starts this
// program by its absolute path. Enabled means the entry exists and is not Hidden=true;
// disabling removes it. The entry is written whole: a temporary file, then a rename.
#pragma once

#include "platform/system/autostart.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::system::linux_backend {

class XdgAutostart : public Autostart {
  public:
    // program: the absolute path the entry starts; arguments follow it.
    XdgAutostart(std::string entry_name, std::filesystem::path program,
                 std::vector<std::string> arguments);

    support::Result<bool> is_enabled() override;
    support::Result<void> enable() override;
    support::Result<void> disable() override;

    // The entry's path, resolved afresh on every call; nothing without a home folder.
    std::optional<std::filesystem::path> entry_path() const;
    // The entry's full text.
    std::string entry_text() const;

  private:
    std::string entry_name_;
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
};

// The running program's absolute path (/proc/self/exe).
std::filesystem::path current_executable();

// One argument of an Exec line, quoted as desktop entries require where needed.
std::string desktop_exec_argument(const std::string& argument);

} // namespace platform::system::linux_backend
