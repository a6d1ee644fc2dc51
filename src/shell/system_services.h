// The operating-system services the shell's commands use (power, OS services), chosen once
// by the program's main (linux) or by a test (sim) before anything calls them.
#pragma once

#include "platform/system/os_services.h"
#include "platform/system/power.h"

#include <memory>

namespace norvane_lib {

struct SystemServices {
    std::shared_ptr<platform::system::Power> power;
    std::shared_ptr<platform::system::OsServices> os;
};

void use_system_services(SystemServices services);
// The services in use; members are null until use_system_services was called.
SystemServices system_services();

} // namespace norvane_lib
