// The window lifecycle on the headless host: closes hide, soft quits keep the program in the
// tray, exits with a code end it, and the main window's place is saved on the way.
#include "shell_app.h"

#include <gtest/gtest.h>

using namespace shell_test;

namespace {

// The requests that change something (queries left out), in order.
std::vector<Call> changes(const std::vector<Call>& calls) {
    std::vector<Call> out;
    // The queries are recognised by name, so a query whose name is not covered here would count as
    // a change. Events pass through as "emit" calls, which lets the tests check their order
    // against the window requests.
    for (const auto& call : calls)
        if (!call.op.starts_with("is_") && call.op != "scale_factor" &&
            call.op != "outer_position" && call.op != "outer_size" &&
            call.op != "available_monitors")
            out.push_back(call);
    return out;
}

// Differs from the position 100,50 given to the windows below, so the file shows whether this
// place or the current frame was written. The fullscreen flag is false here and must turn true.
const std::string kSavedBefore =
    R"({"x":10.0,"y":20.0,"width":900.0,"height":700.0,"maximized":false,"fullscreen":false})";

} // namespace

TEST(WindowClose, HidesEveryWindowAndSavesOnlyTheMainWindowsPlace) {
    struct Case {
        std::string label;
        bool fullscreen;
        std::vector<Call> changes;
        std::vector<EmittedEvent> events;
        std::string file; // main-window-state.json afterwards ("" for none)
    };
    // Only the main window writes a file and sends an event; the others are just hidden. A window
    // in full screen leaves it before it is hidden, and the event comes last, when the window is
    // already gone from view.
    const std::vector<Case> cases{
        {"overlay", false, {{"overlay", "hide", ""}}, {}, ""},
        {"recordbar", false, {{"recordbar", "hide", ""}}, {}, ""},
        {"recordbar",
         true,
         {{"recordbar", "set_fullscreen", "false"}, {"recordbar", "hide", ""}},
         {},
         ""},
        {"main",
         false,
         {{"main", "hide", ""}, {"app", "emit", "main-window-hidden"}},
         {{"main-window-hidden", "null"}},
         R"({"x":100.0,"y":50.0,"width":1120.0,"height":760.0,"maximized":false,"fullscreen":false})"},
        // Saved while still in full screen: the place saved before, with the flag.
        {"main",
         true,
         {{"main", "set_fullscreen", "false"},
          {"main", "hide", ""},
          {"app", "emit", "main-window-hidden"}},
         {{"main-window-hidden", "null"}},
         R"({"x":10.0,"y":20.0,"width":900.0,"height":700.0,"maximized":false,"fullscreen":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + (c.fullscreen ? " in full screen" : ""));
        ShellApp shell;
        // In full screen the save needs an earlier place to keep, since without one it writes no
        // file. In the other cases no file may exist beforehand, or the check for none would fail.
        if (c.fullscreen && c.label == "main")
            test_support::write_file(shell.file("main-window-state.json"), kSavedBefore);
        auto& window = shell.window(c.label);
        // Makes sure the window is shown before the close, so that finding it hidden afterwards is
        // the work of the close.
        window.visible = true;
        window.fullscreen = c.fullscreen;
        window.position = {100, 50};
        shell.forget();

        EXPECT_TRUE(shell.app->fire_close_requested(c.label)) << "the close is prevented";
        EXPECT_EQ(changes(shell.new_calls()), c.changes);
        EXPECT_EQ(shell.new_events(), c.events);
        EXPECT_FALSE(window.visible);
        EXPECT_FALSE(window.fullscreen);
        // The pointer is compared, not just the label, so a window destroyed and made anew would
        // be noticed.
        EXPECT_EQ(shell.app->headless_window(c.label), &window) << "the window still exists";
        if (c.file.empty())
            EXPECT_FALSE(std::filesystem::exists(shell.file("main-window-state.json")));
        else
            EXPECT_EQ(test_support::read_file(shell.file("main-window-state.json")), c.file);
        EXPECT_FALSE(shell.tray_flag()) << "a user's close does not put the program in the tray";
    }
}

TEST(WindowClose, ASecondCloseWhileLeavingFullScreenDoesNotHide) {
    ShellApp shell;
    auto& main = shell.window("main");
    main.fullscreen = true;
    bool nested = false;
    // Called by the headless window in the middle of a request, this plays a second close that
    // arrives while the first is still leaving full screen. The nested flag lets it happen only
    // once. The inner close is prevented like any other, but it neither hides the window nor sends
    // the event; both are left to the outer one.
    main.during_request = [&](const std::string& op) {
        if (op == "set_fullscreen" && !nested) {
            nested = true;
            EXPECT_TRUE(shell.app->fire_close_requested("main"));
        }
    };
    shell.forget();
    shell.app->fire_close_requested("main");
    std::vector<Call> hides;
    for (const auto& call : shell.new_calls())
        if (call.op == "hide" || call.op == "set_fullscreen")
            hides.push_back(call);
    EXPECT_EQ(hides,
              (std::vector<Call>{{"main", "set_fullscreen", "false"}, {"main", "hide", ""}}));
    EXPECT_EQ(shell.new_events(), (std::vector<EmittedEvent>{{"main-window-hidden", "null"}}));
    // The flag is global and outlives this ShellApp. If it stayed set, later closes would be taken
    // for nested ones and would not hide the window.
    EXPECT_FALSE(norvane_lib::LEAVING_FULLSCREEN.load()) << "the outer close clears the flag";
}

TEST(WindowClose, FailedRequestsAreIgnoredAndTheEventStillGoesOut) {
    ShellApp shell;
    auto& main = shell.window("main");
    // When the query fails the window is treated as not in full screen, so no request to leave it
    // appears below. The failed hide is still recorded as a call, and the event goes out after it.
    main.fail("is_fullscreen", "gone");
    main.fail("hide", "gone");
    shell.forget();
    EXPECT_TRUE(shell.app->fire_close_requested("main"));
    EXPECT_EQ(changes(shell.new_calls()),
              (std::vector<Call>{{"main", "hide", ""}, {"app", "emit", "main-window-hidden"}}));
}

TEST(SoftQuit, QueuesTheCloseAndSetsTheTrayFlagAlsoWhenMainIsAlreadyHidden) {
    ShellApp shell;
    auto& main = shell.window("main");
    // The second round starts with the window hidden by the first. It must run the same course,
    // including the event, although nothing visible changes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "shown" : "already hidden");
        // Removed so that the file found at the end of the round was written in that round.
        std::filesystem::remove(shell.file("main-window-state.json"));
        shell.forget();
        EXPECT_EQ(shell.invoke("soft_quit"), "null");
        EXPECT_TRUE(shell.tray_flag());
        EXPECT_EQ(changes(shell.new_calls()), (std::vector<Call>{{"main", "close", ""}}))
            << "nothing is hidden before the loop turns";
        EXPECT_TRUE(shell.new_events().empty());

        // Runs the queued close. The hiding, the saving and the event all come from the close
        // handler, not from the command itself.
        shell.app->pump();
        EXPECT_FALSE(main.visible);
        EXPECT_TRUE(std::filesystem::exists(shell.file("main-window-state.json")));
        EXPECT_EQ(shell.new_events(), (std::vector<EmittedEvent>{{"main-window-hidden", "null"}}));
    }
}

TEST(SoftQuit, WithoutMainOnlyTheFlagIsSet) {
    // These definitions leave out the main window. Start-up ends with the fatal code, but the host
    // object remains usable, so the function can be called on it directly.
    ShellApp shell({{"overlay", false, false}, {"recordbar", false, false}});
    EXPECT_EQ(shell.run_result, norvane_lib::kFatalExitCode) << "no main: start-up fails";
    norvane_lib::soft_quit(*shell.app);
    EXPECT_TRUE(shell.tray_flag());
    shell.app->pump();
    EXPECT_TRUE(shell.app->events().empty());
}

TEST(ExitRequest, WithoutACodeBecomesASoftQuitAndWithACodeEndsAfterSaving) {
    struct Case {
        std::optional<int> code;
        bool prevented;
        std::vector<EmittedEvent> events;
    };
    // The optional tells "no code" from code 0: an explicit 0 is a real exit and is not prevented.
    // Without a code the page first hears that the quit was intercepted, and the hidden event
    // follows from the queued close.
    const std::vector<Case> cases{
        {std::nullopt, true, {{"quit-intercepted", "\"system\""}, {"main-window-hidden", "null"}}},
        {0, false, {}},
        {3, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? std::to_string(*c.code) : "no code");
        ShellApp shell;
        shell.window("main").position = {300, 200};
        EXPECT_EQ(shell.app->fire_exit_requested(c.code), c.prevented);
        // Needed for the case without a code, where the close is only queued when the request
        // returns.
        shell.app->pump();
        EXPECT_EQ(shell.app->events(), c.events);
        EXPECT_EQ(shell.app->exit_code(), c.prevented ? std::nullopt : c.code);
        EXPECT_EQ(shell.tray_flag(), c.prevented);
        // An exit with a code does not hide the window on its way out; only the soft quit does.
        EXPECT_EQ(shell.window("main").visible, !c.prevented);
        // Saved by the close of the soft quit, or by the exit event.
        EXPECT_EQ(
            test_support::read_file(shell.file("main-window-state.json")),
            R"({"x":300.0,"y":200.0,"width":1120.0,"height":760.0,"maximized":false,"fullscreen":false})");
    }
}

TEST(QuitCompletely, AnswersNullThenExitsWithZeroSavingThePlace) {
    ShellApp shell;
    EXPECT_EQ(shell.invoke("quit_completely"), "null");
    // The command must answer before the program ends, so the exit is queued and no code is set
    // until the loop turns.
    EXPECT_FALSE(shell.app->exit_code().has_value()) << "the exit follows on the loop";
    shell.app->pump();
    EXPECT_EQ(shell.app->exit_code(), 0);
    EXPECT_TRUE(std::filesystem::exists(shell.file("main-window-state.json")));
    // The exit carries a code, so it is not turned into a soft quit and the page gets no event.
    EXPECT_TRUE(shell.app->events().empty());
}

TEST(ShowMainWindow, ShowsRestoresFocusesAndClearsTheTrayFlag) {
    ShellApp shell;
    auto& main = shell.window("main");
    // Each state is the opposite of what the command should reach, so the three requests all have
    // something to do. They come in the order show, unminimize, focus, and the event follows once
    // the window is ready.
    main.visible = main.focused = false;
    main.minimized = true;
    shell.set_tray_flag(true);
    shell.forget();
    EXPECT_EQ(shell.invoke("show_main_window"), "null");
    EXPECT_EQ(changes(shell.new_calls()),
              (std::vector<Call>{{"main", "show", ""},
                                 {"main", "unminimize", ""},
                                 {"main", "set_focus", ""},
                                 {"app", "emit", "main-window-shown"}}));
    EXPECT_TRUE(main.visible && main.focused && !main.minimized);
    EXPECT_FALSE(shell.tray_flag());
}

TEST(SetUpdatePending, StoresTheFlagAndRefusesANonBoolean) {
    ShellApp shell;
    // A reference into the program's own state, so the checks read what the command stored and not
    // a copy.
    auto& flag = shell.app->states().try_get<norvane_lib::UpdatePendingFlag>()->value;
    EXPECT_EQ(shell.invoke("set_update_pending", {{"pending", true}}), "null");
    EXPECT_TRUE(flag);
    EXPECT_EQ(shell.invoke("set_update_pending", {{"pending", false}}), "null");
    EXPECT_FALSE(flag);
    // Only the first 59 characters are compared, which ends inside the command's name. The part
    // that explains the type error is therefore not checked here.
    EXPECT_EQ(shell.invoke("set_update_pending", {{"pending", "yes"}}).substr(0, 59),
              "rejected: invalid args `pending` for command `set_update_pe");
    // The refused value leaves the flag as the last valid call set it.
    EXPECT_FALSE(flag);
}
