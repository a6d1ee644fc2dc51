// Importing a long WAV file in the real program (real WebKit, under its own Xvfb): a file of
// 200 MiB (18 minutes of 16-bit stereo at 48 kHz) handed over by a second launch, as a file
// manager does, and imported by the page until it says so. Measured:
//  - the native process's peak memory during the import ("native_peak_mib", VmHWM after
//    resetting it through clear_refs just before) and how far it rose above what the process
//    held before ("native_rise_mib");
//  - the same for the web process that rose most, which is the main page's
//    ("web_peak_mib", "web_rise_mib");
//  - how long the import took, and the file's size.
// The goal: memory near a part's size whatever the file's length, so that a two-hour
// recording (about 1.3 GB of WAV) imports on a machine with 4 GB; a rise of tens of MiB in
// either process, not a multiple of the file. The argument is the file's size in MiB (the
// smaller and the larger ones show whether the peak grows with the length).
#include "bench/smoke.h"
#include "support/desktop_session.h"
#include "support/processes.h"
#include "support/wav.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

std::string import_line(RunningProgram& program) {
    auto answer =
        program.run_script("main", "return document.getElementById('import-status').textContent");
    return answer.ok ? nlohmann::json::parse(answer.value).get<std::string>() : "";
}

// Each process's resident size now, after its peak was set back to it.
std::map<pid_t, long long> reset_peaks(const std::vector<pid_t>& pids) {
    std::map<pid_t, long long> before;
    for (pid_t pid : pids)
        if (test_support::reset_peak(pid))
            before[pid] = test_support::status_bytes(pid, "VmRSS");
    return before;
}

void BM_import_long_wav(benchmark::State& state) {
    const auto mib = static_cast<std::uint64_t>(state.range(0));
    DesktopSession session;
    const fs::path wav = session.root() / "Long meeting.wav";
    const std::uint64_t frames = mib * (1u << 20) / 4; // 16-bit stereo
    if (!test_support::write_tone_wav(wav, 48000, 2, frames, 440.0)) {
        state.SkipWithError("the WAV file could not be written");
        return;
    }
    for (auto _ : state) {
        RunningProgram program(session, test_support::driven_program());
        if (!program.wait_ready()) {
            state.SkipWithError(("the program did not start: " + program.error_output()).c_str());
            return;
        }
        const auto web = test_support::web_processes_of(program.pid());
        std::vector<pid_t> pids = web;
        pids.push_back(program.pid());
        const auto before = reset_peaks(pids);

        const auto start = std::chrono::steady_clock::now();
        RunningProgram second(session, test_support::driven_program(), {wav.string()});
        second.wait_exit(30s);
        std::string line;
        while (std::chrono::steady_clock::now() - start < 30min) {
            line = import_line(program);
            if (line.rfind("Imported", 0) == 0 || line.find("could not") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (line != "Imported 1 recording.") {
            state.SkipWithError(("the import did not finish: " + line).c_str());
            return;
        }
        state.SetIterationTime(seconds);

        auto peak_of = [&](pid_t pid) { return test_support::status_bytes(pid, "VmHWM"); };
        auto rise_of = [&](pid_t pid) {
            auto found = before.find(pid);
            return found == before.end() ? -1.0 : double(peak_of(pid) - found->second);
        };
        state.counters["native_peak_mib"] = double(peak_of(program.pid())) / kMiB;
        state.counters["native_rise_mib"] = rise_of(program.pid()) / kMiB;
        pid_t main_web = -1;
        for (pid_t pid : web)
            if (main_web < 0 || rise_of(pid) > rise_of(main_web))
                main_web = pid;
        if (main_web > 0) {
            state.counters["web_peak_mib"] = double(peak_of(main_web)) / kMiB;
            state.counters["web_rise_mib"] = rise_of(main_web) / kMiB;
        }
        state.counters["file_mib"] = double(fs::file_size(wav)) / kMiB;
        state.counters["audio_s"] = double(frames) / 48000.0;
    }
}

} // namespace

// 200 MiB: about 18 minutes; 50 MiB: a quarter of the length; 1300 MiB: two hours. The short
// mode of the test command imports 8 MiB, enough to see both processes answer.
BENCHMARK(BM_import_long_wav)
    ->Apply([](benchmark::internal::Benchmark* sizes) {
        if (bench_support::smoke())
            sizes->Arg(8);
        else
            sizes->Arg(200)->Arg(50)->Arg(1300);
    })
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
