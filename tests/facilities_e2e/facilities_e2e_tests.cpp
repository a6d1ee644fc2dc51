// The real program's desktop facilities under its own Xvfb and D-Bus session: notifications
// against a stand-in notification service on the session bus.
#include "support/child_process.h"
#include "support/desktop_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

} // namespace
