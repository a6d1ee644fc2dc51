#include "platform/host/gtk/test_driver.h"

namespace platform::host::gtk {

void install_test_driver(ViewLookup, std::vector<std::string>) {}

} // namespace platform::host::gtk
