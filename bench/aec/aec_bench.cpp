// Echo reduction (ERLE) and CPU cost per 10 ms frame, side by side on the same 20 s scenes
// (argument 0: the plain linear, noiseless echo; 1: the laptop room, see echo_scene.h):
//   Junction      - our worker's frame handling with the AEC3 canceller (preset 3), including
//                   cutting blocks and writing the clean JSON arrays;
//   Speex         - the Speex echo canceller alone (100 ms filter);
//   Speex+RES     - the Speex canceller followed by its preprocessor (noise and residual echo
//                   suppression), the usual way it is deployed.
// Counters: erle_db (echo energy in / out while only the far end talks, after 10 s),
// near_db (near-end level out / in in the far end's pauses), cpu_us_per_10ms and rt_pct
// (CPU time of the processing thread as a share of real time).
#include "aec/apm_api.h"
#include "aec/pipeline.h"
#include "bench/smoke.h"
#include "echo_scene.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <string>
#include <vector>

namespace {

constexpr double kSeconds = 20.0;
constexpr std::size_t kBlock = 480;
constexpr std::size_t kConverged = 10 * echo_scene::kRate;

const echo_scene::Scene& scene(const benchmark::State& state) {
    static const echo_scene::Scene plain = echo_scene::make_scene(kSeconds);
    static const echo_scene::Scene room =
        echo_scene::make_scene(kSeconds, 1, echo_scene::laptop_room());
    return state.range(0) == 0 ? plain : room;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void report(benchmark::State& state, const std::vector<float>& clean, double cpu_seconds,
            std::size_t runs) {
    const auto& s = scene(state);
    state.SetLabel(state.range(0) == 0 ? "plain" : "room");
    const double frames = static_cast<double>(clean.size() / kBlock) * static_cast<double>(runs);
    state.counters["erle_db"] = echo_scene::energy_ratio_db(s.mic, clean, s.far_talks, kConverged);
    state.counters["near_db"] = echo_scene::energy_ratio_db(clean, s.mic, s.near_talks, kConverged);
    state.counters["cpu_us_per_10ms"] = cpu_seconds / frames * 1e6;
    state.counters["rt_pct"] = cpu_seconds / frames / 0.010 * 100.0;
}

// Keeps the messages; they are read back after the timed part.
class KeepingChannel : public platform::host::Channel {
  public:
    void send(std::string json_text) override { messages.push_back(std::move(json_text)); }
    std::vector<std::string> messages;
};

void BM_Junction(benchmark::State& state) {
    const auto& s = scene(state);
    constexpr std::size_t packet = 441; // captures rarely deliver whole blocks
    std::vector<float> clean;
    double cpu = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        auto channel = std::make_shared<KeepingChannel>();
        {
            aec::AecPipeline pipeline(aec::shim_apm_api(), channel, 0);
            const double begin = thread_cpu_seconds();
            for (std::size_t at = 0; at + packet <= s.mic.size(); at += packet) {
                const auto ts = 1'000'000'000 + aec::duration_ns(static_cast<double>(at));
                pipeline.handle(aec::AecFrame{{s.far.begin() + at, s.far.begin() + at + packet},
                                              ts,
                                              aec::kSourceSystemAudio,
                                              1});
                pipeline.handle(aec::AecFrame{{s.mic.begin() + at, s.mic.begin() + at + packet},
                                              ts,
                                              aec::kSourceMicrophone,
                                              1});
            }
            cpu += thread_cpu_seconds() - begin;
        }
        ++runs;
        state.PauseTiming();
        clean.clear();
        for (const std::string& message : channel->messages)
            for (const auto& sample : nlohmann::json::parse(message))
                clean.push_back(sample.get<float>());
        state.ResumeTiming();
    }
    report(state, clean, cpu, runs);
}

std::int16_t to_pcm(float x) {
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

void run_speex(benchmark::State& state, bool residual_suppression) {
    const auto& s = scene(state);
    const std::size_t blocks = s.mic.size() / kBlock;
    std::vector<std::int16_t> far(s.far.size()), mic(s.mic.size()), out(blocks * kBlock);
    std::transform(s.far.begin(), s.far.end(), far.begin(), to_pcm);
    std::transform(s.mic.begin(), s.mic.end(), mic.begin(), to_pcm);
    double cpu = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        SpeexEchoState* echo = speex_echo_state_init(kBlock, echo_scene::kRate / 10);
        int rate = echo_scene::kRate;
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        SpeexPreprocessState* pre = nullptr;
        if (residual_suppression) {
            pre = speex_preprocess_state_init(kBlock, rate);
            speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
            // Its residual echo suppression works inside the noise suppressor, so that stays
            // on (the library's default); the gain control stays off.
            int off = 0;
            speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
        }
        const double begin = thread_cpu_seconds();
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = b * kBlock;
            speex_echo_cancellation(echo, mic.data() + at, far.data() + at, out.data() + at);
            if (pre)
                speex_preprocess_run(pre, out.data() + at);
        }
        cpu += thread_cpu_seconds() - begin;
        ++runs;
        if (pre)
            speex_preprocess_state_destroy(pre);
        speex_echo_state_destroy(echo);
    }
    std::vector<float> clean(out.size());
    std::transform(out.begin(), out.end(), clean.begin(),
                   [](std::int16_t x) { return static_cast<float>(x) / 32767.0f; });
    report(state, clean, cpu, runs);
}

void BM_Speex(benchmark::State& state) {
    run_speex(state, false);
}
void BM_SpeexWithResidualSuppressor(benchmark::State& state) {
    run_speex(state, true);
}

} // namespace

BENCHMARK(BM_Junction)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(3));
BENCHMARK(BM_Speex)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(3));
BENCHMARK(BM_SpeexWithResidualSuppressor)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(3));

BENCHMARK_MAIN();
