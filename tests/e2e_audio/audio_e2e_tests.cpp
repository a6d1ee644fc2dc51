// The real program's audio path: a page of the program, under its own Xvfb and D-Bus session
// and on a PulseAudio daemon of the test's own, starts the microphone capture, the
// system-audio capture and the echo-cancellation junction, hears packets on all three
// channels, and stops each by its generation.
#include "support/desktop_session.h"
#include "support/echo_path.h"
#include "support/pulse_daemon.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

using test_support::DesktopSession;
using test_support::eventually;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

// The monitor of a null sink is the microphone: a tone played into the sink is what it hears.
// Nothing is played into the speakers, whose monitor is what the system-audio capture hears.
constexpr char kSpeakers[] = "norvane_speakers";
constexpr char kMicSink[] = "norvane_mic_sink";
constexpr char kMic[] = "norvane_mic_sink.monitor";

// The threads that carry audio in the program: the two captures and the junction's worker.
const std::set<std::string> kAudioThreads = {"wasapi-mic", "wasapi-loopback", "aec-junction-1"};

// Sets up the page: four channels, each message checked and tallied in window.__audio.
// Audio packets reach the page as Float32Arrays of finite samples.
constexpr char kSetUpPage[] = R"JS(
const tally = block => ({count: 0, samples: 0, peak: 0, malformed: 0, block});
const audio = {mic: tally(1), system: tally(1), clean: tally(480), events: []};
window.__audio = audio;
const take = t => m => {
  if (!(m instanceof Float32Array) || m.length === 0 || m.length % t.block !== 0 ||
      m.some(v => !Number.isFinite(v))) { t.malformed++; return; }
  t.count++;
  t.samples += m.length;
  for (const v of m) t.peak = Math.max(t.peak, Math.abs(v));
};
window.__channels = {
  mic: new window.norvane.Channel(take(audio.mic)),
  events: new window.norvane.Channel(m => audio.events.push(m)),
  system: new window.norvane.Channel(take(audio.system)),
  clean: new window.norvane.Channel(take(audio.clean)),
};
return true;
)JS";

// Starts the junction first, so that it is fed from the captures' first packets.
constexpr char kStartAll[] = R"JS(
const c = window.__channels;
try {
  const aec = await window.norvane.invoke('start_echo_cancel', {cleanChannel: c.clean});
  const system = await window.norvane.invoke('start_system_audio', {channel: c.system});
  const mic = await window.norvane.invoke('start_mic_capture',
      {channel: c.mic, deviceUid: 'norvane_mic_sink.monitor', eventChannel: c.events});
  window.__generations = {aec, system, mic};
  return window.__generations;
} catch (e) { return {error: e}; }
)JS";

constexpr char kStopAll[] = R"JS(
const g = window.__generations;
try {
  return [await window.norvane.invoke('stop_mic_capture', {generation: g.mic}),
          await window.norvane.invoke('stop_system_audio', {generation: g.system}),
          await window.norvane.invoke('stop_echo_cancel', {generation: g.aec})];
} catch (e) { return {error: e}; }
)JS";

std::set<std::string> thread_names(pid_t pid) {
    std::set<std::string> names;
    std::error_code failed;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::string name = test_support::read_file(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.insert(name);
    }
    return names;
}

std::set<std::string> running_audio_threads(pid_t pid) {
    std::set<std::string> running;
    std::ranges::set_intersection(thread_names(pid), kAudioThreads,
                                  std::inserter(running, running.end()));
    return running;
}

} // namespace

TEST(RealProgramAudio, APageHearsBothCapturesAndTheJunctionAndNothingAfterStoppingThem) {
    PulseDaemon pulse({{kSpeakers, "NorvaneSpeakers"}, {kMicSink, "MicSink"}});
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_TRUE(pulse.pactl({"set-default-sink", kSpeakers}));
    DesktopSession session;
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();

    auto page = [&](const char* script) {
        auto answer = program.run_script("main", script);
        EXPECT_TRUE(answer.ok) << answer.value << "\n" << program.error_output();
        return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
    };
    auto heard = [&] { return page("return window.__audio"); };

    ASSERT_EQ(page(kSetUpPage), true);
    ASSERT_EQ(page(kStartAll), (nlohmann::json{{"aec", 1}, {"system", 1}, {"mic", 1}}))
        << program.error_output();
    EXPECT_EQ(running_audio_threads(program.pid()), kAudioThreads);
    EXPECT_EQ(pulse.recording_streams(), 2) << "the microphone and the speakers' monitor";

    // A second of audio on every channel. (An idle null sink's monitor may take a couple of
    // seconds to deliver its first packet.)
    nlohmann::json got;
    ASSERT_TRUE(eventually(
        [&] {
            got = heard();
            return got.is_object() && got["mic"]["samples"] >= 48000 &&
                   got["system"]["samples"] >= 48000 && got["clean"]["samples"] >= 48000;
        },
        20s))
        << got.dump() << "\n"
        << program.error_output();

    // The microphone hears its own device: a tone played into it.
    const auto tone = pulse.folder() / "tone.wav";
    test_support::write_tone_wav(tone, 440.0, 1.0, 48000, 2);
    ASSERT_TRUE(pulse.play(tone, kMicSink));
    EXPECT_TRUE(eventually(
        [&] {
            got = heard();
            return got.is_object() && got["mic"]["peak"] > 0.1;
        },
        5s))
        << got.dump();
    ASSERT_TRUE(got.is_object());
    for (const char* channel : {"mic", "system", "clean"})
        EXPECT_EQ(got[channel]["malformed"], 0) << channel << ": " << got.dump();
    // The system audio is the default output's, where nothing plays: silence, not the tone.
    EXPECT_LT(got["system"]["peak"], 0.01) << got.dump();
    EXPECT_EQ(got["events"], nlohmann::json::array());

    ASSERT_EQ(page(kStopAll), nlohmann::json::array({nullptr, nullptr, nullptr}));

    // Everything that carried audio is gone: the threads in the program and the daemon's
    // recording streams.
    EXPECT_TRUE(eventually([&] { return running_audio_threads(program.pid()).empty(); }, 5s))
        << "still running: " << testing::PrintToString(running_audio_threads(program.pid()));
    EXPECT_TRUE(eventually([&] { return pulse.recording_streams() == 0; }, 5s))
        << pulse.recording_streams() << " recording streams left";

    // What was on its way to the page when the stops answered lands within a moment; after
    // that no channel receives anything more (a live capture sends a packet every 10 ms).
    std::this_thread::sleep_for(300ms);
    const auto after_stops = heard();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(heard(), after_stops);

    // And the program still ends cleanly.
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0)) << program.error_output();
}

// A meeting on a real echo path (the speakers' monitor looped into the microphone 40 ms late
// and 18 dB down; speech on both sides: the far end alone, the near end alone, both), through
// the program's captures and junction as the recorder starts them. Nothing of the clean
// stream may be lost while both captures run, the echo must go, and the near end must stay.
// (The benchmark bench/aec/echo_path_bench runs the same at 120 and 250 ms, beside
// PulseAudio's own canceller.)
TEST(RealProgramAudio, CancelsARealEchoPathAndLosesNoSample) {
    namespace echo = test_support::echo_path;
    echo::ProgramRun run;
    for (int attempt = 1;; ++attempt) {
        PulseDaemon pulse(echo::sinks());
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.pactl({"set-default-sink", echo::kSpeakers}));
        ASSERT_TRUE(echo::add_echo(pulse, 40));
        auto scene = echo::make_scene(pulse.folder());
        ASSERT_TRUE(scene) << "espeak-ng did not speak";
        DesktopSession session;
        RunningProgram program(session, test_support::driven_program());
        ASSERT_TRUE(program.wait_ready()) << program.error_output();

        const std::size_t underruns = echo::loopback_underruns(pulse);
        run = echo::run_scene(program, pulse, *scene, echo::kSpeakers);
        ASSERT_EQ(run.error, "") << program.error_output();
        if (echo::loopback_underruns(pulse) == underruns || attempt == 2)
            break;
        // The fixture's echo path moved under the canceller: that run measured the machine.
        std::printf("the echo path's loopback ran dry during the scene (%s); once more\n",
                    run.course.c_str());
    }
    const auto& end = run.end;
    std::printf("echo reduction %.1f dB, near end %+.2f dB; shown %s (heard then %.1f dB); "
                "%s / %s samples; by two seconds: %s\n",
                run.figures.echo_reduction_db, run.figures.near_change_db,
                run.shown_far_only["echo_reduction_db"].dump().c_str(), run.shown_turn_db,
                end["clean_samples"].dump().c_str(), end["mic_samples"].dump().c_str(),
                run.course.c_str());
    RecordProperty("echo_reduction_db", std::to_string(run.figures.echo_reduction_db));
    RecordProperty("near_change_db", std::to_string(run.figures.near_change_db));

    // Every microphone sample came out clean (but the last partial 10 ms block), and the
    // junction saw both streams whole.
    const auto mic_samples = end["mic_samples"].get<std::uint64_t>();
    EXPECT_GE(mic_samples, 60u * 48000u);
    EXPECT_EQ(end["clean_samples"].get<std::uint64_t>(), mic_samples / 480 * 480);
    EXPECT_EQ(end["stats"]["ring_overflows"], 0) << end["stats"].dump();
    EXPECT_EQ(end["stats"]["mic_discontinuities"], 0) << end["stats"].dump();
    EXPECT_EQ(end["stats"]["ref_discontinuities"], 0) << end["stats"].dump();
    EXPECT_LT(std::abs(end["stats"]["drift_ppm"].get<double>()), 200.0) << end["stats"].dump();
    EXPECT_EQ(end["events"], nlohmann::json::array());

    EXPECT_GE(run.figures.echo_reduction_db, 30.0);
    EXPECT_LE(std::abs(run.figures.near_change_db), 1.0);
    // What the window shows while the far end talks is the reduction the person hears then
    // (the last seconds of far-end speech, not the meeting: turns that start after the near
    // end spoke let more through).
    ASSERT_TRUE(run.shown_far_only["echo_reduction_db"].is_number()) << run.shown_far_only.dump();
    EXPECT_NEAR(run.shown_far_only["echo_reduction_db"].get<double>(), run.shown_turn_db, 6.0);
}
