// A recorded part's way from the page to the disk in the real program (real WebKit, under its
// own Xvfb): session_chunk_write of an 85 KB part (10 s of recording) and of 1 MiB, timed in
// the page from invoke to the answer, each against
//  - the page's own encoding of the call (the JSON text of the arguments, the part named in
//    it by a marker and its length, as the bridge makes it for a long call, whose bytes then
//    go as they are), timed in the page;
//  - durable_write of the same bytes on the same disk, timed here;
//  - the main loop's longest stall while the call ran (the driver's 1 ms high-priority tick);
//  - the native process's peak memory above what it held before the call (VmHWM after
//    resetting it through clear_refs, less VmRSS before), as a multiple of the payload.
// The first call of each size is timed apart ("first_call_ms").
// The goals: 1 MiB within 2 x durable_write plus the page's encoding ("budget_ms"); no
// stall over 16 ms for an 85 KB part; peak memory under 6 x the payload. "Idle" is the
// stall of the same loop with nothing being called, for the noise of the machine.
#include "bench/smoke.h"
#include "recording_store/durable_write.h"
#include "support/desktop_session.h"
#include "support/processes.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

using test_support::DesktopSession;
using test_support::reset_peak;
using test_support::RunningProgram;
using test_support::status_bytes;

namespace {

namespace fs = std::filesystem;

DesktopSession& session() {
    static DesktopSession instance;
    return instance;
}

RunningProgram& program() {
    static std::unique_ptr<RunningProgram> running;
    if (!running) {
        running = std::make_unique<RunningProgram>(session(), test_support::driven_program());
        if (!running->wait_ready())
            throw std::runtime_error("the program did not become ready: " +
                                     running->error_output());
    }
    return *running;
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The longest stall of each iteration: their median (what a call typically costs the loop)
// and their maximum (which a busy machine's scheduling adds to).
void add_stall_counters(benchmark::State& state, std::vector<double> stalls) {
    if (stalls.empty())
        return;
    std::sort(stalls.begin(), stalls.end());
    state.counters["stall_median_ms"] = stalls[stalls.size() / 2];
    state.counters["stall_max_ms"] = stalls.back();
}

void BM_session_chunk_write_from_page(benchmark::State& state) {
    RunningProgram& running = program();
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto bytes = random_bytes(size);
    // The same bytes in the page, as a finished part is there: a Uint8Array.
    auto made = running.run_script(
        "main", "const b = new Uint8Array(" + std::to_string(size) +
                    "); let x = 7; for (let i = 0; i < b.length; ++i) { x = (x * 1103515245 + "
                    "12345) >>> 0; b[i] = x >>> 24; } window.__part = b; return b.length");
    if (!made.ok) {
        state.SkipWithError(made.value.c_str());
        return;
    }
    // The first call of a size sets up what later ones reuse (the memory file the part
    // crosses in, the pages behind it): timed apart, as a recording's first part.
    auto first = running.run_script(
        "main",
        "const t0 = performance.now(); await window.norvane.invoke('session_chunk_write', "
        "{sessionId: 'bench', index: 999999, bytes: window.__part}); "
        "return performance.now() - t0;",
        std::chrono::seconds(60));
    if (!first.ok) {
        state.SkipWithError(first.value.c_str());
        return;
    }
    state.counters["first_call_ms"] = std::stod(first.value);
    const fs::path durable_folder = session().root() / "durable";
    double encode_total = 0, durable_total = 0, peak_max = 0;
    std::vector<double> stalls;
    int index = 0;
    for (auto _ : state) {
        // The page's encoding, timed on its own first: what the bridge makes of the call, its
        // text with the part named by the raw marker.
        const std::string head =
            "{sessionId: 'bench', index: " + std::to_string(index) + ", bytes: ";
        const std::string encoding =
            "JSON.stringify(" + head + "'__BYTES_RAW__:' + window.__part.length});";
        const std::string script =
            "const e0 = performance.now(); " + encoding +
            " const e1 = performance.now(); "
            "const t0 = performance.now(); await window.norvane.invoke('session_chunk_write', " +
            head + "window.__part}); return [e1 - e0, performance.now() - t0];";
        long long before = status_bytes(running.pid(), "VmRSS");
        bool peak_known = reset_peak(running.pid());
        running.run_script("@stall", "start");
        auto answer = running.run_script("main", script, std::chrono::seconds(60));
        auto stall = running.run_script("@stall", "stop");
        long long peak = status_bytes(running.pid(), "VmHWM");
        if (!answer.ok || !stall.ok) {
            state.SkipWithError((answer.value + " " + stall.value).c_str());
            return;
        }
        auto times = nlohmann::json::parse(answer.value);
        state.SetIterationTime(times[1].get<double>() / 1000.0);
        encode_total += times[0].get<double>();
        stalls.push_back(std::stod(stall.value));
        if (peak_known && before > 0 && peak > 0)
            peak_max = std::max(peak_max, static_cast<double>(peak - before));

        auto start = std::chrono::steady_clock::now();
        auto written = recording_store::durable_write(
            durable_folder / ("chunk-" + std::to_string(index) + ".webm"), bytes);
        durable_total += since_ms(start);
        if (!written) {
            state.SkipWithError(written.error_text().c_str());
            return;
        }
        ++index;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["encode_ms"] = encode_total / n;
    state.counters["durable_write_ms"] = durable_total / n;
    state.counters["budget_ms"] = 2 * durable_total / n + encode_total / n;
    add_stall_counters(state, stalls);
    state.counters["peak_x_payload"] = peak_max / static_cast<double>(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_main_loop_idle(benchmark::State& state) {
    RunningProgram& running = program();
    std::vector<double> stalls;
    for (auto _ : state) {
        running.run_script("@stall", "start");
        auto waited =
            running.run_script("main", "await new Promise(r => setTimeout(r, 200)); return 1");
        auto stall = running.run_script("@stall", "stop");
        if (!waited.ok || !stall.ok) {
            state.SkipWithError(stall.value.c_str());
            return;
        }
        stalls.push_back(std::stod(stall.value));
    }
    add_stall_counters(state, stalls);
}

} // namespace

// 85 KB: a 10-second part; 1 MiB; 16 MiB for how memory grows with the payload.
BENCHMARK(BM_session_chunk_write_from_page)
    ->Arg(85'000)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(20));
BENCHMARK(BM_session_chunk_write_from_page)
    ->Arg(16 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(5));
BENCHMARK(BM_main_loop_idle)->Unit(benchmark::kMillisecond)->Iterations(bench_support::count(20));

BENCHMARK_MAIN();
