// The echo canceller in the real program on a real echo path (see tests/support/echo_path.h),
// beside PulseAudio's own canceller (module-echo-cancel, webrtc, its gain control off so
// that levels compare) on the same path and the same signals at the same time: the far end
// plays into the peer's sink, which passes it on to the speakers. One run per echo delay
// (argument, ms); a run plays a 60 s meeting in real time.
// Counters: program_erle_db / peer_erle_db (echo reduction over far-only speech after 5 s),
// program_near_db / peer_near_db (near-only speech, out over in), shown_erle_db (what the
// window showed near the end of the far-only part), lost_samples (of the clean stream).
#include "bench/smoke.h"
#include "support/echo_path.h"

#include <benchmark/benchmark.h>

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
        state.counters["program_erle_db"] = run.figures.echo_reduction_db;
        state.counters["program_near_db"] = run.figures.near_change_db;
        state.counters["peer_erle_db"] = peer_figures.echo_reduction_db;
        state.counters["peer_near_db"] = peer_figures.near_change_db;
        const auto& shown = run.stats_far_only["echo_reduction_db"];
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
