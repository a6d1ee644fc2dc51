// The echo canceller in the real program on a real echo path (see tests/support/echo_path.h),
// beside PulseAudio's own canceller (module-echo-cancel, webrtc, its gain control off so
// that levels compare) on the same path and the same signals at the same time: the far end
// plays into the peer's sink, which passes it on to the speakers. One run per echo delay
// (argument, ms); a run plays a 60 s meeting of alternating turns in real time.
// Counters, for the program and the peer (echo reduction: in over out, dB):
//   *_erle_db: the steady state (far-only turns after their first second);
//   *_meeting_db: all far-only speech after the first 5 s, the starts of turns included;
//   *_onset_db / *_worst_onset_db: the first second of the far-end turns that follow
//     near-end speech, together and the worst of them;
//   *_near_db: near-only speech, out over in;
//   *_dt_db: while both talk, how far the near end stands above everything else in the
//     output (mic_dt_db: in the microphone); *_dt_near_db: the near end's level change then;
// shown_erle_db (what the window showed near the end of the second far-end turn),
// lost_samples (of the clean stream).
#include "bench/smoke.h"
#include "support/echo_path.h"

#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

namespace echo = test_support::echo_path;

void EchoPath(benchmark::State& state) {
    const int delay_ms = static_cast<int>(state.range(0));
    for (auto _ : state) {
        test_support::PulseDaemon pulse(echo::sinks());
        if (!pulse.running() || !pulse.pactl({"set-default-sink", echo::kSpeakers}) ||
            !echo::add_echo(pulse, delay_ms) ||
            !pulse.load_module("module-echo-cancel",
                               "source_master=" + std::string(echo::kMic) +
                                   " sink_master=" + echo::kSpeakers +
                                   " source_name=peer_clean sink_name=peer_far aec_method=webrtc "
                                   "aec_args=\"analog_gain_control=0 digital_gain_control=0\"")) {
            state.SkipWithError("the daemon, the echo path or module-echo-cancel did not start");
            return;
        }
        auto scene = echo::make_scene(pulse.folder());
        if (!scene) {
            state.SkipWithError("espeak-ng did not speak");
            return;
        }
        test_support::DesktopSession session;
        test_support::RunningProgram program(session, test_support::driven_program());
        if (!program.wait_ready()) {
            state.SkipWithError("the program did not start");
            return;
        }
        std::optional<test_support::PulseRecorder> peer;
        const auto run = echo::run_scene(program, pulse, *scene, "peer_far", [&] {
            peer.emplace(std::vector<std::string>{echo::kMic, "peer_clean"});
        });
        auto recorded = peer->stop();
        if (!run.error.empty() || !peer->ok()) {
            state.SkipWithError(("the scene did not run: " + run.error).c_str());
            return;
        }
        // The peer's recordings start with the scene, give or take the player's start-up.
        const auto peer_figures = echo::figures(echo::block_energies(recorded[0]),
                                                echo::block_energies(recorded[1]), 0.05);
        const auto peer_dt = echo::double_talk(recorded[0], recorded[1], 2400, scene->near);
        auto report = [&](const std::string& who, const echo::Figures& figures,
                          const echo::DoubleTalk& dt) {
            state.counters[who + "_erle_db"] = figures.echo_reduction_db;
            state.counters[who + "_meeting_db"] = figures.meeting_db;
            state.counters[who + "_onset_db"] = figures.onset_db;
            state.counters[who + "_worst_onset_db"] = figures.worst_onset_db;
            state.counters[who + "_near_db"] = figures.near_change_db;
            state.counters[who + "_dt_db"] = dt.near_over_rest_db;
            state.counters[who + "_dt_near_db"] = dt.near_change_db;
        };
        report("program", run.figures, run.double_talk);
        report("peer", peer_figures, peer_dt);
        state.counters["mic_dt_db"] = run.double_talk.mic_near_over_rest_db;
        std::printf("%d ms: program onsets %s; peer onsets %s\n", delay_ms,
                    run.figures.onsets.c_str(), peer_figures.onsets.c_str());
        const auto& shown = run.shown_far_only["echo_reduction_db"];
        state.counters["shown_erle_db"] = shown.is_number() ? shown.get<double>() : NAN;
        state.counters["lost_samples"] =
            static_cast<double>(run.end["mic_samples"].get<std::uint64_t>() / 480 * 480) -
            static_cast<double>(run.end["clean_samples"].get<std::uint64_t>());
    }
}

BENCHMARK(EchoPath)
    ->Arg(40)
    ->Arg(120)
    ->Arg(250)
    ->Iterations(bench_support::count(1))
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
