// The page's tray menu, the compact recording mode, the theme and the floating windows'
// commands, on the headless host as the program starts it.
#include "platform/host/headless/tray.h"
#include "shell/compact.h"
#include "shell/tray_menu.h"
#include "shell_app.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using platform::host::Monitor;
using shell_test::Call;
using shell_test::ShellApp;
using shell_test::work_area;

// Keeps the calls in the order they were made, so comparing with an expected list also checks that
// order. Calls for other operations are dropped, so an empty result says only that position, size
// and minimum size were left alone.
std::vector<Call> window_changes(const ShellApp& shell) {
    std::vector<Call> changes;
    for (const auto& call : shell.new_calls())
        if (call.op == "set_position" || call.op == "set_size" || call.op == "set_min_size")
            changes.push_back(call);
    return changes;
}

TEST(TrayMenuFromThePage, EntriesInBothFormsBecomeTheWholeMenu) {
    ShellApp shell;
    // An entry may be an object with named fields or an array read by position, id first and label
    // second. A field left out takes its default, and the default for enabled is false. That is
    // why the entry with only a label, the two-element array and the empty array all come out
    // disabled.
    const json entries = json::array({
        {{"id", "rec"}, {"label", "Start recording"}, {"detail", "Ctrl+R"}, {"enabled", true}},
        {{"label", "Greyed"}},
        {{"separator", true}, {"label", "never shown"}},
        {{"id", "amp"}, {"label", "Q&A"}, {"enabled", true}, {"role", "x"}, {"icon", "y"}},
        {{"id", "sp"}, {"label", "L"}, {"detail", " "}, {"enabled", true}},
        json::array({"open-app", "Open"}),
        json::array(),
        json::parse(R"({"id": "a", "id": "b", "other": [1, 2]})"), // as the page's text reads
    });
    EXPECT_EQ(shell.invoke("set_tray_menu", {{"entries", entries}}), "null");
    // The pointer is kept to the end of the test. The second command is checked through it too,
    // which shows that the menu is replaced on the same tray.
    auto* tray = shell.app->headless_tray("norvane-tray");
    ASSERT_TRUE(tray);
    // In this text "|" parts the items, "!" marks a disabled one and "-" is a separator, whose
    // label is dropped. A detail follows the label after a dash, even when it is a single space.
    // "Q&A" becomes "Q&&A". Of the repeated id the later value "b" counts, and the unknown field
    // "other" is ignored.
    EXPECT_EQ(platform::host::headless::menu_text(tray->definition.menu),
              "rec:Start recording \u2014 Ctrl+R|!:Greyed|-|amp:Q&&A|sp:L \u2014  |!open-app:Open|"
              "!:|!b:");

    // A click on an item the page set reaches the page.
    shell.forget();
    // Clicks are fired by item id, so the id the page sent has to arrive in the host's menu
    // unchanged.
    EXPECT_TRUE(shell.app->fire_tray_click("norvane-tray", "rec"));
    ASSERT_EQ(shell.new_events().size(), 1u);
    EXPECT_EQ(shell.new_events()[0].name, "tray-menu:click");

    // An empty list is a valid menu of its own: it clears the items instead of keeping the last
    // ones.
    EXPECT_EQ(shell.invoke("set_tray_menu", {{"entries", json::array()}}), "null");
    EXPECT_TRUE(tray->definition.menu.empty());
}

TEST(TrayMenuFromThePage, BadEntriesAndHostFailuresKeepTheOldMenu) {
    ShellApp shell;
    auto* tray = shell.app->headless_tray("norvane-tray");
    ASSERT_TRUE(tray);
    // A copy, not a reference, so that a menu changed by a refused command would show up in the
    // comparisons below.
    const auto before = tray->definition.menu;
    const std::string prefix = "rejected: invalid args `entries` for command `set_tray_menu`: ";
    const struct {
        json entries;
        // Each answer is the whole rejection text. The entries are read before the tray is
        // touched, so one bad entry refuses the complete list. The icon has no effect on the menu
        // text in the test above, yet a null there is still refused, and an array of eight
        // elements is too long.
        std::string answer;
    } cases[] = {
        {json::array({{{"icon", nullptr}}}), prefix + "invalid type: null, expected a string"},
        {json::array({{{"enabled", "yes"}}}),
         prefix + "invalid type: string \"yes\", expected a boolean"},
        {json::array({{{"id", 5}}}), prefix + "invalid type: integer `5`, expected a string"},
        {json::array({"quit"}),
         prefix + "invalid type: string \"quit\", expected struct TrayEntry"},
        {json::array({json::array({"a", "b", true, false, "", "", "", "extra"})}),
         prefix + "invalid length 8, expected fewer elements in array"},
        {json::object(), prefix + "invalid type: map, expected a sequence"},
    };
    // The menu is compared after each case and not once at the end, so a failure names the entries
    // that changed it.
    for (const auto& c : cases) {
        EXPECT_EQ(shell.invoke("set_tray_menu", {{"entries", c.entries}}), c.answer)
            << c.entries.dump();
        EXPECT_EQ(tray->definition.menu, before);
    }
    // From here the entries are well formed and it is the host that refuses. Its message reaches
    // the page as it stands after "rejected: ", without the prefix about invalid arguments.
    tray->fail("set_menu", "no menu today");
    EXPECT_EQ(shell.invoke("set_tray_menu", {{"entries", json::array({{{"label", "x"}}})}}),
              "rejected: no menu today");
    EXPECT_EQ(tray->definition.menu, before);

    // Dock entries come in the same two forms, here an object and an array holding only one
    // element. They are a shorter struct than tray entries: five elements are already too many.
    EXPECT_EQ(shell.invoke("set_dock_menu", {{"entries", json::array({{{"id", "x"}}, {"a"}})}}),
              "null");
    EXPECT_EQ(shell.invoke("set_dock_menu", {{"entries", json::array({1})}}),
              "rejected: invalid args `entries` for command `set_dock_menu`: invalid type: "
              "integer `1`, expected struct DockEntry");
    EXPECT_EQ(shell.invoke("set_dock_menu",
                           {{"entries", json::array({json::array({"", "", false, false, ""})})}}),
              "rejected: invalid args `entries` for command `set_dock_menu`: invalid length 5, "
              "expected fewer elements in array");
}

TEST(TrayMenuFromThePage, WithoutTheTrayIconNothingIsSet) {
    // The second argument is called with the host before the program starts, so the failure is in
    // place when start-up tries to create the tray.
    ShellApp shell({}, [](auto& app) { app.fail_tray_creation("no tray host"); });
    // Start-up stopped at the tray; the command says what is missing.
    EXPECT_EQ(norvane_lib::set_tray_menu(*shell.app, {}).error_text(), "tray icon not found");
}

// One layout to check. Only the monitors and the window's position vary; its size stays as the
// headless host gives it, and it counts too when the overlap with each monitor is measured.
struct CompactCase {
    const char* what;
    std::vector<Monitor> monitors;
    platform::host::PhysicalPosition position;
    std::vector<Call> changes;
};

TEST(CompactRecording, StandsNearTheRightEdgeOfTheMostOverlappedWorkArea) {
    // The strip is 560 wide with a margin of 24. On 1920 x 1040 that gives x = 1920 - 560 - 24 =
    // 1336, y = 24 and height 1040 - 48 = 992. On a height of 450 the 402 left is raised to 420,
    // and y drops to 450 - 420 - 24 = 6. On 500 x 400 both sides are capped at the area and the
    // origin stays at 0,0. On other monitors the area's own origin is added: -1920 + 1336 = -584,
    // and 1920 + 1280 - 584 = 2616.
    const std::vector<CompactCase> cases{
        {"1920 x 1040",
         {work_area(0, 0, 1920, 1040, 1.0)},
         {100, 100},
         {{"main", "set_min_size", "300,420"},
          {"main", "set_position", "1336,24"},
          {"main", "set_size", "560,992"}}},
        {"500 x 400: the whole area",
         {work_area(0, 0, 500, 400, 1.0)},
         {0, 0},
         {{"main", "set_min_size", "300,420"},
          {"main", "set_position", "0,0"},
          {"main", "set_size", "500,400"}}},
        {"1280 x 450: the least height",
         {work_area(0, 0, 1280, 450, 1.0)},
         {0, 0},
         {{"main", "set_min_size", "300,420"},
          {"main", "set_position", "696,6"},
          {"main", "set_size", "560,420"}}},
        {"a monitor on the left holds the window",
         {work_area(0, 0, 1920, 1040, 1.0), work_area(-1920, 0, 1920, 1040, 1.0)},
         {-1500, 100},
         {{"main", "set_min_size", "300,420"},
          {"main", "set_position", "-584,24"},
          {"main", "set_size", "560,992"}}},
        {"off every monitor: the last one",
         {work_area(0, 0, 1920, 1040, 1.0), work_area(1920, 0, 1280, 1000, 1.0)},
         {9000, 9000},
         {{"main", "set_min_size", "300,420"},
          {"main", "set_position", "2616,24"},
          {"main", "set_size", "560,952"}}},
        {"no monitors: only the minimum size", {}, {0, 0}, {{"main", "set_min_size", "300,420"}}},
    };
    // The saved place is not part of a ShellApp: the reset takes no argument and must run for each
    // case, or a place saved by an earlier one would still be held. The minimum size is expected
    // first each time, because a width of 560 lies below the normal minimum of 640.
    for (const auto& c : cases) {
        norvane_lib::testing::reset_compact_restore();
        ShellApp shell;
        auto& main = shell.window("main");
        main.monitors = c.monitors;
        main.position = c.position;
        // Drops the calls made during start-up, so that only those of the command are compared.
        shell.forget();
        EXPECT_EQ(shell.invoke("enter_compact_recording"), "null") << c.what;
        EXPECT_EQ(window_changes(shell), c.changes) << c.what;
    }
}

TEST(CompactRecording, LeavingGivesBackThePlaceFromBeforeTheFirstEntry) {
    norvane_lib::testing::reset_compact_restore();
    ShellApp shell;
    auto& main = shell.window("main");
    main.position = {200, 100};
    // Smaller than the normal minimum of 640 x 560 on both sides, so the restored size shows that
    // the minimum is applied to the saved place as well.
    main.size = {600, 500};
    EXPECT_EQ(shell.invoke("enter_compact_recording"), "null");
    // The window already stands in its compact place by now. If this second entry saved again,
    // leaving would bring back the compact rectangle instead of 200,100.
    EXPECT_EQ(shell.invoke("enter_compact_recording"), "null");
    shell.forget();
    EXPECT_EQ(shell.invoke("exit_compact_recording"), "null");
    // Raised to the normal minimum, fitted, and not maximised.
    EXPECT_EQ(window_changes(shell), (std::vector<Call>{{"main", "set_min_size", "640,560"},
                                                        {"main", "set_position", "200,100"},
                                                        {"main", "set_size", "640,560"}}));
    shell.forget();
    // The first exit used up the saved place. Leaving once more therefore moves nothing and only
    // sets the normal minimum size again.
    EXPECT_EQ(shell.invoke("exit_compact_recording"), "null");
    EXPECT_EQ(window_changes(shell), (std::vector<Call>{{"main", "set_min_size", "640,560"}}));
}

TEST(CompactRecording, FullScreenAndAVanishedMonitorLeaveTheWindowAsItIs) {
    norvane_lib::testing::reset_compact_restore();
    ShellApp shell;
    auto& main = shell.window("main");
    main.fullscreen = true;
    shell.forget();
    // In full screen the command still answers "null" but asks for nothing, not even the smaller
    // minimum size.
    EXPECT_EQ(shell.invoke("enter_compact_recording"), "null");
    EXPECT_TRUE(window_changes(shell).empty());

    main.fullscreen = false;
    main.monitors = {work_area(0, 0, 1920, 1040, 1.0), work_area(1920, 0, 1920, 1040, 1.0)};
    // This place lies on the second monitor, which begins at x = 1920, and it is what the entry
    // saves. Once that monitor is gone, the saved rectangle starts 80 to the right of the
    // remaining area's edge and overlaps nothing, so leaving sets only the minimum size.
    main.position = {2000, 100};
    EXPECT_EQ(shell.invoke("enter_compact_recording"), "null");
    main.monitors = {work_area(0, 0, 1920, 1040, 1.0)}; // the second monitor is unplugged
    shell.forget();
    EXPECT_EQ(shell.invoke("exit_compact_recording"), "null");
    EXPECT_EQ(window_changes(shell), (std::vector<Call>{{"main", "set_min_size", "640,560"}}));
}

TEST(CompactRecording, APoisonedSlotLaysOutWithoutSaving) {
    // The statement runs in a child process, so the poisoned slot ends with it and cannot reach
    // the other tests. The child has to end through std::exit, since a death test fails when its
    // statement returns. Exit code 0 stands for exactly one change on leaving, the count expected
    // when no place was saved.
    EXPECT_EXIT(
        {
            norvane_lib::testing::poison_compact_restore();
            ShellApp shell;
            shell.invoke("enter_compact_recording");
            shell.forget();
            shell.invoke("exit_compact_recording");
            std::exit(window_changes(shell).size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WindowCommands, ThemeModesAndTheFloatingWindowsFixedAnswers) {
    ShellApp shell;
    testing::internal::CaptureStderr();
    // Mode names are matched with their case, so "Dark" is not "dark". The command still succeeds,
    // and the fallback shows only on the error stream, which is captured just around this call.
    EXPECT_EQ(shell.invoke("set_theme", {{"mode", "Dark"}}), "null");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[norvane] Unrecognized theme mode: \"Dark\", falling back to system\n");
    EXPECT_EQ(norvane_lib::quoted_mode("a\"b\\c\n"), R"("a\"b\\c\n")");
    // The unrecognised mode above also set a theme, through its fallback to system; without this
    // the list below would begin with it.
    shell.forget();
    EXPECT_EQ(shell.invoke("set_theme", {{"mode", "dark"}}), "null");
    EXPECT_EQ(shell.invoke("set_theme", {{"mode", "light"}}), "null");
    EXPECT_EQ(shell.invoke("set_theme", {{"mode", "system"}}), "null");
    std::vector<std::string> themes;
    for (const auto& call : shell.new_calls())
        if (call.op == "set_theme")
            themes.push_back(call.target + ":" + call.args);
    // For "system" the host is given no theme at all, which it records as "none".
    EXPECT_EQ(themes, (std::vector<std::string>{"main:dark", "main:light", "main:none"}));
    // Unlike the tray's error, the host's message gets a prefix of its own here.
    shell.window("main").fail("set_theme", "no theme here");
    EXPECT_EQ(shell.invoke("set_theme", {{"mode", "dark"}}),
              "rejected: Failed to set native theme: no theme here");

    const std::string band = "rejected: invalid args `x` for command `overlay_set_band`: ";
    // The band arguments are unsigned 32-bit integers: 4294967295 is the largest accepted and
    // 4294967296 is refused. The number's kind counts as well as its value, so 1.0 is refused
    // although it is whole. The refusal names the argument, here x. The remaining commands have
    // one fixed answer on this host.
    const struct {
        const char* command;
        json args;
        std::string answer;
    } cases[] = {
        {"overlay_set_band", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}, "null"},
        {"recordbar_set_band", {{"x", 4294967295u}, {"y", 0}, {"w", 1}, {"h", 2}}, "null"},
        {"overlay_set_band",
         {{"x", 1.0}, {"y", 0}, {"w", 0}, {"h", 0}},
         band + "invalid type: floating point `1.0`, expected u32"},
        {"overlay_set_band",
         {{"x", -1}, {"y", 0}, {"w", 0}, {"h", 0}},
         band + "invalid value: integer `-1`, expected u32"},
        {"overlay_set_band",
         {{"x", 4294967296u}, {"y", 0}, {"w", 0}, {"h", 0}},
         band + "invalid value: integer `4294967296`, expected u32"},
        {"elevate_window", {{"label", "overlay"}}, "null"},
        {"set_nonactivating_panels", json::object(), "null"},
        {"set_screen_share_visible", {{"visible", false}}, "null"},
        {"mouse_buttons_down", json::object(), "false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell.invoke(c.command, c.args), c.answer) << c.command << c.args.dump();
}

} // namespace
