// Keeps the echo path that the canceller sees from drifting. When the loudspeaker's and the
// microphone's clocks (or anything between them that resamples) run apart, the echo moves
// against the reference by a sample every few milliseconds' worth of drift. While the far end
// talks the canceller follows such a slow move, but while it is silent nothing can: at its
// next turn the linear filter is off by as much as the path moved and the echo leaks until it
// has learnt the path again. So the junction measures where the echo of the reference lies in
// the microphone (a cross-correlation once a second while the far end talks), fits how fast
// that place moves, and resamples the reference by that rate: the path the canceller sees
// stays put, also across silences. A far end that repeats itself (music, a held tone) leaves
// the echo's place in doubt by a beat or a period; such windows, and places that jump away
// from the fit, are not followed: the rate found before holds, so that a doubtful place
// cannot swing the path the canceller has learnt.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace aec {

class EchoPathDrift {
  public:
    // A fresh start: no history, the reference passed through unchanged.
    void reset(std::uint8_t channels);

    // One reference block (frames x channels, interleaved) in; every whole block of resampled
    // reference it completes out, in order (usually one, now and then none or two).
    void push_reference(const float* samples, std::size_t frames,
                        std::vector<std::vector<float>>& blocks_out);
    // The microphone block the canceller is about to take, before it is processed.
    void observe_microphone(const float* samples, std::size_t frames);

    // How much faster than the reference the echo path moves, in parts per million
    // (positive: the echo comes later and later); 0 until it has been measured.
    double drift_ppm() const { return drift_ppm_; }

  private:
    struct Measure {
        double at_s;    // microphone time, s since the reset
        double lag_raw; // where the echo lies, in frames of the unresampled reference
    };
    void resample(std::vector<std::vector<float>>& blocks_out);
    void measure();
    std::optional<long> clear_coarse_peak(const float* mic, const float* fed, long lag_low,
                                          long lag_high) const;
    void accept(const Measure& measure);
    void fit();

    std::uint8_t channels_ = 1;
    // Resampler: reference frames not yet used up, and where the next output frame reads them.
    std::vector<float> raw_;
    double read_at_ = 0.0;     // in frames of raw_
    double step_ = 1.0;        // raw frames a resampled frame moves on
    double raw_dropped_ = 0.0; // frames already erased from the front of raw_
    std::vector<float> out_block_;
    std::uint64_t fed_ = 0; // resampled frames handed out
    // How far behind the raw stream the resampled one is, at the start of each block handed
    // out: (fed index, lag) pairs, to turn a lag against what the canceller saw into one
    // against the raw reference.
    std::deque<std::pair<std::uint64_t, double>> fed_behind_;

    // Mono histories of what the canceller took: the resampled reference and the microphone.
    std::vector<float> fed_history_, mic_history_;
    std::uint64_t mic_seen_ = 0;
    std::uint64_t next_measure_at_ = 0;
    std::deque<Measure> measures_; // the fit's, on the path as it stands
    std::deque<Measure> moved_;    // in a row away from it, in agreement with each other
    double drift_ppm_ = 0.0;
};

} // namespace aec
