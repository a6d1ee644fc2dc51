// The capture commands and callbacks on the simulated audio platform, with the real task
// runtime and the real junction intake.
#include "aec/aec.h"
#include "aec/junction_state.h"
#include "audio/capture_commands.h"
#include "audio_sys/sim_fixture.h"
#include "platform/host/pool_runtime.h"
#include "support/collecting_channel.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace audio = norvane_lib::audio;
namespace sim = platform::audio::sim;
using audio_sys_test::kMic;
using audio_sys_test::kSpeaker;
using test_support::CollectingChannel;

std::shared_ptr<CollectingChannel> new_channel() {
    return std::make_shared<CollectingChannel>();
}

// A runtime whose blocking pool refuses every job.
class RefusingRuntime : public platform::host::TaskRuntime {
  public:
    // Ordinary tasks still run, at once on the caller; only blocking jobs are refused.
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()>) override {
        // The commands append this text to their own "join" error, which FailuresAnswerTheirTexts
        // checks word for word.
        throw std::runtime_error("blocking pool is shut down");
    }
};

// A runtime that runs each blocking job on the calling thread: the simulated clock moves on
// while that thread waits in the platform, as a test thread does.
class InlineRuntime : public platform::host::TaskRuntime {
  public:
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> job) override { job(); }
};

// Runs the commands against one set of states and channels per test. The microphone and system
// audio have separate states and so separate generation counts, and samples and events go to
// separate channels so that one never adds to the other's message count.
class CaptureCommandsTest : public audio_sys_test::SimAudioTest {
  protected:
    // Captures stop before the junction they feed, and the base fixture goes last because the
    // stops still need its simulated platform. The results are dropped on purpose: after
    // PoisonedStateLocks the two capture stops answer an error.
    void TearDown() override {
        (void)audio::stop_mic_capture(runtime, mic, std::nullopt);
        (void)audio::stop_system_audio(runtime, system, std::nullopt);
        (void)aec::stop_echo_cancel(std::nullopt);
        // The spawner is set through a free function and outlives the fixture. An empty one
        // removes what start_idle_junction installed, so a later test does not inherit a junction
        // whose worker never runs.
        aec::set_worker_spawner({});
        SimAudioTest::TearDown();
    }

    // Reads the samples and events members at the time of the call, so a test can swap in a new
    // channel before it restarts the capture.
    support::Result<nlohmann::json> start_mic(std::optional<std::string> device = std::nullopt) {
        return audio::start_mic_capture(runtime, mic, samples, std::move(device), events);
    }

    // A junction without a worker: what aec_feed queues stays in its queue for the test.
    void start_idle_junction() {
        // Answers 0 without ever calling the function it was given, so nothing competes with
        // queued_frames for the queue.
        aec::set_worker_spawner([](const std::string&, std::function<void()>) { return 0; });
        // A fatal assertion leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(aec::start_echo_cancel(new_channel()).ok());
    }
    // Takes the frames out of the queue, oldest first, so a second call returns only what arrived
    // since. It needs a started junction, because the slot is dereferenced without a check, and it
    // holds the slot's lock until it returns.
    std::vector<aec::AecFrame> queued_frames() {
        std::vector<aec::AecFrame> frames;
        auto slot = aec::junction_slot().lock();
        while (auto frame = (*slot)->queue->pop())
            frames.push_back(std::move(*frame));
        return frames;
    }

    platform::host::PoolRuntime runtime{1};
    audio::MicState mic;
    audio::AudioState system;
    std::shared_ptr<CollectingChannel> samples = new_channel(), events = new_channel();
};

// A failed start between two good ones must leave no gap: the answers are 1, an error, then 2.
TEST_F(CaptureCommandsTest, GenerationsCountSuccessfulStartsOnly) {
    EXPECT_EQ(*start_mic(), 1);
    const auto failed = start_mic("{no such device}");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error_text(), "Native mic capture failed with status -5");
    EXPECT_EQ(*start_mic(), 2);

    // The system-audio pair counts on its own.
    EXPECT_EQ(*audio::start_system_audio(runtime, system, new_channel()), 1);
    // No stop is needed before a restart; the second start takes over and gets the next number.
    EXPECT_EQ(*audio::start_system_audio(runtime, system, new_channel()), 2);
}

TEST_F(CaptureCommandsTest, StopActsOnlyForItsOwnGeneration) {
    // The answer is JSON null, so stopping when nothing runs counts as success.
    EXPECT_EQ(*audio::stop_mic_capture(runtime, mic, std::nullopt), nullptr); // nothing runs
    ASSERT_TRUE(start_mic().ok());
    ASSERT_TRUE(start_mic().ok()); // generation 2

    // Generation 1 is out of date by now. The stop still answers null, so only the packet pushed
    // next can show that generation 2 kept running.
    EXPECT_EQ(*audio::stop_mic_capture(runtime, mic, 1u), nullptr);
    sim->push(kMic, sim::Step::packet({0.5f}, 1));
    // The packet has to be worked through before the messages are read, otherwise the check could
    // run ahead of the delivery.
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(samples->messages(), (std::vector<std::string>{"[0.5]"}));

    // Without a generation the stop applies to whichever capture is running.
    EXPECT_EQ(*audio::stop_mic_capture(runtime, mic, std::nullopt), nullptr);
    EXPECT_EQ(sim->live_audio_clients(), 0);
    sim->push(kMic, sim::Step::packet({0.25f}, 1));
    ASSERT_TRUE(sim->settle());
    // Still the one message from before the stop: the 0.25 packet went nowhere.
    EXPECT_EQ(samples->messages().size(), 1u);
    // Stopping does not reset the count, so after generations 1 and 2 the next start is 3.
    EXPECT_EQ(*start_mic(), 3);
}

TEST_F(CaptureCommandsTest, ARestartLeavesTheOldChannelsSilent) {
    ASSERT_TRUE(start_mic().ok());
    // Keeps the first channel reachable, since the member is about to be replaced and start_mic
    // passes the member.
    auto old_samples = samples;
    samples = new_channel();
    EXPECT_EQ(*start_mic(), 2);
    sim->push(kMic, sim::Step::packet({0.5f, 0.25f}, 1));
    ASSERT_TRUE(sim->settle());
    EXPECT_TRUE(old_samples->messages().empty());
    EXPECT_EQ(samples->messages(), (std::vector<std::string>{"[0.5,0.25]"}));
}

TEST_F(CaptureCommandsTest, DeviceIds) {
    sim->add_endpoint({u"{usb}",
                       platform::audio::DataFlow::capture,
                       u"USB Microphone",
                       platform::audio::extensible_format(48000, 1, 32, 3),
                       {}});
    ASSERT_TRUE(start_mic("").ok());
    // The last initialize call tells which endpoint was really opened, something the command's
    // answer does not reveal.
    EXPECT_EQ(sim->initialize_calls().back().device_id, kMic); // empty: the default
    ASSERT_TRUE(start_mic("{usb}").ok());
    EXPECT_EQ(sim->initialize_calls().back().device_id, u"{usb}");

    // The length is given because a plain literal would end at the nul and arrive as "abc".
    // Counted from zero, the nul sits at position 3, the number in the error text.
    const auto refused = start_mic(std::string("abc\0def", 7));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(),
              "Invalid device UID: nul byte found in provided data at position: 3");
    // The starts with "" and "{usb}" took 1 and 2.
    EXPECT_EQ(*start_mic(), 3); // the refused start used no number
}

TEST_F(CaptureCommandsTest, LostMicrophoneSendsConfigChange) {
    ASSERT_TRUE(start_mic().ok());
    sim->push(kMic, sim::Step::error(platform::audio::hresult::audclnt_e_device_invalidated));
    // The event comes from the capture side in its own time, so the test waits for one message,
    // for at most ten seconds.
    ASSERT_TRUE(events->wait_for(1, std::chrono::seconds(10)));
    // The inner quotes belong to the message: the event is sent as a JSON string.
    EXPECT_EQ(events->messages(), (std::vector<std::string>{"\"config_change:1\""}));
}

TEST_F(CaptureCommandsTest, StereoSystemAudioIsDownMixedForThePageButNotForTheJunction) {
    // Started before the capture, so that a queue exists when the packet arrives.
    start_idle_junction();
    auto channel = new_channel();
    ASSERT_TRUE(audio::start_system_audio(runtime, system, channel).ok());
    // Two interleaved stereo frames. The page gets the mean of each: (0.5 + 0.25) / 2 = 0.375 and
    // (-1.0 + 1.0) / 2 = 0.0. The junction gets all four samples unchanged.
    sim->push(kSpeaker, sim::Step::packet({0.5f, 0.25f, -1.0f, 1.0f}, 2, 12345));
    ASSERT_TRUE(sim->settle());
    // Fatal because the first message is indexed next. Only that message is compared, so later
    // ones do not matter.
    ASSERT_FALSE(channel->messages().empty());
    EXPECT_EQ(channel->messages()[0], "[0.375,0.0]");

    const auto frames = queued_frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].source, aec::kSourceSystemAudio);
    EXPECT_EQ(frames[0].channels, 2);
    EXPECT_EQ(frames[0].samples, (std::vector<float>{0.5f, 0.25f, -1.0f, 1.0f}));
    EXPECT_NE(frames[0].timestamp_ns, 0u);
    // The page gets the packet's capture date too, the junction's own.
    EXPECT_EQ(channel->dates()[0], frames[0].timestamp_ns);
}

TEST_F(CaptureCommandsTest, MicrophonePacketsReachTheJunctionAndThePage) {
    start_idle_junction();
    ASSERT_TRUE(start_mic().ok());
    sim->push(kMic, sim::Step::packet({0.0f, -0.25f, 1.0f}, 1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(samples->messages(), (std::vector<std::string>{"[0.0,-0.25,1.0]"}));
    const auto frames = queued_frames();
    // One packet makes exactly one junction frame; the samples are neither split nor merged.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].source, aec::kSourceMicrophone);
    EXPECT_EQ(frames[0].channels, 1);
    EXPECT_EQ(frames[0].samples, (std::vector<float>{0.0f, -0.25f, 1.0f}));
}

// Calls the callbacks directly with contexts built by hand and no capture running, so a dropped
// packet can only have been dropped by the callback itself.
TEST_F(CaptureCommandsTest, CallbacksDropPacketsTheyCannotUse) {
    start_idle_junction();
    // Both contexts write to the same samples channel, so one check for emptiness covers both
    // callbacks.
    audio::MicCallbackContext mic_context{samples, events};
    audio::SystemAudioCallbackContext system_context{samples};
    // Large enough for 100001 frames of three channels, so a callback that wrongly accepted a case
    // would fail the checks below instead of reading past the end.
    const std::vector<float> buffer(3 * 100001, 0.5f);
    struct Case {
        std::uint32_t frames;
        std::uint32_t channels;
    };
    // In turn: too many channels, no frames, and one frame above the limit.
    const Case refused_by_both[] = {{4, 3}, {0, 1}, {100001, 1}};
    for (const Case& c : refused_by_both) {
        audio::mic_samples_callback(buffer.data(), c.frames, c.channels, 1, &mic_context);
        audio::system_audio_samples_callback(buffer.data(), c.frames, c.channels, 1,
                                             &system_context);
    }
    audio::mic_samples_callback(buffer.data(), 4, 2, 1, &mic_context); // the mic is mono only
    audio::mic_samples_callback(nullptr, 4, 1, 1, &mic_context);
    // Without a context there is no channel to write to; this call and the next must simply
    // return.
    audio::system_audio_samples_callback(buffer.data(), 4, 1, 1, nullptr);
    audio::mic_event_callback(1, nullptr);
    EXPECT_TRUE(samples->messages().empty());
    EXPECT_TRUE(queued_frames().empty());

    // The largest packet still passes.
    audio::mic_samples_callback(buffer.data(), 100000, 1, 1, &mic_context);
    // 100000 frames pass and 100001 do not, so the limit itself is allowed.
    EXPECT_EQ(samples->messages().size(), 1u);
}

TEST_F(CaptureCommandsTest, NonFiniteSamplesAreSentAsNull) {
    audio::SystemAudioCallbackContext context{samples};
    const float inf = std::numeric_limits<float>::infinity();
    // The first frame mixes to (inf + 0) / 2, still infinite, and JSON has no such number, so null
    // takes its place. The second gives 0.5. The null keeps later samples at their positions.
    const std::vector<float> stereo = {inf, 0.0f, 0.5f, 0.5f};
    audio::system_audio_samples_callback(stereo.data(), 2, 2, 0, &context);
    EXPECT_EQ(samples->messages(), (std::vector<std::string>{"[null,0.5]"}));
}

TEST_F(CaptureCommandsTest, FailuresAnswerTheirTexts) {
    // The capture thread is kept from starting, so the start command waits for it until it gives
    // up with -6.
    sim->hold_next_spawn();
    InlineRuntime inline_runtime;
    const auto timed_out =
        audio::start_mic_capture(inline_runtime, mic, samples, std::nullopt, events);
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error_text(), "Native mic capture failed with status -6");
    // Let go before the next steps, so that no held thread is left for the teardown.
    sim->release_held_thread();

    // The fault is bound to the loopback name, and the failure comes back under the system-audio
    // text with its own status.
    sim->inject(sim::Fault(sim::Call::activate, platform::audio::hresult::e_fail, false, 1,
                           "wasapi-loopback"));
    const auto tap = audio::start_system_audio(runtime, system, new_channel());
    ASSERT_FALSE(tap.ok());
    EXPECT_EQ(tap.error_text(), "CoreAudio tap failed with OSStatus -8");

    // The job never runs here. The exception from spawn_blocking becomes an error answer that
    // starts with the command's name instead of leaving the command.
    RefusingRuntime refusing;
    const auto joined = audio::start_mic_capture(refusing, mic, samples, std::nullopt, events);
    ASSERT_FALSE(joined.ok());
    EXPECT_EQ(joined.error_text(), "start_mic_capture join: blocking pool is shut down");
    const auto stop_joined = audio::stop_system_audio(refusing, system, std::nullopt);
    ASSERT_FALSE(stop_joined.ok());
    EXPECT_EQ(stop_joined.error_text(), "stop_system_audio join: blocking pool is shut down");
}

TEST_F(CaptureCommandsTest, PoisonedStateLocks) {
    // Start commands name the lock in front of the error text, while stop commands pass the bare
    // text on; the checks below keep that difference.
    mic.record.mark_poisoned();
    system.record.mark_poisoned();
    EXPECT_EQ(start_mic().error_text(),
              "Mic state lock: poisoned lock: another task failed inside");
    EXPECT_EQ(audio::stop_mic_capture(runtime, mic, std::nullopt).error_text(),
              "poisoned lock: another task failed inside");
    EXPECT_EQ(audio::start_system_audio(runtime, system, new_channel()).error_text(),
              "Audio state lock: poisoned lock: another task failed inside");
    EXPECT_EQ(audio::stop_system_audio(runtime, system, 1u).error_text(),
              "poisoned lock: another task failed inside");
}

} // namespace
