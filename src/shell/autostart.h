// Launch at login: the two commands, and the one-time switch-on at the first start of an
// account, remembered by the marker ".autostart_initialized" in the data folder.
#pragma once

#include "platform/host/app.h"
#include "support/result.h"

namespace norvane_lib {

inline constexpr const char* kAutostartMarkerName = ".autostart_initialized";

support::Result<bool> get_autostart(platform::host::App& app);
support::Result<void> set_autostart(platform::host::App& app, bool enabled);
// Enables launch at login once per account; every failure is silent.
void init_autostart_once(platform::host::App& app);

} // namespace norvane_lib
