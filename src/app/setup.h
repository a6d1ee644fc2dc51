// Start-up: from the process entry to the running event loop, and the setup step that runs
// once when the loop is ready.
#pragma once

#include "platform/host/builder.h"
#include "support/result.h"

#include <string>

namespace norvane_lib {

// Registers the platform facilities in their fixed order; the identifier names the
// launch-at-login entry.
void register_facilities(platform::host::Builder& builder, const std::string& identifier);
// Creates the nine state objects in their fixed order and hands each to the host.
void register_state_objects(platform::host::Builder& builder);
// Installs, in this order, the setup step, the window-event listener and the one command
// handler.
void install_handlers(platform::host::Builder& builder, platform::host::CommandHandler commands);

// Runs once on the main thread when the loop is ready; an error ends start-up.
support::Result<void> setup_app(platform::host::App& app);

inline constexpr int kFatalExitCode = 101;

} // namespace norvane_lib
