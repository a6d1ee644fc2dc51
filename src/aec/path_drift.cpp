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
// The fit covers the measurements of the last 8 s, so that a drift that changes is followed
// soon (one measurement places the echo within a fraction of a frame); it needs four over 3 s
// at least. A measurement this far (1 ms) from the fit's prediction means the path changed as
// a whole: the fit starts over from it.
constexpr double kFitSpanS = 8.0;
constexpr std::size_t kFitMinCount = 4;
constexpr double kFitMinSpanS = 3.0;
constexpr double kJumpFrames = 48.0;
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

    // Coarse: lags that are multiples of kDecimate apart, starting from lag_high downwards so
    // that every candidate's reference starts at a sum boundary of the same history.
    const long coarse_first = lag_high - ((lag_high - lag_low) / kDecimate) * kDecimate;
    const auto mic_sums = decimated(mic, kWindow);
    const auto fed_sums =
        decimated(fed_at(lag_high), kWindow + static_cast<std::size_t>(lag_high - coarse_first));
    long best_lag = 0;
    double best_score = 0.0;
    // The reference's energy under the window, slid along from the largest lag down.
    const std::size_t sums = mic_sums.size();
    double energy = dot(fed_sums.data(), fed_sums.data(), sums);
    for (long lag = lag_high; lag >= coarse_first; lag -= kDecimate) {
        const auto skip = static_cast<std::size_t>((lag_high - lag) / kDecimate);
        const float* fed = fed_sums.data() + skip;
        if (skip > 0)
            energy += static_cast<double>(fed[sums - 1]) * fed[sums - 1] -
                      static_cast<double>(fed[-1]) * fed[-1];
        if (energy <= 0.0)
            continue;
        const double score =
            std::abs(dot(mic_sums.data(), fed, mic_sums.size())) / std::sqrt(energy);
        if (score > best_score) {
            best_score = score;
            best_lag = lag;
        }
    }
    if (best_score <= 0.0)
        return;

    const long fine_low = std::max(lag_low, best_lag - kFineSpan);
    const long fine_high = std::min(lag_high, best_lag + kFineSpan);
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
    const double lag_raw = static_cast<double>(peak) + offset + behind;
    if (!measures_.empty()) {
        const Measure& last = measures_.back();
        const double predicted = last.lag_raw + drift_ppm_ * 1e-6 * kRate * (at_s - last.at_s);
        if (std::abs(lag_raw - predicted) > kJumpFrames)
            measures_.clear();
    }
    measures_.push_back({at_s, lag_raw});
    while (measures_.front().at_s < at_s - kFitSpanS)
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
    drift_ppm_ = std::clamp(frames_per_second / kRate * 1e6, -kMaxDriftPpm, kMaxDriftPpm);
    step_ = 1.0 - drift_ppm_ * 1e-6;
}

} // namespace aec
