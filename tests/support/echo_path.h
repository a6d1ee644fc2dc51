// A real echo path on a private PulseAudio daemon, and a meeting played through it: the far
// end talks into the speakers, a loopback carries the speakers' monitor into the
// microphone's sink (late and quieter, as a room would), and the near end talks into the
// microphone's sink too. Speech comes from espeak-ng. For the echo canceller's end-to-end
// test and its benchmark against PulseAudio's own canceller.
#pragma once

#include "support/base64.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/wav.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support::echo_path {

inline constexpr char kSpeakers[] = "norvane_speakers";
inline constexpr char kMicSink[] = "norvane_mic_sink";
inline constexpr char kMic[] = "norvane_mic_sink.monitor";
inline constexpr double kEchoGainDb = -18.0;

// The daemon's outputs for the echo path: the speakers and the microphone's sink.
inline std::vector<NullSink> sinks() {
    return {{kSpeakers, "NorvaneSpeakers", true}, {kMicSink, "MicSink", true}};
}

// The meeting, in seconds of the scene: turns that alternate as in a meeting (the far end,
// the near end, both at once), so that the far end starts again after the near end spoke.
enum class Speaker { far, near, both };
struct Turn {
    Speaker who;
    double from, to;
};
inline constexpr Turn kTurns[] = {
    {Speaker::far, 0.5, 12.0},   {Speaker::near, 12.5, 17.0}, {Speaker::far, 17.5, 25.0},
    {Speaker::near, 25.5, 30.0}, {Speaker::both, 30.5, 37.0}, {Speaker::far, 37.5, 44.0},
    {Speaker::near, 44.5, 49.0}, {Speaker::far, 49.5, 56.0},  {Speaker::near, 56.5, 59.5},
};
struct Scene {
    static constexpr double kLead = 0.5;
    static constexpr double kEnd = 60.0;
    // When the window's figure is read: near the end of the second far-end turn.
    static constexpr double kShownAt = 24.5;
    // A cold canceller learns the path over the first seconds; the meeting counts from here.
    static constexpr double kSettled = 5.0;
    // The start of a far-end turn after the near end spoke, measured on its own.
    static constexpr double kOnset = 1.0;
    std::vector<float> far, near; // 48 kHz mono, from the scene's start
};

// What a canceller made of the scene (out against in, in dB; 0 is untouched):
// echo_reduction_db, the steady state: far-only turns after their first second, from
// kSettled on; meeting_db: all far-only time from kSettled on, turn starts included;
// onset_db: the first second of the far-end turns that follow near-end speech, together, and
// worst_onset_db the lowest of them (each in `onsets`); near_change_db: near-only turns.
struct Figures {
    double echo_reduction_db = 0;
    double near_change_db = 0;
    double meeting_db = 0;
    double onset_db = 0;
    double worst_onset_db = 0;
    std::string onsets;
};

// While both talk, from samples: how far the near end stands above everything else (in the
// output, and in the microphone for comparison), and how much of it came through.
struct DoubleTalk {
    double near_over_rest_db = NAN;
    double mic_near_over_rest_db = NAN;
    double near_change_db = NAN;
};

// Speech of espeak-ng at 48 kHz (it speaks at 22050 Hz; linear interpolation is plenty for
// a test signal).
inline std::optional<std::vector<float>> speak(const std::string& text, const std::string& voice,
                                               const std::filesystem::path& wav) {
    if (!run_program({"espeak-ng", "-v", voice, "-s", "165", "-w", wav.string(), text}))
        return std::nullopt;
    const auto speech = parse_wav(read_file(wav));
    if (!speech || speech->channels != 1)
        return std::nullopt;
    const auto rate = static_cast<std::size_t>(speech->rate);
    std::vector<float> in(speech->samples.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = speech->samples[i] / 32768.0f;
    std::vector<float> out(in.size() * 48000 / rate);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double at = static_cast<double>(i) * rate / 48000.0;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(k);
        const float a = in[std::min(k, in.size() - 1)], b = in[std::min(k + 1, in.size() - 1)];
        out[i] = static_cast<float>(a + (b - a) * f);
    }
    return out;
}

// Fills [from, to) seconds of `track` with the speech, repeated, at the given peak level.
inline void fill(std::vector<float>& track, const std::vector<float>& speech, double from,
                 double to, float level) {
    float peak = 1e-6f;
    for (float v : speech)
        peak = std::max(peak, std::abs(v));
    const auto end = static_cast<std::size_t>(to * 48000);
    for (std::size_t i = static_cast<std::size_t>(from * 48000), k = 0; i < end; ++i, ++k)
        track[i] = speech[k % speech.size()] / peak * level;
}

inline std::optional<Scene> make_scene(const std::filesystem::path& dir) {
    auto far = speak("The quarterly numbers are in, and the team did better than we planned. "
                     "Sales grew in every region, the new product shipped on time, and the "
                     "support queue is shorter than it has been all year. Next we look at "
                     "hiring, the budget for the autumn, and the office move in March.",
                     "en-us", dir / "far.wav");
    auto near = speak("Thanks, that sounds good. I have two questions about the budget: how "
                      "much is set aside for travel, and when do we decide on the new laptops?",
                      "en-gb-scotland", dir / "near.wav");
    if (!far || !near)
        return std::nullopt;
    Scene scene;
    scene.far.assign(static_cast<std::size_t>(Scene::kEnd * 48000), 0.0f);
    scene.near = scene.far;
    for (const Turn& turn : kTurns) {
        if (turn.who != Speaker::near)
            fill(scene.far, *far, turn.from, turn.to, 0.6f);
        if (turn.who != Speaker::far)
            fill(scene.near, *near, turn.from, turn.to, 0.3f);
    }
    return scene;
}

// The loopback that makes the echo: the speakers' monitor into the microphone's sink,
// delay_ms late and kEchoGainDb quieter. False when the daemon refused it.
inline bool add_echo(PulseDaemon& pulse, int delay_ms) {
    auto module = pulse.load_module(
        "module-loopback", "source=" + std::string(kSpeakers) + ".monitor sink=" + kMicSink +
                               " latency_msec=" + std::to_string(delay_ms) +
                               " source_dont_move=true sink_dont_move=true");
    if (!module)
        return false;
    // The loopback's stream into the microphone's sink is the sink input it owns.
    auto inputs = pulse.pactl({"list", "sink-inputs"});
    if (!inputs)
        return false;
    std::istringstream lines(*inputs);
    std::string input;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Sink Input #", 0) == 0)
            input = line.substr(12);
        else if (line.find("Owner Module: " + std::to_string(*module)) != std::string::npos &&
                 line.substr(line.find(':') + 2) == std::to_string(*module))
            return pulse
                .pactl({"set-sink-input-volume", input,
                        std::to_string(std::pow(10.0, kEchoGainDb / 20.0))})
                .has_value();
    }
    return false;
}

// How often the loopback found nothing to play so far: each time the echo path's delay
// changes (the loopback refills, and may lengthen its latency). A daemon that a busy machine
// keeps from running for too long does that; no canceller can be measured across it.
inline std::size_t loopback_underruns(const PulseDaemon& pulse) {
    constexpr std::string_view kRanDry = "module-loopback.c: Could not peek into queue";
    const std::string log = pulse.log();
    std::size_t count = 0;
    for (auto at = log.find(kRanDry); at != std::string::npos; at = log.find(kRanDry, at + 1))
        ++count;
    return count;
}

// Energy ratio in dB of a over b, over the 10 ms blocks whose scene time t has counts(t).
// Block i of a stream covers scene time i * 0.01 - offset seconds.
template <class Counts>
double ratio_db_where(const std::vector<double>& a, const std::vector<double>& b, double offset,
                      Counts counts) {
    double ea = 0, eb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (counts(static_cast<double>(i) * 0.01 - offset)) {
            ea += a[i];
            eb += b[i];
        }
    }
    return 10.0 * std::log10(ea / eb);
}

inline double ratio_db(const std::vector<double>& a, const std::vector<double>& b, double offset,
                       double from, double to) {
    return ratio_db_where(a, b, offset, [&](double t) { return t >= from && t < to; });
}

// The turn of a speaker at scene time t, if any.
inline const Turn* turn_at(double t, Speaker who) {
    for (const Turn& turn : kTurns)
        if (turn.who == who && t >= turn.from && t < turn.to)
            return &turn;
    return nullptr;
}

inline Figures figures(const std::vector<double>& raw, const std::vector<double>& clean,
                       double offset) {
    Figures out;
    out.echo_reduction_db = ratio_db_where(raw, clean, offset, [](double t) {
        const Turn* turn = turn_at(t, Speaker::far);
        return turn && t >= Scene::kSettled && t >= turn->from + Scene::kOnset;
    });
    out.meeting_db = ratio_db_where(raw, clean, offset, [](double t) {
        return t >= Scene::kSettled && turn_at(t, Speaker::far);
    });
    out.near_change_db =
        ratio_db_where(clean, raw, offset, [](double t) { return turn_at(t, Speaker::near); });
    auto after_near = [](const Turn& turn) {
        return turn.who == Speaker::far && &turn != &kTurns[0] && (&turn)[-1].who != Speaker::far;
    };
    out.onset_db = ratio_db_where(raw, clean, offset, [&](double t) {
        const Turn* turn = turn_at(t, Speaker::far);
        return turn && after_near(*turn) && t < turn->from + Scene::kOnset;
    });
    out.worst_onset_db = INFINITY;
    for (const Turn& turn : kTurns) {
        if (!after_near(turn))
            continue;
        const double db = ratio_db(raw, clean, offset, turn.from, turn.from + Scene::kOnset);
        out.worst_onset_db = std::min(out.worst_onset_db, db);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f:%.1f ", turn.from, db);
        out.onsets += text;
    }
    return out;
}

// Where scene sample 0 lies in a stream (its index there; may be negative), found within a
// second of `guess` by matching the stream with the near end's speech over a near-only turn:
// first by 10 ms energies, then sample by sample.
inline long align_with_near(const std::vector<float>& stream, long guess,
                            const std::vector<float>& near) {
    const Turn& turn = kTurns[3]; // near-only, well after the start
    const auto from = static_cast<long>((turn.from + 0.5) * 48000);
    const auto to = static_cast<long>((turn.from + 3.5) * 48000);
    auto energy = [](const std::vector<float>& x, long at) {
        double e = 0;
        for (long i = at; i < at + 480; ++i)
            e += i >= 0 && i < static_cast<long>(x.size()) ? double(x[i]) * x[i] : 0.0;
        return e;
    };
    auto best_of = [&](long first, long last, long step, auto score) {
        long best = first;
        double best_score = -INFINITY;
        for (long lag = first; lag <= last; lag += step)
            if (const double value = score(lag); value > best_score)
                best_score = value, best = lag;
        return best;
    };
    std::vector<double> near_blocks;
    for (long n = from; n < to; n += 480)
        near_blocks.push_back(energy(near, n));
    const long coarse = best_of(guess - 48000, guess + 48000, 120, [&](long lag) {
        double score = 0;
        for (std::size_t k = 0; k < near_blocks.size(); ++k)
            score += near_blocks[k] * energy(stream, lag + from + static_cast<long>(k) * 480);
        return score;
    });
    return best_of(coarse - 600, coarse + 600, 1, [&](long lag) {
        double score = 0;
        for (long n = from; n < to; n += 3)
            if (lag + n >= 0 && lag + n < static_cast<long>(stream.size()))
                score += static_cast<double>(stream[lag + n]) * near[n];
        return score;
    });
}

// The double-talk figures of a stream whose scene sample 0 is its sample `at`: the near end's
// part is the played speech through the short filter that fits the stream best (so that a
// canceller's high-pass filter, which shifts the phase of the lowest notes, counts as near
// end); the rest is everything else. Answers that part over the rest, and that part's level
// against the played speech, in dB.
inline std::pair<double, double> near_over_rest(const std::vector<float>& stream, long at,
                                                const std::vector<float>& near) {
    constexpr int kTaps = 48, kLead = 8; // the filter's reach: 8 samples early, 39 late
    std::vector<long> places;
    for (const Turn& turn : kTurns)
        if (turn.who == Speaker::both)
            for (auto n = static_cast<long>((turn.from + 0.3) * 48000);
                 n < static_cast<long>(turn.to * 48000); ++n)
                if (at + n >= 0 && at + n < static_cast<long>(stream.size()) && n >= kTaps)
                    places.push_back(n);
    auto x = [&](long n, int k) { return static_cast<double>(near[n - k + kLead]); };
    std::vector<std::vector<double>> a(kTaps, std::vector<double>(kTaps + 1, 0.0));
    double total = 0, power = 0;
    for (long n : places) {
        const double y = stream[at + n];
        total += y * y;
        power += static_cast<double>(near[n]) * near[n];
        for (int i = 0; i < kTaps; ++i) {
            a[i][kTaps] += x(n, i) * y;
            for (int j = i; j < kTaps; ++j)
                a[i][j] += x(n, i) * x(n, j);
        }
    }
    for (int i = 0; i < kTaps; ++i)
        for (int j = 0; j < i; ++j)
            a[i][j] = a[j][i];
    // Gaussian elimination; the taps end up in the last column.
    for (int i = 0; i < kTaps; ++i) {
        for (int r = i + 1; r < kTaps; ++r) {
            const double f = a[r][i] / a[i][i];
            for (int c = i; c <= kTaps; ++c)
                a[r][c] -= f * a[i][c];
        }
    }
    std::vector<double> taps(kTaps);
    for (int i = kTaps - 1; i >= 0; --i) {
        double v = a[i][kTaps];
        for (int j = i + 1; j < kTaps; ++j)
            v -= a[i][j] * taps[j];
        taps[i] = v / a[i][i];
    }
    double fitted = 0;
    for (long n : places) {
        double v = 0;
        for (int k = 0; k < kTaps; ++k)
            v += taps[k] * x(n, k);
        fitted += v * v;
    }
    return {10.0 * std::log10(fitted / (total - fitted)), 10.0 * std::log10(fitted / power)};
}

// Both streams start near `guess` (their index of scene sample 0).
inline DoubleTalk double_talk(const std::vector<float>& raw, const std::vector<float>& clean,
                              long guess, const std::vector<float>& near) {
    DoubleTalk out;
    const auto [mic_ratio, mic_gain] = near_over_rest(raw, align_with_near(raw, guess, near), near);
    const auto [ratio, gain] = near_over_rest(clean, align_with_near(clean, guess, near), near);
    out.mic_near_over_rest_db = mic_ratio;
    out.near_over_rest_db = ratio;
    out.near_change_db = gain - mic_gain;
    return out;
}

// Energies of 10 ms blocks of a recording.
inline std::vector<double> block_energies(const std::vector<float>& samples) {
    std::vector<double> out(samples.size() / 480, 0.0);
    for (std::size_t i = 0; i < out.size() * 480; ++i)
        out[i / 480] += static_cast<double>(samples[i]) * samples[i];
    return out;
}

// The page's side: the microphone, the system audio and the junction's clean stream, each
// tallied in 10 ms block energies, started the way the recorder starts them.
inline constexpr char kStartPage[] = R"JS(
const tally = () => ({samples: 0, acc: 0, n: 0, blocks: [], chunks: []});
const audio = {mic: tally(), clean: tally(), events: []};
window.__echo = audio;
const take = t => m => {
  const chunk = new Float32Array(m.length);
  for (let i = 0; i < m.length; ++i) {
    const x = m[i] === null ? 0 : m[i];
    chunk[i] = x;
    t.acc += x * x;
    if (++t.n === 480) { t.blocks.push(t.acc); t.acc = 0; t.n = 0; }
  }
  t.chunks.push(chunk);
  t.samples += m.length;
};
const c = {
  mic: new window.norvane.Channel(take(audio.mic)),
  events: new window.norvane.Channel(m => audio.events.push(m)),
  system: new window.norvane.Channel(() => {}),
  clean: new window.norvane.Channel(take(audio.clean)),
};
try {
  const aec = await window.norvane.invoke('start_echo_cancel', {cleanChannel: c.clean});
  const mic = await window.norvane.invoke('start_mic_capture',
      {channel: c.mic, deviceUid: 'norvane_mic_sink.monitor', eventChannel: c.events});
  const system = await window.norvane.invoke('start_system_audio', {channel: c.system});
  window.__generations = {aec, system, mic};
  return true;
} catch (e) { return {error: e}; }
)JS";

inline constexpr char kStopPage[] = R"JS(
const g = window.__generations;
await window.norvane.invoke('stop_mic_capture', {generation: g.mic});
await window.norvane.invoke('stop_system_audio', {generation: g.system});
await new Promise(r => setTimeout(r, 500));
const stats = await window.norvane.invoke('echo_cancel_stats', {});
await window.norvane.invoke('stop_echo_cancel', {generation: g.aec});
await new Promise(r => setTimeout(r, 300));
const a = window.__echo;
return {mic_samples: a.mic.samples, clean_samples: a.clean.samples, events: a.events,
        stats, mic: a.mic.blocks, clean: a.clean.blocks};
)JS";

// Samples [from, from + count) of a stream the page kept ('mic' or 'clean'), as base64 of
// 16-bit little-endian integers (zeros outside the stream).
inline constexpr char kSlicePage[] = R"JS(
const t = window.__echo[SOURCE];
if (!t.flat) {
  t.flat = new Float32Array(t.samples);
  let at = 0;
  for (const c of t.chunks) { t.flat.set(c, at); at += c.length; }
}
const v = new Int16Array(COUNT);
for (let i = 0; i < COUNT; ++i) {
  const x = FROM + i >= 0 && FROM + i < t.flat.length ? t.flat[FROM + i] : 0;
  v[i] = Math.max(-32767, Math.min(32767, Math.round(x * 32767)));
}
const bytes = new Uint8Array(v.buffer);
let text = '';
for (let i = 0; i < bytes.length; i += 8192)
  text += String.fromCharCode(...bytes.subarray(i, i + 8192));
return btoa(text);
)JS";

// One run of the scene through the program (already running, its page loaded): what it
// measured, the junction's statistics at the end of the far-only part and at the end, and
// the sample counts. The far end plays into far_sink (the speakers, or a canceller's sink in
// front of them); at_start runs just before the scene starts (for a peer's recording).
struct ProgramRun {
    Figures figures;
    // What the window shows (echo_cancel_measures) near the end of the far-only part.
    nlohmann::json shown_far_only;
    // The reduction heard over the three seconds of far-end speech before the figure was read:
    // the span the window's figure covers.
    double shown_turn_db = 0;
    nlohmann::json end; // what kStopPage answered
    DoubleTalk double_talk;
    std::string course; // the echo reduction in dB, two seconds at a time
    std::string error;
};

inline ProgramRun run_scene(RunningProgram& program, PulseDaemon& pulse, const Scene& scene,
                            const std::string& far_sink,
                            const std::function<void()>& at_start = {}) {
    ProgramRun run;
    auto page = [&](const std::string& script) {
        auto answer = program.run_script("main", script, std::chrono::seconds(30));
        if (!answer.ok) {
            run.error += answer.value + "\n";
            return nlohmann::json();
        }
        return nlohmann::json::parse(answer.value, nullptr, false);
    };
    if (page(kStartPage) != true)
        return run.error += "the captures did not start\n", run;
    // The microphone's first packets take a moment; the scene starts once it delivers.
    for (int i = 0; i < 100 && page("return window.__echo.mic.samples") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = page("return window.__echo.mic.samples").get<double>() / 48000.0;
    if (at_start)
        at_start();
    const auto started = std::chrono::steady_clock::now();
    auto played = std::async(std::launch::async, [&] {
        return pulse.play_together({{far_sink, scene.far}, {kMicSink, scene.near}});
    });
    std::this_thread::sleep_until(
        started + std::chrono::milliseconds(static_cast<int>(Scene::kShownAt * 1000)));
    run.shown_far_only = page("return await window.norvane.invoke('echo_cancel_measures', {})");
    if (!played.get())
        run.error += "the scene did not play\n";
    run.end = page(kStopPage);
    if (!run.end.is_object())
        return run.error += "no answer from the page\n", run;
    // The scene starts a little after the count was read: the player connects and fills.
    const double offset = before + 0.1;
    const auto raw = run.end["mic"].get<std::vector<double>>();
    const auto clean = run.end["clean"].get<std::vector<double>>();
    run.figures = figures(raw, clean, offset);
    run.shown_turn_db = ratio_db(raw, clean, offset, Scene::kShownAt - 3.0, Scene::kShownAt);
    // The double-talk stretch and the near-only turn before it, sample by sample.
    const auto first = static_cast<long>((offset + kTurns[3].from - 0.2) * 48000);
    const auto last = static_cast<long>((offset + kTurns[4].to + 0.2) * 48000);
    auto samples = [&](const char* source) {
        std::vector<float> out;
        for (long from = first; from < last; from += 48000) {
            std::string script = kSlicePage;
            for (auto [name, value] :
                 {std::pair<std::string, std::string>{"SOURCE", "'" + std::string(source) + "'"},
                  {"COUNT", std::to_string(std::min(48000L, last - from))},
                  {"FROM", std::to_string(from)}})
                for (auto at = script.find(name); at != std::string::npos;
                     at = script.find(name, at))
                    script.replace(at, name.size(), value);
            const auto text = page(script);
            std::vector<std::uint8_t> bytes;
            if (!text.is_string() || !support::decode_base64(text.get<std::string>(), bytes))
                return run.error += "no samples from the page\n", std::vector<float>();
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                out.push_back(
                    static_cast<float>(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) /
                    32767.0f);
        }
        return out;
    };
    const auto raw_samples = samples("mic"), clean_samples = samples("clean");
    if (!raw_samples.empty() && !clean_samples.empty())
        run.double_talk = double_talk(raw_samples, clean_samples,
                                      static_cast<long>(offset * 48000) - first, scene.near);
    // The reduction over the scene, two seconds at a time, to see when a run went wrong.
    for (int from = 0; from < static_cast<int>(Scene::kEnd); from += 2)
        run.course += std::to_string(from) + ":" +
                      std::to_string(std::lround(ratio_db(raw, clean, offset, from, from + 2))) +
                      " ";
    return run;
}

} // namespace test_support::echo_path
