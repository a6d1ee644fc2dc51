// The capture and junction commands as the page reaches them: through the dispatcher.
#include "aec/aec.h"
#include "audio/state.h"
#include "audio/sys/native_audio.h"
#include "dispatch/sim_audio_dispatch.h"

#include <gtest/gtest.h>

namespace {

namespace pa = platform::audio;
using nlohmann::json;
using test_support::Answer;

// Sends each command by name with JSON arguments and compares the answer as text, so argument
// parsing and the form of the output are tested along with the command.
class AudioDispatch : public dispatch_test::SimAudioDispatch {
  protected:
    void SetUp() override {
        sim_->add_endpoint(
            {u"{mic}", pa::DataFlow::capture, u"Mic", pa::extensible_format(48000, 1, 32, 3), {}});
        sim_->set_default_all_roles(pa::DataFlow::capture, u"{mic}");
        sim_->add_endpoint(
            {u"{speakers}", pa::DataFlow::render, u"Speakers", pa::float_format(48000, 2), {}});
        sim_->set_default_all_roles(pa::DataFlow::render, u"{speakers}");
        // Has to come before the first command, so that the audio code works on the simulated
        // endpoints added above.
        norvane_lib::audio::sys::use_platform(sim_);
        // The capture commands get their state from the dispatcher. New objects for each test make
        // the generations start at 1 again.
        app_.states().manage(std::make_shared<norvane_lib::audio::MicState>());
        app_.states().manage(std::make_shared<norvane_lib::audio::AudioState>());
    }
    void TearDown() override {
        // No generation is given, so whatever a test left running is stopped; only then can the
        // wait for the simulated threads succeed.
        invoke("stop_mic_capture", json::object());
        invoke("stop_system_audio", json::object());
        invoke("stop_echo_cancel", json::object());
        EXPECT_TRUE(sim_->wait_threads_ended());
    }
};

TEST_F(AudioDispatch, JunctionCommands) {
    EXPECT_EQ(invoke("start_echo_cancel", {{"cleanChannel", "__CHANNEL__:3"}}).text, "1");
    const std::string stats = invoke("echo_cancel_stats", json::object()).text;
    // A search that may match only at position 0 is a prefix test: the fields after ring_overflows
    // are left open.
    EXPECT_EQ(
        stats.rfind(R"({"active":false,"generation":1,"frames_out":0,"ring_overflows":0,)", 0), 0u)
        << stats;
    // Generation 1 is running, so this stop changes nothing although it answers null. The next
    // start proves it by returning 2.
    EXPECT_EQ(invoke("stop_echo_cancel", {{"generation", 2}}).text, "null");
    EXPECT_EQ(invoke("start_echo_cancel", {{"cleanChannel", "__CHANNEL__:3"}}).text, "2");
    EXPECT_EQ(invoke("stop_echo_cancel", {{"generation", nullptr}}).text, "null");
    // Back to 1: unlike a microphone stop, stopping the junction also drops its count.
    EXPECT_EQ(invoke("start_echo_cancel", {{"cleanChannel", "__CHANNEL__:3"}}).text, "1");

    const Answer missing = invoke("start_echo_cancel", json::object());
    EXPECT_EQ(missing.kind, Answer::Kind::rejected);
    // Only the start is compared, up to the parser's own reason, which is free to vary.
    EXPECT_EQ(
        missing.text.rfind("invalid args `cleanChannel` for command `start_echo_cancel`: ", 0), 0u)
        << missing.text;
    // A negative number is no valid generation and is rejected while the arguments are read,
    // whereas a valid but wrong one is quietly ignored.
    EXPECT_EQ(invoke("stop_echo_cancel", {{"generation", -1}}).kind, Answer::Kind::rejected);
}

TEST_F(AudioDispatch, CaptureCommands) {
    const json mic_args = {{"channel", "__CHANNEL__:1"}, {"eventChannel", "__CHANNEL__:2"}};
    EXPECT_EQ(invoke("start_mic_capture", mic_args).text, "1");
    sim_->push(u"{mic}", pa::sim::Step::packet({0.5f}, 1));
    // The packet arrives on another thread, so the test waits for the message before reading it.
    ASSERT_TRUE(channel_->wait_for(1, std::chrono::seconds(10)));
    EXPECT_EQ(channel_->messages()[0], "[0.5]");
    // Both stops answer null, but 7 matches no capture and only 1 ends it. The client count
    // afterwards confirms that the capture is gone.
    EXPECT_EQ(invoke("stop_mic_capture", {{"generation", 7}}).text, "null");
    EXPECT_EQ(invoke("stop_mic_capture", {{"generation", 1}}).text, "null");
    EXPECT_EQ(sim_->live_audio_clients(), 0);

    const Answer refused = invoke(
        "start_mic_capture",
        {{"channel", "__CHANNEL__:1"}, {"deviceUid", "{none}"}, {"eventChannel", "__CHANNEL__:2"}});
    EXPECT_EQ(refused.kind, Answer::Kind::rejected);
    EXPECT_EQ(refused.text, "Native mic capture failed with status -5");

    // System audio counts separately, so this is 1 despite the microphone starts before it.
    EXPECT_EQ(invoke("start_system_audio", {{"channel", "__CHANNEL__:1"}}).text, "1");
    EXPECT_EQ(invoke("stop_system_audio", json::object()).text, "null");
}

// The device, output-state and meeting commands answer objects with their keys in order.
TEST_F(AudioDispatch, DeviceOutputAndMeetingCommands) {
    // Comparing text also fixes the order of the keys, which a comparison of parsed objects could
    // miss.
    EXPECT_EQ(invoke("list_input_devices", json::object()).text,
              R"([{"uid":"{mic}","name":"Mic"}])");
    EXPECT_EQ(invoke("default_input_device", json::object()).text,
              R"({"uid":"{mic}","name":"Mic"})");
    EXPECT_EQ(invoke("system_audio_render_peaks", json::object()).text,
              R"([{"name":"Speakers","isDefault":true,"peak":0.0}])");
    // Rates and peaks are written as 0.0, not 0, because they are floating-point values.
    EXPECT_EQ(invoke("system_tap_input_rate", json::object()).text, "0.0");
    EXPECT_EQ(invoke("output_route_kind", json::object()).text, "\"unsupported\"");
    const Answer state = invoke("output_audio_state", json::object());
    EXPECT_EQ(state.kind, Answer::Kind::rejected);
    EXPECT_EQ(state.text, "No default output device");

    // The adjacent literals join into one string without a break, as the answer has to match to
    // the last character.
    const std::string huddle =
        R"({"trusted":false,"live":false,"manualEnabled":false,"fromWindowTitle":false,)"
        R"("preview":false,"limit":"","axError":0,"nodes":0,"candidates":[]})";
    const std::string browser = R"({"trusted":false,"url":null,"browserBundleId":null,)"
                                R"("browserName":null,"browserFrontmost":false,"limit":""})";
    // A url argument is accepted by both commands and makes no difference to either answer.
    for (const json& args : {json::object(), json{{"url", "https://example.com"}}}) {
        EXPECT_EQ(invoke("slack_huddle_info", args).text, huddle);
        EXPECT_EQ(invoke("browser_meeting_url", args).text, browser);
    }
}

} // namespace
