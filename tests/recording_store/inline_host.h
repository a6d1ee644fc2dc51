// Sends store commands through the dispatcher as a page would, on a host whose tasks run at
// once on the calling thread and whose data folder is the one the test names.
#pragma once

#include "commands/dispatch.h"
#include "support/fake_host.h"

#include <memory>
#include <string>

namespace store_test {

using test_support::Answer;
using test_support::InlineApp;

// Invokes the command with its arguments as the page's JSON text (the host hands that on
// unparsed), and answers what the page received.
inline Answer invoke_with_text(InlineApp& app, const std::string& command, std::string args_text) {
    auto reply = std::make_shared<test_support::RecordingReply>();
    auto invocation = test_support::make_invocation(command, reply, &app);
    invocation.args = nlohmann::json();
    invocation.args_text = std::move(args_text);
    if (!norvane_lib::dispatch_invoke(invocation))
        return {Answer::Kind::rejected, "not dispatched", {}, {}};
    auto answers = reply->answers();
    return answers.empty() ? Answer{} : answers.front();
}

} // namespace store_test
