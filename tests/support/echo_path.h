// A real echo path on a private PulseAudio daemon, and a meeting played through it: the far
// end talks into the speakers, a loopback carries the speakers' monitor into the
// microphone's sink (late and quieter, as a room would), and the near end talks into the
// microphone's sink too. Speech comes from espeak-ng. For the echo canceller's end-to-end
// test and its benchmark against PulseAudio's own canceller.
#pragma once

#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/wav.h"

#include <cmath>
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

// The meeting, in seconds of the scene: the far end alone, the near end alone, both at once.
struct Scene {
    static constexpr double kLead = 0.5;
    static constexpr double kFarOnlyEnd = 30.0;
    static constexpr double kNearOnlyEnd = 40.0;
    static constexpr double kEnd = 60.0;
    std::vector<float> far, near; // 48 kHz mono, from the scene's start
};

// What a canceller made of the scene: echo reduction over far-only speech after 5 s, the near
// end's level change over near-only speech (0 is untouched).
struct Figures {
    double echo_reduction_db = 0;
    double near_change_db = 0;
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
    fill(scene.far, *far, Scene::kLead, Scene::kFarOnlyEnd, 0.6f);
    fill(scene.far, *far, Scene::kNearOnlyEnd, Scene::kEnd, 0.6f);
    fill(scene.near, *near, Scene::kFarOnlyEnd + 0.3, Scene::kEnd, 0.3f);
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

// Energy ratio in dB of a over b, over the 10 ms blocks whose scene time lies in [from, to).
// Block i of a stream covers scene time i * 0.01 - offset seconds.
inline double ratio_db(const std::vector<double>& a, const std::vector<double>& b, double offset,
                       double from, double to) {
    double ea = 0, eb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double t = static_cast<double>(i) * 0.01 - offset;
        if (t >= from && t < to) {
            ea += a[i];
            eb += b[i];
        }
    }
    return 10.0 * std::log10(ea / eb);
}

inline Figures figures(const std::vector<double>& raw, const std::vector<double>& clean,
                       double offset) {
    return Figures{
        ratio_db(raw, clean, offset, Scene::kLead + 5.0, Scene::kFarOnlyEnd - 0.5),
        ratio_db(clean, raw, offset, Scene::kFarOnlyEnd + 1.0, Scene::kNearOnlyEnd - 0.5)};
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
const tally = () => ({samples: 0, acc: 0, n: 0, blocks: []});
const audio = {mic: tally(), clean: tally(), events: []};
window.__echo = audio;
const take = t => m => {
  for (const v of m) {
    const x = v === null ? 0 : v;
    t.acc += x * x;
    if (++t.n === 480) { t.blocks.push(t.acc); t.acc = 0; t.n = 0; }
  }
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

// One run of the scene through the program (already running, its page loaded): what it
// measured, the junction's statistics at the end of the far-only part and at the end, and
// the sample counts. The far end plays into far_sink (the speakers, or a canceller's sink in
// front of them); at_start runs just before the scene starts (for a peer's recording).
struct ProgramRun {
    Figures figures;
    nlohmann::json stats_far_only; // echo_cancel_stats near the end of the far-only part
    nlohmann::json end;            // what kStopPage answered
    std::string course;            // the echo reduction in dB, two seconds at a time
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
        started + std::chrono::milliseconds(static_cast<int>((Scene::kFarOnlyEnd - 0.5) * 1000)));
    run.stats_far_only = page("return await window.norvane.invoke('echo_cancel_stats', {})");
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
    // The reduction over the scene, two seconds at a time, to see when a run went wrong.
    for (int from = 0; from < static_cast<int>(Scene::kEnd); from += 2)
        run.course += std::to_string(from) + ":" +
                      std::to_string(std::lround(ratio_db(raw, clean, offset, from, from + 2))) +
                      " ";
    return run;
}

} // namespace test_support::echo_path
