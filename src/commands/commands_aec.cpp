// Arms of the echo-cancellation junction's commands.
#include "aec/aec.h"
#include "commands/commands.h"
#include "dispatch/command_call.h"

#include <cstdint>
#include <optional>

namespace norvane_lib::commands {

// The commands are direct: their bodies only take short locks.

void start_echo_cancel(CommandCall& call) {
    if (auto channel = call.arg<platform::host::ChannelPtr>("cleanChannel"))
        call.answer(aec::start_echo_cancel(std::move(*channel)));
}

void stop_echo_cancel(CommandCall& call) {
    if (auto generation = call.arg<std::optional<std::uint64_t>>("generation"))
        call.answer(aec::stop_echo_cancel(*generation));
}

void echo_cancel_stats(CommandCall& call) {
    call.answer(aec::echo_cancel_stats());
}

// What the window shows beyond the statistics (the echo reduction it measures).
void echo_cancel_measures(CommandCall& call) {
    call.answer(aec::echo_cancel_measures());
}

} // namespace norvane_lib::commands
