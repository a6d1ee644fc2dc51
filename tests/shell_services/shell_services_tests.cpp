// Launch at login, the keep-awake request, sleep/wake notices, the OS services and the other
// platform's commands, through the dispatcher, on the in-memory system services.
#include "commands/dispatch.h"
#include "platform/system/sim/sim_system.h"
#include "shell/autostart.h"
#include "shell/other_platform.h"
#include "shell/power.h"
#include "shell/system_services.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using test_support::Answer;
namespace sys = platform::system;

// An application with a launch-at-login flag and a record of what it emitted.
class ShellApp : public test_support::InlineApp {
  public:
    explicit ShellApp(std::optional<std::filesystem::path> data_dir)
        : test_support::InlineApp(std::move(data_dir)) {}
    // Nothing is sent to a page: name and JSON text are kept in call order, so a test can tell one
    // notice from the next by its index.
    void emit(std::string_view event, std::string payload) override {
        emitted.emplace_back(std::string(event), std::move(payload));
    }
    sys::Autostart* autostart() override { return with_autostart ? &login : nullptr; }

    sys::sim::SimAutostart login;
    bool with_autostart = true;
    std::vector<std::pair<std::string, std::string>> emitted;
};

// The commands find the system services through process-wide state, not through the app, so SetUp
// installs this test's simulated pair and TearDown puts an empty set in its place. Tests steer the
// system through power and os, and read what the commands did from the same two objects.
class ShellServices : public ::testing::Test {
  protected:
    void SetUp() override {
        norvane_lib::use_system_services({power, os});
        // The slots for the keep-awake request and the wake callback outlive a test; a request
        // left by an earlier one would upset the counts expected here.
        norvane_lib::testing::reset_power_slots();
    }
    void TearDown() override { norvane_lib::use_system_services({}); }

    // The one answer: the JSON text, or "ERR:" and the rejection.
    std::string invoke(const std::string& command, json args = json::object()) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        auto invocation = test_support::make_invocation(command, reply, &app);
        invocation.args = std::move(args);
        EXPECT_TRUE(norvane_lib::dispatch_invoke(invocation)) << command;
        // The answers are read as soon as the dispatch returns, so a command tested here must have
        // answered by then.
        auto answers = reply->answers();
        EXPECT_EQ(answers.size(), 1u) << command;
        if (answers.empty())
            return "";
        // A resolved value stays JSON text, so a string keeps its quotes and no value reads null,
        // while a rejection is bare text behind the prefix.
        return answers[0].kind == Answer::Kind::rejected ? "ERR:" + answers[0].text
                                                         : answers[0].text;
    }

    test_support::TempDir data;
    ShellApp app{data.path() / "app"};
    std::shared_ptr<sys::sim::SimPower> power = std::make_shared<sys::sim::SimPower>();
    std::shared_ptr<sys::sim::SimOsServices> os = std::make_shared<sys::sim::SimOsServices>();
};

std::filesystem::path marker_of(const std::filesystem::path& folder) {
    return folder / norvane_lib::kAutostartMarkerName;
}

TEST_F(ShellServices, TheFirstStartEnablesLaunchAtLoginOnceAndWritesTheMarker) {
    norvane_lib::init_autostart_once(app);
    EXPECT_TRUE(app.login.enabled);
    EXPECT_EQ(test_support::read_file(marker_of(data.path() / "app")), "1");

    // The user turns it off; the next start leaves it off and does not ask again.
    EXPECT_EQ(invoke("set_autostart", {{"enabled", false}}), "null");
    norvane_lib::init_autostart_once(app);
    EXPECT_EQ(invoke("get_autostart"), "false");
    // One call over two starts and one switch-off: the first start made it, and the second found
    // the marker.
    EXPECT_EQ(app.login.enable_calls, 1);
}

TEST_F(ShellServices, AnythingNamedLikeTheMarkerCountsAndAFailedEnableStillWritesIt) {
    // Puts a directory where the marker file would be: what counts is that the path exists, not
    // what it is or holds.
    std::filesystem::create_directories(marker_of(data.path() / "app"));
    norvane_lib::init_autostart_once(app);
    EXPECT_EQ(app.login.enable_calls, 0);
    // The marker is looked at first; when it is there, the facility is not even asked for its
    // state.
    EXPECT_EQ(app.login.query_calls, 0);

    ShellApp failing{data.path() / "other"};
    failing.login.failure = "entry not writable";
    norvane_lib::init_autostart_once(failing);
    EXPECT_EQ(test_support::read_file(marker_of(data.path() / "other")), "1");
    norvane_lib::init_autostart_once(failing);
    // Two starts, one attempt: a system that refused the first time is not asked again.
    EXPECT_EQ(failing.login.enable_calls, 1);

    // With no data folder the first start cannot be remembered, so nothing is enabled; enabling
    // anyway would repeat at the next start and undo the user's choice.
    ShellApp homeless{std::nullopt};
    norvane_lib::init_autostart_once(homeless);
    EXPECT_EQ(homeless.login.enable_calls, 0);
}

TEST_F(ShellServices, TheAutostartCommandsAnswerTheFacilitysAnswers) {
    // nlohmann::json reads a braced list of pairs that begin with a string as an object, so this
    // passes {"enabled": true}.
    EXPECT_EQ(invoke("set_autostart", {{"enabled", true}}), "null");
    EXPECT_EQ(invoke("get_autostart"), "true");
    EXPECT_EQ(invoke("set_autostart", {{"enabled", "true"}}),
              "ERR:invalid args `enabled` for command `set_autostart`: invalid type: string "
              "\"true\", expected a boolean");
    app.login.failure = "cannot write /x: Permission denied (os error 13)";
    EXPECT_EQ(invoke("get_autostart"), "ERR:cannot write /x: Permission denied (os error 13)");
    EXPECT_EQ(invoke("set_autostart", {{"enabled", false}}),
              "ERR:cannot write /x: Permission denied (os error 13)");
}

TEST_F(ShellServices, OneKeepAwakeRequestIsHeldUntilReleased) {
    // A release with nothing held succeeds and creates nothing: the count below is 1 after the
    // first true.
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", false}}), "null");
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", true}}), "null");
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", true}}), "null");
    EXPECT_EQ(power->requests_created(), 1);
    EXPECT_EQ(power->requests_held(), 1);
    EXPECT_EQ(power->last_reason(), "Norvane is recording a meeting");
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", false}}), "null");
    EXPECT_EQ(power->requests_held(), 0);
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", false}}), "null");
    EXPECT_EQ(power->requests_created(), 1);
}

TEST_F(ShellServices, AKeepAwakeRequestTheSystemRefusesIsNotKept) {
    // Creating the request and setting it are two steps that can be refused separately; both
    // refusals give the same text with -1.
    power->fail_create = true;
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", true}}),
              "ERR:IOPMAssertion failed with IOReturn -1");
    power->fail_create = false;
    power->fail_set = true;
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", true}}),
              "ERR:IOPMAssertion failed with IOReturn -1");
    power->fail_set = false;
    EXPECT_EQ(power->requests_held(), 0);
    // Had the request that could not be set stayed in the slot, this call would take it for a held
    // one and create no other.
    EXPECT_EQ(invoke("set_sleep_assertion", {{"active", true}}), "null");
    // The refused creation counts 0, the request created but not set counts 1, and the last good
    // one counts 1.
    EXPECT_EQ(power->requests_created(), 2); // the one the system refused was not kept
}

// Each slot is poisoned just before the call that must answer -2. Only the exit code comes back
// from the child, so both checks are folded into ok.
TEST_F(ShellServices, APoisonedSlotAnswersMinusTwo) {
    // A poisoned slot stays so for the process: poison it in a child.
    EXPECT_EXIT(
        {
            norvane_lib::testing::poison_sleep_assertion_slot();
            bool ok = invoke("set_sleep_assertion", {{"active", true}}) ==
                      "ERR:IOPMAssertion failed with IOReturn -2";
            norvane_lib::testing::poison_sleep_wake_slot();
            ok = ok && norvane_lib::register_sleep_wake_callback(nullptr, nullptr) == -2;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellServices, SuspendAndAutomaticResumeReachEveryWindowWithTheirTime) {
    norvane_lib::start_sleep_wake_listener(app);
    // This reading and the one after the last notice bound the times in the payloads, so no fixed
    // clock is needed.
    const auto before = norvane_lib::wall_clock_ms();
    power->deliver(sys::kPowerSuspend);
    power->deliver(sys::kPowerResumeSuspend); // no event: only the automatic resume counts
    power->deliver(sys::kPowerStatusChange);
    power->deliver(sys::kPowerResumeAutomatic);
    const auto after = norvane_lib::wall_clock_ms();

    ASSERT_EQ(app.emitted.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(app.emitted[i].first, "system-sleep-wake");
        auto payload = json::parse(app.emitted[i].second);
        // Entry 0 comes from the suspend and must say false, entry 1 from the automatic resume and
        // must say true.
        EXPECT_EQ(payload["awake"], i == 1);
        EXPECT_GE(payload["atMs"].get<std::uint64_t>(), before);
        EXPECT_LE(payload["atMs"].get<std::uint64_t>(), after);
    }
    EXPECT_EQ(norvane_lib::sleep_wake_payload_serialize(false, 12), R"({"awake":false,"atMs":12})");

    // A second registration swaps the callback without subscribing again.
    EXPECT_EQ(norvane_lib::register_sleep_wake_callback(norvane_lib::emit_sleep_wake, nullptr), 0);
    // The new callback was registered with null user data in place of the app, so this suspend
    // adds nothing to the 2 recorded events.
    power->deliver(sys::kPowerSuspend);
    EXPECT_EQ(app.emitted.size(), 2u);
    EXPECT_EQ(power->registrations(), 1);
}

TEST_F(ShellServices, AFailedListenerIsReportedOnceAndSetupGoesOn) {
    power->fail_register = true;
    testing::internal::CaptureStderr();
    norvane_lib::start_sleep_wake_listener(app);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] sleep/wake listener failed to start: -1\n");
    power->deliver(sys::kPowerSuspend);
    EXPECT_TRUE(app.emitted.empty());
}

TEST_F(ShellServices, OnlyWebAndMailLinksAreHandedOnAndUnchanged) {
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://example.com/a b?c=\"d\"", true},
        {"http://", true},
        {"https://", true},
        {"mailto:someone@example.com", true},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http:/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // One os object serves all rows; without this a refused link would still find the link of
        // the row before.
        os->opened_urls.clear();
        const auto answer = invoke("open_url", {{"url", c.url}});
        if (c.opened) {
            EXPECT_EQ(answer, "null") << c.url;
            EXPECT_EQ(os->opened_urls, std::vector<std::string>{c.url});
        } else {
            EXPECT_EQ(answer, "ERR:Refused to open URL: unsupported or unsafe scheme") << c.url;
            EXPECT_TRUE(os->opened_urls.empty()) << c.url;
        }
    }
    os->start_failure = "No such file or directory (os error 2)";
    EXPECT_EQ(invoke("open_url", {{"url", "https://x"}}),
              "ERR:Failed to open URL: No such file or directory (os error 2)");
}

TEST_F(ShellServices, SettingsPanesByTheirExactName) {
    EXPECT_EQ(invoke("open_settings_pane", {{"pane", "sound"}}), "null");
    EXPECT_EQ(invoke("open_settings_pane", {{"pane", "notifications"}}), "null");
    EXPECT_EQ(invoke("open_settings_pane", {{"pane", "microphone"}}), "null");
    // Two names are appended to ms-settings: as they are, but microphone becomes
    // privacy-microphone, so a name cannot simply be passed through.
    EXPECT_EQ(os->opened_settings,
              (std::vector<std::string>{"ms-settings:sound", "ms-settings:notifications",
                                        "ms-settings:privacy-microphone"}));
    EXPECT_EQ(invoke("open_settings_pane", {{"pane", "Sound"}}),
              "ERR:Unknown settings pane: Sound");
    os->start_failure = "no settings application for this desktop";
    EXPECT_EQ(invoke("open_settings_pane", {{"pane", "sound"}}),
              "ERR:Failed to open Settings: no settings application for this desktop");
}

TEST_F(ShellServices, VersionsAndTheDisplayLanguage) {
    os->os_version = {6, 1, 76};
    EXPECT_EQ(invoke("windows_version"), R"("6.1.76")");
    EXPECT_EQ(invoke("macos_version"), R"("")"); // the tool is absent
    // The blanks around the text go, and 0xFF, which is not valid UTF-8, becomes U+FFFD, the bytes
    // EF BF BD, so that the answer can be written as JSON.
    os->programs["sw_vers"] = {0, "  14.2\xff\n"};
    EXPECT_EQ(invoke("macos_version"), "\"14.2\xEF\xBF\xBD\"");
    // With exit code 1 the output is ignored, although it looks like a version, and the answer is
    // the one for a missing tool.
    os->programs["sw_vers"] = {1, "14.2\n"};
    EXPECT_EQ(invoke("macos_version"), R"("")");

    EXPECT_EQ(invoke("os_locale"), "null");
    // The first entry that is not empty wins: the blank one is passed over and en-US is not
    // reached.
    os->languages = {"", "de-DE", "en-US"};
    EXPECT_EQ(invoke("os_locale"), R"("de-DE")");
}

// A name matches when it begins with velmora, blanks trimmed and case ignored. "  VELMORA Studio "
// matches; "My Velmora" has the word too late and "velmor" is a letter short. An absent list or an
// entry without a name is passed over and the search goes on behind it.
TEST_F(ShellServices, TheInstalledProbeTakesTheFirstMatchingNameInOrder) {
    using Entry = sys::InstalledEntry;
    const struct {
        std::vector<sys::InstalledList> lists;
        bool installed;
    } cases[] = {
        {{}, false},
        {{std::nullopt, std::vector<Entry>{{true, "  VELMORA Studio "}}}, true},
        {{std::vector<Entry>{{true, "My Velmora"}, {true, "velmor"}}}, false},
        {{std::vector<Entry>{{false, std::nullopt}, {true, std::nullopt}, {true, "Velmora"}}},
         true},
        {{std::vector<Entry>{{true, "\tvelmora-meet"}}}, true},
    };
    for (const auto& c : cases) {
        os->installed = c.lists;
        EXPECT_EQ(invoke("velmora_installed"), c.installed ? "true" : "false");
    }
}

// play_system_sound checks the name before the platform: Glass gets the macOS-only text, while
// glass is no cue sound. handoff_set_activity also checks its keys first, so a missing url is
// rejected although the complete call just answers null.
TEST_F(ShellServices, TheOtherPlatformsCommandsAnswerTheirFixedTexts) {
    const struct {
        const char* command;
        json args;
        const char* answer;
    } cases[] = {
        {"play_system_sound", {{"name", "Glass"}}, "ERR:system sounds are macOS-only"},
        {"play_system_sound", {{"name", "Purr"}}, "ERR:system sounds are macOS-only"},
        {"play_system_sound", {{"name", "glass"}}, "ERR:not a cue sound: glass"},
        {"play_system_sound", {{"name", ""}}, "ERR:not a cue sound: "},
        {"move_to_applications", json::object(), "ERR:move_to_applications is macOS-only"},
        {"tcc_reset", json::object(), "ERR:tcc_reset is dev-only"},
        {"install_health", json::object(), R"("ok")"},
        {"universal_link_take_pending", json::object(), "null"},
        {"handoff_take_pending_open", json::object(), "null"},
        {"handoff_set_activity", {{"noteId", "n"}, {"title", "t"}, {"url", "u"}}, "null"},
        {"handoff_set_activity",
         {{"noteId", "n"}, {"title", "t"}},
         "ERR:invalid args `url` for command `handoff_set_activity`: command "
         "handoff_set_activity missing required key url"},
        {"handoff_update_title", {{"title", "t"}}, "null"},
        {"handoff_clear_activity", json::object(), "null"},
        {"pause_media_players", json::object(), "null"},
        {"main_thread_probe", json::object(), "null"},
    };
    // The arguments go into the failure text because several rows share a command.
    for (const auto& c : cases)
        EXPECT_EQ(invoke(c.command, c.args), c.answer) << c.command << " " << c.args.dump();

    // A taker answers a stored value once.
    norvane_lib::testing::put_pending_universal_link("norvanedesktop://x");
    EXPECT_EQ(invoke("universal_link_take_pending"), R"("norvanedesktop://x")");
    EXPECT_EQ(invoke("universal_link_take_pending"), "null");
}

} // namespace
