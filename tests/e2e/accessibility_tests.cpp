// The main window's page as assistive technology reads it (AT-SPI, on an accessibility bus of
// the test session's own): the microphone list holds the items the screen shows, after the
// window was put away and brought back and after a microphone came while it was away.
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

class Accessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.add_microphone("desk_mic", "DeskMic"));
        ASSERT_TRUE(pulse.pactl({"set-default-source", "desk_mic"}));
        session.start_window_manager();
        // The session's accessibility bus; the program joins it as on a desktop.
        session.set_env("NO_AT_BRIDGE", "0");
        bus.emplace(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
            session.environment());
        ASSERT_TRUE(test_support::eventually(
            [&] {
                return session.run("xprop -root AT_SPI_BUS").value_or("").find("unix:") !=
                       std::string::npos;
            },
            10s))
            << "no accessibility bus";
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
        reader.emplace(session,
                       std::vector<std::string>{"/usr/bin/python3", NORVANE_ACCESSIBLE_LIST});
        ASSERT_EQ(reader->line(), "READY");
    }

    json value_of(const std::string& body) {
        auto answer = program->run_script("main", body);
        EXPECT_TRUE(answer.ok) << answer.value << "\n" << program->error_output();
        return answer.ok ? json::parse(answer.value) : json();
    }
    // The list's items as the screen shows them.
    json shown() {
        return value_of("return [...document.getElementById('device-select').options]"
                        ".map(o => o.label)");
    }
    // The same list's items as a screen reader finds them.
    json heard() {
        auto line = reader->ask(test_support::driven_program().filename().string() + " Microphone");
        return line ? json::parse(*line, nullptr, false) : json();
    }
    // Whether the list reads as it looks, once the page has settled (its tree is built anew
    // while the window comes back).
    ::testing::AssertionResult reads_as_it_looks(std::size_t items) {
        json looks, reads;
        if (test_support::eventually(
                [&] {
                    looks = shown();
                    reads = heard();
                    return looks.size() == items && reads == looks;
                },
                20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "shown " << looks << ", read " << reads;
    }

    test_support::PulseDaemon pulse;
    DesktopSession session{test_support::SessionOptions{1920, 1080, true}};
    std::optional<test_support::ChildProcess> bus;
    std::optional<RunningProgram> program;
    std::optional<test_support::SessionHelper> reader;
};

} // namespace

TEST_F(Accessibility, TheMicrophoneListReadsAsItLooks) {
    // System default and the one microphone.
    EXPECT_TRUE(reads_as_it_looks(2));

    // Put away with its close button and brought back by starting the program again: the
    // page reads the list once more.
    value_of("await window.norvane.invoke('plugin:window|close', {label: 'main'}); return true");
    ASSERT_TRUE(test_support::eventually(
        [&] { return value_of("return document.visibilityState") == "hidden"; }));
    RunningProgram again(session, test_support::driven_program());
    EXPECT_EQ(again.wait_exit(20s), std::optional<int>(0)) << again.error_output();
    ASSERT_TRUE(test_support::eventually(
        [&] { return value_of("return document.visibilityState") == "visible"; }));
    EXPECT_TRUE(reads_as_it_looks(2));

    // A microphone plugged in while the window is away, and one while it is shown.
    value_of("await window.norvane.invoke('plugin:window|close', {label: 'main'}); return true");
    ASSERT_TRUE(pulse.add_microphone("usb_mic", "UsbMic"));
    ASSERT_TRUE(test_support::eventually([&] { return shown().size() == 3; }));
    RunningProgram once_more(session, test_support::driven_program());
    EXPECT_EQ(once_more.wait_exit(20s), std::optional<int>(0)) << once_more.error_output();
    EXPECT_TRUE(reads_as_it_looks(3));
    ASSERT_TRUE(pulse.add_microphone("headset_mic", "HeadsetMic"));
    EXPECT_TRUE(reads_as_it_looks(4));
}
