// A scripted stand-in for the canceller: records every call the junction makes, halves the
// microphone samples it "processes" (so processed audio is told from passed-through audio)
// and fails or holds where a test says.
#pragma once

#include "aec/apm_api.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace aec_test {

// A reference block as the canceller got it, known by its last sample: the junction's
// resampler hands the reference over a few frames late, so a block's first samples are the
// end of the one before.
struct RenderCall {
    float last_left;
    bool has_right;
    float last_right;
    int32_t frames;
};

struct FakeApm {
    // Script
    bool fail_create_mono = false;
    bool fail_create_stereo = false;
    bool fail_reconfigure = false;
    bool hold_create = false; // create waits until release_create()
    apm_shim::ApmStats stats{std::numeric_limits<double>::quiet_NaN(), 12.5, 40.0};

    // Record
    std::vector<int32_t> created_with_channels;
    int destroyed = 0;
    int reconfigured = 0;
    std::vector<RenderCall> renders;
    int captures = 0;
    std::vector<int32_t> delays;

    std::mutex mutex;
    std::condition_variable released;
};

FakeApm& fake();
void reset_fake(); // back to a canceller that works, with nothing recorded
void release_create();
// The table to install with aec::set_apm_api.
const aec::ApmApi& fake_apm_api();

} // namespace aec_test
