// The real program's desktop facilities under its own Xvfb and D-Bus session: notifications
// against a stand-in notification service on the session bus; the message box answered with
// the keyboard (xdotool) as a person does.
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

class FacilitiesProgram : public ::testing::Test {
  protected:
    void start() {
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
    }

    json value_of(const std::string& body) {
        auto answer = program->run_script("main", body);
        EXPECT_TRUE(answer.ok) << answer.value << "\n" << program->error_output();
        return answer.ok ? json::parse(answer.value) : json();
    }
    // Runs a command from the main page; {"ok": value} or {"error": rejection}.
    json invoke(const std::string& command, const std::string& args = "{}") {
        return value_of("try { return {ok: await window.norvane.invoke('" + command + "', " + args +
                        ")}; } catch (e) { return {error: e}; }");
    }
    // The events of this name the main page has seen since listen(), waiting up to 10 s for
    // at least `count`.
    void listen(const std::string& event) {
        value_of("window.__seen = window.__seen || {}; window.__seen['" + event +
                 "'] = []; window.norvane.listen('" + event + "', e => window.__seen['" + event +
                 "'].push(e.payload)); "
                 "await window.norvane.emit('listeners-ready', null); return true");
    }
    json seen(const std::string& event, std::size_t count) {
        return value_of("for (let i = 0; i < 100 && window.__seen['" + event + "'].length < " +
                        std::to_string(count) +
                        "; ++i) await new Promise(r => setTimeout(r, 100)); return "
                        "window.__seen['" +
                        event + "']");
    }

    // Waits (up to 20 s) until the focused window has this title.
    bool wait_for_active_window(const std::string& title) {
        for (int i = 0; i < 200; ++i) {
            auto active = session.xdotool({"getactivewindow", "getwindowname"});
            if (active && *active == title + "\n")
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    DesktopSession session;
    std::optional<RunningProgram> program;
};

json notify_line(ChildProcess& service) {
    auto line = service.wait_for_line("NOTIFY ", 10s);
    return line ? json::parse(line->substr(7)) : json();
}

TEST_F(FacilitiesProgram, NotificationsReachTheServiceAndClicksReachThePage) {
    ChildProcess service({"/usr/bin/python3", NORVANE_NOTIFICATION_STANDIN}, session.environment());
    ASSERT_TRUE(service.wait_for_line("READY", 20s));
    start();
    listen("notification-action");

    for (auto [command, granted] : {std::pair{"is_permission_granted", json(true)},
                                    {"request_permission", json("granted")},
                                    {"permission_state", json("granted")}})
        EXPECT_EQ(invoke(std::string("plugin:notification|") + command), json({{"ok", granted}}))
            << command;

    json id = invoke("plugin:notification|notify", "{title: 'Recording saved', body: 'Stand-up "
                                                   "is ready to upload'}")["ok"];
    ASSERT_TRUE(id.is_number_integer()) << id;
    json shown = notify_line(service);
    EXPECT_EQ(shown["summary"], "Recording saved");
    EXPECT_EQ(shown["body"], "Stand-up is ready to upload");
    EXPECT_EQ(shown["actions"], json({"default", "Open"}));
    // Without an icon of its own, a notification shows the program's.
    EXPECT_EQ(shown["app"], "Norvane");
    EXPECT_EQ(shown["image"], json({64, 64}));
    EXPECT_EQ(
        invoke("plugin:notification|get_active"),
        json::parse(R"({"ok": [{"id": )" + id.dump() +
                    R"(, "title": "Recording saved", "body": "Stand-up is ready to upload"}]})"));

    // The person clicks it: the service says so, the page hears it with what it showed.
    service.write_line("ACTION " + shown["id"].dump() + " default");
    EXPECT_EQ(seen("notification-action", 1),
              json::parse(R"([{"id": )" + id.dump() + R"(, "action": "default", "notification":
                  {"title": "Recording saved", "body": "Stand-up is ready to upload"}}])"));

    // Buttons of a registered action type, one of them pressed.
    EXPECT_EQ(invoke("plugin:notification|register_action_types",
                     "{types: [{id: 'upload', actions: [{id: 'retry', title: 'Retry'}]}]}"),
              json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("plugin:notification|show",
                     "{options: {id: 42, title: 'Upload failed', actionTypeId: 'upload'}}"),
              json({{"ok", 42}}));
    json failed = notify_line(service);
    EXPECT_EQ(failed["summary"], "Upload failed");
    EXPECT_EQ(failed["actions"], json({"default", "Open", "retry", "Retry"}));
    service.write_line("ACTION " + failed["id"].dump() + " retry");
    json clicks = seen("notification-action", 2);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1]["id"], 42);
    EXPECT_EQ(clicks[1]["action"], "retry");

    // Cancelled: the service is asked to close it and it leaves the active list.
    EXPECT_EQ(invoke("plugin:notification|cancel", "{ids: [42]}"), json({{"ok", nullptr}}));
    EXPECT_EQ(service.wait_for_line("CLOSE ", 10s), "CLOSE " + failed["id"].dump());
    // Closed by the service (the person dismissed it): it leaves the list too.
    service.write_line("CLOSED " + shown["id"].dump());
    json active;
    for (int i = 0; i < 50; ++i) {
        active = invoke("plugin:notification|get_active");
        if (active == json({{"ok", json::array()}}))
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(active, json({{"ok", json::array()}}));

    for (auto [args, error] :
         {std::pair{"{body: 'no title'}", "a notification needs a title (a string)"},
          {"{title: 'x', id: 'seven'}", "id must be an integer"},
          {"{title: 'x', body: 3}", "body must be a string"}})
        EXPECT_EQ(invoke("plugin:notification|notify", args), json({{"error", error}})) << args;
}

TEST_F(FacilitiesProgram, WithoutANotificationServiceNotificationsAreRefusedClearly) {
    start();
    EXPECT_EQ(invoke("plugin:notification|is_permission_granted"), json({{"ok", false}}));
    EXPECT_EQ(invoke("plugin:notification|check_permissions"), json({{"ok", "denied"}}));
    EXPECT_EQ(invoke("plugin:notification|notify", "{title: 'x'}"),
              json({{"error", "no notification service on this desktop"}}));
}

TEST_F(FacilitiesProgram, TheMessageBoxAnswersTheButtonPressed) {
    session.start_window_manager();
    start();
    ASSERT_TRUE(wait_for_active_window("Norvane"));

    // Return presses the accepting button, but a warning's question keeps to the refusing
    // one: its accepting button takes a deliberate press (Tab to it, then Return).
    struct Case {
        const char* args;
        std::vector<std::string> keys;
        json answer;
    };
    for (const Case& each : std::initializer_list<Case>{
             {"kind: 'warning', buttons: 'ok-cancel'", {"Return"}, "cancel"},
             {"kind: 'warning', buttons: 'ok-cancel'", {"Escape"}, "cancel"},
             {"kind: 'warning', buttons: 'ok-cancel'", {"Tab", "Return"}, "ok"},
             {"kind: 'warning', buttons: {ok: 'Delete', cancel: 'Keep'}", {"Return"}, "Keep"},
             {"kind: 'warning'", {"Return"}, "ok"},
             {"buttons: 'yes-no'", {"Return"}, "yes"},
             {"buttons: 'yes-no'", {"Escape"}, "no"},
             {"kind: 'error', buttons: {ok: 'Retry', cancel: 'Skip'}", {"Return"}, "Retry"},
             {"kind: 'error', buttons: {ok: 'Retry', cancel: 'Skip'}", {"Escape"}, "Skip"},
             {"kind: 'info'", {"Escape"}, "ok"}}) {
        value_of("window.__answer = window.norvane.invoke('plugin:dialog|message', {message: "
                 "'Delete the recording?', title: 'Confirm', " +
                 std::string(each.args) + "}); return true");
        ASSERT_TRUE(wait_for_active_window("Confirm")) << each.args;
        std::this_thread::sleep_for(300ms); // the box takes keys once it is drawn
        // Nothing is answered before a key is pressed.
        EXPECT_EQ(value_of("return await Promise.race([window.__answer, new Promise(r => "
                           "setTimeout(() => r('waiting'), 200))])"),
                  "waiting")
            << each.args;
        std::vector<std::string> press = {"key", "--delay", "100"};
        press.insert(press.end(), each.keys.begin(), each.keys.end());
        ASSERT_TRUE(session.xdotool(press));
        EXPECT_EQ(value_of("return await window.__answer"), each.answer)
            << each.args << " " << each.keys.back();
        EXPECT_TRUE(wait_for_active_window("Norvane"));
    }

    for (auto [args, error] :
         {std::pair{"{title: 'x'}", "message must be a string"},
          {"{message: 'x', kind: 'loud'}", "kind must be \"info\", \"warning\" or \"error\""},
          {"{message: 'x', buttons: 'maybe'}",
           "buttons must be \"ok\", \"ok-cancel\", \"yes-no\" or {ok, cancel}"},
          {"{message: 'x', buttons: {cancel: 'No'}}",
           "custom buttons need an ok label (a string)"}})
        EXPECT_EQ(invoke("plugin:dialog|message", args), json({{"error", error}})) << args;
}

TEST_F(FacilitiesProgram, LinksOfTheLaunchAndOfASecondLaunchReachThePageAndSurviveARestart) {
    program.emplace(session, test_support::driven_program(),
                    std::vector<std::string>{"norvanedesktop://open?x=1"});
    ASSERT_TRUE(program->wait_ready()) << program->error_output();
    EXPECT_EQ(invoke("plugin:deep-link|get_current"),
              json({{"ok", {"norvanedesktop://open?x=1"}}}));

    // The scheme is registered for the user, with this program as its handler.
    std::ifstream entry(session.data_home() / "applications" /
                        "com.kestrova.norvane.desktop-links.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), {});
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/norvanedesktop;\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nExec=" + test_support::driven_program().string() + " %u\n"),
              std::string::npos)
        << text;

    listen("deep-link://new-url");
    RunningProgram second(session, test_support::driven_program(), {"norvanedesktop://open?x=2"});
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.error_output();
    EXPECT_EQ(seen("deep-link://new-url", 1), json::parse(R"([["norvanedesktop://open?x=2"]])"));
    EXPECT_EQ(invoke("plugin:deep-link|get_current"),
              json({{"ok", {"norvanedesktop://open?x=2"}}}));

    // A restart is the same process image started again with the same arguments: the driver
    // says it is ready once more, with fresh pages and the launch's link.
    const pid_t before = program->pid();
    // Asked for after this script's answer has gone: a restart that came first would cut it.
    value_of("setTimeout(() => window.norvane.invoke('plugin:process|restart'), 200); "
             "return true");
    ASSERT_TRUE(program->wait_ready()) << program->error_output();
    EXPECT_EQ(program->pid(), before);
    EXPECT_EQ(value_of("return window.__seen === undefined"), json(true));
    EXPECT_EQ(invoke("plugin:deep-link|get_current"),
              json({{"ok", {"norvanedesktop://open?x=1"}}}));
    // And it still holds the single-instance name: a further launch is handed over.
    RunningProgram third(session, test_support::driven_program(), {"norvanedesktop://open?x=3"});
    EXPECT_EQ(third.wait_exit(20s), std::optional<int>(0)) << third.error_output();
}

// A link opened through GLib (gio open, as browsers do) on an account with no desktop-database
// tool, so no cache of handlers: the program's handler entry and its default in the user's
// mimeapps.list, written beside what the list held, bring the link to the running program.
TEST_F(FacilitiesProgram, ALinkOpenedThroughTheDesktopReachesTheRunningProgram) {
    const auto bin = session.root() / "bin";
    std::filesystem::create_directories(bin);
    test_support::write_file(bin / "update-desktop-database", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin / "update-desktop-database",
                                 std::filesystem::perms::owner_all);
    session.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));
    const auto list = session.config_home() / "mimeapps.list";
    std::filesystem::create_directories(session.config_home());
    test_support::write_file(list, "# the user's own\n"
                                   "[Default Applications]\n"
                                   "text/html=firefox.desktop\n"
                                   "x-scheme-handler/norvanedesktop=old-norvane.desktop\n"
                                   "\n"
                                   "[Added Associations]\n"
                                   "audio/x-wav=vlc.desktop;\n");
    chmod(list.c_str(), 0640);
    start();
    listen("deep-link://new-url");

    std::string command = "env -i";
    for (const auto& entry : session.environment())
        if (entry.find('\'') == std::string::npos)
            command += " '" + entry + "'";
    EXPECT_TRUE(session.run(command + " gio open 'norvanedesktop://open?x=5'"));
    EXPECT_EQ(seen("deep-link://new-url", 1), json::parse(R"([["norvanedesktop://open?x=5"]])"));
    EXPECT_FALSE(std::filesystem::exists(session.data_home() / "applications" / "mimeinfo.cache"));

    // The list's other lines stay as they were (blank lines aside).
    std::string kept;
    std::istringstream lines(test_support::read_file(list));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            kept += line + "\n";
    EXPECT_EQ(kept, "# the user's own\n"
                    "[Default Applications]\n"
                    "text/html=firefox.desktop\n"
                    "x-scheme-handler/norvanedesktop=com.kestrova.norvane.desktop-links.desktop\n"
                    "[Added Associations]\n"
                    "audio/x-wav=vlc.desktop;\n");
    struct stat written {};
    ASSERT_EQ(stat(list.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, 0640u);

    // Where the list holds our default already, a start leaves it alone.
    const pid_t before = program->pid();
    value_of("setTimeout(() => window.norvane.invoke('plugin:process|restart'), 200); "
             "return true");
    ASSERT_TRUE(program->wait_ready()) << program->error_output();
    EXPECT_EQ(program->pid(), before);
    struct stat again {};
    ASSERT_EQ(stat(list.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, written.st_ino);
}

TEST_F(FacilitiesProgram, ALaunchWithoutALinkHasNone) {
    start();
    EXPECT_EQ(invoke("plugin:deep-link|get_current"), json({{"ok", nullptr}}));
    // The commands of these facilities that the pages are not granted stay refused.
    for (const char* command :
         {"plugin:global-shortcut|register_all", "plugin:global-shortcut|unregister_all",
          "plugin:deep-link|register", "plugin:dialog|open", "plugin:process|exit"})
        EXPECT_EQ(invoke(command),
                  json({{"error", std::string("Command ") + command + " not allowed by ACL"}}));
}

} // namespace

namespace {

TEST_F(FacilitiesProgram, AGlobalShortcutPressedAnywhereReachesThePageUntilUnregistered) {
    start();
    listen("global-shortcut");
    const json done = {{"ok", nullptr}};
    EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcut: 'CommandOrControl+Alt+K'}"),
              done);
    // Any spelling of the same keys is the same shortcut.
    EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: 'alt+ctrl+k'}"),
              json({{"ok", true}}));
    EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: 'Ctrl+Shift+K'}"),
              json({{"ok", false}}));
    // The front end holds its own record shortcut from its start.
    EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcut: 'Ctrl+Alt+R'}"),
              json({{"error", "Ctrl+Alt+R is already registered"}}));

    ASSERT_TRUE(session.xdotool({"key", "ctrl+alt+k"}));
    EXPECT_EQ(seen("global-shortcut", 1),
              json::parse(R"([{"shortcut": "CommandOrControl+Alt+K", "state": "Pressed"}])"));

    // Unregistered, the keys no longer reach the page; a shortcut still registered does.
    EXPECT_EQ(invoke("plugin:global-shortcut|unregister", "{shortcut: 'Alt+Ctrl+K'}"), done);
    EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: 'Ctrl+Alt+K'}"),
              json({{"ok", false}}));
    EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcuts: ['Shift+Super+F9']}"), done);
    ASSERT_TRUE(session.xdotool({"key", "ctrl+alt+k"}));
    ASSERT_TRUE(session.xdotool({"key", "shift+super+F9"}));
    EXPECT_EQ(seen("global-shortcut", 2),
              json::parse(R"([{"shortcut": "CommandOrControl+Alt+K", "state": "Pressed"},
                              {"shortcut": "Shift+Super+F9", "state": "Pressed"}])"));

    for (auto [args, error] :
         {std::pair{"{shortcut: 'Ctrl+Foo'}",
                    "\"Ctrl+Foo\" is not a shortcut: unknown key \"Foo\""},
          {"{shortcut: 'Hyper+R'}", "\"Hyper+R\" is not a shortcut: unknown modifier \"Hyper\""},
          {"{shortcut: 'Ctrl++'}",
           "\"Ctrl++\" is not a shortcut: an empty part (write \"Plus\" for the + key)"},
          {"{shortcut: 3}", "shortcut must be a string"},
          {"{shortcuts: []}", "shortcuts must be a list of strings"},
          {"{}", "a shortcut (a string) or shortcuts (a list of strings) is needed"}})
        EXPECT_EQ(invoke("plugin:global-shortcut|register", args), json({{"error", error}}))
            << args;
}

TEST_F(FacilitiesProgram, AShortcutAnotherProgramHoldsIsRefusedAndNoneOfTheCallIsKept) {
    // Control (4) and Alt (Mod1, 8) with R, held by another client of the display.
    ChildProcess holder({NORVANE_GRAB_KEY, "r", "12"}, session.environment());
    ASSERT_EQ(holder.read_line(10s), "READY");
    start();
    EXPECT_EQ(
        invoke("plugin:global-shortcut|register", "{shortcuts: ['Ctrl+Alt+F9', 'Ctrl+Alt+R']}"),
        json({{"error", "Ctrl+Alt+R is taken by another program"}}));
    EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: 'Ctrl+Alt+F9'}"),
              json({{"ok", false}}));
    // The shortcut of the refused call that was free is free again.
    EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcut: 'Ctrl+Alt+F9'}"),
              json({{"ok", nullptr}}));
}

} // namespace

namespace {

// Keys that programs use for themselves are refused as global shortcuts whoever asks, and
// nothing is grabbed for them; combinations no program claims are taken.
TEST_F(FacilitiesProgram, KeysEveryProgramUsesAreRefusedAsGlobalShortcuts) {
    start();
    const std::string choose = ": choose two modifiers and a key (Ctrl+Alt+R), Super and a key "
                               "(Super+R), or Ctrl or Alt with a function key (Ctrl+F9)";
    const std::string why = " is used by other programs" + choose;
    const std::string no_modifier = " has no modifier, and a shortcut needs one" + choose;
    const std::string only_shift =
        " has no modifier but Shift, and a shortcut needs Ctrl, Alt or Super" + choose;
    std::vector<std::pair<std::string, std::string>> refusals = {
        {"A", no_modifier},      {"a", no_modifier},      {"F9", no_modifier},
        {"Delete", no_modifier}, {"Shift+A", only_shift}, {"Shift+F9", only_shift}};
    std::istringstream used("Ctrl+A Ctrl+C Ctrl+V Ctrl+X Ctrl+Z Ctrl+Y Ctrl+S Ctrl+P Ctrl+F "
                            "Ctrl+W Ctrl+Q Ctrl+T Ctrl+N Ctrl+O Ctrl+J Ctrl+1 Ctrl+Return "
                            "Ctrl+Delete Ctrl+Backspace Ctrl+Up Ctrl+Left Ctrl+Home Ctrl+End "
                            "Ctrl+PageUp Ctrl+PageDown Alt+A Alt+1 Alt+Left Alt+Space Alt+F4 "
                            "CommandOrControl+Plus");
    for (std::string keys; used >> keys;)
        refusals.emplace_back(keys, why);
    for (const auto& [refused, reason] : refusals) {
        EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcut: '" + refused + "'}"),
                  json({{"error", refused + reason}}))
            << refused;
        EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: '" + refused + "'}"),
                  json({{"ok", false}}))
            << refused;
    }
    // All or none: one refused shortcut of a list keeps the others from being taken.
    EXPECT_EQ(invoke("plugin:global-shortcut|register", "{shortcuts: ['Ctrl+Alt+F7', 'Ctrl+S']}"),
              json({{"error", "Ctrl+S" + why}}));
    EXPECT_EQ(invoke("plugin:global-shortcut|is_registered", "{shortcut: 'Ctrl+Alt+F7'}"),
              json({{"ok", false}}));

    for (const char* taken : {"Ctrl+Alt+A", "Ctrl+Shift+F9", "Alt+Shift+Up", "Super+A",
                              "Super+Return", "Ctrl+F9", "Alt+F5", "Ctrl+F4", "Ctrl+Alt+Shift+1"}) {
        EXPECT_EQ(
            invoke("plugin:global-shortcut|register", "{shortcut: '" + std::string(taken) + "'}"),
            json({{"ok", nullptr}}))
            << taken;
        EXPECT_EQ(
            invoke("plugin:global-shortcut|unregister", "{shortcut: '" + std::string(taken) + "'}"),
            json({{"ok", nullptr}}))
            << taken;
    }
}

// The settings' record shortcut, worked with the keyboard. Keys pressed in the field do
// nothing until "Change" is pressed; then keys every program uses and keys another program
// holds are refused in words while the shortcut that worked stays; Escape keeps it; a free
// combination replaces it.
TEST_F(FacilitiesProgram, TheRecordShortcutIsChangedInTheSettingsOnlyOnPurpose) {
    ChildProcess holder({NORVANE_GRAB_KEY, "j", "12"}, session.environment());
    ASSERT_EQ(holder.read_line(10s), "READY");
    session.start_window_manager();
    start();
    ASSERT_TRUE(wait_for_active_window("Norvane"));
    auto field = [&] {
        return value_of("return [document.getElementById('shortcut-input').value, "
                        "document.getElementById('shortcut-error').textContent]");
    };
    auto wait_for_field = [&](const json& expected) {
        for (int i = 0; i < 100 && field() != expected; ++i)
            std::this_thread::sleep_for(100ms);
        return field();
    };
    auto registered = [&](const std::string& shortcut) {
        return invoke("plugin:global-shortcut|is_registered", "{shortcut: '" + shortcut + "'}");
    };
    const json yes = {{"ok", true}}, no = {{"ok", false}};
    EXPECT_EQ(wait_for_field({"Ctrl+Alt+R", ""}), json({"Ctrl+Alt+R", ""}));

    // Ctrl+A in the field, as one selects a field's text, before anything was asked for.
    value_of("document.getElementById('settings').open = true; "
             "document.getElementById('shortcut-input').focus(); return true");
    ASSERT_TRUE(session.xdotool({"key", "ctrl+a"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(field(), json({"Ctrl+Alt+R", ""}));
    EXPECT_EQ(registered("Ctrl+A"), no);

    // Change, then Ctrl+A: refused in words, the field waits for other keys.
    value_of("document.getElementById('shortcut-change').focus(); return true");
    ASSERT_TRUE(session.xdotool({"key", "space"}));
    ASSERT_TRUE(session.xdotool({"key", "ctrl+a"}));
    EXPECT_EQ(wait_for_field({"", "Ctrl+A is used by other programs: choose two modifiers and a "
                                  "key (Ctrl+Alt+R), Super and a key (Super+R), or Ctrl or Alt "
                                  "with a function key (Ctrl+F9)"})[1],
              "Ctrl+A is used by other programs: choose two modifiers and a key (Ctrl+Alt+R), "
              "Super and a key (Super+R), or Ctrl or Alt with a function key (Ctrl+F9)");
    EXPECT_EQ(registered("Ctrl+A"), no);
    EXPECT_EQ(registered("Ctrl+Alt+R"), yes);

    // A plain letter typed and Enter: what it lacks is a modifier.
    ASSERT_TRUE(session.xdotool({"type", "a"}));
    ASSERT_TRUE(session.xdotool({"key", "Return"}));
    const std::string plain = "a has no modifier, and a shortcut needs one: choose two modifiers "
                              "and a key (Ctrl+Alt+R), Super and a key (Super+R), or Ctrl or Alt "
                              "with a function key (Ctrl+F9)";
    EXPECT_EQ(wait_for_field({"", plain}), json({"", plain}));
    EXPECT_EQ(registered("Ctrl+Alt+R"), yes);

    // A shortcut another program holds never reaches the field; typed, it is refused.
    ASSERT_TRUE(session.xdotool({"type", "Ctrl+Alt+J"}));
    ASSERT_TRUE(session.xdotool({"key", "Return"}));
    EXPECT_EQ(wait_for_field({"", "Ctrl+Alt+J is taken by another program"}),
              json({"", "Ctrl+Alt+J is taken by another program"}));
    EXPECT_EQ(registered("Ctrl+Alt+R"), yes);

    // Escape: the old shortcut, no complaint.
    ASSERT_TRUE(session.xdotool({"key", "Escape"}));
    EXPECT_EQ(wait_for_field({"Ctrl+Alt+R", ""}), json({"Ctrl+Alt+R", ""}));
    ASSERT_TRUE(session.xdotool({"key", "ctrl+shift+k"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(registered("Ctrl+Shift+K"), no);

    // Change, then a free combination: it replaces the old one.
    value_of("document.getElementById('shortcut-change').focus(); return true");
    ASSERT_TRUE(session.xdotool({"key", "space"}));
    ASSERT_TRUE(session.xdotool({"key", "ctrl+shift+k"}));
    EXPECT_EQ(wait_for_field({"Ctrl+Shift+K", ""}), json({"Ctrl+Shift+K", ""}));
    EXPECT_EQ(registered("Ctrl+Alt+R"), no);
    EXPECT_EQ(registered("Ctrl+Shift+K"), yes);
}

} // namespace
