// The events that the event loop hands to the shell's handlers, and the handlers' shapes.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::host {

class App;
class Window;

struct WindowEvent {
    // MonitorsChanged: a monitor went away or moved while the program runs (every window).
    enum class Kind { CloseRequested, Focused, Unfocused, MonitorsChanged };
    Kind kind = Kind::CloseRequested;

    // Keeps the window in existence after a close request.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

struct RunEvent {
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind = Kind::Ready;
    // ExitRequested only: the code of an explicit exit; none when the system asked.
    std::optional<int> exit_code;
    // ExitRequested only: the program is to start again once it has ended (with code 0).
    bool restart = false;

    void prevent_exit() { exit_prevented = true; }
    bool exit_prevented = false;
};

// Runs once on the main thread when the event loop is ready; an error ends start-up.
using SetupStep = std::function<support::Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;
// The page of a window is gone by no choice of its own (its web process died); the host
// loads it again after the handler returns. Channels of the lost page read as closed.
using PageLostHandler = std::function<void(App&, const std::string& window_label)>;
// Local files a person dropped on a window whose page takes drops itself, told before the
// page hears the drop.
using FilesDroppedHandler = std::function<void(App&, const std::string& window_label,
                                               std::vector<std::filesystem::path> paths)>;
// A second launch of the program: its argument list (program path first) and working folder.
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

} // namespace platform::host
