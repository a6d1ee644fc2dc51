/*
 * Does nothing when asked to install, ignoring its arguments, and reports no updater settings.
 */
#include "platform/host/gtk/test_driver.h"

namespace platform::host::gtk {

void install_test_driver(ViewLookup, std::vector<std::string>, std::function<void()>) {}

std::optional<std::string> test_updater_settings() {
    return std::nullopt;
}

} // namespace platform::host::gtk
