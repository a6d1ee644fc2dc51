// One pass of the mic-activity loop on the real backends: the sound server's streams of a
// private PulseAudio daemon and /proc, with 50 more processes running. The pass that finds a
// program recording (and another one playing) reads the consent store's stand-in four times,
// the playback streams once and /proc for the programs and the camera; the quiet pass only
// asks the server who records.
#include "audio/sys/native_audio.h"
#include "audio/sys/system_services.h"
#include "bench/smoke.h"
#include "call_detection/call_detection.h"
#include "platform/audio/pulse/pulse_audio.h"
#include "platform/system/linux/consent_store.h"
#include "platform/system/linux/linux_process.h"
#include "support/pulse_daemon.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace sys = norvane_lib::audio::sys;
namespace cd = norvane_lib::call_detection;

struct World {
    test_support::PulseDaemon daemon{{{"bench_speakers", "Speakers"}}};
    std::vector<std::unique_ptr<test_support::BackgroundProgram>> idle;
    World() {
        daemon.add_microphone("bench_mic", "Mic");
        daemon.pactl({"set-default-source", "bench_mic"});
        daemon.pactl({"set-default-sink", "bench_speakers"});
        auto audio = std::make_shared<platform::audio::pulse::PulseAudioPlatform>();
        sys::use_platform(audio);
        sys::use_system(std::make_shared<platform::system::linux_backend::ConsentStoreView>(
                            [audio] { return audio->microphone_programs(); }),
                        std::make_shared<platform::system::linux_backend::LinuxProcesses>());
        for (int i = 0; i < 50; ++i)
            idle.push_back(std::make_unique<test_support::BackgroundProgram>(
                std::vector<std::string>{"sleep", "600"}));
    }
};

World& world() {
    static World instance;
    return instance;
}

// The loop passes once a second: what the consent store's stand-in read for the previous pass
// is too old by then, so each measured pass starts after such a pause (not timed).
void fresh_moment(benchmark::State& state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
}

void BM_PassWithAProgramRecording(benchmark::State& state) {
    world();
    auto tone = world().daemon.folder() / "tone.wav";
    test_support::write_tone_wav(tone, 440.0, 60.0, 48000, 2);
    test_support::BackgroundProgram recorder(
        {"parecord", "--device=bench_mic", "/dev/null", "--file-format=wav"});
    test_support::BackgroundProgram player({"paplay", "-d", "bench_speakers", tone.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool was_active = false;
    std::size_t length = 0;
    for (auto _ : state) {
        fresh_moment(state);
        auto event = cd::mic_activity_pass(true, false, was_active);
        length = event ? event->size() : 0;
        benchmark::DoNotOptimize(length);
    }
    state.counters["event_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_PassWithAProgramRecording)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::count(30));

// The pieces of a pass, with the same programs running.
void BM_Piece(benchmark::State& state) {
    world();
    test_support::BackgroundProgram recorder(
        {"parecord", "--device=bench_mic", "/dev/null", "--file-format=wav"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        fresh_moment(state);
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(cd::consent_store_active_apps("microphone"));
            break;
        case 1:
            benchmark::DoNotOptimize(cd::consent_store_active_apps("webcam"));
            break;
        default:
            benchmark::DoNotOptimize(cd::read_provider_lines(&cd::duplex_users_provider));
        }
    }
    state.SetLabel(state.range(0) == 0   ? "microphone users"
                   : state.range(0) == 1 ? "camera users"
                                         : "duplex provider");
}
BENCHMARK(BM_Piece)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::count(30));

void BM_QuietPass(benchmark::State& state) {
    world();
    bool was_active = false;
    for (auto _ : state) {
        fresh_moment(state);
        benchmark::DoNotOptimize(cd::mic_activity_pass(true, false, was_active));
    }
}
BENCHMARK(BM_QuietPass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::count(30));

} // namespace

BENCHMARK_MAIN();
