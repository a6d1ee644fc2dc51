// The worker's own state and its handling of one frame: timestamps and discontinuities,
// 10 ms blocks, the reference ring, the canceller or pass-through, the clean channel and the
// statistics. Owned by one worker thread; nothing here is shared.
#pragma once

#include "aec/apm_api.h"
#include "aec/frame_queue.h"
#include "aec/junction_state.h"
#include "aec/path_drift.h"
#include "platform/host/channel.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace aec {

inline constexpr std::int32_t kRateHz = 48000;
inline constexpr std::size_t kBlockFrames = 480; // 10 ms
inline constexpr std::size_t kRefRingBlocks = 200;
inline constexpr std::uint64_t kDiscontinuityNs = 20'000'000;
inline constexpr std::int32_t kStreamDelayMs = 60;
inline constexpr std::int32_t kCancellerPreset = 3;
inline constexpr float kRefActiveRms = 0.003f;
inline constexpr std::uint64_t kStatsEveryMessages = 64;
inline constexpr double kRateWindowSeconds = 10.0;
// The measured echo reduction: microphone blocks count while a reference block above the
// activity threshold was fed within the last 300 ms (its echo may still be arriving); the
// figure covers the last 3 s of such blocks and lapses after 1 s without any.
inline constexpr std::size_t kFarEchoHoldBlocks = 30;
inline constexpr std::size_t kEchoWindowBlocks = 300;
inline constexpr std::size_t kEchoLapseBlocks = 100;
// How many microphone blocks wait at most for the reference of their time (see
// AecPipeline::process_microphone).
inline constexpr std::size_t kRefWaitBlocks = 20;

// Duration of n samples at 48 kHz in nanoseconds, truncated toward zero.
std::uint64_t duration_ns(double samples);

struct StreamClock {
    std::uint64_t window_start_ts = 0;
    std::uint64_t next_expected_ts = 0;
    std::uint64_t frames_at_window_start = 0;
    std::uint64_t frames_total = 0;
    std::uint64_t discontinuities = 0;
    std::uint64_t unstamped = 0;

    // Accounts one frame of `frames` frames stamped `timestamp` (0 = unstamped); true when
    // it starts a discontinuity (more than 20 ms away from where the last one ended).
    bool advance(std::uint64_t timestamp, std::uint64_t frames);
    // Frames per second over the current window, 0 until it spans 10 s.
    double effective_rate() const;
};

struct RefBlock {
    std::uint64_t timestamp_ns = 0;
    std::vector<float> samples; // 480 x render channels, interleaved
};

class AecPipeline {
  public:
    // Makes the canceller (pass-through, with a line on standard error, when it cannot).
    AecPipeline(const ApmApi& apm, platform::host::ChannelPtr clean, std::uint64_t generation);
    ~AecPipeline();
    AecPipeline(const AecPipeline&) = delete;
    AecPipeline& operator=(const AecPipeline&) = delete;

    // Handles one frame, then publishes the statistics when due. False when the clean
    // channel failed: the worker must end.
    bool handle(const AecFrame& frame);
    // Cancels and sends every whole microphone block still waiting for its reference (the
    // captures paused or stopped). False when the clean channel failed.
    bool flush();

    // The records the next refresh would publish.
    AecStats stats() const;
    AecMeasures measures() const;

    // For tests and diagnostics.
    bool apm_ok() const { return apm_ok_; }
    std::uint8_t render_channels() const { return render_channels_; }
    std::size_t ref_ring_size() const { return ref_ring_.size(); }
    std::size_t mic_pending_size() const { return mic_pending_.size(); }
    std::size_t ref_pending_size() const { return ref_pending_.size(); }
    double echo_path_drift_ppm() const { return drift_.drift_ppm(); }

  private:
    void handle_reference(const AecFrame& frame);
    bool handle_microphone(const AecFrame& frame);
    bool process_microphone(bool force);
    bool reference_covers(std::uint64_t block_ts) const;
    void feed_render(std::uint64_t block_ts);
    void render(const std::vector<float>& samples);
    void clear_reference();
    void rebuild_canceller();
    void replace_canceller(std::uint8_t render_channels);
    void publish_stats();
    void account_echo(double energy_in, double energy_out);
    std::optional<double> echo_reduction_db() const;

    const ApmApi& apm_;
    platform::host::ChannelPtr clean_;
    const std::uint64_t generation_;

    bool apm_ok_ = false;
    apm_shim::ApmShim* shim_ = nullptr;
    std::uint8_t render_channels_ = 1;

    std::vector<float> mic_pending_;
    std::uint64_t mic_pending_ts_ = 0;
    std::vector<float> ref_pending_;
    std::uint64_t ref_pending_ts_ = 0;
    std::deque<RefBlock> ref_ring_;
    std::uint64_t ref_covered_until_ = 0; // end of the newest stamped reference block; 0 none
    std::vector<float> block_;
    std::vector<float> render_left_, render_right_;
    // The reference as the canceller takes it: resampled so that the echo path stays put.
    EchoPathDrift drift_;
    std::vector<std::vector<float>> resampled_;

    StreamClock mic_clock_, ref_clock_;
    std::uint64_t ref_frames_seen_ = 0;
    std::uint64_t ref_frames_active_ = 0;
    std::uint64_t frames_out_ = 0;

    // Energies in and out of the canceller of the recent far-active microphone blocks.
    std::deque<std::pair<double, double>> echo_window_;
    std::size_t far_hold_ = 0;                            // blocks left in the current hold
    std::size_t blocks_since_far_ = kEchoLapseBlocks + 1; // quiet far end at the start
};

} // namespace aec
