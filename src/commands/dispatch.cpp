#include "commands/dispatch.h"

#include "commands/command_table.h"
#include "dispatch/command_call.h"
#include "platform/host/task_runtime.h"

#include <exception>
#include <memory>

namespace norvane_lib {

namespace {

// Runs the arm and makes sure the call gets its answer: an arm that throws (it should not;
// bodies catch at their edge) is answered like a task that failed.
void run_arm(const CommandEntry& entry, CommandCall& call) {
    try {
        entry.arm(call);
    } catch (...) {
        call.reject(platform::host::join_failure_text(std::current_exception()));
    }
    if (!call.answered())
        call.reject(call.command() + " gave no answer");
}

} // namespace

bool dispatch_invoke(platform::host::Invocation& invocation) {
    const CommandEntry* entry = find_command(invocation.command);
    if (!entry)
        return false;

    if (entry->kind == CommandKind::direct) {
        CommandCall call(std::move(invocation));
        run_arm(*entry, call);
        return true;
    }

    // Tasks get the whole invocation and decode on the worker, so a large argument (a chunk's
    // bytes) is read off the dispatch path. A task + blocking arm hands its blocking step to
    // the blocking pool itself (platform::host::run_blocking) and waits for it there.
    platform::host::App* app = invocation.app;
    auto call = std::make_shared<CommandCall>(std::move(invocation));
    if (!app) {
        call->reject(call->command() + ": no task runtime");
        return true;
    }
    app->runtime().spawn([entry, call] { run_arm(*entry, *call); });
    return true;
}

std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

} // namespace norvane_lib
