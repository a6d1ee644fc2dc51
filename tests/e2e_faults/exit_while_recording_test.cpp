// Ending the program in the middle of a recording: by a termination signal, by an interrupt,
// and by the page's own quit. Each way, the captures and the echo canceller are still
// delivering when the exit begins; the program must end with 0, every time.
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

using test_support::DesktopSession;
using test_support::eventually;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

// How many exits each way: a few in the suite; NORVANE_EXIT_ROUNDS=50 for the long run.
int rounds() {
    const char* asked = std::getenv("NORVANE_EXIT_ROUNDS");
    const int n = asked ? std::atoi(asked) : 0;
    return n > 0 ? n : 2;
}

struct ExitWay {
    const char* name;
    // Ends the program, which is recording; its exit code, or nothing when it crashed or
    // did not end.
    std::function<std::optional<int>(RunningProgram&)> end;
};

void PrintTo(const ExitWay& way, std::ostream* out) {
    *out << way.name;
}

std::optional<int> terminate(RunningProgram& program) {
    program.send_signal(SIGTERM);
    return program.wait_exit(30s);
}

// An interrupt is an exit request without a code. Where the program then keeps running in
// the tray it must go on recording, and a termination ends it.
std::optional<int> interrupt(RunningProgram& program) {
    program.send_signal(SIGINT);
    if (auto code = program.wait_exit(5s))
        return code;
    auto state =
        program.run_script("main", "return document.getElementById('recorder').dataset.state");
    EXPECT_EQ(state.value, "\"recording\"") << "the interrupt stopped the recording";
    return terminate(program);
}

// The page's own quit.
std::optional<int> quit_completely(RunningProgram& program) {
    auto answer = program.run_script(
        "main", "try { await window.norvane.invoke('quit_completely', {}); return 'asked'; } "
                "catch (e) { return String(e); }");
    // The program may end before the page's answer reaches the test.
    EXPECT_TRUE(!answer.ok || answer.value == "\"asked\"") << answer.value;
    return program.wait_exit(30s);
}

class ExitWhileRecording : public ::testing::TestWithParam<ExitWay> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
        // A monitor is never taken for the microphone: the default source is a real one.
        ASSERT_TRUE(pulse.load_module("module-remap-source",
                                      "master=norvane_mic_in.monitor source_name=norvane_mic"));
        ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));
    }

    // Starts the program, records through the window until both captures and the canceller
    // have delivered, then exits the given way; the exit code, or nothing on a crash.
    std::optional<int> record_then_exit(const ExitWay& way, std::string& log) {
        DesktopSession session;
        RunningProgram program(session, test_support::driven_program());
        if (!program.wait_ready()) {
            log = "not ready: " + program.error_output();
            return std::nullopt;
        }
        auto page = [&](const std::string& script) {
            auto answer = program.run_script("main", script);
            return answer.ok ? nlohmann::json::parse(answer.value, nullptr, false)
                             : nlohmann::json();
        };
        const bool ready = eventually(
            [&] {
                return page("return !document.getElementById('record-button').disabled") == true;
            },
            20s);
        if (!ready ||
            page("document.getElementById('record-button').click(); return true") != true) {
            log = "cannot start: " + program.error_output();
            return std::nullopt;
        }
        // Recording, with audio arriving on the page (the meters move with any signal, and
        // the canceller reports its first frames within a second or so).
        if (!eventually(
                [&] {
                    return page("return document.getElementById('recorder').dataset.state === "
                                "'recording' && document.getElementById('aec-state')"
                                ".textContent !== 'Starting…'") == true;
                },
                20s)) {
            log = "not recording: " +
                  page("return document.getElementById('notices')"
                       ".textContent")
                      .dump() +
                  program.error_output();
            return std::nullopt;
        }
        std::this_thread::sleep_for(500ms);
        auto code = way.end(program);
        log = program.error_output();
        return code;
    }

    PulseDaemon pulse{{{"norvane_speakers", "NorvaneSpeakers"}, {"norvane_mic_in", "MicIn"}}};
};

TEST_P(ExitWhileRecording, EndsWithZeroEveryTime) {
    for (int round = 1; round <= rounds(); ++round) {
        std::string log;
        auto code = record_then_exit(GetParam(), log);
        ASSERT_EQ(code, std::optional<int>(0)) << "round " << round << "\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ExitWhileRecording,
                         ::testing::Values(ExitWay{"Terminate", terminate},
                                           ExitWay{"Interrupt", interrupt},
                                           ExitWay{"QuitCompletely", quit_completely}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
