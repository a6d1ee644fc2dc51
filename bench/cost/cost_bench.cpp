// The program's cost in processor time while it records, against an idle window: the real
// program under its own Xvfb, D-Bus session and PulseAudio daemon (speech of espeak-ng into
// the microphone and into the speakers, both sides talking as in a meeting: speech keeps the
// captures' silence detection, the canceller and the encoder busier than a steady tone),
// recording through its window as a person does.
// Each case runs for a stretch of wall time and reports, as a share of one core, the native
// process, WebKit's web processes, its other processes and the total, read from /proc.
//
//   build/release/bench/cost/cost_bench [--benchmark_filter=...]
//   NORVANE_COST_SECONDS=60 for longer stretches (20 by default);
//   NORVANE_COST_THREADS=1 lists the threads that take the time;
//   NORVANE_COST_PAGE_SCRIPT='<function body>' runs in the main page before each case.
#include "support/desktop_session.h"
#include "support/echo_path.h"
#include "support/processes.h"
#include "support/pulse_daemon.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

double seconds_per_case() {
    const char* asked = std::getenv("NORVANE_COST_SECONDS");
    const double s = asked ? std::atof(asked) : 0;
    return s > 0 ? s : 20;
}

struct Shares {
    double native = 0, web = 0, other = 0;
};

// The program and every process below it.
std::vector<test_support::ProcessStat> tree_of(pid_t root) {
    std::map<pid_t, test_support::ProcessStat> all;
    for (auto& process : test_support::all_processes())
        all[process.pid] = process;
    std::vector<test_support::ProcessStat> tree;
    for (const auto& [pid, process] : all)
        for (pid_t at = pid; at > 1 && all.count(at); at = all[at].parent)
            if (at == root) {
                tree.push_back(process);
                break;
            }
    return tree;
}

// Processor time of the program and its descendants, by kind.
Shares cpu_of_tree(pid_t root) {
    Shares total;
    for (const auto& process : tree_of(root)) {
        if (process.pid == root)
            total.native += process.cpu_seconds;
        else if (process.name == "WebKitWebProces")
            total.web += process.cpu_seconds;
        else
            total.other += process.cpu_seconds;
    }
    return total;
}

// Processor time of each thread of the tree, by "<process>[pid]/<thread>"; threads of one
// name are summed.
std::map<std::string, double> tree_thread_times(pid_t root) {
    std::map<std::string, double> times;
    for (const auto& process : tree_of(root))
        for (const auto& thread : test_support::threads_of(process.pid))
            times[process.name + "[" + std::to_string(process.pid) + "]/" + thread.name] +=
                thread.cpu_seconds;
    return times;
}

// One program for every case, recording or not as the case asks.
class Recorder {
  public:
    Recorder() {
        if (!pulse_.running())
            throw std::runtime_error(pulse_.error());
        pulse_.pactl({"set-default-sink", "norvane_speakers"});
        // The microphone: a real source (a monitor never counts as one).
        pulse_.add_microphone("norvane_mic", "Mic");
        pulse_.pactl({"set-default-source", "norvane_mic"});
        speak(pulse_.folder() / "voice.wav", "en-gb-scotland",
              "Thanks, that sounds good. I have two questions about the budget: how much is set "
              "aside for travel, and when do we decide on the new laptops? And one more thing "
              "about the office move, because the movers asked for a date in March.");
        speak(pulse_.folder() / "meeting.wav", "en-us",
              "The quarterly numbers are in, and the team did better than we planned. Sales "
              "grew in every region, the new product shipped on time, and the support queue is "
              "shorter than it has been all year. Next we look at hiring, the budget for the "
              "autumn, and the office move in March.");
        program_ = std::make_unique<RunningProgram>(session_, test_support::driven_program());
        if (!program_->wait_ready())
            throw std::runtime_error("not ready: " + program_->error_output());
        if (!until("return !document.getElementById('record-button').disabled"))
            throw std::runtime_error("the record button never became usable");
        // Sound on both sides for as long as the benchmark runs.
        player_ = std::async(std::launch::async, [this] {
            while (!done_) {
                auto voice = std::async(std::launch::async, [this] {
                    return pulse_.play(pulse_.folder() / "voice.wav", "norvane_mic_in");
                });
                pulse_.play(pulse_.folder() / "meeting.wav", "norvane_speakers");
                voice.wait();
            }
        });
    }
    ~Recorder() {
        done_ = true;
        program_.reset();
        pulse_.stop();
        if (player_.valid())
            player_.wait();
    }

    pid_t pid() const { return program_->pid(); }

    nlohmann::json page(const std::string& script) {
        auto answer = program_->run_script("main", script);
        return answer.ok ? nlohmann::json::parse(answer.value, nullptr, false)
                         : nlohmann::json(answer.value);
    }

    bool until(const std::string& script, std::chrono::seconds limit = 20s) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
            if (page(script) == true)
                return true;
        return false;
    }

    bool set_recording(bool on) {
        const std::string state = on ? "recording" : "idle";
        if (page("return document.getElementById('recorder').dataset.state") == state)
            return true;
        page("document.getElementById('record-button').click(); return true");
        return until("return document.getElementById('recorder').dataset.state === '" + state +
                     "'");
    }

    // Hides or shows the main window the way the program does it (to the tray and back).
    std::string set_shown(bool shown) {
        auto answer = page(std::string("try { await window.norvane.invoke('") +
                           (shown ? "show_main_window" : "soft_quit") +
                           "', {}); return 'ok'; } catch (e) { return String(e); }");
        std::string text = answer.is_string() ? answer.get<std::string>() : answer.dump();
        // A program without the tray commands never hides its window: it is shown.
        if (shown && text.find("not available") != std::string::npos)
            return "ok";
        return text;
    }

  private:
    // espeak-ng's own WAV (22050 Hz mono), which paplay converts as it plays.
    static void speak(const std::filesystem::path& wav, const std::string& voice,
                      const std::string& text) {
        if (!test_support::echo_path::speak(text, voice, wav))
            throw std::runtime_error("espeak-ng did not speak");
    }

    PulseDaemon pulse_;
    DesktopSession session_;
    std::unique_ptr<RunningProgram> program_;
    std::future<void> player_;
    std::atomic<bool> done_{false};
};

std::unique_ptr<Recorder> recorder;

void measure(benchmark::State& state, bool recording, bool shown) {
    try {
        if (!recorder)
            recorder = std::make_unique<Recorder>();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!recorder->set_recording(recording)) {
        state.SkipWithError("the recording did not start or stop");
        return;
    }
    if (auto answer = recorder->set_shown(shown); answer != "ok") {
        static std::string error;
        error = "cannot " + std::string(shown ? "show" : "hide") + " the window: " + answer;
        state.SkipWithError(error.c_str());
        return;
    }
    // For finding where the time goes: a script run in the page first (say, one that stops an
    // animation or a redraw) shows what that part costs.
    if (const char* experiment = std::getenv("NORVANE_COST_PAGE_SCRIPT"))
        recorder->page(experiment);
    std::this_thread::sleep_for(3s); // let the change settle
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const Shares before = cpu_of_tree(recorder->pid());
        const auto threads_before = tree_thread_times(recorder->pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds_per_case()));
        const Shares after = cpu_of_tree(recorder->pid());
        const auto threads_after = tree_thread_times(recorder->pid());
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        if (std::getenv("NORVANE_COST_THREADS")) {
            // Where the time goes: every thread above 0.5 % of a core.
            std::fprintf(stderr, "%s, %s\n", recording ? "recording" : "idle",
                         shown ? "shown" : "hidden");
            for (const auto& [name, t] : threads_after) {
                auto was = threads_before.find(name);
                const double share =
                    100 * (t - (was == threads_before.end() ? 0 : was->second)) / wall;
                if (share >= 0.5)
                    std::fprintf(stderr, "  %6.1f %%  %s\n", share, name.c_str());
            }
        }
        state.counters["native_%"] = 100 * (after.native - before.native) / wall;
        state.counters["web_%"] = 100 * (after.web - before.web) / wall;
        state.counters["other_%"] = 100 * (after.other - before.other) / wall;
        state.counters["total_%"] =
            100 *
            (after.native + after.web + after.other - before.native - before.web - before.other) /
            wall;
    }
}

void BM_Idle_Shown(benchmark::State& state) {
    measure(state, false, true);
}
void BM_Recording_Shown(benchmark::State& state) {
    measure(state, true, true);
}
void BM_Recording_Hidden(benchmark::State& state) {
    measure(state, true, false);
}
void BM_Idle_Hidden(benchmark::State& state) {
    measure(state, false, false);
}

} // namespace

BENCHMARK(BM_Idle_Shown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Recording_Shown)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Recording_Hidden)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Idle_Hidden)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    recorder.reset();
    benchmark::Shutdown();
    return 0;
}
