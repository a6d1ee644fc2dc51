// The shell's tray: its menu's clicks, its tooltip and picture commands, its two pictures,
// and start-up when it cannot be made.
#include "shell/tray.h"
#include "shell_app.h"

#include <gtest/gtest.h>
#include <thread>

using namespace shell_test;
using platform::host::Image;

namespace {

// Drives the tray of a headless shell through menu clicks, commands and failures set up in
// advance, and checks its pictures pixel by pixel. A ShellApp has already started when its
// constructor returns; a test then acts on it and compares the recorded events and calls or the
// tray's definition. The effects of a click are read only after pump has turned the loop, and
// forget first marks the end of the start-up records so that they are not counted. Rgba holds the
// channels as int, so that a failed comparison prints numbers, not characters.
struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// Assumes a picture 32 pixels wide with four bytes per pixel, row by row: (23, 8) starts at byte
// (8 * 32 + 23) * 4 = 1116. Both x and y must lie in 0 to 31.
Rgba pixel(const Image& image, int x, int y) {
    const auto* p = &image.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << c.r << "," << c.g << "," << c.b << "," << c.a;
}

// Dereferences the lookup, so it may be called only where the tray was created.
platform::host::headless::HeadlessTray& tray(ShellApp& shell) {
    return *shell.app->headless_tray("norvane-tray");
}

} // namespace

TEST(TrayMenu, EachIdDoesWhatItSays) {
    struct Case {
        std::string id;
        std::vector<EmittedEvent> events; // after the loop has turned
        bool hidden;
        std::optional<int> exit_code;
    };
    // Ids are matched with their case: "noop" and "noop-separator" do nothing, while "noo", "no"
    // and "Noop" reach the pages as ordinary clicks. Payloads are JSON text, so quotes inside an
    // id arrive escaped. "quit" only hides the window; "quit-completely" ends the program with 0
    // and emits nothing, as no update is pending here.
    const std::vector<Case> cases{
        {"open-app", {{"tray-menu:click", "\"open-app\""}}, false, std::nullopt},
        {"quit",
         {{"quit-intercepted", "\"tray\""}, {"main-window-hidden", "null"}},
         true,
         std::nullopt},
        {"quit-completely", {}, false, 0},
        {"noop", {}, false, std::nullopt},
        {"noop-separator", {}, false, std::nullopt},
        {"noo", {{"tray-menu:click", "\"noo\""}}, false, std::nullopt},
        {"no", {{"tray-menu:click", "\"no\""}}, false, std::nullopt},
        {"Noop", {{"tray-menu:click", "\"Noop\""}}, false, std::nullopt},
        {"", {{"tray-menu:click", "\"\""}}, false, std::nullopt},
        {"a \"quoted\" id", {{"tray-menu:click", "\"a \\\"quoted\\\" id\""}}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\"");
        // Each row needs its own shell, since a hidden window, a set flag or an exit code would
        // carry over to the next one.
        ShellApp shell;
        shell.forget();
        ASSERT_TRUE(shell.app->fire_tray_click("norvane-tray", c.id));
        shell.app->pump();
        EXPECT_EQ(shell.new_events(), c.events);
        EXPECT_EQ(!shell.window("main").visible, c.hidden);
        // Hiding through "quit" and setting the tray flag go together, so one expected value
        // serves both.
        EXPECT_EQ(shell.tray_flag(), c.hidden);
        EXPECT_EQ(shell.app->exit_code(), c.exit_code);
        // Opening is left to the page that receives the event; the shell itself must make no call
        // on a window.
        if (c.id == "open-app") {
            for (const auto& call : shell.new_calls())
                EXPECT_EQ(call.target, "app") << "no window request: " << call.op;
        }
    }
}

TEST(TrayMenu, QuitWithAPendingUpdateAsksThePagesAndEndsAfterTheFallbackDelay) {
    ShellApp shell;
    EXPECT_EQ(shell.invoke("set_update_pending", {{"pending", true}}), "null");
    shell.forget();
    // Called directly and not through fire_tray_click, so that the fallback delay can be cut to
    // 200 ms.
    norvane_lib::on_tray_menu_event(*shell.app, "quit-completely", std::chrono::milliseconds(200));
    shell.app->pump();
    EXPECT_EQ(shell.new_events(), (std::vector<EmittedEvent>{{"quit-install-request", "null"}}));
    EXPECT_FALSE(shell.app->exit_code().has_value()) << "no exit before the delay";

    bool asked = false;
    // Polls for up to 200 * 10 ms = 2 s, ten times the delay, and stops as soon as the exit
    // request is recorded.
    for (int i = 0; i < 200 && !asked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& call : shell.app->calls())
            asked = asked || (call.op == "exit" && call.args == "0");
    }
    ASSERT_TRUE(asked) << "the fallback thread asks for the exit";
    // The request comes from another thread; the loop gets one more turn to act on it before the
    // exit code is read.
    shell.app->pump();
    EXPECT_EQ(shell.app->exit_code(), 0);
}

TEST(TrayTitle, SetsTheTooltipOrTheDefaultForABlankTitle) {
    // A title that is not blank is kept as it is, outer spaces included. A missing title and null
    // both mean the default.
    const std::vector<std::pair<nlohmann::json, std::string>> cases{
        {{{"title", "  Weekly sync  "}}, "  Weekly sync  "},
        {{{"title", "Réunion"}}, "Réunion"},
        {{{"title", "   "}}, "Norvane"},
        {{{"title", "\t\u3000\u00a0\u2028"}}, "Norvane"}, // Unicode white space only
        {{{"title", "\u200b"}}, "\u200b"},                // a zero-width space is not white space
        {{{"title", ""}}, "Norvane"},
        {{{"title", nullptr}}, "Norvane"},
        {nlohmann::json::object(), "Norvane"},
    };
    // One shell serves all rows, so a blank title after "Réunion" also shows that the default
    // replaces an earlier tooltip.
    ShellApp shell;
    for (const auto& [args, tooltip] : cases) {
        EXPECT_EQ(shell.invoke("set_tray_title", args), "null") << args;
        EXPECT_EQ(tray(shell).definition.tooltip, tooltip) << args;
    }
    EXPECT_TRUE(shell.invoke("set_tray_title", {{"title", 5}})
                    .starts_with("rejected: invalid args `title` for command `set_tray_title`"));
    tray(shell).fail("set_tooltip", "the bus went away");
    EXPECT_EQ(shell.invoke("set_tray_title", {{"title", "x"}}), "rejected: the bus went away");
}

TEST(TrayRecording, SwitchesThePictureAndBack) {
    ShellApp shell;
    EXPECT_EQ(tray(shell).definition.icon, norvane_lib::tray_icon_idle());
    // Repeats each value as well as changing it, so setting the state the tray already has is
    // covered too.
    for (bool recording : {true, true, false, false, true}) {
        EXPECT_EQ(shell.invoke("set_tray_recording", {{"recording", recording}}), "null");
        EXPECT_EQ(tray(shell).definition.icon,
                  recording ? norvane_lib::tray_icon_recording() : norvane_lib::tray_icon_idle());
    }
    EXPECT_TRUE(
        shell.invoke("set_tray_recording", {{"recording", "true"}})
            .starts_with("rejected: invalid args `recording` for command `set_tray_recording`"));
    // Unlike the title, this argument has no default: leaving it out is an error.
    EXPECT_TRUE(shell.invoke("set_tray_recording")
                    .starts_with("rejected: invalid args `recording` for command "
                                 "`set_tray_recording`: command set_tray_recording missing"));
    tray(shell).fail("set_icon", "cannot write the tray picture: disk full");
    EXPECT_EQ(shell.invoke("set_tray_recording", {{"recording", false}}),
              "rejected: cannot write the tray picture: disk full");
}

// Start-up fails here, yet the app object still answers commands. The arguments are valid, so the
// rejection can only come from the missing tray.
TEST(TrayCommands, WithoutTheTrayAnswerTrayIconNotFound) {
    ShellApp shell(platform::host::headless::default_window_definitions(),
                   [](HeadlessApp& app) { app.fail_tray_creation("no tray"); });
    EXPECT_EQ(shell.invoke("set_tray_title", {{"title", "x"}}), "rejected: tray icon not found");
    EXPECT_EQ(shell.invoke("set_tray_recording", {{"recording", true}}),
              "rejected: tray icon not found");
}

TEST(TrayCreation, AFailureEndsStartUpWithItsText) {
    ShellApp shell(platform::host::headless::default_window_definitions(),
                   [](HeadlessApp& app) { app.fail_tray_creation("cannot create the tray icon"); });
    EXPECT_EQ(shell.run_result, norvane_lib::kFatalExitCode);
    EXPECT_EQ(shell.app->fatal_error(), "error while running setup: cannot create the tray icon");
}

TEST(TrayIcons, TwoPicturesOfTheDescribedShapes) {
    const Image& idle = norvane_lib::tray_icon_idle();
    const Image& recording = norvane_lib::tray_icon_recording();
    for (const Image* image : {&idle, &recording}) {
        EXPECT_EQ(image->width, 32u);
        EXPECT_EQ(image->height, 32u);
        EXPECT_EQ(image->rgba.size(), 4096u);
        EXPECT_EQ(pixel(*image, 0, 0).a, 0) << "transparent outside the square";
        EXPECT_EQ(pixel(*image, 31, 0).a, 0);
        EXPECT_EQ(pixel(*image, 4, 16), (Rgba{77, 78, 255, 255})) << "the square's colour";
        EXPECT_EQ(pixel(*image, 16, 11), (Rgba{255, 255, 255, 255})) << "the microphone";
        // Red must lie between the square's 77 and the full 255, which makes the star a light tint
        // of the square; the exact shade is left open.
        Rgba star = pixel(*image, 23, 8);
        EXPECT_TRUE(star.a == 255 && star.b == 255 && star.r > 150 && star.r < 255) << star;
    }
    // The same spot in the idle picture has the square's colour, so the dot belongs to the
    // recording picture alone.
    EXPECT_EQ(pixel(idle, 24, 24), (Rgba{77, 78, 255, 255}));
    EXPECT_EQ(pixel(recording, 24, 24), (Rgba{255, 59, 48, 255})) << "the red dot";
    EXPECT_EQ(pixel(recording, 24, 18), (Rgba{255, 255, 255, 255})) << "its white rim";
    // The two differ only around the dot in the lower-right corner.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (x < 17 || y < 17) {
                // Skips only the 15 * 15 corner where x and y are both at least 17; the other 799
                // pixels must be equal.
                EXPECT_EQ(pixel(idle, x, y), pixel(recording, x, y)) << x << "," << y;
            }
}
