// The junction's commands, intake and worker thread, against the scripted canceller.
#include "aec/aec.h"
#include "aec/junction_state.h"
#include "fake_apm.h"
#include "support/collecting_channel.h"

#include <barrier>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using aec_test::fake;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 10s;

// Tests the condition before the deadline, so one that already holds returns without sleeping. On
// timeout it returns false and the caller's assertion fails instead of the test hanging.
template <class Predicate> bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The last argument, timestamp 0, marks the packet as unstamped. The default 480 samples are one
// 10 ms block at 48 kHz, so each such call yields one message from a running worker.
void feed_mic(float value, std::size_t samples = 480) {
    const std::vector<float> packet(samples, value);
    aec::aec_feed(aec::kSourceMicrophone, packet.data(), packet.size(), 1, 0);
}

// ordered_json keeps insertion order, so comparing dump() texts checks the order of the keys as
// well as their values.
nlohmann::ordered_json stats() {
    return *aec::echo_cancel_stats();
}

nlohmann::ordered_json measures() {
    return *aec::echo_cancel_measures();
}

// Returns the new generation, or 0 after a failure. Generations count from 1, so 0 cannot match an
// expected one.
std::uint64_t start(const std::shared_ptr<test_support::CollectingChannel>& channel) {
    auto answer = aec::start_echo_cancel(channel);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error_text());
    return answer.ok() ? answer->get<std::uint64_t>() : 0;
}

float first_sample(const std::string& message) {
    return nlohmann::json::parse(message)[0].get<float>();
}

// The junction, the canceller table and the spawner are process-wide, so each test must hand them
// back as it found them.
class JunctionTest : public testing::Test {
  protected:
    void SetUp() override {
        aec_test::reset_fake();
        aec::set_apm_api(&aec_test::fake_apm_api());
    }
    // The order matters: stop the junction, release a worker that may still be held in its set-up,
    // wait until no worker lives, and only then take away the fake canceller that a worker could
    // still be calling.
    void TearDown() override {
        (void)aec::stop_echo_cancel(std::nullopt);
        aec_test::release_create();
        EXPECT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
        aec::set_apm_api(nullptr);
        // An empty function brings back the normal way of creating threads.
        aec::set_worker_spawner({});
    }
    std::shared_ptr<test_support::CollectingChannel> channel =
        std::make_shared<test_support::CollectingChannel>();
};

} // namespace

// The statistics are exactly their sixteen keys; what the window shows beyond them comes
// from echo_cancel_measures, reset and published with them.
TEST_F(JunctionTest, StatisticsBeforeAnyStartAndRightAfterOne) {
    EXPECT_EQ(stats().dump(),
              R"({"active":false,"generation":0,"frames_out":0,"ring_overflows":0,)"
              R"("mic_discontinuities":0,"ref_discontinuities":0,"mic_effective_rate":0.0,)"
              R"("ref_effective_rate":0.0,"drift_ppm":0.0,"mic_unstamped":0,"ref_unstamped":0,)"
              R"("apm_active":false,"erl_db":null,"erle_db":null,"apm_delay_ms":null,)"
              R"("ref_active_frac":null})");
    EXPECT_EQ(measures().dump(), R"({"generation":0,"echo_reduction_db":null})");
    // A start resets the record under its new generation, but "active" stays false until the
    // worker first publishes.
    EXPECT_EQ(start(channel), 1u);
    EXPECT_EQ(stats()["generation"], 1);
    EXPECT_EQ(stats()["active"], false);
    EXPECT_EQ(measures().dump(), R"({"generation":1,"echo_reduction_db":null})");

    // The worker publishes its statistics every 64 messages, so 64 one-block packets bring exactly
    // one publication.
    for (int i = 0; i < 64; ++i)
        feed_mic(0.5f);
    ASSERT_TRUE(channel->wait_for(64, kPatience));
    // The last message can arrive before the record is published, so this polls rather than
    // reading once.
    ASSERT_TRUE(eventually([] { return stats()["active"] == true; }));
    const auto published = stats();
    EXPECT_EQ(published["frames_out"], 64);
    EXPECT_EQ(published["mic_unstamped"], 64);
    EXPECT_EQ(published["apm_active"], true);
    // The fake canceller reports NaN here, which becomes null; 12.5 is its scripted erle_db. No
    // reference was fed, so ref_active_frac is null too.
    EXPECT_EQ(published["erl_db"], nullptr);
    EXPECT_EQ(published["erle_db"], 12.5);
    EXPECT_EQ(published["ref_active_frac"], nullptr);

    // The record outlives the worker, with "active" cleared.
    ASSERT_TRUE(aec::stop_echo_cancel(1u).ok());
    ASSERT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
    EXPECT_EQ(stats()["active"], false);
    EXPECT_EQ(stats()["frames_out"], 64);
}

// The generation rises by one when a start replaces a running junction, and a stop that names a
// generation acts only on that one.
TEST_F(JunctionTest, GenerationsAndStopsByGeneration) {
    EXPECT_EQ(start(channel), 1u);
    auto second = std::make_shared<test_support::CollectingChannel>();
    EXPECT_EQ(start(second), 2u); // replaces the first

    // A stop for another generation changes nothing.
    EXPECT_EQ(*aec::stop_echo_cancel(1u), nullptr);
    feed_mic(0.5f);
    ASSERT_TRUE(second->wait_for(1, kPatience));
    EXPECT_TRUE(channel->messages().empty()); // the replaced junction gets nothing more

    EXPECT_EQ(*aec::stop_echo_cancel(std::nullopt), nullptr);
    feed_mic(0.5f);
    // Once the worker has ended no late message can come, so the count checked next is final.
    EXPECT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
    EXPECT_EQ(second->messages().size(), 1u);

    // After a time without a junction the count starts at 1 again.
    EXPECT_EQ(start(channel), 1u);
    EXPECT_EQ(*aec::stop_echo_cancel(1u), nullptr);
    EXPECT_EQ(start(channel), 1u);
}

TEST_F(JunctionTest, FeedIgnoresOddChannelCountsAndAbsentJunction) {
    feed_mic(0.5f); // no junction: not counted
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
    start(channel);
    const std::vector<float> packet(480, 0.5f);
    for (std::uint32_t channels : {0u, 3u})
        aec::aec_feed(aec::kSourceMicrophone, packet.data(), packet.size(), channels, 0);
    aec::aec_feed(aec::kSourceMicrophone, packet.data(), packet.size(), 1, 0);
    ASSERT_TRUE(channel->wait_for(1, kPatience));
    // Nothing signals that a frame was ignored, so this leaves time for a wrong extra message to
    // show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(channel->messages().size(), 1u);
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
}

TEST_F(JunctionTest, AFullQueueKeepsTheNewest256Frames) {
    // Must be set before the start. While creation is held the worker takes nothing from the
    // queue, so the overflow count is exact.
    fake().hold_create = true; // the worker waits in its set-up
    start(channel);
    for (int i = 0; i < 300; ++i)
        feed_mic(static_cast<float>(i));
    // 300 frames into 256 places push out the 44 oldest, those with values 0 to 43.
    EXPECT_EQ(aec::intake_overflows().load(), 44u);

    aec_test::release_create();
    ASSERT_TRUE(channel->wait_for(256, kPatience));
    const auto messages = channel->messages();
    // The oldest frame kept has value 44, and the fake canceller halves it to 22; the newest, 299,
    // comes out as 149.5.
    EXPECT_EQ(first_sample(messages.front()), 44.0f * 0.5f);
    EXPECT_EQ(first_sample(messages.back()), 299.0f * 0.5f);
    // 256 is a multiple of the 64-message publishing interval, so the final counts appear while
    // the worker still runs.
    ASSERT_TRUE(eventually([] { return stats()["frames_out"] == 256; }));
    EXPECT_EQ(stats()["ring_overflows"], 44);
}

TEST_F(JunctionTest, AStoppedWorkerStillHandlesItsQueuedFrames) {
    fake().hold_create = true;
    start(channel);
    for (int i = 0; i < 10; ++i)
        feed_mic(0.5f);
    // The stop returns although the worker is still held in its set-up: it does not wait for the
    // thread to end.
    ASSERT_TRUE(aec::stop_echo_cancel(std::nullopt).ok());
    feed_mic(0.5f); // after the stop: dropped, not counted
    aec_test::release_create();
    EXPECT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
    EXPECT_EQ(channel->messages().size(), 10u);
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
}

TEST_F(JunctionTest, FeedNeverWaitsForTheSlotAndLosesNoFrameWhileItIsHeld) {
    start(channel);
    // locked tells the test that the slot is held; done tells the holder to let go.
    std::promise<void> locked, done;
    std::thread holder([&] {
        auto slot = aec::junction_slot().lock();
        locked.set_value();
        done.get_future().wait();
    });
    locked.get_future().wait();
    feed_mic(0.5f); // returns although a command holds the slot, and the frame is kept
    ASSERT_TRUE(channel->wait_for(1, kPatience));
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
    // Must come before the join, since the holder waits for it while keeping the slot locked.
    done.set_value();
    holder.join();
}

// The two capture threads are woken at the same moments and deliver together; every frame
// of both must arrive.
TEST_F(JunctionTest, BothCaptureThreadsAtOnceLoseNothing) {
    start(channel);
    constexpr int kFrames = 1000;
    // Both feeders meet here before every packet, so their calls to aec_feed overlap as closely as
    // possible in each of the 1000 rounds.
    std::barrier together(2);
    auto feeder = [&](std::uint8_t source) {
        const std::vector<float> packet(480, source == aec::kSourceMicrophone ? 0.25f : 0.0f);
        for (int i = 0; i < kFrames; ++i) {
            together.arrive_and_wait();
            aec::aec_feed(source, packet.data(), packet.size(), 1, 0);
            std::this_thread::sleep_for(1ms); // about real time, so the worker keeps up
        }
    };
    std::thread mic(feeder, aec::kSourceMicrophone), system(feeder, aec::kSourceSystemAudio);
    mic.join();
    system.join();
    EXPECT_TRUE(channel->wait_for(kFrames, kPatience));
    // Only microphone blocks produce messages, so the count is 1000 and not 2000.
    EXPECT_EQ(channel->messages().size(), std::size_t{kFrames});
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
}

// Poisoning makes both commands answer an error, and only the start puts its own prefix before the
// lock text. Feeding and the worker go on regardless.
TEST_F(JunctionTest, PoisonedSlotAnswersTheLockTexts) {
    start(channel);
    aec::junction_slot().mark_poisoned();
    const auto started = aec::start_echo_cancel(channel);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error_text(), "AEC slot lock: poisoned lock: another task failed inside");
    const auto stopped = aec::stop_echo_cancel(std::nullopt);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error_text(), "poisoned lock: another task failed inside");
    // The running junction still takes its frames.
    feed_mic(0.5f);
    ASSERT_TRUE(channel->wait_for(1, kPatience));
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
    // The worker cannot be stopped through the slot any more; let it go by its stop flag.
    (*aec::junction_slot().lock())->stop->store(true);
}

// A poisoned record reads as the defaults, not as an error. The generation comes from the junction
// itself, so the next start still answers 2.
TEST_F(JunctionTest, PoisonedStatisticsAnswerZeros) {
    start(channel);
    aec::stats_slot().mark_poisoned();
    const auto answer = stats();
    EXPECT_EQ(answer["generation"], 0);
    EXPECT_EQ(answer["active"], false);
    EXPECT_EQ(answer["erle_db"], nullptr);
    EXPECT_EQ(start(channel), 2u); // start skips the reset and goes on
}

TEST_F(JunctionTest, FailedThreadCreationLeavesTheSlotEmpty) {
    start(channel);
    // The spawner reports failure by returning an errno value; EAGAIN is 11 on Linux, which gives
    // the text expected below.
    aec::set_worker_spawner([](const std::string&, std::function<void()>) { return EAGAIN; });
    const auto answer = aec::start_echo_cancel(channel);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error_text(),
              "AEC worker spawn: Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(stats()["generation"], 2); // the old junction was stopped, the record reset

    aec::set_worker_spawner({});
    // The failed start left no junction behind, so counting begins at 1 again instead of going on
    // to 3.
    EXPECT_EQ(start(channel), 1u);
}

TEST_F(JunctionTest, WorkerThreadCarriesItsGeneration) {
    start(channel);
    // Linux lists each thread of the process under /proc/self/task, with its name in the comm
    // file.
    auto has_worker_thread = [] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "aec-junction-1")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(has_worker_thread));

    // "aec-junction-99" fills the 15 bytes Linux keeps. From 100 on the shorter prefix "aec-j-"
    // leaves room for nine digits, so larger generations show only their last nine.
    EXPECT_EQ(aec::worker_thread_name(99), "aec-junction-99");
    EXPECT_EQ(aec::worker_thread_name(100), "aec-j-100");
    EXPECT_EQ(aec::worker_thread_name(18446744073709551615u), "aec-j-709551615");
}

TEST_F(JunctionTest, AFailedChannelEndsTheWorkerButNotTheJunction) {
    struct BrokenChannel : platform::host::Channel {
        void send(std::string) override { throw std::runtime_error("page gone"); }
    };
    ASSERT_TRUE(aec::start_echo_cancel(std::make_shared<BrokenChannel>()).ok());
    feed_mic(0.5f);
    // The throwing send ends the worker without any stop, while the junction stays in its slot and
    // accepts frames.
    ASSERT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
    // Frames keep arriving: they fill the queue, then count as overflows.
    for (int i = 0; i < 300; ++i)
        feed_mic(0.5f);
    // The first frame was already taken by the worker, so the queue was empty: 256 of the 300 fit
    // and 44 count as overflows.
    EXPECT_EQ(aec::intake_overflows().load(), 44u);
}

TEST_F(JunctionTest, WithoutACancellerTheMicrophonePassesThrough) {
    fake().fail_create_mono = true;
    // Capture must begin before the start, because the worker writes its message during set-up.
    testing::internal::CaptureStderr();
    start(channel);
    // 64 packets of 240 samples make 15360 samples, which is 32 blocks of 480.
    for (int i = 0; i < 64; ++i)
        feed_mic(0.25f, 240);
    ASSERT_TRUE(channel->wait_for(32, kPatience));
    ASSERT_TRUE(eventually([] { return aec::live_workers().load() == 1; }));
    // An unhalved 0.25 shows that the fake canceller did not touch the samples.
    EXPECT_EQ(first_sample(channel->messages()[0]), 0.25f);
    EXPECT_EQ(nlohmann::json::parse(channel->messages()[31]).size(), 480u);
    EXPECT_EQ(stats()["apm_active"], false);
    (void)aec::stop_echo_cancel(std::nullopt);
    // Wait for the worker to end before reading the captured text, so that nothing it writes is
    // missed.
    ASSERT_TRUE(eventually([] { return aec::live_workers().load() == 0; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aec] APM create failed — junction running pass-through\n");
}
