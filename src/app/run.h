// The process's way into the program: builds the configuration, registers everything with
// the host's builder, builds the application and hands the main thread to its event loop.
#pragma once

#include "platform/host/builder.h"

namespace norvane_lib {

// Answers the exit code: 101 when start-up fails before the event loop runs.
int run(platform::host::Builder& builder);

} // namespace norvane_lib
