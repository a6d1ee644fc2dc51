// The audio commands as a page reaches them, through the dispatcher, on the simulated audio
// platform: an application whose tasks run on threads of their own, and one collecting channel
// that every channel argument becomes. A test's SetUp adds its endpoints and state objects.
#pragma once

#include "commands/dispatch.h"
#include "platform/audio/sim/sim_audio.h"
#include "support/collecting_channel.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace dispatch_test {

class SimAudioDispatch : public ::testing::Test {
  protected:
    // The first answer to the command; the test fails when there is none.
    test_support::Answer invoke(const std::string& name, nlohmann::json args) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        auto invocation = test_support::make_invocation(name, reply, &app_);
        invocation.args = std::move(args);
        invocation.resolve_channel = test_support::channel_lookup(channel_);
        EXPECT_TRUE(norvane_lib::dispatch_invoke(invocation));
        EXPECT_TRUE(reply->wait());
        return reply->answers().at(0);
    }

    std::shared_ptr<platform::audio::sim::SimAudioPlatform> sim_ =
        std::make_shared<platform::audio::sim::SimAudioPlatform>();
    std::shared_ptr<test_support::CollectingChannel> channel_ =
        std::make_shared<test_support::CollectingChannel>();
    test_support::ThreadedApp app_;
};

} // namespace dispatch_test
