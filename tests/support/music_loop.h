// Far-end sounds that repeat, for the echo canceller's tests: a music loop (as a hold melody or
// a song's bar played over and over) and a held tone. Both make the echo's place in the
// microphone ambiguous: the reference looks the same a beat (or a period) away.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace test_support {

// One bar of music at 120 beats a minute (2 s at 48 kHz), repeated over `seconds`, peaking
// near `level`: a melody of eighth notes over a bass note on every beat, a kick drum on the
// first and third beats and the same hi-hat on every eighth. The bar repeats sample for
// sample, as a loop does.
inline std::vector<float> music_loop(double seconds, float level) {
    constexpr int kRate = 48000;
    constexpr std::size_t kBar = 2 * kRate, kEighth = kBar / 8;
    constexpr double kPi = 3.14159265358979;
    const double melody[8] = {523.25, 659.25, 783.99, 659.25, 587.33, 698.46, 880.00, 698.46};
    const double bass[4] = {130.81, 130.81, 146.83, 174.61};
    std::vector<double> bar(kBar, 0.0);
    std::mt19937 noise(7);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> hat(2400);
    for (double& x : hat)
        x = white(noise);
    for (std::size_t i = 0; i < kBar; ++i) {
        const std::size_t note = i / kEighth, in_note = i % kEighth, in_beat = i % (2 * kEighth);
        const double t = static_cast<double>(in_note) / kRate;
        const double beat_t = static_cast<double>(in_beat) / kRate;
        double v = 0.0;
        // A plucked note: three harmonics that die away.
        const double f = melody[note];
        v += 0.30 * std::exp(-6.0 * t) *
             (std::sin(2 * kPi * f * t) + 0.5 * std::sin(4 * kPi * f * t) +
              0.25 * std::sin(6 * kPi * f * t));
        const double fb = bass[note / 2];
        v += 0.25 * std::exp(-3.0 * beat_t) *
             (std::sin(2 * kPi * fb * beat_t) + 0.3 * std::sin(4 * kPi * fb * beat_t));
        if (note % 4 == 0) // kick: a falling low sine
            v += 0.5 * std::exp(-25.0 * beat_t) *
                 std::sin(2 * kPi * (50.0 + 80.0 * std::exp(-30.0 * beat_t)) * beat_t);
        if (in_note < hat.size()) // hi-hat: the same short noise burst, high-passed
            v += 0.12 * std::exp(-60.0 * t) *
                 (hat[in_note] - (in_note > 0 ? hat[in_note - 1] : 0.0));
        bar[i] = v;
    }
    double peak = 1e-9;
    for (double v : bar)
        peak = std::max(peak, std::abs(v));
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(bar[i % kBar] / peak * level);
    return out;
}

// A sine tone held over `seconds` at 48 kHz, with 20 ms ramps at both ends.
inline std::vector<float> held_tone(double seconds, double frequency, float level) {
    constexpr int kRate = 48000;
    const auto n = static_cast<std::size_t>(seconds * kRate);
    const std::size_t ramp = kRate / 50;
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double gain =
            std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(n - i) / ramp});
        out[i] = static_cast<float>(level * gain *
                                    std::sin(2 * 3.14159265358979 * frequency * i / kRate));
    }
    return out;
}

} // namespace test_support
