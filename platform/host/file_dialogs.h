// The desktop's own file dialogs, as the file commands ask for them: open one file, open
// several, and save under a name. Each call blocks its thread until the person closes the
// dialog, so it is made from the task runtime's blocking pool, never from the event loop's
// thread. Paths are local file-system paths; an entry that is not a local file is an error.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

// One filter: its name as shown, and the extensions (without the dot) it lets through. An
// empty list of extensions lets every file through.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;

    // One existing file, or nothing when the person cancels. Shown for the window with this
    // label (on its own when that window is gone).
    virtual support::Result<std::optional<std::filesystem::path>>
    pick_file(const std::string& window_label, const FileFilter& filter) = 0;

    // Several existing files in the order chosen; an empty list when the person cancels.
    // Failures read "Couldn't open the file chooser: {}" (it could not be shown) or
    // "The file chooser failed: {}".
    virtual support::Result<std::vector<std::filesystem::path>>
    pick_files(const std::string& window_label, const FileFilter& filter) = 0;

    // A path to write to, with suggested_name filled in; nothing when the person cancels.
    virtual support::Result<std::optional<std::filesystem::path>>
    save_file(const std::string& window_label, const std::string& suggested_name,
              const FileFilter& filter) = 0;
};

} // namespace platform::host
