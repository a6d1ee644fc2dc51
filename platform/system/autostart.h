// Launch at login: whether the program is registered to start when the user logs in.
// Each operation may fail with a text the user can read.
//
// Backends: sim/ (in memory) and linux/ (an XDG autostart entry).
#pragma once

#include "support/result.h"

namespace platform::system {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual support::Result<bool> is_enabled() = 0;
    virtual support::Result<void> enable() = 0;
    virtual support::Result<void> disable() = 0;
};

} // namespace platform::system
