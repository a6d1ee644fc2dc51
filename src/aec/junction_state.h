// The junction's process-wide slots, shared by the commands, the capture-side intake and the
// workers. Created empty at first use and kept until the process ends (never destroyed, so a
// detached worker that outlives main still finds them).
#pragma once

#include "aec/frame_queue.h"
#include "aec/wake.h"
#include "platform/host/channel.h"
#include "support/poisonable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace aec {

// The running junction, as its slot holds it.
struct AecJunction {
    std::shared_ptr<AecQueue> queue;
    std::shared_ptr<WakeToken> worker; // only to wake it
    std::shared_ptr<std::atomic<bool>> stop;
    std::uint64_t generation = 0;
    platform::host::ChannelPtr clean_channel; // only to ask whether its page is still there
};

// What a capture thread needs to hand a frame to the running junction. Published apart from
// the slot, so that the intake never meets the commands' lock: a command may hold the slot
// while it starts a thread, and the two capture threads arrive at the same moments.
struct JunctionIntake {
    std::shared_ptr<AecQueue> queue;
    std::shared_ptr<WakeToken> wake;
};

// What echo_cancel_stats answers; the worker publishes it every 64 messages.
struct AecStats {
    bool active = false;
    std::uint64_t generation = 0;
    std::uint64_t frames_out = 0;
    std::uint64_t ring_overflows = 0;
    std::uint64_t mic_discontinuities = 0;
    std::uint64_t ref_discontinuities = 0;
    double mic_effective_rate = 0.0;
    double ref_effective_rate = 0.0;
    double drift_ppm = 0.0;
    std::uint64_t mic_unstamped = 0;
    std::uint64_t ref_unstamped = 0;
    bool apm_active = false;
    std::optional<double> erl_db;
    std::optional<double> erle_db;
    std::optional<double> apm_delay_ms;
    std::optional<double> ref_active_frac;
};

// The record as a JSON object, keys in the order of the fields, absent values as null.
nlohmann::ordered_json stats_json(const AecStats& stats);

// What the window shows of the junction beyond AecStats (echo_cancel_measures answers it),
// published with it.
struct AecMeasures {
    std::uint64_t generation = 0;
    // Echo energy into the junction over echo energy out of it, while the far end talks
    // (the last 3 s of such audio); absent when the far end has been quiet for 1 s.
    std::optional<double> echo_reduction_db;
};

nlohmann::ordered_json measures_json(const AecMeasures& measures);

support::Poisonable<std::optional<AecJunction>>& junction_slot(); // AEC_JUNCTION
std::atomic<bool>& junction_active();                             // AEC_ACTIVE
// The running junction's intake, or empty; written only while the slot is held. Loading it
// takes a spin of a few instructions at most, never a lock that someone may hold for long.
std::atomic<std::shared_ptr<JunctionIntake>>& junction_intake();
std::atomic<std::uint64_t>& intake_overflows(); // AEC_OVERFLOWS
support::Poisonable<AecStats>& stats_slot();    // AEC_STATS
support::Poisonable<AecMeasures>& measures_slot();

// Workers that have not ended yet (the current one plus replaced ones still draining).
std::atomic<int>& live_workers();

} // namespace aec
