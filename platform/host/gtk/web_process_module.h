// The program's module for WebKit's web processes travels inside the program's own file, so
// that the program starts from wherever that file is (a moved build, a copy, an installed
// prefix, a file the self-updater replaced) with the module built together with it.
//
// At start the module's bytes are written, once per build, into a private folder named by a
// hash of those bytes: `<runtime dir>/<identifier>/web-process/<hash>/`, or the same under
// the user's cache folder where the runtime folder cannot hold programs (mounted noexec).
// A file already there is used only when it holds exactly these bytes. Programs of other
// builds that run at the same time use folders of their own, so none ever loads another
// build's module.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <span>
#include <string>

namespace platform::host::gtk {

// The module's bytes as the build embedded them.
std::span<const unsigned char> embedded_web_process_module();

// Writes (or checks) the module in its folder under `base` and answers that folder, which
// WebKit is to load its extensions from.
support::Result<std::filesystem::path> place_web_process_module(const std::filesystem::path& base,
                                                                const std::string& identifier);

// The folder for this program: under the runtime folder, or the cache folder when the runtime
// folder is on a file system that runs no programs.
support::Result<std::filesystem::path> web_process_module_folder(const std::string& identifier);

} // namespace platform::host::gtk
