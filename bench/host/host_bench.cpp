// The host's costs against a bare WebKitGTK window showing the same page, side by side:
//  - round trip of a trivial direct command from the page (invoke) against the bare ways a
//    page reaches native code: a script message answered by evaluating a script in the page
//    (the mechanism invoke travels by), and a fetch POST on the page's scheme answered at once;
//  - start of the process to the first contentful paint of the main window.
// Both programs run under the same Xvfb and D-Bus session; times are measured in the page
// (performance.now) or against the page's own clock origin, so the driver adds nothing.
#include "bench/smoke.h"
#include "support/desktop_session.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

constexpr int kCallsPerIteration = 100;

DesktopSession& session() {
    static DesktopSession instance;
    return instance;
}

std::filesystem::path bare_program() {
    return NORVANE_BARE_WEBVIEW;
}

// The programs of the round-trip benchmarks, started once. Only one Norvane may run in a
// session: a second launch hands itself over to the first and ends.
std::unique_ptr<RunningProgram> programs[2];

void stop_running() {
    programs[0].reset();
    programs[1].reset();
}

RunningProgram& running(bool norvane) {
    auto& slot = programs[norvane ? 1 : 0];
    if (!slot) {
        slot = std::make_unique<RunningProgram>(session(), norvane ? test_support::driven_program()
                                                                   : bare_program());
        if (!slot->wait_ready())
            throw std::runtime_error("the program did not become ready: " + slot->error_output());
    }
    return *slot;
}

void round_trips(benchmark::State& state, bool norvane, const std::string& call,
                 const std::string& setup = "") {
    RunningProgram& program = running(norvane);
    const std::string script = setup + "for (let i = 0; i < 20; ++i) { " + call +
                               "; } const t0 = performance.now(); for (let i = 0; i < " +
                               std::to_string(kCallsPerIteration) + "; ++i) { " + call +
                               "; } return performance.now() - t0;";
    for (auto _ : state) {
        auto answer = program.run_script("main", script);
        if (!answer.ok) {
            state.SkipWithError(answer.value.c_str());
            return;
        }
        double total_ms = nlohmann::json::parse(answer.value).get<double>();
        state.SetIterationTime(total_ms / 1000.0 / kCallsPerIteration);
    }
}

void BM_RoundTrip_Invoke(benchmark::State& state) {
    round_trips(state, true, "await window.norvane.invoke('main_thread_probe')");
}

// The page's side of the bare program's script message handler: each call waits for its id
// to come back.
const std::string kBareMessage =
    "if (!window.__bareCall) { const waiting = new Map(); let next = 1; "
    "window.__bareAnswer = (id) => { const done = waiting.get(id); waiting.delete(id); "
    "done(null); }; window.__bareCall = () => new Promise((resolve) => { const id = next++; "
    "waiting.set(id, resolve); window.webkit.messageHandlers.bare.postMessage(id); }); } ";

void BM_RoundTrip_BareScriptMessage(benchmark::State& state) {
    round_trips(state, false, "await window.__bareCall()", kBareMessage);
}

void BM_RoundTrip_BareFetch(benchmark::State& state) {
    round_trips(state, false,
                "await (await fetch('norvane://localhost/ipc/main_thread_probe', "
                "{method: 'POST', body: '{}'})).json()");
}

// First contentful paint of the page on the page's clock, against the wall clock at spawn.
void first_paint(benchmark::State& state, bool norvane) {
    const std::string script = "const p = performance.getEntriesByType('paint').find(e => e.name "
                               "=== 'first-contentful-paint'); "
                               "return p ? performance.timeOrigin + p.startTime : null;";
    stop_running();
    for (auto _ : state) {
        auto started = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        RunningProgram program(session(),
                               norvane ? test_support::driven_program() : bare_program());
        if (!program.wait_ready()) {
            static std::string error;
            error = "the program did not become ready: " + program.error_output();
            state.SkipWithError(error.c_str());
            return;
        }
        nlohmann::json painted;
        for (int attempt = 0; attempt < 100 && !painted.is_number(); ++attempt) {
            auto answer = program.run_script("main", script);
            painted = answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
            if (!painted.is_number())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!painted.is_number()) {
            state.SkipWithError("no first contentful paint");
            return;
        }
        state.SetIterationTime((painted.get<double>() - started) / 1000.0);
    }
}

void BM_FirstPaint_Norvane(benchmark::State& state) {
    first_paint(state, true);
}
void BM_FirstPaint_BareWebView(benchmark::State& state) {
    first_paint(state, false);
}

} // namespace

// The machine is shared: repetitions, and their median, steady the comparison.
BENCHMARK(BM_RoundTrip_Invoke)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench_support::count(20))
    ->Repetitions(bench_support::count(5));
BENCHMARK(BM_RoundTrip_BareScriptMessage)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench_support::count(20))
    ->Repetitions(bench_support::count(5));
BENCHMARK(BM_RoundTrip_BareFetch)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench_support::count(20))
    ->Repetitions(bench_support::count(5));
BENCHMARK(BM_FirstPaint_Norvane)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(4))
    ->Repetitions(bench_support::count(3));
BENCHMARK(BM_FirstPaint_BareWebView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_support::count(4))
    ->Repetitions(bench_support::count(3));

BENCHMARK_MAIN();
