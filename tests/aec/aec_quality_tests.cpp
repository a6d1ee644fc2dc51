// The junction with the real AEC3 canceller on a speech-like echo scene: the echo must go,
// the near-end talker must stay.
#include "aec/aec.h"
#include "aec/junction_state.h"
#include "echo_scene.h"
#include "support/collecting_channel.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

constexpr std::size_t kPacketFrames = 441; // not a multiple of the 10 ms block, as captures deliver
constexpr std::uint64_t kClockStart = 5'000'000'000'000;

std::uint64_t stamp(std::size_t sample_index) {
    return kClockStart +
           static_cast<std::uint64_t>(static_cast<double>(sample_index) / 48000.0 * 1e9);
}

// Feeds the scene through aec_feed as the two captures would (each microphone packet with
// the reference packet captured at the same moment) and collects the clean stream. Waits
// for the worker after each packet so that no frame is lost at the intake.
std::shared_ptr<test_support::CollectingChannel> feed_junction(const echo_scene::Scene& scene) {
    auto channel = std::make_shared<test_support::CollectingChannel>();
    EXPECT_TRUE(aec::start_echo_cancel(channel).ok());
    std::size_t fed = 0;
    for (; fed + kPacketFrames <= scene.mic.size(); fed += kPacketFrames) {
        aec::aec_feed(aec::kSourceSystemAudio, scene.far.data() + fed, kPacketFrames, 1,
                      stamp(fed));
        aec::aec_feed(aec::kSourceMicrophone, scene.mic.data() + fed, kPacketFrames, 1, stamp(fed));
        const std::size_t blocks = (fed + kPacketFrames) / 480;
        EXPECT_TRUE(channel->wait_for(blocks, std::chrono::seconds(10)));
    }
    EXPECT_EQ(aec::intake_overflows().load(), 0u);
    EXPECT_TRUE(aec::stop_echo_cancel(std::nullopt).ok());
    return channel;
}

std::vector<float> run_through_junction(const echo_scene::Scene& scene) {
    const auto channel = feed_junction(scene);
    std::vector<float> clean;
    for (const std::string& message : channel->messages())
        for (const auto& sample : nlohmann::json::parse(message))
            clean.push_back(sample.get<float>());
    return clean;
}

} // namespace

TEST(AecQuality, RemovesTheEchoAndKeepsTheNearEndTalker) {
    const echo_scene::Scene scene = echo_scene::make_scene(30.0);
    const std::vector<float> clean = run_through_junction(scene);
    ASSERT_EQ(clean.size(), scene.mic.size() / kPacketFrames * kPacketFrames / 480 * 480);

    const std::size_t converged = 10 * echo_scene::kRate;
    const double echo_reduction_db =
        echo_scene::energy_ratio_db(scene.mic, clean, scene.far_talks, converged);
    const double near_change_db =
        echo_scene::energy_ratio_db(clean, scene.mic, scene.near_talks, converged);
    RecordProperty("echo_reduction_db", std::to_string(echo_reduction_db));
    RecordProperty("near_end_change_db", std::to_string(near_change_db));
    std::printf("echo reduction %.1f dB, near-end level change %.1f dB\n", echo_reduction_db,
                near_change_db);
    EXPECT_GE(echo_reduction_db, 20.0);
    EXPECT_LE(std::abs(near_change_db), 6.0);

    const auto stats = *aec::echo_cancel_stats();
    EXPECT_EQ(stats["apm_active"], true);
    EXPECT_EQ(stats["mic_discontinuities"], 0);
    EXPECT_EQ(stats["ref_discontinuities"], 0);
    EXPECT_TRUE(stats["erle_db"].is_number());
    // The figure the window shows tracks the reduction measured here (its last 3 s of far-end
    // speech against the average after convergence).
    const auto shown = *aec::echo_cancel_measures();
    ASSERT_TRUE(shown["echo_reduction_db"].is_number()) << shown.dump();
    EXPECT_NEAR(shown["echo_reduction_db"].get<double>(), echo_reduction_db, 4.0);
}

// The clean stream goes to the page with the capture dates of the microphone samples it was
// made of, the canceller's own delay taken off: placed by those dates, a near-end pip sits
// where the microphone had it.
TEST(AecQuality, TheCleanStreamIsDatedByTheMicrophoneSamplesItWasMadeOf) {
    echo_scene::Scene scene = echo_scene::make_scene(3.0);
    std::fill(scene.far.begin(), scene.far.end(), 0.0f);
    std::fill(scene.mic.begin(), scene.mic.end(), 0.0f);
    std::vector<std::size_t> pips;
    for (std::size_t at = 24'011; at + 480 < scene.mic.size() - 4800; at += 12'007) {
        pips.push_back(at);
        for (std::size_t i = 0; i < 480; ++i)
            scene.mic[at + i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000));
    }
    const auto channel = feed_junction(scene);
    // The clean stream on the microphone's time line, each packet at its date.
    std::vector<float> placed(scene.mic.size() + 4800, 0.0f);
    const auto messages = channel->messages();
    const auto dates = channel->dates();
    // (The first packet begins before the microphone's first sample: the canceller's delay.)
    for (std::size_t m = 0; m < messages.size(); ++m) {
        ASSERT_NE(dates[m], 0u);
        long long i =
            std::llround((static_cast<double>(dates[m]) - double(kClockStart)) * 48e3 / 1e9);
        for (const auto& sample : nlohmann::json::parse(messages[m])) {
            if (i >= 0 && i < static_cast<long long>(placed.size()))
                placed[static_cast<std::size_t>(i)] = sample.get<float>();
            ++i;
        }
    }
    for (std::size_t at : pips) {
        double best = -1;
        long best_lag = 0;
        for (long lag = -960; lag <= 960; ++lag) {
            double dot = 0;
            for (std::size_t i = 0; i < 480; ++i)
                dot += double(scene.mic[at + i]) *
                       placed[static_cast<std::size_t>(long(at) + lag) + i];
            if (dot > best) {
                best = dot;
                best_lag = lag;
            }
        }
        EXPECT_LE(std::abs(best_lag), 1) << "the pip at " << at;
    }
}

// The loudspeaker's clock runs apart from the microphone's, so the echo moves while the far end
// is silent (the near end talks in its pauses). Each far-end turn must start cancelled as well
// as the canceller's steady state: the junction follows the path's drift across the silences.
TEST(AecQuality, FarEndTurnsStartCancelledWhenTheEchoPathDrifts) {
    for (const double drift_ppm : {180.0, -180.0}) {
        SCOPED_TRACE(drift_ppm);
        echo_scene::Room room;
        room.clock_drift_ppm = drift_ppm;
        const echo_scene::Scene scene = echo_scene::make_scene(45.0, 3, room);
        const std::vector<float> clean = run_through_junction(scene);
        ASSERT_EQ(clean.size(), scene.mic.size() / kPacketFrames * kPacketFrames / 480 * 480);
        // The first second of each far-end turn (every 4.5 s) once the drift was measured.
        std::vector<bool> turn_starts(scene.far_talks.size(), false);
        for (std::size_t i = 0; i < turn_starts.size(); ++i)
            turn_starts[i] = std::fmod(static_cast<double>(i) / echo_scene::kRate, 4.5) < 1.0;
        const std::size_t settled = 15 * echo_scene::kRate;
        const double starts_db =
            echo_scene::energy_ratio_db(scene.mic, clean, turn_starts, settled);
        const double far_db =
            echo_scene::energy_ratio_db(scene.mic, clean, scene.far_talks, settled);
        const double near_change_db =
            echo_scene::energy_ratio_db(clean, scene.mic, scene.near_talks, settled);
        std::printf("drift %+.0f ppm: turn starts %.1f dB, far end %.1f dB, near end %.2f dB\n",
                    drift_ppm, starts_db, far_db, near_change_db);
        EXPECT_GE(starts_db, 25.0);
        EXPECT_GE(far_db, 25.0);
        EXPECT_LE(std::abs(near_change_db), 1.0);
    }
}
