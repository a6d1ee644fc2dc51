// The main window's place: the file's exact text, reading it back, the fit to the monitors,
// and saving and restoring through the headless host.
#include "shell/geometry.h"
#include "shell_app.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace shell_test;
using norvane_lib::FittedRect;
using norvane_lib::MonitorRect;
using norvane_lib::WindowGeometry;

TEST(GeometryFile, NumbersAreWrittenAsTheirShortestTextInPlainOrExponentForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers get ".0" and minus zero keeps its sign. Plain form runs from 0.00001 up to
    // just below 1e16: 9999999999999998 is still written out, while 1e16 and 9.99e-6 take an
    // exponent, with a plus sign when it is positive. One third needs sixteen digits to read back
    // as the same double. NaN and the infinities have no JSON number and become "null", which the
    // reader below refuses as a coordinate.
    const std::vector<std::pair<double, std::string>> cases{
        {1120, "1120.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {200, "200.0"},
        {-584, "-584.0"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.00001, "0.00001"},
        {9.99e-6, "9.99e-6"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e+16"},
        {9999999999999998, "9999999999999998.0"},
        {2.5e300, "2.5e+300"},
        {-1.25e20, "-1.25e+20"},
        {123.456, "123.456"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(norvane_lib::geometry_number_text(value), text) << value;
}

TEST(GeometryFile, ReadsTheObjectOrTheArrayAndNothingElse) {
    // All readable texts below describe this one place, in different forms, so a single expected
    // value serves them all. Its field order is also the order of the array form.
    const WindowGeometry expected{200, 100, 1120, 760, true, false};
    // The reader is strict about the six fields: a missing or repeated one, a number given as a
    // string or null, or 1 in place of true makes the whole text unreadable. Unknown fields,
    // another order, blank space around the text and a number such as 1e2 are accepted. The array
    // must have exactly six elements, and neither trailing text nor a byte order mark is allowed.
    const std::vector<std::pair<std::string, bool>> cases{
        {R"({"x":200.0,"y":100.0,"width":1120.0,"height":760.0,"maximized":true,"fullscreen":false})",
         true},
        {" \t\r\n{\"x\":200,\"y\":1e2,\"width\":1120,\"height\":760,\"maximized\":true,"
         "\"fullscreen\":false}\n ",
         true},
        {R"({"fullscreen":false,"extra":{"a":[1,2]},"x":200,"y":100,"width":1120,"height":760,"maximized":true})",
         true},
        {R"([200,100,1120,760,true,false])", true},
        {R"({"x":200,"y":100,"width":1120,"height":760,"maximized":true})", false},
        {R"({"x":"200","y":100,"width":1120,"height":760,"maximized":true,"fullscreen":false})",
         false},
        {R"({"x":null,"y":100,"width":1120,"height":760,"maximized":true,"fullscreen":false})",
         false},
        {R"({"x":200,"y":100,"width":1120,"height":760,"maximized":1,"fullscreen":false})", false},
        {R"({"x":200,"x":200,"y":100,"width":1120,"height":760,"maximized":true,"fullscreen":false})",
         false},
        {R"({"x":200,"y":100,"width":1120,"height":760,"maximized":true,"fullscreen":false} x)",
         false},
        {R"([200,100,1120,760,true])", false},
        {R"([200,100,1120,760,true,false,0])", false},
        {"null", false},
        {"", false},
        {"\xEF\xBB\xBF[200,100,1120,760,true,false]", false},
    };
    for (const auto& [text, readable] : cases) {
        auto read = norvane_lib::parse_window_geometry(text);
        EXPECT_EQ(read.has_value(), readable) << text;
        // The place is compared only when reading should succeed and did. A text accepted by
        // mistake is already reported by the check above, and an empty result must not be
        // dereferenced.
        if (read && readable) {
            EXPECT_EQ(*read, expected) << text;
        }
    }
}

TEST(FitToMonitors, TakesTheMostOverlappedMonitorAndKeepsTheWindowOnIt) {
    const std::vector<MonitorRect> one{{0, 0, 1920, 1040}};
    const std::vector<MonitorRect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double x, y, w, h;
        std::vector<MonitorRect> monitors;
        std::optional<FittedRect> fitted;
    };
    // A monitor counts only when the window overlaps it by at least 120 both ways: 1920 - 1800 =
    // 120 is enough, 1920 - 1800.5 = 119.5 is not. The window is then moved in, so 800 wide at x =
    // 1800 ends at 1920 - 800 = 1120. At x = 1420 a width of 1000 puts 500 on each monitor, and
    // the tie goes to the later one. At 1300 the first has 620 against 380, giving x = 1920 - 1000
    // = 920.
    const std::vector<Case> cases{
        {"inside: unchanged", 100, 50, 1120, 760, one, FittedRect{100, 50, 1120, 760}},
        {"no monitors", 100, 50, 1120, 760, {}, std::nullopt},
        {"over the right edge by 200", 1000, 50, 1120, 760, one, FittedRect{800, 50, 1120, 760}},
        {"larger than the work area", -50, -40, 3000, 2000, one, FittedRect{0, 0, 1920, 1040}},
        {"overlap 120 wide: kept", 1800, 100, 800, 600, one, FittedRect{1120, 100, 800, 600}},
        {"overlap 119.5 wide: none", 1800.5, 100, 800, 600, one, std::nullopt},
        {"overlap 120 high: kept", 100, 920, 800, 600, one, FittedRect{100, 440, 800, 600}},
        {"overlap 119 high: none", 100, 921, 800, 600, one, std::nullopt},
        {"half on each: the later one", 1420, 100, 1000, 600, two,
         FittedRect{1920, 100, 1000, 600}},
        {"mostly on the first", 1300, 100, 1000, 600, two, FittedRect{920, 100, 1000, 600}},
        {"off every monitor", 5000, 5000, 800, 600, two, std::nullopt},
        {"NaN width: the work area's", 100, 50, nan, 760, one, FittedRect{0, 50, 1920, 760}},
        {"NaN x: at the origin", nan, 50, 800, 600, one, FittedRect{0, 50, 800, 600}},
        {"fractional work area",
         0.1,
         0,
         1919.9999999999998,
         600,
         {{0.1, 0, 1919.9, 1040}},
         FittedRect{0.1, 0, 1919.9, 600}},
    };
    // The results are compared exactly, without a tolerance. In the fractional case the width
    // shrinks to the area's 1919.9 and x must still be 0.1, so rounding in the right edge minus
    // the width may not push the window past the left edge. With a NaN width the area's 1920 is
    // used, which leaves x = 0 as the only place.
    for (const auto& c : cases) {
        auto fitted = norvane_lib::fit_rect_to_monitors(c.x, c.y, c.w, c.h, c.monitors);
        EXPECT_EQ(fitted, c.fitted) << c.what;
    }
}

TEST(CurrentGeometry, DividesTheOuterFrameByTheWindowsScale) {
    ShellApp shell;
    auto& main = shell.window("main");
    // With this scale the physical frame becomes 300 / 1.5 = 200, 150 / 1.5 = 100, 1680 / 1.5 =
    // 1120 and 1140 / 1.5 = 760. The file holds these logical values and not the scale.
    main.scale = 1.5;
    main.position = {300, 150};
    main.size = {1680, 1140};
    norvane_lib::save_main_window_state(main);
    EXPECT_EQ(
        test_support::read_file(shell.file("main-window-state.json")),
        R"({"x":200.0,"y":100.0,"width":1120.0,"height":760.0,"maximized":false,"fullscreen":false})");

    main.fail("outer_size", "gone", 1);
    shell.forget();
    // One failed query leaves no geometry at all, not one with a part filled in. The list of calls
    // is compared whole, so it also shows that nothing more is asked once the outer size has
    // failed.
    EXPECT_FALSE(norvane_lib::current_window_geometry(main).has_value());
    std::vector<std::string> asked;
    for (const auto& call : shell.new_calls())
        asked.push_back(call.op);
    EXPECT_EQ(asked, (std::vector<std::string>{"is_fullscreen", "scale_factor", "outer_position",
                                               "outer_size"}))
        << "all three asked although one failed";

    // Each work area is divided by its own monitor's scale: the first by 2.0, so -1920 becomes
    // -960 and 3840 becomes 1920, the second by 1.0. The window's scale of 1.5, still set from
    // above, plays no part, and the monitors keep their order.
    main.monitors = {work_area(-1920, 0, 3840, 2080, 2.0), work_area(0, 0, 1920, 1040, 1.0)};
    EXPECT_EQ(norvane_lib::monitor_rects(main),
              (std::vector<MonitorRect>{{-960, 0, 1920, 1040}, {0, 0, 1920, 1040}}));
}

TEST(SaveMainWindow, SkipsMinimizedAndKeepsThePreviousPlaceInFullScreen) {
    // It differs from the headless window's own frame in every number, so the file afterwards
    // shows which of the two was written. Its maximized flag is true so that the full-screen case
    // can show this flag being carried over.
    const std::string before =
        R"({"x":10.0,"y":20.0,"width":900.0,"height":700.0,"maximized":true,"fullscreen":false})";
    struct Case {
        const char* what;
        bool previous_file, minimized, maximized, fullscreen;
        std::string after; // "" for no file
    };
    // A minimized window writes nothing, whether or not a file is there. In full screen the frame
    // covers the monitor and is no place to return to, so the earlier place is written again with
    // only the fullscreen flag changed; without an earlier file there is nothing to write. A
    // maximized window does save its current frame, here 0,0 and 1120 x 760.
    const std::vector<Case> cases{
        {"minimized: untouched", true, true, false, false, before},
        {"minimized, no file: none", false, true, false, false, ""},
        {"full screen: previous place with the flag", true, false, false, true,
         R"({"x":10.0,"y":20.0,"width":900.0,"height":700.0,"maximized":true,"fullscreen":true})"},
        {"full screen, no file: none", false, false, false, true, ""},
        {"maximized: its rectangle with the flag", true, false, true, false,
         R"({"x":0.0,"y":0.0,"width":1120.0,"height":760.0,"maximized":true,"fullscreen":false})"},
    };
    for (const auto& c : cases) {
        ShellApp shell;
        // Written after start-up has run, so the place is not restored to the window but only
        // found by the save.
        if (c.previous_file)
            test_support::write_file(shell.file("main-window-state.json"), before);
        auto& main = shell.window("main");
        main.minimized = c.minimized;
        main.maximized = c.maximized;
        main.fullscreen = c.fullscreen;
        norvane_lib::save_main_window_state(main);
        if (c.after.empty())
            EXPECT_FALSE(std::filesystem::exists(shell.file("main-window-state.json"))) << c.what;
        else
            EXPECT_EQ(test_support::read_file(shell.file("main-window-state.json")), c.after)
                << c.what;
    }
}

TEST(SaveMainWindow, WithoutADataFolderWritesNothing) {
    ShellApp shell;
    // Taken away after start-up. Saving then has nowhere to write and must return quietly, and the
    // usual path in the test's folder stays empty.
    shell.app->set_app_data_dir(std::nullopt);
    norvane_lib::save_main_window_state(shell.window("main"));
    EXPECT_FALSE(std::filesystem::exists(shell.file("main-window-state.json")));
}

TEST(RestoreMainWindow, AppliesTheFittedPlaceAtStartUp) {
    // An empty file text means that no file is written. The changes are those asked of the main
    // window during start-up, in order.
    struct Case {
        const char* what;
        std::string file;
        std::vector<platform::host::Monitor> monitors;
        bool monitors_fail;
        std::vector<Call> changes;
    };
    const std::vector<platform::host::Monitor> big{work_area(0, 0, 3000, 2000, 1.0)};
    // A saved size below 640 x 560 is raised to it. Maximizing comes after position and size, so
    // the normal place is already set beneath it. Full screen stands alone: the rectangle and the
    // maximized flag of that file are not applied. When x = 4000 lies beyond the area's 3000, when
    // the monitors can't be read, or when the array has five elements, nothing is applied, not
    // even the maximized flag.
    const std::vector<Case> cases{
        {"no file", "", big, false, {}},
        {"raised to the floor",
         "[100,80,300,400,false,false]",
         big,
         false,
         {{"main", "set_position", "100,80"}, {"main", "set_size", "640,560"}}},
        {"maximized after position and size",
         "[100,80,1200,800,true,false]",
         big,
         false,
         {{"main", "set_position", "100,80"},
          {"main", "set_size", "1200,800"},
          {"main", "maximize", ""}}},
        {"full screen only",
         "[100,80,1200,800,true,true]",
         big,
         false,
         {{"main", "set_fullscreen", "true"}}},
        {"on a monitor that is gone", "[4000,80,1200,800,true,false]", big, false, {}},
        {"monitor query failing", "[100,80,1200,800,true,false]", big, true, {}},
        {"unreadable file", "[100,80,1200,800,true]", big, false, {}},
    };
    for (const auto& c : cases) {
        // The restore happens inside start-up, so the file, the monitors and the failure have to
        // be prepared in this callback. Set after the constructor they would come too late.
        ShellApp shell(platform::host::headless::default_window_definitions(),
                       [&](HeadlessApp& app) {
                           if (!c.file.empty())
                               test_support::write_file(
                                   *app.app_data_dir() / "main-window-state.json", c.file);
                           auto* main = app.headless_window("main");
                           main->monitors = c.monitors;
                           if (c.monitors_fail)
                               main->fail("available_monitors", "no display");
                       });
        // Holds for every case: a missing, unreadable or unusable saved place does not make
        // start-up fail.
        EXPECT_EQ(shell.run_result, 0);
        std::vector<Call> changes;
        // Reads the complete list of calls and not only the new ones, because the calls made
        // during start-up are what is tested here.
        for (const auto& call : shell.app->calls())
            if (call.target == "main" && (call.op.starts_with("set_") || call.op == "maximize"))
                changes.push_back(call);
        EXPECT_EQ(changes, c.changes) << c.what;
    }
}

// A monitor goes away while the program runs: the shell hears it from the host for every
// window and brings a shown main window back onto the monitors that are left.
TEST(KeepOnMonitors, AMonitorGoneBringsTheShownMainWindowBack) {
    struct Case {
        const char* what;
        std::int32_t x;
        bool visible, maximized;
        std::vector<Call> changes;
    };
    // The window is 1120 wide. At x = 300 it ends at 1420 and stays. At 1788 it overlaps by 1920 -
    // 1788 = 132, above the least overlap of 120, so it is moved to 1920 - 1120 = 800 and keeps y
    // = 150. At 2300 nothing overlaps, and it goes to the area's origin with its size kept.
    // Start-up differs here: it leaves the window alone when the saved place fits no monitor.
    const std::vector<Case> cases{
        {"still on the monitor: left alone", 300, true, false, {}},
        {"132 px left on it: moved in",
         1788,
         true,
         false,
         {{"main", "set_position", "800,150"}, {"main", "set_size", "1120,760"}}},
        {"on the monitor that went: at the first one's origin",
         2300,
         true,
         false,
         {{"main", "set_position", "0,0"}, {"main", "set_size", "1120,760"}}},
        {"hidden: left to the next show", 2300, false, false, {}},
        {"maximised: the window manager's", 2300, true, true, {}},
    };
    for (const auto& c : cases) {
        ShellApp shell;
        auto& main = shell.window("main");
        // Only the state after the loss is set up: one monitor is left, and the window stands
        // where it was. The event that follows makes the shell look at the monitors again.
        main.monitors = {work_area(0, 0, 1920, 1040, 1.0)};
        main.position = {c.x, 150};
        main.visible = c.visible;
        main.maximized = c.maximized;
        shell.forget();
        shell.app->fire_monitors_changed();
        std::vector<Call> changes;
        for (const auto& call : shell.new_calls())
            if (call.op.starts_with("set_"))
                changes.push_back(call);
        EXPECT_EQ(changes, c.changes) << c.what;
    }
}
