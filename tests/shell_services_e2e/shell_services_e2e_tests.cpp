// The real program's keep-awake request, sleep/wake notices, launch at login and links,
// against stand-ins: logind on a private system bus, xdg-open on PATH.
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

// The program uses this name for its autostart entry and for its folder under the data home, so
// both paths below are built from it.
constexpr const char* kIdentifier = "com.kestrova.norvane.desktop";

// Runs a command from a page; answers {"ok": value} or {"error": rejection}.
std::string invoke_script(const std::string& command, const std::string& args = "{}") {
    // The catch turns a rejection into an ordinary value, so a test can compare it; a script that
    // fails outright is thereby a separate error. The arguments are pasted in as JavaScript, so
    // {active: true} works as well as strict JSON.
    return "try { return {ok: await window.norvane.invoke('" + command + "', " + args +
           ")}; } catch (e) { return {error: e}; }";
}

// The session outlives a stop and a second start, so files written by the first run are there for
// the next. It is declared before the program, which is therefore destroyed first, while its
// display and bus still run.
class ShellServicesProgram : public ::testing::Test {
  protected:
    void start() {
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
    }

    json value_of(const std::string& label, const std::string& body) {
        auto answer = program->run_script(label, body);
        EXPECT_TRUE(answer.ok) << label << ": " << answer.value << "\n" << program->error_output();
        // A failed script gives a null value, so the caller's comparison fails as well, without
        // parsing an error text as JSON.
        return answer.ok ? json::parse(answer.value) : json();
    }
    json invoke(const std::string& command, const std::string& args = "{}") {
        return value_of("main", invoke_script(command, args));
    }

    // The program must turn SIGTERM into an orderly exit with code 0. The reset then runs the
    // destructor, which also checks that no process of its group is left.
    void stop() {
        program->send_signal(SIGTERM);
        EXPECT_EQ(program->wait_exit(20s), std::optional<int>(0)) << program->error_output();
        program.reset();
    }

    DesktopSession session;
    std::optional<RunningProgram> program;
};

TEST_F(ShellServicesProgram, KeepAwakeHoldsALogindInhibitorAndSleepAndWakeReachEveryWindow) {
    test_support::PrivateBus system_bus;
    // Replaces the session's default address, which leads nowhere. It has to be set before
    // start(), since the environment is handed over when the program is spawned.
    session.set_env("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address);
    ChildProcess logind({"/usr/bin/python3", NORVANE_LOGIND_STANDIN},
                        {"DBUS_SYSTEM_BUS_ADDRESS=" + system_bus.address, "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(logind.wait_for_line("READY", 20s));
    start();

    for (const char* label : {"main", "overlay", "recordbar"})
        // The page's emit waits until its listeners are registered with the host.
        value_of(label, "window.__sleep = []; window.norvane.listen('system-sleep-wake', "
                        "e => window.__sleep.push(e.payload)); "
                        "await window.norvane.emit('listeners-ready', null); return true");

    EXPECT_EQ(invoke("set_sleep_assertion", "{active: true}"), json({{"ok", nullptr}}));
    EXPECT_EQ(logind.wait_for_line("INHIBIT", 10s),
              "INHIBIT sleep:idle|Norvane Desktop|Norvane is recording a meeting|block");
    EXPECT_EQ(invoke("set_sleep_assertion", "{active: true}"), json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("set_sleep_assertion", "{active: false}"), json({{"ok", nullptr}}));
    // The next line is the release: the second true asked for nothing more.
    EXPECT_EQ(logind.read_line(10s), "RELEASED");

    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    logind.write_line("sleep");
    // Waiting for the sleep signal to go out before asking for the wake fixes their order. The
    // signal's true means going to sleep, so it arrives in the page as awake false.
    ASSERT_TRUE(logind.wait_for_line("SIGNAL true", 10s));
    logind.write_line("wake");
    ASSERT_TRUE(logind.wait_for_line("SIGNAL false", 10s));
    for (const char* label : {"main", "overlay", "recordbar"}) {
        json got;
        // The events reach the pages on their own time, so each window is asked up to 100 times,
        // 50 ms apart, about 5 s besides the scripts themselves.
        for (int i = 0; i < 100 && got.size() < 2; ++i) {
            got = value_of(label, "return window.__sleep");
            if (got.size() < 2)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(got.size(), 2u) << label << got.dump();
        EXPECT_EQ(got[0]["awake"], false) << label;
        EXPECT_EQ(got[1]["awake"], true) << label;
        EXPECT_GE(got[0]["atMs"].get<std::int64_t>(), before) << label;
        // Equal times are allowed, since both notices may fall within one millisecond.
        EXPECT_GE(got[1]["atMs"], got[0]["atMs"]) << label;
    }
    stop();
}

// No bus is set up here, so the session's default applies: a socket path in its own folder where
// nothing listens. The machine's real system bus is not used.
TEST_F(ShellServicesProgram, WithoutASystemBusKeepAwakeFailsAndStartUpGoesOn) {
    start();
    EXPECT_EQ(invoke("set_sleep_assertion", "{active: true}"),
              json({{"error", "IOPMAssertion failed with IOReturn -1"}}));
    EXPECT_EQ(invoke("set_sleep_assertion", "{active: false}"), json({{"ok", nullptr}}));
    EXPECT_NE(program->error_output().find("[audio] sleep/wake listener failed to start: -1\n"),
              std::string::npos)
        << program->error_output();
    // The OS services answer in their shapes.
    EXPECT_TRUE(std::regex_match(invoke("windows_version")["ok"].get<std::string>(),
                                 std::regex(R"(\d+\.\d+\.\d+)")));
    EXPECT_EQ(invoke("macos_version"), json({{"ok", ""}}));
    stop();
}

TEST_F(ShellServicesProgram, TheFirstStartTurnsLaunchAtLoginOnOnceAndTheUsersChoiceStays) {
    const auto entry =
        session.config_home() / "autostart" / (std::string(kIdentifier) + ".desktop");
    const auto marker = session.data_home() / kIdentifier / ".autostart_initialized";
    start();
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(test_support::read_file(marker), "1");
    const auto text = test_support::read_file(entry);
    // The newlines on both sides make this match a whole Exec line, so extra arguments behind the
    // program's path would fail it.
    EXPECT_NE(text.find("\nExec=" + std::string(test_support::driven_program()) + "\n"),
              std::string::npos)
        << text;
    struct stat info {};
    ASSERT_EQ(stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IWOTH, 0u);
    EXPECT_EQ(invoke("get_autostart"), json({{"ok", true}}));

    EXPECT_EQ(invoke("set_autostart", "{enabled: false}"), json({{"ok", nullptr}}));
    EXPECT_FALSE(std::filesystem::exists(entry));
    stop();

    // The marker is still in the data home, so this start must not bring back the entry that the
    // user removed.
    start();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(invoke("get_autostart"), json({{"ok", false}}));
    EXPECT_EQ(invoke("set_autostart", "{enabled: 'true'}"),
              json({{"error", "invalid args `enabled` for command `set_autostart`: invalid type: "
                              "string \"true\", expected a boolean"}}));
    stop();
}

TEST_F(ShellServicesProgram, ALinkReachesXdgOpenAsOneUnchangedArgument) {
    const auto bin = session.root() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = session.root() / "opened";
    test_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" +
                                                   record.string() + "'\n");
    chmod((bin / "xdg-open").c_str(), 0755);
    session.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));
    start();

    // The blank, the ampersand, the quotes and the $(...) would all be changed or run if the link
    // passed through a shell; the record must show them as typed.
    const std::string url = "https://example.com/a b?x=1&y='$(touch /tmp/z)'";
    EXPECT_EQ(invoke("open_url", json({{"url", url}}).dump()), json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("open_url", R"({"url": "file:///etc/passwd"})"),
              json({{"error", "Refused to open URL: unsupported or unsafe scheme"}}));
    EXPECT_EQ(invoke("open_url", R"({"url": "mailto:a@example.com"})"), json({{"ok", nullptr}}));
    std::string opened;
    for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists(record))
            opened = test_support::read_file(record);
        if (std::count(opened.begin(), opened.end(), '\n') >= 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // The two handlers run side by side, so either may write first.
    const std::string first = "1|" + url + "\n", second = "1|mailto:a@example.com\n";
    // The whole file is compared, so the refused file: link would also be noticed if it had got
    // through.
    EXPECT_TRUE(opened == first + second || opened == second + first) << opened;
    stop();
}

} // namespace
