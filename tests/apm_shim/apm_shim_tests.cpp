// The shim against the real AEC3 canceller.
#include "apm_shim/apm_shim.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

using namespace apm_shim;

namespace {

// Lets a test return early from a failed ASSERT without leaking its canceller. unique_ptr skips
// the deleter for null, so a refused create needs no care.
struct HandleDeleter {
    void operator()(ApmShim* handle) const { apm_destroy(handle); }
};
using Handle = std::unique_ptr<ApmShim, HandleDeleter>;

// A refused create comes back as an empty Handle, which tests check before they use it.
Handle make(int32_t rate, int32_t preset, int32_t render_channels) {
    return Handle(apm_create(rate, preset, render_channels));
}

// Starts from ordinary numbers, so a NaN in the result was written by the shim and is not left
// over from here.
ApmStats stats_of(ApmShim* handle) {
    ApmStats stats{1.0, 2.0, 3.0};
    apm_get_stats(handle, &stats);
    return stats;
}

// Runs seconds of white-noise far end with its echo (the same noise, a little quieter)
// through a mono 48 kHz handle.
void run_echo(ApmShim* handle, int seconds) {
    // A fixed seed gives the same noise, and so the same adaptation input, on each run.
    std::mt19937 noise(7);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> far(480), mic(480);
    // A frame is 10 ms, 480 samples at 48 kHz, so 3 seconds make 300 frames.
    for (int frame = 0; frame < seconds * 100; ++frame) {
        for (int i = 0; i < 480; ++i) {
            far[static_cast<size_t>(i)] = gauss(noise);
            // Half the amplitude is an echo about 6 dB down. The microphone block is filled anew
            // for each frame because the capture call works on the caller's buffer in place.
            mic[static_cast<size_t>(i)] = 0.5f * far[static_cast<size_t>(i)];
        }
        // The reference goes in before the microphone block that holds its echo. A failed ASSERT
        // leaves only this helper, and the calling test carries on.
        ASSERT_EQ(apm_process_render(handle, far.data(), nullptr, 480), 0);
        // The echo sits in the same frame as its source, hence a delay of 0.
        apm_set_stream_delay(handle, 0);
        ASSERT_EQ(apm_process_capture(handle, mic.data(), 480), 0);
    }
}

} // namespace

TEST(ApmShimCreate, AcceptsRatesAndChannelCountsOnlyInRange) {
    struct Case {
        int32_t rate;
        int32_t render_channels;
        bool made;
    };
    // Both ends of the rate range are tried with the nearest value outside: 8000 is taken and 7999
    // refused, 96000 taken and 96001 refused. Each refused row has just one bad argument, so it
    // shows which check turned it down.
    const Case cases[] = {
        {8000, 1, true},   {96000, 1, true},  {48000, 2, true},  {7999, 1, false},
        {96001, 1, false}, {48000, 0, false}, {48000, 3, false}, {-48000, 1, false},
    };
    for (const Case& c : cases) {
        Handle handle = make(c.rate, 3, c.render_channels);
        EXPECT_EQ(handle != nullptr, c.made) << c.rate << " Hz, " << c.render_channels << " ch";
    }
}

TEST(ApmShimFrames, FrameSizeIsTheRateOverOneHundred) {
    Handle handle = make(44100, 3, 1);
    ASSERT_TRUE(handle);
    // Sized for the largest count passed below, so even a shim that wrongly accepted 480 frames
    // would stay inside the buffer.
    std::vector<float> samples(480, 0.0f);
    // 44100 / 100 is 441, so one frame fewer is refused, as is the 480 that would suit 48 kHz.
    EXPECT_EQ(apm_process_capture(handle.get(), samples.data(), 440), -1);
    EXPECT_EQ(apm_process_capture(handle.get(), samples.data(), 480), -1);
    EXPECT_EQ(apm_process_render(handle.get(), samples.data(), nullptr, 480), -1);
    EXPECT_EQ(apm_process_render(handle.get(), samples.data(), nullptr, 441), 0);
    EXPECT_EQ(apm_process_capture(handle.get(), samples.data(), 441), 0);
}

TEST(ApmShimFrames, RenderChannelsMustMatchTheHandle) {
    Handle mono = make(48000, 3, 1);
    Handle stereo = make(48000, 3, 2);
    ASSERT_TRUE(mono && stereo);
    std::vector<float> left(480, 0.0f), right(480, 0.0f);
    // A mono handle wants a null right channel and a stereo one wants both. A mismatch is an
    // error; the shim neither drops nor duplicates a channel.
    EXPECT_EQ(apm_process_render(mono.get(), left.data(), right.data(), 480), -1);
    EXPECT_EQ(apm_process_render(mono.get(), left.data(), nullptr, 480), 0);
    EXPECT_EQ(apm_process_render(stereo.get(), left.data(), nullptr, 480), -1);
    EXPECT_EQ(apm_process_render(stereo.get(), left.data(), right.data(), 480), 0);
    EXPECT_EQ(apm_process_render(stereo.get(), nullptr, right.data(), 480), -1);
}

TEST(ApmShimFrames, NullArgumentsNeverReachTheLibrary) {
    std::vector<float> samples(480, 0.0f);
    EXPECT_EQ(apm_process_render(nullptr, samples.data(), nullptr, 480), -1);
    EXPECT_EQ(apm_process_capture(nullptr, samples.data(), 480), -1);
    EXPECT_EQ(apm_reconfigure(nullptr), -1);
    // These two return nothing, so the check is that they come back without crashing.
    apm_set_stream_delay(nullptr, 60);
    apm_destroy(nullptr);
    // The values set here must survive the call: with no handle, the stats are not even set to
    // NaN.
    ApmStats untouched{1.0, 2.0, 3.0};
    apm_get_stats(nullptr, &untouched);
    EXPECT_EQ(untouched.echo_return_loss, 1.0);

    Handle handle = make(48000, 3, 1);
    ASSERT_TRUE(handle);
    EXPECT_EQ(apm_process_capture(handle.get(), nullptr, 480), -1);
    // Here the handle is real and only the place for the answer is missing.
    apm_get_stats(handle.get(), nullptr);
}

TEST(ApmShimFrames, RenderLeavesTheCallersArraysAsTheyWere) {
    Handle handle = make(48000, 3, 2);
    ASSERT_TRUE(handle);
    std::vector<float> left(480), right(480);
    for (size_t i = 0; i < 480; ++i) {
        left[i] = std::sin(0.05f * static_cast<float>(i)) * 0.8f;
        right[i] = i % 2 ? 0.9f : -0.9f; // a loud square wave: a high-pass would change it
    }
    // Copies to compare with exactly, bit for bit in effect: any filtering or scaling done in the
    // caller's arrays over the 20 frames would show.
    const std::vector<float> left_before = left, right_before = right;
    for (int frame = 0; frame < 20; ++frame)
        ASSERT_EQ(apm_process_render(handle.get(), left.data(), right.data(), 480), 0);
    EXPECT_EQ(left, left_before);
    EXPECT_EQ(right, right_before);
}

TEST(ApmShimStats, NanUntilTheCancellerHasEstimatesAndAgainAfterAReconfigure) {
    Handle handle = make(48000, 3, 1);
    ASSERT_TRUE(handle);
    // No frame has been processed yet, so there is nothing to estimate from.
    ApmStats fresh = stats_of(handle.get());
    EXPECT_TRUE(std::isnan(fresh.echo_return_loss));
    EXPECT_TRUE(std::isnan(fresh.echo_return_loss_enhancement));
    EXPECT_TRUE(std::isnan(fresh.delay_ms));

    run_echo(handle.get(), 3);
    ApmStats adapted = stats_of(handle.get());
    EXPECT_FALSE(std::isnan(adapted.echo_return_loss));
    EXPECT_FALSE(std::isnan(adapted.echo_return_loss_enhancement));
    EXPECT_FALSE(std::isnan(adapted.delay_ms));
    // The delay is a whole number of milliseconds carried in a double: 40.0 equals its floor, 40.5
    // would not.
    EXPECT_EQ(adapted.delay_ms, std::floor(adapted.delay_ms));

    // A rebuild starts the canceller over: no estimates until it has processed again.
    EXPECT_EQ(apm_reconfigure(handle.get()), 0);
    ApmStats rebuilt = stats_of(handle.get());
    EXPECT_TRUE(std::isnan(rebuilt.echo_return_loss));
    EXPECT_TRUE(std::isnan(rebuilt.echo_return_loss_enhancement));
    EXPECT_TRUE(std::isnan(rebuilt.delay_ms));
    // The same handle must still take frames after the rebuild; the caller does not have to create
    // another.
    std::vector<float> samples(480, 0.0f);
    EXPECT_EQ(apm_process_capture(handle.get(), samples.data(), 480), 0);
}

TEST(ApmShimPresets, RowsOfTheTableAndTheLibraryDefaultOtherwise) {
    struct Row {
        int32_t preset;
        SuppressorTuning tuning;
    };
    // What presets without a row of their own fall back to. Below, 1, 7 and -1 all expect it, so
    // an unknown preset is not an error.
    const SuppressorTuning library_default{{0.3f, 0.4f, 0.3f}, {1.09f, 1.1f, 0.3f}, 0.25f, 50, 12};
    // The rows are compared exactly, with no tolerance, so a value changed in the shim's table has
    // to be changed here as well.
    const Row rows[] = {
        {0, {{0.5f, 0.65f, 0.3f}, {1.5f, 1.6f, 0.3f}, 0.125f, 100, 6}},
        {2, {{0.1f, 0.15f, 0.3f}, {0.3f, 0.4f, 0.3f}, 0.5f, 25, 24}},
        {3, {{0.9f, 1.1f, 0.3f}, {2.5f, 2.6f, 0.3f}, 0.0625f, 200, 3}},
        {1, library_default},
        {7, library_default},
        {-1, library_default},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.preset);
        const SuppressorTuning got = preset_tuning(row.preset);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.normal_mask_lf[i], row.tuning.normal_mask_lf[i]);
            EXPECT_EQ(got.nearend_mask_lf[i], row.tuning.nearend_mask_lf[i]);
        }
        EXPECT_EQ(got.enr_threshold, row.tuning.enr_threshold);
        EXPECT_EQ(got.hold_duration, row.tuning.hold_duration);
        EXPECT_EQ(got.trigger_threshold, row.tuning.trigger_threshold);
        // Every preset makes a working canceller (the library aborts on a tuning it rejects).
        Handle handle = make(48000, row.preset, 1);
        // Stops at the first preset that cannot be made, since the capture call below needs a
        // handle.
        ASSERT_TRUE(handle);
        std::vector<float> samples(480, 0.0f);
        EXPECT_EQ(apm_process_capture(handle.get(), samples.data(), 480), 0);
    }
}

TEST(ApmShimOutput, PrintsNothing) {
    // Capturing begins before the handle exists, so messages from its creation count too.
    testing::internal::CaptureStderr();
    {
        // The inner block destroys the handle before the captured text is read, which puts the
        // whole life of a canceller under the check: create, rebuild, 50 frames and destroy.
        Handle handle = make(48000, 3, 2);
        ASSERT_TRUE(handle);
        EXPECT_EQ(apm_reconfigure(handle.get()), 0);
        std::vector<float> left(480, 0.1f), right(480, -0.1f), mic(480, 0.05f);
        for (int frame = 0; frame < 50; ++frame) {
            apm_process_render(handle.get(), left.data(), right.data(), 480);
            apm_set_stream_delay(handle.get(), 60);
            apm_process_capture(handle.get(), mic.data(), 480);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
