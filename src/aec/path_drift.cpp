#include "aec/path_drift.h"

#include <algorithm>
#include <cmath>

namespace aec {

namespace {

constexpr std::size_t kBlock = 480;
constexpr double kRate = 48000.0;
// The resampled reference reads the raw one this many frames late, so that the cubic
// interpolation has the frames after its position by the time a block is due.
constexpr std::size_t kLeadFrames = 4;
// One measurement a second, over the last second of microphone audio, for echoes from
// 0.2 s before to 0.6 s after the reference the junction gave the canceller with them.
constexpr std::size_t kWindow = 48000;
constexpr long kMinLag = -9600;
constexpr long kMaxLag = 28800;
constexpr std::size_t kFedKeep = kWindow + kMaxLag - kMinLag;
// The coarse search runs on 2 kHz sums of 24 frames; the fine one at full rate around it.
constexpr long kDecimate = 24;
constexpr long kFineSpan = 36;
// Below this correlation the window held too little echo (the far end silent, the near end
// talking over it) to place it.
constexpr double kMinCorrelation = 0.5;
// A far end that repeats itself (music, a held tone) correlates with its echo about as well
// a beat or a period away as at the echo's place: a window whose second peak (beyond the
// main one's reach) comes this close to the first does not place the echo.
constexpr long kPeakReach = 48;
constexpr double kAmbiguousPeak = 0.8;
// The fit covers the measurements of the last 8 s, so that a drift that changes is followed
// soon (one measurement places the echo within a fraction of a frame); it needs four over 3 s
// at least. Older ones stay until newer ones suffice: after a pause the rate found before it
// holds until the new turn has placed the echo often enough.
constexpr double kFitSpanS = 8.0;
constexpr std::size_t kFitMinCount = 4;
constexpr std::size_t kFitMaxCount = 32; // however seldom the far end talks
constexpr double kFitMinSpanS = 3.0;
// A fit whose measurements stray further from its line than this (RMS, frames) does not
// describe a steady drift; the rate found before stays.
constexpr double kFitMaxScatter = 10.0;
// A measurement this far (1 ms) from the fit's prediction is not where the echo was: either
// it was misplaced, or the path changed as a whole. It counts as a change only once three in
// a row agree on the new place; until then the fit and its rate stay as they were.
constexpr double kJumpFrames = 48.0;
constexpr std::size_t kMoveConfirmations = 3;
constexpr double kMaxDriftPpm = 1000.0;

// Catmull-Rom through p1 (at 0) and p2 (at 1).
float cubic(float p0, float p1, float p2, float p3, double f) {
    return static_cast<float>(
        p1 + 0.5 * f *
                 (p2 - p0 +
                  f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0))));
}

// Keeps at least the last `count` samples; trims a second's worth at a time, not a block's.
void keep_last(std::vector<float>& history, std::size_t count) {
    if (history.size() > count + kWindow)
        history.erase(history.begin(),
                      history.begin() + static_cast<std::ptrdiff_t>(history.size() - count));
}

// Eight independent sums, which the compiler can keep side by side in vector registers: the
// correlations are most of what the drift costs.
double dot(const float* a, const float* b, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    double lanes[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k)
            lanes[k] += static_cast<double>(a[i + k]) * b[i + k];
    double sum = 0.0;
    for (double lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    return sum;
}

std::vector<float> decimated(const float* samples, std::size_t frames) {
    std::vector<float> out(frames / kDecimate);
    for (std::size_t j = 0; j < out.size(); ++j) {
        float sum = 0.0f;
        for (long k = 0; k < kDecimate; ++k)
            sum += samples[j * kDecimate + static_cast<std::size_t>(k)];
        out[j] = sum;
    }
    return out;
}

} // namespace

void EchoPathDrift::reset(std::uint8_t channels) {
    *this = EchoPathDrift();
    channels_ = std::max<std::uint8_t>(channels, 1);
    raw_.assign(kLeadFrames * channels_, 0.0f);
}

void EchoPathDrift::push_reference(const float* samples, std::size_t frames,
                                   std::vector<std::vector<float>>& blocks_out) {
    if (raw_.empty())
        reset(channels_);
    const std::size_t ready = blocks_out.size();
    raw_.insert(raw_.end(), samples, samples + frames * channels_);
    resample(blocks_out);
    for (std::size_t b = ready; b < blocks_out.size(); ++b) {
        const auto& block = blocks_out[b];
        for (std::size_t i = 0; i < kBlock; ++i) {
            float sum = 0.0f;
            for (std::uint8_t c = 0; c < channels_; ++c)
                sum += block[i * channels_ + c];
            fed_history_.push_back(sum / static_cast<float>(channels_));
        }
    }
    keep_last(fed_history_, kFedKeep);
}

void EchoPathDrift::resample(std::vector<std::vector<float>>& blocks_out) {
    const std::size_t frames = raw_.size() / channels_;
    auto frame_at = [&](long index, std::uint8_t channel) {
        const long clamped = std::clamp<long>(index, 0, static_cast<long>(frames) - 1);
        return raw_[static_cast<std::size_t>(clamped) * channels_ + channel];
    };
    while (static_cast<std::size_t>(std::floor(read_at_)) + 2 < frames) {
        if (out_block_.empty()) {
            const double raw_position = raw_dropped_ + read_at_ - static_cast<double>(kLeadFrames);
            fed_behind_.emplace_back(fed_, static_cast<double>(fed_) - raw_position);
            if (fed_behind_.size() > 400)
                fed_behind_.pop_front();
        }
        const long whole = static_cast<long>(std::floor(read_at_));
        const double fraction = read_at_ - static_cast<double>(whole);
        for (std::uint8_t c = 0; c < channels_; ++c)
            out_block_.push_back(cubic(frame_at(whole - 1, c), frame_at(whole, c),
                                       frame_at(whole + 1, c), frame_at(whole + 2, c), fraction));
        read_at_ += step_;
        ++fed_;
        if (out_block_.size() == kBlock * channels_) {
            blocks_out.push_back(std::move(out_block_));
            out_block_.clear();
        }
    }
    const long used = std::max<long>(0, static_cast<long>(std::floor(read_at_)) - 1);
    const auto erase = std::min<std::size_t>(static_cast<std::size_t>(used), frames);
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(erase * channels_));
    raw_dropped_ += static_cast<double>(erase);
    read_at_ -= static_cast<double>(erase);
}

void EchoPathDrift::observe_microphone(const float* samples, std::size_t frames) {
    mic_history_.insert(mic_history_.end(), samples, samples + frames);
    keep_last(mic_history_, kWindow);
    mic_seen_ += frames;
    if (next_measure_at_ == 0)
        next_measure_at_ = kWindow;
    if (mic_seen_ >= next_measure_at_) {
        next_measure_at_ = mic_seen_ + kWindow;
        measure();
    }
}

// Where the echo of the resampled reference lies in the last second of microphone audio
// (lag: microphone frame minus reference frame), in two steps: over 2 kHz sums, then at the
// full rate around the best coarse lag, with a parabola through the peak.
void EchoPathDrift::measure() {
    if (mic_history_.size() < kWindow)
        return;
    const float* mic = mic_history_.data() + (mic_history_.size() - kWindow);
    const auto mic_start = static_cast<long>(mic_seen_ - kWindow);
    // fed_ also counts the frames of the block still being filled, which the canceller has
    // not had yet.
    const auto fed_end = static_cast<long>(fed_ - out_block_.size() / channels_);
    const long fed_start = fed_end - static_cast<long>(fed_history_.size());
    // Lags whose reference lies wholly in the history.
    const long lag_low = std::max(kMinLag, mic_start + static_cast<long>(kWindow) - fed_end);
    const long lag_high = std::min(kMaxLag, mic_start - fed_start);
    if (lag_low > lag_high)
        return;
    const double mic_energy = dot(mic, mic, kWindow);
    if (mic_energy <= 1e-6)
        return;
    auto fed_at = [&](long lag) { return fed_history_.data() + (mic_start - lag - fed_start); };

    const auto best_lag = clear_coarse_peak(mic, fed_at(lag_high), lag_low, lag_high);
    if (!best_lag)
        return;

    const long fine_low = std::max(lag_low, *best_lag - kFineSpan);
    const long fine_high = std::min(lag_high, *best_lag + kFineSpan);
    std::vector<double> correlation;
    long peak = fine_low;
    double peak_value = 0.0;
    for (long lag = fine_low; lag <= fine_high; ++lag) {
        correlation.push_back(dot(mic, fed_at(lag), kWindow));
        if (std::abs(correlation.back()) > std::abs(peak_value)) {
            peak_value = correlation.back();
            peak = lag;
        }
    }
    const double fed_energy = dot(fed_at(peak), fed_at(peak), kWindow);
    if (fed_energy <= 0.0 ||
        std::abs(peak_value) / std::sqrt(mic_energy * fed_energy) < kMinCorrelation)
        return;
    double offset = 0.0;
    if (peak > fine_low && peak < fine_high) {
        const auto at = static_cast<std::size_t>(peak - fine_low);
        const double before = correlation[at - 1], here = correlation[at],
                     after = correlation[at + 1];
        const double curvature = before - 2.0 * here + after;
        if (curvature != 0.0)
            offset = std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    }

    // Back to frames of the raw reference: add how far the resampled stream was behind it
    // at the middle of the window.
    const auto middle = static_cast<std::uint64_t>(
        std::max<long>(0, mic_start + static_cast<long>(kWindow / 2) - peak));
    double behind = static_cast<double>(kLeadFrames);
    for (const auto& [index, lag] : fed_behind_)
        if (index <= middle)
            behind = lag;
    const double at_s = static_cast<double>(mic_seen_) / kRate - 0.5;
    accept({at_s, static_cast<double>(peak) + offset + behind});
}

// The best lag over 2 kHz sums (lags a sum apart, from lag_high down), when it stands clear
// of every other peak; `fed` is the reference under the window at lag_high.
std::optional<long> EchoPathDrift::clear_coarse_peak(const float* mic, const float* fed,
                                                     long lag_low, long lag_high) const {
    // Lags that are multiples of kDecimate apart, starting from lag_high downwards so that
    // every candidate's reference starts at a sum boundary of the same history.
    const long coarse_first = lag_high - ((lag_high - lag_low) / kDecimate) * kDecimate;
    const auto mic_sums = decimated(mic, kWindow);
    const auto fed_sums =
        decimated(fed, kWindow + static_cast<std::size_t>(lag_high - coarse_first));
    // scores[k]: lag_high - k * kDecimate. The reference's energy under the window is slid
    // along from the largest lag down.
    std::vector<double> scores;
    const std::size_t sums = mic_sums.size();
    double energy = dot(fed_sums.data(), fed_sums.data(), sums);
    for (long lag = lag_high; lag >= coarse_first; lag -= kDecimate) {
        const auto skip = static_cast<std::size_t>((lag_high - lag) / kDecimate);
        const float* at = fed_sums.data() + skip;
        if (skip > 0)
            energy += static_cast<double>(at[sums - 1]) * at[sums - 1] -
                      static_cast<double>(at[-1]) * at[-1];
        scores.push_back(energy > 0.0 ? std::abs(dot(mic_sums.data(), at, sums)) / std::sqrt(energy)
                                      : 0.0);
    }
    const auto best = std::max_element(scores.begin(), scores.end());
    if (best == scores.end() || *best <= 0.0)
        return std::nullopt;
    const auto best_index = best - scores.begin();
    const long reach = kPeakReach / kDecimate;
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(scores.size()); ++k)
        if (std::abs(k - best_index) > reach &&
            scores[static_cast<std::size_t>(k)] >= kAmbiguousPeak * *best)
            return std::nullopt;
    return lag_high - static_cast<long>(best_index) * kDecimate;
}

// Takes a measurement into the fit when it lies where the fit expects the echo; one that does
// not waits for two more to confirm that the path moved.
void EchoPathDrift::accept(const Measure& measure) {
    auto near_line = [&](const Measure& last) {
        const double predicted =
            last.lag_raw + drift_ppm_ * 1e-6 * kRate * (measure.at_s - last.at_s);
        return std::abs(measure.lag_raw - predicted) <= kJumpFrames;
    };
    if (measures_.empty() || near_line(measures_.back())) {
        moved_.clear();
        measures_.push_back(measure);
    } else {
        if (!moved_.empty() && !near_line(moved_.back()))
            moved_.clear();
        moved_.push_back(measure);
        if (moved_.size() < kMoveConfirmations)
            return;
        measures_ = std::move(moved_);
        moved_.clear();
    }
    const double newest = measures_.back().at_s;
    const auto recent = std::find_if(measures_.begin(), measures_.end(), [&](const Measure& m) {
        return m.at_s >= newest - kFitSpanS;
    });
    if (measures_.end() - recent >= static_cast<std::ptrdiff_t>(kFitMinCount) &&
        newest - recent->at_s >= kFitMinSpanS)
        measures_.erase(measures_.begin(), recent);
    while (measures_.size() > kFitMaxCount)
        measures_.pop_front();
    fit();
}

// The drift is the slope of a straight line through the measurements; the resampler then
// moves through the reference that much slower (the echo comes later) or faster.
void EchoPathDrift::fit() {
    if (measures_.size() < kFitMinCount ||
        measures_.back().at_s - measures_.front().at_s < kFitMinSpanS)
        return;
    double mean_t = 0.0, mean_lag = 0.0;
    for (const Measure& m : measures_) {
        mean_t += m.at_s;
        mean_lag += m.lag_raw;
    }
    mean_t /= static_cast<double>(measures_.size());
    mean_lag /= static_cast<double>(measures_.size());
    double covariance = 0.0, variance = 0.0;
    for (const Measure& m : measures_) {
        covariance += (m.at_s - mean_t) * (m.lag_raw - mean_lag);
        variance += (m.at_s - mean_t) * (m.at_s - mean_t);
    }
    if (variance <= 0.0)
        return;
    const double frames_per_second = covariance / variance;
    double scatter = 0.0;
    for (const Measure& m : measures_) {
        const double off_line = m.lag_raw - mean_lag - frames_per_second * (m.at_s - mean_t);
        scatter += off_line * off_line;
    }
    if (std::sqrt(scatter / static_cast<double>(measures_.size())) > kFitMaxScatter)
        return;
    drift_ppm_ = std::clamp(frames_per_second / kRate * 1e6, -kMaxDriftPpm, kMaxDriftPpm);
    step_ = 1.0 - drift_ppm_ * 1e-6;
}

} // namespace aec
