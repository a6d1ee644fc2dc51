#include "shell/autostart.h"

#include "platform/system/autostart.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace norvane_lib {
namespace {

constexpr const char* kNoFacilityText = "launch at login is not available";

} // namespace

support::Result<bool> get_autostart(platform::host::App& app) {
    auto* facility = app.autostart();
    if (!facility)
        return support::Error{kNoFacilityText};
    return facility->is_enabled();
}

support::Result<void> set_autostart(platform::host::App& app, bool enabled) {
    auto* facility = app.autostart();
    if (!facility)
        return support::Error{kNoFacilityText};
    return enabled ? facility->enable() : facility->disable();
}

void init_autostart_once(platform::host::App& app) {
    auto folder = app.app_data_dir();
    if (!folder)
        return;
    const auto marker = *folder / kAutostartMarkerName;
    std::error_code error;
    const auto found = std::filesystem::status(marker, error);
    if (!error && found.type() != std::filesystem::file_type::not_found)
        return; // a file, a folder, anything at that name counts
    // The marker is written whether or not enabling worked, so a user who turns launch at
    // login off later keeps it off.
    if (auto* facility = app.autostart())
        (void)facility->enable();
    std::filesystem::create_directories(*folder, error);
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << '1';
}

} // namespace norvane_lib
