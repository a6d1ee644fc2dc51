// The shell's own state objects. Start-up creates one of each; every command, handler and
// thread that holds the application reaches the same object by its type.
#pragma once

#include "files/picked_files.h"
#include "support/poisonable.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace norvane_lib {

// Two flags shared with the mic-activity loop: the loop holds the same atomics, so a store
// by a command takes effect on its next pass without a restart.
struct CallDetectionState {
    std::shared_ptr<std::atomic<bool>> call_detection_active =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> recording_watch_active =
        std::make_shared<std::atomic<bool>>(false);
};

// The file picked last for upload.
struct PickedUploadFile {
    support::Poisonable<std::optional<std::filesystem::path>> path;
};

// The files picked last for upload, in the dialog's order.
struct PickedUploadFiles {
    files::ChosenList paths;
};

// An update has been prepared and waits to be installed when the program quits.
struct UpdatePendingFlag {
    std::atomic<bool> value{false};
};

// The program lives in the tray: its main window was put away by a soft quit.
struct TrayPolicyFlag {
    std::atomic<bool> value{false};
};

} // namespace norvane_lib
