// Importing long files in the real program (real WebKit, under its own Xvfb), each handed over
// by a second launch, as a file manager does, and imported by the page until it says how it
// went. Measured:
//  - the native process's peak memory during the import ("native_peak_mib", VmHWM after
//    resetting it through clear_refs just before) and how far it rose above what the process
//    held before ("native_rise_mib");
//  - the same for the web process that rose most, which is the main page's
//    ("web_peak_mib", "web_rise_mib");
//  - how long the import took, and the file's size.
// BM_import_long_wav: a WAV file of the argument's size in MiB (18 minutes of 16-bit stereo
// at 48 kHz in 200 MiB). The goal: memory near a part's size whatever the file's length, so
// that a two-hour recording (about 1.3 GB of WAV) imports on a machine with 4 GB; a rise of
// tens of MiB in either process, not a multiple of the file.
// BM_import_compressed: files that the page's decoder takes whole, made at run time with lame
// and flac: an MP3 at 64 kbit/s of the argument's minutes (204: 99 MB, 3.4 hours) and a FLAC
// file of noise of the argument's MB (150: about 14 minutes). The goal: the page stays under
// 1 GiB for any file; one too long to decode whole is refused at once, by its length.
#include "bench/smoke.h"
#include "support/desktop_session.h"
#include "support/processes.h"
#include "support/wav.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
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

// Hands `file` to a running program and waits until the page says how its import went;
// measures as the header says. The page's last line, or "" when the program did not start.
std::string measure_import(benchmark::State& state, DesktopSession& session, const fs::path& file) {
    RunningProgram program(session, test_support::driven_program());
    if (!program.wait_ready()) {
        state.SkipWithError(("the program did not start: " + program.error_output()).c_str());
        return "";
    }
    const auto web = test_support::web_processes_of(program.pid());
    std::vector<pid_t> pids = web;
    pids.push_back(program.pid());
    const auto before = reset_peaks(pids);

    const auto start = std::chrono::steady_clock::now();
    RunningProgram second(session, test_support::driven_program(), {file.string()});
    second.wait_exit(30s);
    std::string line;
    while (std::chrono::steady_clock::now() - start < 30min) {
        line = import_line(program);
        if (!line.empty() && line.rfind("Importing", 0) != 0)
            break;
        std::this_thread::sleep_for(200ms);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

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
    state.counters["file_mib"] = double(fs::file_size(file)) / kMiB;
    return line;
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
        const std::string line = measure_import(state, session, wav);
        if (line != "Imported 1 recording.")
            state.SkipWithError(("the import did not finish: " + line).c_str());
        state.counters["audio_s"] = double(frames) / 48000.0;
    }
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// An MP3 file at 64 kbit/s of 44.1 kHz stereo noise, `minutes` long: a minute encoded once
// and repeated (frames of a constant bit rate follow one another as they do in one stream).
bool write_mp3(const fs::path& path, std::int64_t minutes) {
    const fs::path minute = path.parent_path() / "minute.mp3";
    if (!run("head -c " + std::to_string(44100 * 4 * 60) +
             " /dev/urandom | lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "
             "-m j -b 64 --cbr -t - '" +
             minute.string() + "'"))
        return false;
    return run("for i in $(seq " + std::to_string(minutes) + "); do cat '" + minute.string() +
               "'; done > '" + path.string() + "'");
}

// A FLAC file of 44.1 kHz 16-bit stereo noise (which does not compress), about `mb` MB.
bool write_flac(const fs::path& path, std::int64_t mb) {
    return run("head -c " + std::to_string(mb * 1000 * 1000) +
               " /dev/urandom | flac --silent --force-raw-format --endian=little --sign=signed "
               "--channels=2 --bps=16 --sample-rate=44100 -0 -o '" +
               path.string() + "' -");
}

void BM_import_compressed(benchmark::State& state) {
    const bool mp3 = state.range(0) == 0;
    DesktopSession session;
    const fs::path file = session.root() / (mp3 ? "Long talk.mp3" : "Long talk.flac");
    if (!(mp3 ? write_mp3(file, state.range(1)) : write_flac(file, state.range(1)))) {
        state.SkipWithError("the file could not be made (are lame and flac installed?)");
        return;
    }
    for (auto _ : state) {
        const std::string line = measure_import(state, session, file);
        state.SetLabel(line);
        state.counters["imported"] = line == "Imported 1 recording." ? 1 : 0;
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

// {0: MP3, minutes} and {1: FLAC, MB}: the two of the header (refused by their length), and
// an MP3 of 7 minutes (near the 10 it may last: lame makes 64 kbit/s stereo at 24 kHz) and a
// FLAC file of 40 MB (near the 4.9 minutes it may last), which are decoded whole. The short mode
// imports 2 minutes of MP3.
BENCHMARK(BM_import_compressed)
    ->ArgNames({"flac", "size"})
    ->Apply([](benchmark::internal::Benchmark* files) {
        if (bench_support::smoke())
            files->Args({0, 2});
        else
            files->Args({0, 204})->Args({1, 150})->Args({0, 7})->Args({1, 40});
    })
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
