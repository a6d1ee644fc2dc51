// The process's way into the program: builds the configuration, registers everything with
// the host's builder, builds the application and hands the main thread to its event loop.
#pragma once

#include "app_config/context.h"
#include "platform/host/builder.h"

namespace norvane_lib {

// Answers the exit code: 101 when start-up fails before the event loop runs. The constants
// are the build's own but for test builds that give the program another version.
int run(platform::host::Builder& builder, const app_config::BuildConstants& constants = {});

} // namespace norvane_lib
