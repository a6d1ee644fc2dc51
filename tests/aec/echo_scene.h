// A reproducible echo scene at 48 kHz for measuring the canceller: a speech-like far end
// (band-limited noise with a syllable-rate envelope, talking 3 s then pausing 1.5 s), its
// echo in the microphone (40 ms late, attenuated, with one weaker reflection 5 ms later), and
// a quieter near-end talker who speaks only in the far end's pauses.
//
// The plain scene is an exactly linear, noiseless echo. A room scene adds what a laptop in a
// meeting has: a loudspeaker that compresses its peaks, a noise floor at the microphone, and
// an echo path that changes once (the laptop is moved: 10 ms later and quieter from then on).
//
// A scene of turns (make_turns_scene) lets the far end talk, play music or hold a tone, and
// the near end talk, each when its turns say.
#pragma once

#include "support/music_loop.h"

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace echo_scene {

inline constexpr int kRate = 48000;

struct Scene {
    std::vector<float> far;      // what the loudspeaker plays (the reference)
    std::vector<float> mic;      // echo + near end
    std::vector<float> near;     // the near-end talker alone
    std::vector<bool> far_talks; // per sample
    std::vector<bool> near_talks;
};

// Band-limited noise: a second-order band-pass (about 300 Hz to 3.4 kHz) over white noise.
class SpeechBand {
  public:
    explicit SpeechBand(unsigned seed) : noise_(seed) {}
    float next() {
        const float white = gauss_(noise_);
        // high-pass (one pole, ~300 Hz) then low-pass (two poles, ~3.4 kHz)
        const float hp = 0.962f * (hp_state_ + white - hp_prev_);
        hp_prev_ = white;
        hp_state_ = hp;
        lp1_ += 0.36f * (hp - lp1_);
        lp2_ += 0.36f * (lp1_ - lp2_);
        return lp2_;
    }

  private:
    std::mt19937 noise_;
    std::normal_distribution<float> gauss_{0.0f, 1.0f};
    float hp_prev_ = 0, hp_state_ = 0, lp1_ = 0, lp2_ = 0;
};

struct Room {
    float loudspeaker_drive = 0.0f; // 0: linear; otherwise tanh(drive x) / drive
    float noise_rms = 0.0f;         // white noise at the microphone
    double path_change_at = -1.0;   // seconds; negative: never
    // The loudspeaker's clock against the microphone's, in parts per million: the echo comes
    // that much later (or, negative, earlier) every second.
    double clock_drift_ppm = 0.0;
    double delay_ms = 40.0; // the echo's delay (a reflection follows 5 ms later)
};

// The signal at a fractional sample position (Catmull-Rom; zero outside).
inline float sample_at(const std::vector<float>& signal, double position) {
    const auto whole = static_cast<long>(std::floor(position));
    const double f = position - static_cast<double>(whole);
    auto at = [&](long i) {
        return i < 0 || i >= static_cast<long>(signal.size()) ? 0.0f
                                                              : signal[static_cast<std::size_t>(i)];
    };
    const double p0 = at(whole - 1), p1 = at(whole), p2 = at(whole + 1), p3 = at(whole + 2);
    return static_cast<float>(
        p1 + 0.5 * f *
                 (p2 - p0 +
                  f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0))));
}

inline Room laptop_room() {
    return Room{1.5f, 0.0005f, 12.0};
}

// The microphone of a scene whose far end and near end are set: the far end's echo through
// the room, the near end, the noise floor.
inline void add_echo(Scene& scene, const Room& room, unsigned seed) {
    const std::size_t n = scene.far.size();
    std::vector<float> played = scene.far;
    if (room.loudspeaker_drive > 0.0f)
        for (float& x : played)
            x = std::tanh(room.loudspeaker_drive * x) / room.loudspeaker_drive;
    const std::size_t change =
        room.path_change_at < 0.0 ? n : static_cast<std::size_t>(room.path_change_at * kRate);
    std::mt19937 noise(seed + 2000);
    std::normal_distribution<float> floor(0.0f, room.noise_rms > 0.0f ? room.noise_rms : 1.0f);
    scene.mic.assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const bool moved = i >= change;
        const double delay = kRate * (room.delay_ms + (moved ? 10.0 : 0.0)) / 1000 +
                             static_cast<double>(i) * room.clock_drift_ppm * 1e-6;
        const double reflection = delay + kRate * 5 / 1000;
        const float gain = moved ? 0.25f : 0.3f;
        const double at = static_cast<double>(i);
        const float echo =
            gain * sample_at(played, at - delay) + 0.4f * gain * sample_at(played, at - reflection);
        scene.mic[i] = echo + scene.near[i] + (room.noise_rms > 0.0f ? floor(noise) : 0.0f);
    }
}

// A scene of `seconds` in which nobody talks yet.
inline Scene silent_scene(double seconds) {
    const std::size_t n = static_cast<std::size_t>(seconds * kRate);
    Scene scene;
    scene.far.assign(n, 0.0f);
    scene.near.assign(n, 0.0f);
    scene.far_talks.assign(n, false);
    scene.near_talks.assign(n, false);
    return scene;
}

// The two talkers' next samples at time t: syllables, an envelope between 0.2 and 1 at about
// 4 per second over the voice.
inline float far_speech(SpeechBand& voice, double t) {
    return voice.next() * 0.35f *
           static_cast<float>(0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 4.1 * t));
}
inline float near_speech(SpeechBand& voice, double t) {
    return voice.next() * 0.06f *
           static_cast<float>(0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 3.3 * t + 1.0));
}

inline Scene make_scene(double seconds, unsigned seed = 1, Room room = {}) {
    Scene scene = silent_scene(seconds);
    SpeechBand far_voice(seed), near_voice(seed + 1000);
    for (std::size_t i = 0; i < scene.far.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double phase = std::fmod(t, 4.5);
        const bool far_on = phase < 3.0;
        const bool near_on = phase >= 3.3 && phase < 4.4;
        const float far_sample = far_speech(far_voice, t);
        const float near_sample = near_speech(near_voice, t);
        scene.far[i] = far_on ? far_sample : 0.0f;
        scene.near[i] = near_on ? near_sample : 0.0f;
        scene.far_talks[i] = far_on;
        scene.near_talks[i] = near_on;
    }
    add_echo(scene, room, seed);
    return scene;
}

// What the far end does in a turn.
enum class Far { silent, speech, music, tone };
struct Turn {
    double from, to; // s
    Far far;
    bool near = false;
};

// A scene of turns, `seconds` long: the far end talks (the speech-like voice), plays a 2 s
// music loop or holds a 1 kHz tone; the near end talks where a turn says so. far_talks marks
// every far-end sound.
inline Scene make_turns_scene(const std::vector<Turn>& turns, double seconds, Room room,
                              unsigned seed = 1) {
    Scene scene = silent_scene(seconds);
    const std::size_t n = scene.far.size();
    SpeechBand far_voice(seed), near_voice(seed + 1000);
    const std::vector<float> music = test_support::music_loop(2.0, 0.35f);
    const std::vector<float> tone = test_support::held_tone(seconds, 1000.0, 0.25f);
    for (const Turn& turn : turns) {
        const auto from = static_cast<std::size_t>(turn.from * kRate);
        const auto to = std::min(n, static_cast<std::size_t>(turn.to * kRate));
        for (std::size_t i = from; i < to; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const std::size_t k = i - from;
            float far = 0.0f;
            if (turn.far == Far::speech)
                far = far_speech(far_voice, t);
            else if (turn.far == Far::music)
                far = music[k % music.size()];
            else if (turn.far == Far::tone) // ends with a 20 ms ramp too
                far = tone[k] *
                      static_cast<float>(std::min(1.0, static_cast<double>(to - i) / 960.0));
            scene.far[i] = far;
            scene.far_talks[i] = turn.far != Far::silent;
            if (turn.near) {
                scene.near[i] = near_speech(near_voice, t);
                scene.near_talks[i] = true;
            }
        }
    }
    add_echo(scene, room, seed);
    return scene;
}

// Energy ratio in dB of a over b, over the samples from `from` on (up to the shorter of the
// two) where mask holds.
inline double energy_ratio_db(const std::vector<float>& a, const std::vector<float>& b,
                              const std::vector<bool>& mask, std::size_t from) {
    double energy_a = 0, energy_b = 0;
    const std::size_t end = std::min(a.size(), b.size());
    for (std::size_t i = from; i < end; ++i) {
        if (!mask[i])
            continue;
        energy_a += static_cast<double>(a[i]) * a[i];
        energy_b += static_cast<double>(b[i]) * b[i];
    }
    return 10.0 * std::log10(energy_a / energy_b);
}

} // namespace echo_scene
