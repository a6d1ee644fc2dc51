// The default-device watch commands through the dispatcher, on the simulated audio platform.
#include "audio/state.h"
#include "audio/sys/native_audio.h"
#include "fake_host.h"
#include "lib/dispatch.h"
#include "platform/audio/sim/sim_audio.h"
#include "support/collecting_channel.h"

#include <gtest/gtest.h>

namespace {

namespace pa = platform::audio;
using dispatch_test::Answer;
using nlohmann::json;

class WatchDispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_->add_endpoint(
            {u"{speakers}", pa::DataFlow::render, u"Speakers", pa::float_format(48000, 2), {}});
        sim_->set_default(pa::DataFlow::render, pa::Role::console, u"{speakers}");
        norvane_lib::audio::sys::use_platform(sim_);
        app_.states().manage(std::make_shared<norvane_lib::audio::InputWatchState>());
        app_.states().manage(std::make_shared<norvane_lib::audio::OutputWatchState>());
    }

    Answer invoke(const std::string& name, json args) {
        auto reply = std::make_shared<dispatch_test::RecordingReply>();
        platform::host::Invocation invocation;
        invocation.command = name;
        invocation.args = std::move(args);
        invocation.window_label = "main";
        invocation.reply = reply;
        invocation.app = &app_;
        invocation.resolve_channel = [this](const json& value) -> platform::host::ChannelPtr {
            return platform::host::channel_id_of(value) ? channel_ : nullptr;
        };
        EXPECT_TRUE(norvane_lib::dispatch_invoke(invocation));
        EXPECT_TRUE(reply->wait());
        return reply->answers().at(0);
    }

    std::shared_ptr<pa::sim::SimAudioPlatform> sim_ = std::make_shared<pa::sim::SimAudioPlatform>();
    std::shared_ptr<test_support::CollectingChannel> channel_ =
        std::make_shared<test_support::CollectingChannel>();
    dispatch_test::FakeApp app_;
};

TEST_F(WatchDispatch, OutputWatchSendsNamesUntilStopped) {
    EXPECT_EQ(invoke("start_default_output_watch", {{"channel", "__CHANNEL__:7"}}).text, "null");
    sim_->fire_default_changed(pa::DataFlow::render, pa::Role::console);
    EXPECT_EQ(invoke("stop_default_output_watch", json::object()).text, "null");
    sim_->fire_default_changed(pa::DataFlow::render, pa::Role::console);
    EXPECT_EQ(channel_->messages(), std::vector<std::string>{"\"Speakers\""});
}

TEST_F(WatchDispatch, AnswersOfTheInputWatch) {
    auto missing = invoke("start_default_input_watch", json::object());
    EXPECT_EQ(missing.kind, Answer::Kind::rejected);
    EXPECT_EQ(
        missing.text.rfind("invalid args `channel` for command `start_default_input_watch`", 0), 0u)
        << missing.text;

    sim_->inject({pa::sim::Call::create_enumerator});
    auto failed = invoke("start_default_input_watch", {{"channel", "__CHANNEL__:1"}});
    EXPECT_EQ(failed.kind, Answer::Kind::rejected);
    EXPECT_EQ(failed.text, "Default input listener failed with OSStatus -1");
    EXPECT_EQ(invoke("stop_default_input_watch", json::object()).text, "null");
}

} // namespace
