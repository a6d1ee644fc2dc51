#include "aec/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace aec {

namespace {

constexpr const char* kCreateFailedLine =
    "[aec] APM create failed — junction running pass-through\n";
constexpr const char* kResetFailedLine = "[aec] APM reset failed — dropping to pass-through\n";

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

double energy(const float* samples, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

std::optional<double> unless_nan(double value) {
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

} // namespace

std::uint64_t duration_ns(double samples) {
    const double ns = samples / static_cast<double>(kRateHz) * 1'000'000'000.0;
    if (!(ns > 0.0))
        return 0;                     // negative, zero or NaN
    if (ns >= 18446744073709551616.0) // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ns);
}

bool StreamClock::advance(std::uint64_t timestamp, std::uint64_t frames) {
    if (timestamp == 0) {
        ++unstamped;
        frames_total += frames;
        return false;
    }
    const std::uint64_t next = add_saturating(timestamp, duration_ns(static_cast<double>(frames)));
    // A gap of exactly 20 ms still counts as continuous.
    if (next_expected_ts != 0 && distance(timestamp, next_expected_ts) > kDiscontinuityNs) {
        ++discontinuities;
        window_start_ts = timestamp;
        frames_at_window_start = frames_total;
        next_expected_ts = next;
        frames_total += frames;
        return true;
    }
    if (window_start_ts == 0) {
        window_start_ts = timestamp;
        frames_at_window_start = frames_total;
    }
    next_expected_ts = next;
    frames_total += frames;
    return false;
}

double StreamClock::effective_rate() const {
    if (window_start_ts == 0 || next_expected_ts <= window_start_ts)
        return 0.0;
    const double elapsed = static_cast<double>(next_expected_ts - window_start_ts) / 1e9;
    if (elapsed < kRateWindowSeconds)
        return 0.0;
    return static_cast<double>(frames_total - frames_at_window_start) / elapsed;
}

AecPipeline::AecPipeline(const ApmApi& apm, platform::host::ChannelPtr clean,
                         std::uint64_t generation)
    : apm_(apm), clean_(std::move(clean)), generation_(generation), block_(kBlockFrames),
      render_left_(kBlockFrames), render_right_(kBlockFrames) {
    shim_ = apm_.create(kRateHz, kCancellerPreset, 1);
    apm_ok_ = shim_ != nullptr;
    drift_.reset(render_channels_);
    if (!apm_ok_)
        std::fputs(kCreateFailedLine, stderr);
}

AecPipeline::~AecPipeline() {
    if (shim_ != nullptr)
        apm_.destroy(shim_);
}

bool AecPipeline::handle(const AecFrame& frame) {
    if (frame.source == kSourceSystemAudio) {
        handle_reference(frame);
        if (!process_microphone(false))
            return false;
    } else if (!handle_microphone(frame)) {
        return false;
    }
    if (frames_out_ != 0 && frames_out_ % kStatsEveryMessages == 0)
        publish_stats();
    return true;
}

// A new reference channel count needs a canceller made for it. The new one is made before
// the old one goes; without a new one the junction passes the microphone through.
void AecPipeline::replace_canceller(std::uint8_t render_channels) {
    apm_shim::ApmShim* fresh = apm_.create(kRateHz, kCancellerPreset, render_channels);
    if (shim_ != nullptr)
        apm_.destroy(shim_);
    shim_ = fresh;
    apm_ok_ = fresh != nullptr;
    if (!apm_ok_)
        std::fputs(kCreateFailedLine, stderr);
}

void AecPipeline::clear_reference() {
    ref_pending_.clear();
    ref_pending_ts_ = 0;
    ref_ring_.clear();
    ref_covered_until_ = 0;
    echo_window_.clear(); // a fresh canceller, or a new path: the old figure says nothing
    drift_.reset(render_channels_);
}

// After a jump in time the canceller's adapted echo path no longer matches: start it over.
void AecPipeline::rebuild_canceller() {
    if (!apm_ok_)
        return;
    if (apm_.reconfigure(shim_) != 0) {
        std::fputs(kResetFailedLine, stderr);
        apm_.destroy(shim_);
        shim_ = nullptr;
        apm_ok_ = false;
    }
}

void AecPipeline::handle_reference(const AecFrame& frame) {
    const std::size_t n = frame.samples.size();
    const std::uint8_t channels = std::max<std::uint8_t>(frame.channels, 1);
    if (n > 0) {
        float sum = 0.0f;
        for (float sample : frame.samples)
            sum += sample * sample;
        ++ref_frames_seen_;
        if (std::sqrt(sum / static_cast<float>(n)) > kRefActiveRms)
            ++ref_frames_active_;
    }

    if (channels != render_channels_) {
        render_channels_ = channels;
        clear_reference();
        replace_canceller(channels);
    }

    if (ref_clock_.advance(frame.timestamp_ns, n / channels)) {
        clear_reference();
        rebuild_canceller();
    }

    if (ref_pending_.empty())
        ref_pending_ts_ = frame.timestamp_ns;
    ref_pending_.insert(ref_pending_.end(), frame.samples.begin(), frame.samples.end());

    const std::size_t block_samples = kBlockFrames * render_channels_;
    std::size_t cut = 0;
    while (ref_pending_.size() - cut >= block_samples) {
        RefBlock block;
        block.timestamp_ns =
            ref_pending_ts_ == 0
                ? 0
                : add_saturating(ref_pending_ts_,
                                 duration_ns(static_cast<double>(cut / render_channels_)));
        const auto first = ref_pending_.begin() + static_cast<std::ptrdiff_t>(cut);
        block.samples.assign(first, first + static_cast<std::ptrdiff_t>(block_samples));
        if (block.timestamp_ns != 0)
            ref_covered_until_ = add_saturating(block.timestamp_ns, duration_ns(kBlockFrames));
        if (ref_ring_.size() >= kRefRingBlocks)
            ref_ring_.pop_front();
        ref_ring_.push_back(std::move(block));
        cut += block_samples;
    }
    ref_pending_.erase(ref_pending_.begin(),
                       ref_pending_.begin() + static_cast<std::ptrdiff_t>(cut));
    if (ref_pending_ts_ != 0)
        ref_pending_ts_ = add_saturating(ref_pending_ts_,
                                         duration_ns(static_cast<double>(cut / render_channels_)));
}

// Hands one reference block to the canceller, split into its channels.
void AecPipeline::render(const std::vector<float>& samples) {
    if (render_channels_ == 1) {
        apm_.process_render(shim_, samples.data(), nullptr, kBlockFrames);
        return;
    }
    std::fill(render_left_.begin(), render_left_.end(), 0.0f);
    std::fill(render_right_.begin(), render_right_.end(), 0.0f);
    const std::size_t pairs = std::min(kBlockFrames, samples.size() / 2);
    for (std::size_t i = 0; i < pairs; ++i) {
        render_left_[i] = samples[2 * i];
        render_right_[i] = samples[2 * i + 1];
    }
    apm_.process_render(shim_, render_left_.data(), render_right_.data(), kBlockFrames);
}

// Feeds the canceller every reference block captured no later than the microphone block
// stamped block_ts, so that each echo arrives after its reference. Unstamped microphone
// audio takes one reference block per microphone block instead.
void AecPipeline::feed_render(std::uint64_t block_ts) {
    auto feed = [&](const RefBlock& block) {
        const double mean_square =
            energy(block.samples.data(), block.samples.size()) /
            static_cast<double>(std::max<std::size_t>(block.samples.size(), 1));
        if (std::sqrt(mean_square) > kRefActiveRms)
            far_hold_ = kFarEchoHoldBlocks;
        if (!apm_ok_)
            return;
        resampled_.clear();
        drift_.push_reference(block.samples.data(), block.samples.size() / render_channels_,
                              resampled_);
        for (const auto& samples : resampled_)
            render(samples);
    };

    if (block_ts != 0) {
        while (!ref_ring_.empty() && ref_ring_.front().timestamp_ns <= block_ts) {
            feed(ref_ring_.front());
            ref_ring_.pop_front();
        }
    } else if (!ref_ring_.empty()) {
        feed(ref_ring_.front());
        ref_ring_.pop_front();
    }
}

bool AecPipeline::handle_microphone(const AecFrame& frame) {
    const std::size_t n = frame.samples.size();
    if (mic_clock_.advance(frame.timestamp_ns, n)) {
        mic_pending_.clear();
        mic_pending_ts_ = 0;
        clear_reference();
        rebuild_canceller();
    }

    if (mic_pending_.empty())
        mic_pending_ts_ = frame.timestamp_ns;
    mic_pending_.insert(mic_pending_.end(), frame.samples.begin(), frame.samples.end());
    return process_microphone(false);
}

bool AecPipeline::flush() {
    return process_microphone(true);
}

// True when the reference of a microphone block's whole time has arrived, or when there is
// no reference to wait for (none yet, or it started over).
bool AecPipeline::reference_covers(std::uint64_t block_ts) const {
    return ref_covered_until_ == 0 ||
           ref_covered_until_ >= add_saturating(block_ts, duration_ns(kBlockFrames));
}

// Cancels the whole microphone blocks whose reference is there. The two captures reach the
// worker on their own threads, and the reference's packets often come a little after the
// microphone's of the same time, sometimes a burst of them late. A block taken before its
// reference leaves the canceller without far-end audio for it and then hands it several
// blocks at once: the canceller takes that for a change of the echo path and lets echo
// through while it settles. So a block waits for the reference of its time, but no longer
// than kRefWaitBlocks blocks (the system audio may have stopped); `force` takes them all.
bool AecPipeline::process_microphone(bool force) {
    std::vector<float> output;
    // The output is dated by the microphone samples it was made of, so that the page places
    // it where they belong however much later than they it arrives. The canceller hands out
    // its input a fixed number of frames later: the output's first sample was made of the
    // microphone sample that many frames before the first one processed now.
    const std::uint64_t delay_ns =
        apm_ok_ ? duration_ns(static_cast<double>(apm_.capture_delay_frames)) : 0;
    const std::uint64_t output_ts =
        mic_pending_ts_ > delay_ns ? mic_pending_ts_ - delay_ns : mic_pending_ts_;
    std::size_t used = 0;
    while (mic_pending_.size() - used >= kBlockFrames) {
        const std::uint64_t block_ts =
            mic_pending_ts_ == 0
                ? 0
                : add_saturating(mic_pending_ts_, duration_ns(static_cast<double>(used)));
        const std::size_t waiting = (mic_pending_.size() - used) / kBlockFrames;
        if (!force && block_ts != 0 && waiting <= kRefWaitBlocks && !reference_covers(block_ts))
            break;
        feed_render(block_ts);
        const auto first = mic_pending_.begin() + static_cast<std::ptrdiff_t>(used);
        std::copy(first, first + kBlockFrames, block_.begin());
        const double energy_in = energy(block_.data(), kBlockFrames);
        if (apm_ok_) {
            drift_.observe_microphone(block_.data(), kBlockFrames);
            apm_.set_stream_delay(shim_, kStreamDelayMs);
            apm_.process_capture(shim_, block_.data(), kBlockFrames);
        }
        account_echo(energy_in, energy(block_.data(), kBlockFrames));
        output.insert(output.end(), block_.begin(), block_.end());
        used += kBlockFrames;
    }
    mic_pending_.erase(mic_pending_.begin(),
                       mic_pending_.begin() + static_cast<std::ptrdiff_t>(used));
    if (mic_pending_ts_ != 0)
        mic_pending_ts_ = add_saturating(mic_pending_ts_, duration_ns(static_cast<double>(used)));

    if (output.empty())
        return true;
    try {
        clean_->send_samples(output, output_ts);
    } catch (...) {
        return false;
    }
    ++frames_out_;
    return true;
}

void AecPipeline::account_echo(double energy_in, double energy_out) {
    if (far_hold_ == 0) {
        ++blocks_since_far_;
        return;
    }
    --far_hold_;
    blocks_since_far_ = 0;
    echo_window_.emplace_back(energy_in, energy_out);
    if (echo_window_.size() > kEchoWindowBlocks)
        echo_window_.pop_front();
}

// What the person hears of the far end's echo: the junction's own input against its output,
// not the canceller's internal estimate (which only covers its linear filter).
std::optional<double> AecPipeline::echo_reduction_db() const {
    if (blocks_since_far_ > kEchoLapseBlocks || echo_window_.empty())
        return std::nullopt;
    double in = 0.0, out = 0.0;
    for (const auto& [block_in, block_out] : echo_window_) {
        in += block_in;
        out += block_out;
    }
    // Below about -90 dBFS at the microphone there is no echo to speak of.
    constexpr double kFloorPerSample = 1e-9;
    if (in < kFloorPerSample * static_cast<double>(kBlockFrames * echo_window_.size()))
        return std::nullopt;
    constexpr double kFullCancel = 1e-12; // caps the figure where the output is all zeros
    return 10.0 * std::log10(in / std::max(out, in * kFullCancel));
}

AecStats AecPipeline::stats() const {
    AecStats stats;
    stats.active = true;
    stats.generation = generation_;
    stats.frames_out = frames_out_;
    stats.ring_overflows = intake_overflows().load();
    stats.mic_discontinuities = mic_clock_.discontinuities;
    stats.ref_discontinuities = ref_clock_.discontinuities;
    stats.mic_effective_rate = mic_clock_.effective_rate();
    stats.ref_effective_rate = ref_clock_.effective_rate();
    if (stats.mic_effective_rate > 0.0 && stats.ref_effective_rate > 0.0)
        stats.drift_ppm = (stats.mic_effective_rate - stats.ref_effective_rate) /
                          stats.ref_effective_rate * 1'000'000.0;
    stats.mic_unstamped = mic_clock_.unstamped;
    stats.ref_unstamped = ref_clock_.unstamped;
    stats.apm_active = apm_ok_;
    if (apm_ok_) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        apm_shim::ApmStats canceller{nan, nan, nan};
        apm_.get_stats(shim_, &canceller);
        stats.erl_db = unless_nan(canceller.echo_return_loss);
        stats.erle_db = unless_nan(canceller.echo_return_loss_enhancement);
        stats.apm_delay_ms = unless_nan(canceller.delay_ms);
    }
    if (ref_frames_seen_ != 0)
        stats.ref_active_frac =
            static_cast<double>(ref_frames_active_) / static_cast<double>(ref_frames_seen_);
    return stats;
}

AecMeasures AecPipeline::measures() const {
    return AecMeasures{generation_, echo_reduction_db()};
}

namespace {

// A replaced worker still draining its queue must not overwrite the record that a newer
// start has reset for its own generation.
template <class Record> void publish(support::Poisonable<Record>& slot, Record fresh) {
    auto guard = slot.lock();
    if (guard.poisoned() || guard->generation != fresh.generation)
        return;
    *guard = std::move(fresh);
}

} // namespace

void AecPipeline::publish_stats() {
    publish(stats_slot(), stats());
    publish(measures_slot(), measures());
}

} // namespace aec
