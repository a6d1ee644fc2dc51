// The running application as commands and handlers see it: state objects, the task runtime,
// events to every window, windows by label, the data folder, tray icons, exit and restart.
#pragma once

#include "platform/host/facilities.h"
#include "platform/system/autostart.h"
#include "platform/host/state_registry.h"
#include "platform/host/task_runtime.h"
#include "platform/host/tray.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

class Window;      // the window interface of the host backends
class FileDialogs; // the desktop's file dialogs (file_dialogs.h)

class App {
  public:
    virtual ~App() = default;

    virtual StateRegistry& states() = 0;
    virtual TaskRuntime& runtime() = 0;

    // Sends the event with its JSON payload text to every window; failures are dropped.
    virtual void emit(std::string_view event, std::string json_payload) = 0;
    // The window with this label, or null.
    virtual Window* window(std::string_view label) = 0;
    // The per-user application data folder, resolved on every call; nothing when the
    // platform cannot name it.
    virtual std::optional<std::filesystem::path> app_data_dir() = 0;

    // Asks the event loop to exit with this code (from any thread): the run handler sees an
    // exit request with the code, and unless it prevents it the exit event, then the process
    // ends.
    virtual void exit(int code) = 0;
    virtual void restart() = 0;

    // The registered deep-link facility, or null.
    virtual DeepLink* deep_link() { return nullptr; }
    // The desktop's file dialogs (the dialog facility), or null where there are none.
    virtual FileDialogs* file_dialogs() { return nullptr; }
    // The registered launch-at-login facility, or null.
    virtual platform::system::Autostart* autostart() { return nullptr; }

    // Makes a tray icon and registers it under its id (main thread). A host without a tray
    // answers an error.
    virtual support::Result<Tray*> add_tray(TrayDefinition) {
        return support::make_error("this host has no tray");
    }
    // The tray icon registered under this id, or null.
    virtual Tray* tray(std::string_view) { return nullptr; }
};

} // namespace platform::host
