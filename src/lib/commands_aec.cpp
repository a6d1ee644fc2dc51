// Arms of the echo-cancellation junction's commands.
#include "lib/command_call.h"
#include "lib/commands.h"

#include <cstdint>
#include <optional>

namespace norvane_lib::commands {

// Bodies not built yet: the arms decode what the page sends and answer that.

void start_echo_cancel(CommandCall& call) {
    call.not_available<platform::host::ChannelPtr>("cleanChannel");
}

void stop_echo_cancel(CommandCall& call) {
    call.not_available<std::optional<std::uint64_t>>("generation");
}

void echo_cancel_stats(CommandCall& call) {
    call.not_available();
}

} // namespace norvane_lib::commands
