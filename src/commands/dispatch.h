// The one command handler the shell installs in the host: matches the name against the
// command table, and runs the command's arm where its kind says.
#pragma once

#include "platform/host/invocation.h"

#include <string>
#include <string_view>

namespace norvane_lib {

// True for every name of the command table (the call then gets its one answer, at once or
// later from a task), false for any other name, which the host answers itself with
// command_not_found_text. The invocation is moved from when the name matches.
bool dispatch_invoke(platform::host::Invocation& invocation);

// "Command {} not found": the host's rejection of a name that dispatch_invoke did not take.
std::string command_not_found_text(std::string_view name);

} // namespace norvane_lib
