// Device lists, the default microphone and output levels on a real PulseAudio daemon.
#include "audio/device_commands.h"
#include "audio/sys/native_audio.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "support/capture_collector.h"
#include "support/pulse_daemon.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace sys = norvane_lib::audio::sys;
namespace audio = norvane_lib::audio;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Each test gets its own daemon with two outputs, so default devices and modules changed by one
// test cannot reach the next.
class PulseDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.error();
        sys::use_platform(platform);
    }
    void TearDown() override {
        // The capture ends while its server is still there; the daemon goes afterwards.
        sys::mic_capture_stop();
        daemon.stop();
    }

    // Each pair is the name used in commands and ids, then the name shown to the user. Declared
    // before the platform, so the daemon object exists first.
    test_support::PulseDaemon daemon{
        {{"norvane_speakers", "NorvaneSpeakers"}, {"norvane_headset", "NorvaneHeadset"}}};
    std::shared_ptr<platform::audio::pulse::PulseAudioPlatform> platform =
        std::make_shared<platform::audio::pulse::PulseAudioPlatform>();
};

TEST_F(PulseDevicesTest, MicrophonesAreListedWithoutMonitorsAndTheDefaultIsOneOfThem) {
    ASSERT_TRUE(daemon.add_microphone("norvane_desk", "DeskMic"));
    ASSERT_TRUE(daemon.add_microphone("norvane_usb", "UsbMic"));
    // The default is the second microphone, so an answer that merely took the first in the list
    // would fail.
    ASSERT_TRUE(daemon.pactl({"set-default-source", "norvane_usb"}));

    EXPECT_EQ(audio::list_input_devices().dump(),
              R"([{"uid":"norvane_desk","name":"DeskMic"},{"uid":"norvane_usb","name":"UsbMic"}])");
    EXPECT_EQ(audio::default_input_device().dump(), R"({"uid":"norvane_usb","name":"UsbMic"})");
}

TEST_F(PulseDevicesTest, AMonitorThatBecameTheDefaultSourceIsNoMicrophone) {
    auto module = daemon.add_microphone("norvane_desk", "DeskMic");
    ASSERT_TRUE(module);
    ASSERT_TRUE(daemon.pactl({"set-default-source", "norvane_desk"}));
    // Removes the only microphone, which leaves just the monitors of the two outputs as sources.
    ASSERT_TRUE(daemon.unload_module(*module));
    // The server falls back to a monitor of an output, or is told to.
    ASSERT_TRUE(daemon.pactl({"set-default-source", "norvane_speakers.monitor"}));

    // No microphones gives an empty array, while no default microphone gives null.
    EXPECT_EQ(audio::list_input_devices(), ordered_json::array());
    EXPECT_TRUE(audio::default_input_device().is_null());
    test_support::CaptureCollector collector;
    // The null device asks for the default source. The start must fail rather than record what an
    // output is playing.
    EXPECT_EQ(sys::native_mic_capture_start(&test_support::CaptureCollector::on_samples,
                                            &test_support::CaptureCollector::on_event, &collector,
                                            48000, nullptr),
              sys::capture_status::setup_failed);
    EXPECT_EQ(sys::mic_access_probe(), sys::permission_code::unknown);
}

TEST_F(PulseDevicesTest, AToneInOneOutputShowsAHigherPeakThanTheSilentOne) {
    // The silent output is the default one, so the default flag and the high peak have to land on
    // different entries.
    ASSERT_TRUE(daemon.pactl({"set-default-sink", "norvane_headset"}));
    auto tone = daemon.folder() / "tone.wav";
    test_support::write_tone_wav(tone, 440.0, 3.0, 48000, 2);
    // Playing blocks for the whole tone, so it gets its own thread. If an assertion ends the test
    // early, the future's destructor still waits for the player.
    auto player =
        std::async(std::launch::async, [&] { return daemon.play(tone, "norvane_speakers"); });

    // The first reading opens the meters and may be 0.0; later ones cover the time between.
    auto first = audio::system_audio_render_peaks();
    ASSERT_EQ(first.size(), 2u);
    // Both start at values that fail the final checks, so these pass only on real readings.
    float speakers = 0, headset = 1;
    // At most 20 waits of 100 ms, about 2 seconds, which fits within the 3-second tone; a reading
    // of 0.2 ends it sooner.
    for (int attempt = 0; attempt < 20 && speakers < 0.2f; ++attempt) {
        std::this_thread::sleep_for(100ms);
        auto peaks = audio::system_audio_render_peaks();
        ASSERT_EQ(peaks.size(), 2u);
        EXPECT_EQ(peaks[0]["name"], "NorvaneSpeakers");
        EXPECT_FALSE(peaks[0]["isDefault"].get<bool>());
        EXPECT_EQ(peaks[1]["name"], "NorvaneHeadset");
        EXPECT_TRUE(peaks[1]["isDefault"].get<bool>());
        speakers = peaks[0]["peak"].get<float>();
        headset = peaks[1]["peak"].get<float>();
    }
    EXPECT_NEAR(speakers, 0.5f, 0.1f); // the tone's amplitude
    EXPECT_LT(headset, 0.01f);
    // Waits for the player to finish before the daemon is stopped, and reports whether playing
    // worked.
    EXPECT_TRUE(player.get());
}

} // namespace
