// A simulated audio platform installed for one test, with a microphone, a speaker and a
// collector for what the capture callbacks receive.
#pragma once

#include "audio/sys/capture.h"
#include "audio/sys/native_audio.h"
#include "platform/audio/sim/sim_audio.h"
#include "support/capture_collector.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace audio_sys_test {

namespace pa = platform::audio;
namespace sim = platform::audio::sim;
namespace sys = norvane_lib::audio::sys;

using Collector = test_support::CaptureCollector;
using Packet = test_support::CapturedPacket;

// SetUp registers the microphone and the speaker under these ids, and tests can refer to them by
// the same constants.
inline constexpr char16_t kMic[] = u"{mic}";
inline constexpr char16_t kSpeaker[] = u"{speaker}";

// SetUp gives the test a fresh platform and makes it the one the audio code under sys uses. A test
// then works from both sides: it starts captures through the helpers and steers the devices
// through sim.
class SimAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_shared<sim::SimAudioPlatform>();
        sys::use_platform(sim);
        sim->add_endpoint({kMic,
                           pa::DataFlow::capture,
                           u"Desk Microphone",
                           pa::extensible_format(48000, 1, 32, 3),
                           {}});
        sim->set_default_all_roles(pa::DataFlow::capture, kMic);
        sim->add_endpoint({kSpeaker,
                           pa::DataFlow::render,
                           u"Speakers",
                           pa::extensible_format(48000, 2, 32, 3),
                           {}});
        sim->set_default_all_roles(pa::DataFlow::render, kSpeaker);
    }
    void TearDown() override {
        // Comes before the stops and the wait, so that a thread the test left held can run to its
        // end.
        sim->release_held_thread();
        sys::mic_capture_stop();
        sys::loopback_capture_stop();
        // The start helpers hand out a raw pointer to collector, which dies with the fixture. A
        // capture thread still running after this point could call back into a destroyed object.
        EXPECT_TRUE(sim->wait_threads_ended());
    }

    // The default rate equals the 48000 of the microphone's own format, so a test passes another
    // rate to ask for one the device does not have. The native start's status is returned
    // unchanged.
    std::int32_t start_mic(const char* device = nullptr, std::int32_t rate = 48000) {
        return sys::native_mic_capture_start(&Collector::on_samples, &Collector::on_event,
                                             &collector, rate, device);
    }
    std::int32_t start_loopback(std::int32_t rate = 48000) {
        return sys::loopback_capture_start(&Collector::on_samples, &collector, rate);
    }
    // An endpoint that refuses every format but its mix format (no conversion).
    void add_strict_endpoint(const std::u16string& id, pa::DataFlow flow, pa::WaveFormat mix,
                             std::function<bool(const sim::InitializeCall&)> refuse = {}) {
        // The handler takes copies of mix and refuse, because the endpoint keeps it after this
        // call has returned.
        sim::Endpoint endpoint{id, flow, u"Strict", mix, {}};
        endpoint.on_initialize = [mix, refuse](const sim::InitializeCall& call) {
            // Rate, channel count and format tag decide the match; the sample width is not
            // compared. With a mix of 48000 Hz and 2 channels, a call for 44100 Hz is refused.
            bool is_mix = call.format.samples_per_sec == mix.samples_per_sec &&
                          call.format.channels == mix.channels &&
                          call.format.format_tag == mix.format_tag;
            // An empty refuse is tested before it is called, since calling an empty std::function
            // throws. It is asked about mix-format calls alone, so it can narrow what is accepted
            // but not widen it.
            if (!is_mix || (refuse && refuse(call)))
                return pa::hresult::audclnt_e_unsupported_format;
            return pa::hresult::s_ok;
        };
        sim->add_endpoint(endpoint);
        // Takes the default away from the endpoint SetUp chose for this flow, which stays
        // registered.
        sim->set_default_all_roles(flow, id);
    }

    std::shared_ptr<sim::SimAudioPlatform> sim;
    Collector collector;
};

} // namespace audio_sys_test
