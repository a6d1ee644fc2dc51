// The worker's frame handling, driven one frame at a time against the scripted canceller.
#include "aec/pipeline.h"
#include "aec/sample_json.h"
#include "fake_apm.h"
#include "support/collecting_channel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

using aec::AecFrame;
using aec::AecPipeline;
using aec_test::fake;

namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 1'000'000'000'000; // an arbitrary capture clock reading

AecFrame mic(std::size_t samples, std::uint64_t ts, float value = 0.25f) {
    return AecFrame{std::vector<float>(samples, value), ts, aec::kSourceMicrophone, 1};
}

// A reference frame whose samples all hold value (both channels when stereo).
AecFrame ref(std::size_t frames, std::uint64_t ts, float value, std::uint8_t channels = 1) {
    return AecFrame{std::vector<float>(frames * channels, value), ts, aec::kSourceSystemAudio,
                    channels};
}

std::vector<std::size_t> message_sizes(const test_support::CollectingChannel& channel) {
    std::vector<std::size_t> sizes;
    for (const std::string& text : channel.messages())
        sizes.push_back(nlohmann::json::parse(text).size());
    return sizes;
}

std::vector<float> last_render_values() {
    std::vector<float> values;
    for (const auto& call : fake().renders)
        values.push_back(call.last_left);
    return values;
}

class FakeApmTest : public testing::Test {
  protected:
    void SetUp() override { aec_test::reset_fake(); }
};

class PipelineTest : public FakeApmTest {
  protected:
    void SetUp() override {
        FakeApmTest::SetUp();
        make();
    }
    void make() {
        pipeline.reset();
        channel = std::make_shared<test_support::CollectingChannel>();
        pipeline = std::make_unique<AecPipeline>(aec_test::fake_apm_api(), channel, 0);
    }
    std::shared_ptr<test_support::CollectingChannel> channel;
    std::unique_ptr<AecPipeline> pipeline;
};

} // namespace

TEST(SampleJson, ShortestFloatTextWithNullForNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples = {0.0f, -0.25f, nan,  1.0f,  -1.0f,
                                        0.1f, 0.375f, -inf, 1e-5f, -0.0f};
    EXPECT_EQ(aec::sample_array_json(samples),
              "[0.0,-0.25,null,1.0,-1.0,0.1,0.375,null,1e-05,-0.0]");
    EXPECT_EQ(aec::sample_array_json({}), "[]");
    // Every text reads back as the same 32-bit float.
    const std::vector<float> awkward = {0.3f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, 1.4e-45f};
    const auto parsed = nlohmann::json::parse(aec::sample_array_json(awkward));
    for (std::size_t i = 0; i < awkward.size(); ++i)
        EXPECT_EQ(static_cast<float>(parsed[i].get<double>()), awkward[i]) << parsed[i];
}

TEST(DurationNs, SamplesAt48kHzTruncated) {
    EXPECT_EQ(aec::duration_ns(480), 10'000'000u);
    EXPECT_EQ(aec::duration_ns(1), 20'833u);
    EXPECT_EQ(aec::duration_ns(0), 0u);
    EXPECT_EQ(aec::duration_ns(-5), 0u);
    EXPECT_EQ(aec::duration_ns(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(PipelineTest, MicrophoneIsCutIntoWhole10msBlocks) {
    pipeline->handle(mic(1000, kStart));
    EXPECT_EQ(message_sizes(*channel), (std::vector<std::size_t>{960}));
    EXPECT_EQ(pipeline->mic_pending_size(), 40u);
    pipeline->handle(mic(440, kStart + aec::duration_ns(1000)));
    EXPECT_EQ(message_sizes(*channel), (std::vector<std::size_t>{960, 480}));
    EXPECT_EQ(pipeline->mic_pending_size(), 0u);
    pipeline->handle(mic(100, kStart + aec::duration_ns(1440)));
    EXPECT_EQ(channel->messages().size(), 2u); // no complete block, no message

    // Each block went through the canceller with the fixed stream delay.
    EXPECT_EQ(fake().captures, 3);
    EXPECT_EQ(fake().delays, (std::vector<int32_t>{60, 60, 60}));
    const auto first = nlohmann::json::parse(channel->messages()[0]);
    EXPECT_EQ(first[0].get<double>(), 0.125); // halved by the fake canceller
}

TEST_F(PipelineTest, UnstampedMicrophoneBlocksTakeOneReferenceBlockEach) {
    for (int i = 1; i <= 4; ++i)
        pipeline->handle(ref(480, 0, 0.01f * static_cast<float>(i)));
    pipeline->handle(mic(960, 0));
    EXPECT_EQ(last_render_values(), (std::vector<float>{0.01f, 0.02f}));
    EXPECT_EQ(pipeline->ref_ring_size(), 2u);
    pipeline->handle(mic(480, 0));
    EXPECT_EQ(last_render_values(), (std::vector<float>{0.01f, 0.02f, 0.03f}));
    EXPECT_EQ(pipeline->stats().mic_unstamped, 2u);
    EXPECT_EQ(pipeline->stats().ref_unstamped, 4u);
}

TEST_F(PipelineTest, ReferenceIsFedUpToTheMicrophoneBlocksTimestamp) {
    // Reference blocks at +0, +10, +20 ms; microphone blocks at +0 and +10 ms.
    pipeline->handle(ref(480 * 3, kStart, 0.5f));
    ASSERT_EQ(pipeline->ref_ring_size(), 3u);
    pipeline->handle(mic(480, kStart));
    EXPECT_EQ(fake().renders.size(), 1u); // the block stamped equal is taken
    pipeline->handle(mic(480, kStart + 10 * kMs));
    EXPECT_EQ(fake().renders.size(), 2u);
    EXPECT_EQ(pipeline->ref_ring_size(), 1u); // the block stamped later stays

    // A microphone block takes every block stamped up to it at once.
    make();
    pipeline->handle(ref(480 * 3, kStart, 0.5f));
    pipeline->handle(mic(480, kStart + 20 * kMs));
    EXPECT_EQ(fake().renders.size(), 5u);
    EXPECT_EQ(pipeline->ref_ring_size(), 0u);
}

// Once the reference runs, a microphone block waits for the reference of its time: the
// canceller then gets one far-end block before each microphone block instead of a block
// without far end now and a burst later. It waits no longer than kRefWaitBlocks, and a
// flush (the captures paused) takes what waits.
TEST_F(PipelineTest, AMicrophoneBlockWaitsForTheReferenceOfItsTime) {
    pipeline->handle(ref(480, kStart, 0.1f)); // covers +0..+10 ms
    pipeline->handle(mic(480, kStart));
    pipeline->handle(mic(480, kStart + 10 * kMs));
    EXPECT_EQ(message_sizes(*channel), (std::vector<std::size_t>{480}));
    EXPECT_EQ(pipeline->mic_pending_size(), 480u);
    pipeline->handle(ref(480, kStart + 10 * kMs, 0.2f));
    EXPECT_EQ(message_sizes(*channel), (std::vector<std::size_t>{480, 480}));
    EXPECT_EQ(last_render_values(), (std::vector<float>{0.1f, 0.2f}));

    // The reference stops: the blocks beyond the limit go out, one for each that comes.
    for (std::uint64_t i = 2; i < 2 + aec::kRefWaitBlocks + 3; ++i)
        pipeline->handle(mic(480, kStart + i * 10 * kMs));
    EXPECT_EQ(message_sizes(*channel).size(), 2u + 3u);
    EXPECT_EQ(pipeline->mic_pending_size(), aec::kRefWaitBlocks * 480);
    EXPECT_TRUE(pipeline->flush());
    EXPECT_EQ(pipeline->mic_pending_size(), 0u);
    EXPECT_EQ(fake().captures, static_cast<int>(2 + aec::kRefWaitBlocks + 3));
}

TEST_F(PipelineTest, ReferenceBlocksAreStampedByTheirOffset) {
    // 720 frames cut one block; the 240 left over start the next block, stamped 10 ms on.
    pipeline->handle(ref(720, kStart, 0.1f));
    pipeline->handle(ref(720, kStart + aec::duration_ns(720), 0.2f));
    ASSERT_EQ(pipeline->ref_ring_size(), 3u);
    pipeline->handle(mic(480, kStart + 10 * kMs - 1)); // just before the second block
    EXPECT_EQ(last_render_values(), (std::vector<float>{0.1f}));
    pipeline->handle(mic(480, kStart + aec::duration_ns(480) + aec::duration_ns(480)));
    // (The second block is half 0.1, half 0.2.)
    EXPECT_EQ(last_render_values(), (std::vector<float>{0.1f, 0.2f, 0.2f}));
}

TEST_F(PipelineTest, GapsUpTo20msAreContinuousAndLongerOnesStartOver) {
    struct Case {
        std::int64_t gap_ns; // of the second frame, measured from where the first one ended
        bool discontinuity;
    };
    const Case cases[] = {
        {20'000'000, false},  {20'000'001, true},  {25'000'000, true},
        {-20'000'000, false}, {-20'000'001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap_ns);
        fake().reconfigured = 0;
        make();
        pipeline->handle(ref(960, kStart + 5 * kMs, 0.3f)); // ring: two blocks, both later
        pipeline->handle(mic(500, kStart));
        ASSERT_EQ(pipeline->mic_pending_size(), 20u);
        ASSERT_EQ(pipeline->ref_ring_size(), 2u);
        const std::uint64_t expected = kStart + aec::duration_ns(500);
        pipeline->handle(mic(100, expected + static_cast<std::uint64_t>(c.gap_ns)));
        EXPECT_EQ(pipeline->stats().mic_discontinuities, c.discontinuity ? 1u : 0u);
        EXPECT_EQ(fake().reconfigured, c.discontinuity ? 1 : 0);
        EXPECT_EQ(pipeline->mic_pending_size(), c.discontinuity ? 100u : 120u);
        EXPECT_EQ(pipeline->ref_ring_size(), c.discontinuity ? 0u : 2u);
    }
}

TEST_F(PipelineTest, ReferenceDiscontinuityEmptiesTheReferenceSide) {
    pipeline->handle(ref(700, kStart, 0.3f));
    ASSERT_EQ(pipeline->ref_ring_size(), 1u);
    ASSERT_EQ(pipeline->ref_pending_size(), 220u);
    pipeline->handle(ref(100, kStart + 200 * kMs, 0.3f));
    EXPECT_EQ(pipeline->stats().ref_discontinuities, 1u);
    EXPECT_EQ(pipeline->ref_ring_size(), 0u);
    EXPECT_EQ(pipeline->ref_pending_size(), 100u);
    EXPECT_EQ(fake().reconfigured, 1);
}

TEST_F(PipelineTest, StereoReferenceGetsAStereoCanceller) {
    pipeline->handle(ref(480, 0, 0.1f));
    ASSERT_EQ(pipeline->ref_ring_size(), 1u);
    AecFrame stereo = ref(480, 0, 0.0f, 2);
    for (std::size_t i = 0; i < stereo.samples.size(); ++i)
        stereo.samples[i] = i % 2 ? -0.4f : 0.4f;
    pipeline->handle(stereo);
    EXPECT_EQ(pipeline->render_channels(), 2);
    EXPECT_EQ(fake().created_with_channels, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(fake().destroyed, 1);
    EXPECT_EQ(pipeline->ref_ring_size(), 1u); // the mono block was dropped; 960 samples cut

    pipeline->handle(mic(480, 0));
    ASSERT_EQ(fake().renders.size(), 1u);
    const auto& call = fake().renders[0];
    EXPECT_TRUE(call.has_right);
    EXPECT_EQ(call.last_left, 0.4f);
    EXPECT_EQ(call.last_right, -0.4f);
    EXPECT_EQ(call.frames, 480);
}

TEST_F(PipelineTest, ReferenceRingKeepsTheNewest200Blocks) {
    for (int i = 0; i < 205; ++i)
        pipeline->handle(ref(480, 0, static_cast<float>(i)));
    EXPECT_EQ(pipeline->ref_ring_size(), 200u);
    pipeline->handle(mic(480, 0));
    EXPECT_EQ(last_render_values(), (std::vector<float>{5.0f}));
}

TEST_F(PipelineTest, EffectiveRatesAndDriftNeedTenSecondsOfStampedAudio) {
    const std::uint64_t block = aec::duration_ns(480);
    // 999 blocks of 10 ms each are 9.99 s: not yet a window.
    for (std::uint64_t i = 0; i < 999; ++i) {
        pipeline->handle(mic(480, kStart + i * block));
        pipeline->handle(ref(481, kStart + i * block, 0.0f)); // one frame too many per block
    }
    EXPECT_EQ(pipeline->stats().mic_effective_rate, 0.0);
    EXPECT_EQ(pipeline->stats().drift_ppm, 0.0);
    pipeline->handle(mic(480, kStart + 999 * block));
    pipeline->handle(ref(481, kStart + 999 * block, 0.0f));
    const aec::AecStats stats = pipeline->stats();
    EXPECT_NEAR(stats.mic_effective_rate, 48000.0, 0.01);
    EXPECT_NEAR(stats.ref_effective_rate, 48000.0 * 481 / 480, 40.0);
    EXPECT_LT(stats.drift_ppm, -1000.0);

    // A discontinuity opens a new window: 0 again.
    pipeline->handle(mic(480, kStart + 2000 * block));
    EXPECT_EQ(pipeline->stats().mic_effective_rate, 0.0);
    EXPECT_EQ(pipeline->stats().drift_ppm, 0.0);
}

TEST_F(PipelineTest, StatisticsFromTheCancellerAndTheReference) {
    aec::AecStats stats = pipeline->stats();
    EXPECT_FALSE(stats.ref_active_frac.has_value());
    EXPECT_TRUE(stats.apm_active);
    EXPECT_FALSE(stats.erl_db.has_value()); // NaN from the canceller
    EXPECT_EQ(stats.erle_db, 12.5);
    EXPECT_EQ(stats.apm_delay_ms, 40.0);

    pipeline->handle(ref(480, 0, 0.0031f));
    pipeline->handle(ref(480, 0, 0.0029f));
    pipeline->handle(ref(480, 0, 0.5f));
    pipeline->handle(ref(0, 0, 0.5f)); // empty: not seen
    EXPECT_NEAR(*pipeline->stats().ref_active_frac, 2.0 / 3.0, 1e-12);
}

// The window's echo reduction: the junction's own input over its output (the fake canceller
// halves the signal: 6.02 dB), only while the far end talks, and absent once it has been
// quiet for a second.
TEST_F(PipelineTest, MeasuredEchoReductionFollowsTheFarEnd) {
    auto blocks = [&](int count, float far) {
        for (int i = 0; i < count; ++i) {
            pipeline->handle(ref(480, 0, far));
            pipeline->handle(mic(480, 0));
        }
    };
    EXPECT_FALSE(pipeline->measures().echo_reduction_db.has_value());
    blocks(50, 0.002f); // below the activity threshold: no far end
    EXPECT_FALSE(pipeline->measures().echo_reduction_db.has_value());
    blocks(20, 0.5f);
    ASSERT_TRUE(pipeline->measures().echo_reduction_db.has_value());
    EXPECT_NEAR(*pipeline->measures().echo_reduction_db, 6.02, 0.01);
    // The echo of the last far block may still arrive: the figure holds for a while...
    blocks(100, 0.0f);
    EXPECT_TRUE(pipeline->measures().echo_reduction_db.has_value());
    // ...and lapses a second after the hold.
    blocks(31, 0.0f);
    EXPECT_FALSE(pipeline->measures().echo_reduction_db.has_value());

    // Without a canceller nothing is reduced, and the figure says so.
    fake().fail_create_mono = true;
    make();
    blocks(20, 0.5f);
    EXPECT_NEAR(*pipeline->measures().echo_reduction_db, 0.0, 1e-9);
}

TEST_F(PipelineTest, StatisticsArePublishedEvery64Messages) {
    auto reset_record = [] {
        auto stats = aec::stats_slot().lock();
        *stats = aec::AecStats{};
    };
    reset_record();
    for (int i = 0; i < 63; ++i)
        pipeline->handle(mic(480, 0));
    EXPECT_FALSE(aec::stats_slot().lock()->active);
    pipeline->handle(mic(480, 0));
    {
        auto stats = aec::stats_slot().lock();
        EXPECT_TRUE(stats->active);
        EXPECT_EQ(stats->frames_out, 64u);
        EXPECT_EQ(stats->mic_unstamped, 64u);
    }
    // A record reset for another generation is left alone.
    {
        auto stats = aec::stats_slot().lock();
        *stats = aec::AecStats{};
        stats->generation = 9;
    }
    for (int i = 0; i < 64; ++i)
        pipeline->handle(mic(480, 0));
    EXPECT_FALSE(aec::stats_slot().lock()->active);
}

TEST_F(FakeApmTest, WithoutACancellerTheMicrophonePassesUnchanged) {
    fake().fail_create_mono = true;
    auto channel = std::make_shared<test_support::CollectingChannel>();
    testing::internal::CaptureStderr();
    AecPipeline pipeline(aec_test::fake_apm_api(), channel, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aec] APM create failed — junction running pass-through\n");
    EXPECT_FALSE(pipeline.apm_ok());

    pipeline.handle(ref(480, 0, 0.9f));
    pipeline.handle(mic(700, 0, 0.25f));
    pipeline.handle(mic(260, 0, -0.5f));
    ASSERT_EQ(channel->messages().size(), 2u);
    EXPECT_EQ(channel->messages()[0], aec::sample_array_json(std::vector<float>(480, 0.25f)));
    std::vector<float> second(220, 0.25f);
    second.insert(second.end(), 260, -0.5f);
    EXPECT_EQ(channel->messages()[1], aec::sample_array_json(second));
    EXPECT_TRUE(fake().renders.empty());
    EXPECT_EQ(fake().captures, 0);
    const aec::AecStats stats = pipeline.stats();
    EXPECT_FALSE(stats.apm_active);
    EXPECT_FALSE(stats.erle_db.has_value());
    EXPECT_FALSE(stats.apm_delay_ms.has_value());
}

TEST_F(FakeApmTest, AFailedResetDropsToPassThroughUntilANewCancellerIsMade) {
    fake().fail_reconfigure = true;
    auto channel = std::make_shared<test_support::CollectingChannel>();
    AecPipeline pipeline(aec_test::fake_apm_api(), channel, 0);
    pipeline.handle(mic(480, kStart));
    testing::internal::CaptureStderr();
    pipeline.handle(mic(480, kStart + 100 * kMs));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[aec] APM reset failed — dropping to pass-through\n");
    EXPECT_FALSE(pipeline.apm_ok());
    EXPECT_EQ(fake().destroyed, 1);
    EXPECT_EQ(nlohmann::json::parse(channel->messages()[1])[0].get<double>(), 0.25);

    // A change of the reference channel count makes a new canceller, which works.
    pipeline.handle(ref(480, 0, 0.1f, 2));
    EXPECT_TRUE(pipeline.apm_ok());
    pipeline.handle(mic(480, kStart + 110 * kMs));
    EXPECT_EQ(nlohmann::json::parse(channel->messages()[2])[0].get<double>(), 0.125);
}

TEST_F(FakeApmTest, AFailingChannelEndsTheWorker) {
    struct BrokenChannel : platform::host::Channel {
        void send(std::string) override { throw std::runtime_error("page gone"); }
    };
    AecPipeline pipeline(aec_test::fake_apm_api(), std::make_shared<BrokenChannel>(), 0);
    EXPECT_TRUE(pipeline.handle(mic(100, 0))); // nothing to send yet
    EXPECT_TRUE(pipeline.handle(ref(480, 0, 0.1f)));
    EXPECT_FALSE(pipeline.handle(mic(480, 0)));
}
