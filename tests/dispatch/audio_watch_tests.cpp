// The default-device watch commands through the dispatcher, on the simulated audio platform.
#include "audio/state.h"
#include "audio/sys/native_audio.h"
#include "dispatch/sim_audio_dispatch.h"

#include <gtest/gtest.h>

namespace {

namespace pa = platform::audio;
using nlohmann::json;
using test_support::Answer;

// The fixture registers a speaker and no microphone, so the output watch is tested with real names
// and the input watch with its refusals.
class WatchDispatch : public dispatch_test::SimAudioDispatch {
  protected:
    void SetUp() override {
        sim_->add_endpoint(
            {u"{speakers}", pa::DataFlow::render, u"Speakers", pa::float_format(48000, 2), {}});
        // Only the console role is set, the one the watch reports on.
        sim_->set_default(pa::DataFlow::render, pa::Role::console, u"{speakers}");
        norvane_lib::audio::sys::use_platform(sim_);
        // Both states are handed to the app before a test invokes a command that works on them.
        app_.states().manage(std::make_shared<norvane_lib::audio::InputWatchState>());
        app_.states().manage(std::make_shared<norvane_lib::audio::OutputWatchState>());
    }
};

TEST_F(WatchDispatch, OutputWatchSendsNamesUntilStopped) {
    // The channel is passed as marker text with a number, and what is sent to it ends up in
    // channel_.
    EXPECT_EQ(invoke("start_default_output_watch", {{"channel", "__CHANNEL__:7"}}).text, "null");
    sim_->fire_default_changed(pa::DataFlow::render, pa::Role::console);
    EXPECT_EQ(invoke("stop_default_output_watch", json::object()).text, "null");
    // A second change after the stop: the list below must still hold one name, not two.
    sim_->fire_default_changed(pa::DataFlow::render, pa::Role::console);
    EXPECT_EQ(channel_->messages(), std::vector<std::string>{"\"Speakers\""});
}

TEST_F(WatchDispatch, AnswersOfTheInputWatch) {
    auto missing = invoke("start_default_input_watch", json::object());
    EXPECT_EQ(missing.kind, Answer::Kind::rejected);
    // rfind with position 0 tests for a prefix, so the reason after the command's name is left
    // open.
    EXPECT_EQ(
        missing.text.rfind("invalid args `channel` for command `start_default_input_watch`", 0), 0u)
        << missing.text;

    // The arguments are valid this time, so the rejection comes from the native start and carries
    // its text unchanged.
    sim_->inject({pa::sim::Call::create_enumerator});
    auto failed = invoke("start_default_input_watch", {{"channel", "__CHANNEL__:1"}});
    EXPECT_EQ(failed.kind, Answer::Kind::rejected);
    EXPECT_EQ(failed.text, "Default input listener failed with OSStatus -1");
    // The failed start left no watch behind, and stopping still answers null.
    EXPECT_EQ(invoke("stop_default_input_watch", json::object()).text, "null");
}

} // namespace
