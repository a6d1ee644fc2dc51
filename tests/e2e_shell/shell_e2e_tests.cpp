// The program in the tray, end to end: the real program under Xvfb with openbox, a stand-in
// StatusNotifierWatcher on the session bus, closes through the window manager, the main
// window's place across starts, and the relaunch to the tray.
#include "app_config/assets/default_icon.h"
#include "shell/tray.h"
#include "support/desktop_session.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;
using test_support::SessionHelper;
using test_support::SessionOptions;
using namespace std::chrono_literals;

namespace {

const std::string kWatcher = std::string(NORVANE_SHELL_E2E_DIR) + "/status_notifier_watcher.py";

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 15s) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
        if (holds())
            return true;
    return holds();
}

std::string invoke_script(const std::string& command, const std::string& args = "{}") {
    return "try { return {ok: await window.norvane.invoke('" + command + "', " + args +
           ")}; } catch (e) { return {error: String(e)}; }";
}

// Records the named events in the page of a window.
std::string listen_script(const std::vector<std::string>& events) {
    std::string script = "window.__got = window.__got || [];";
    for (const auto& event : events)
        script += "window.norvane.listen('" + event + "', e => window.__got.push([e.event || '" +
                  event + "', e.payload]));";
    return script + " await window.norvane.emit('listeners-ready', null); return true";
}

struct Program {
    RunningProgram running;
    explicit Program(const DesktopSession& session)
        : running(session, test_support::driven_program()) {}

    nlohmann::json page(const std::string& label, const std::string& body) {
        auto answer = running.run_script(label, body);
        EXPECT_TRUE(answer.ok) << answer.value << "\n" << running.error_output();
        return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
    }
    nlohmann::json got(const std::string& label) { return page(label, "return window.__got"); }
};

// The program started after a stand-in tray host, ready once its tray item has registered.
struct ProgramInTray {
    SessionHelper watcher;
    std::optional<Program> program;
    explicit ProgramInTray(const DesktopSession& session)
        : watcher(session, {"/usr/bin/python3", kWatcher}) {
        EXPECT_EQ(watcher.line(), "\"WATCHING\"");
        program.emplace(session);
    }
    bool ready() {
        return program->running.wait_ready() && eventually([&] {
                   return watcher.ask("item").value_or("").find("props") != std::string::npos;
               });
    }
};

// The X window of "main" (its title is "Norvane"), and whether it is mapped.
std::optional<std::string> main_window_id(const DesktopSession& session, bool visible_only) {
    auto found = session.run(std::string("xdotool search ") +
                             (visible_only ? "--onlyvisible " : "") + "--name '^Norvane$'");
    if (!found || found->empty())
        return std::nullopt;
    return found->substr(0, found->find('\n'));
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> window_geometry(const DesktopSession& session, const std::string& id) {
    auto text = session.run("xdotool getwindowgeometry --shell " + id);
    if (!text)
        return std::nullopt;
    Geometry g;
    std::sscanf(text->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.width,
                &g.height);
    return g;
}

// Whether the window stands at the place and size; `now` gets where it stands.
bool stands_at(const DesktopSession& session, const std::string& id, Geometry want, Geometry& now) {
    now = window_geometry(session, id).value_or(Geometry{});
    return now.x == want.x && now.y == want.y && now.width == want.width &&
           now.height == want.height;
}

// Moves and sizes the shown main window as a window manager would, and answers its X window
// once it stands there.
std::optional<std::string> main_window_placed_at(const DesktopSession& session, Geometry want) {
    auto id = main_window_id(session, true);
    if (!id || !session.run("xdotool windowsize --sync " + *id + " " + std::to_string(want.width) +
                            " " + std::to_string(want.height) + " windowmove --sync " + *id + " " +
                            std::to_string(want.x) + " " + std::to_string(want.y)))
        return std::nullopt;
    Geometry now;
    if (!eventually([&] { return stands_at(session, *id, want, now); }))
        return std::nullopt;
    return id;
}

// The RGBA bytes of a PNG file.
std::string png_pixels(const DesktopSession& session, const std::string& file) {
    return session.run("convert '" + file + "' -depth 8 rgba:-").value_or("");
}

std::string bytes_of(const platform::host::Image& image) {
    return std::string(image.rgba.begin(), image.rgba.end());
}

} // namespace

TEST(TrayEndToEnd, TheItemShowsItsTooltipPictureAndMenuAndItsItemsWork) {
    DesktopSession session;
    SessionHelper watcher(session, {"/usr/bin/python3", kWatcher});
    ASSERT_EQ(watcher.line(), "\"WATCHING\"");
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();

    nlohmann::json item;
    ASSERT_TRUE(eventually([&] {
        item = nlohmann::json::parse(watcher.ask("item").value_or("{}"), nullptr, false);
        return item.contains("props");
    })) << item;
    const auto& props = item["props"];
    EXPECT_EQ(props["Id"], "norvane-tray");
    EXPECT_EQ(props["Title"], "Norvane") << "the tooltip";
    EXPECT_EQ(props["Status"], "Active");
    auto icon_file = [&](const nlohmann::json& p) {
        return p["IconThemePath"].get<std::string>() + "/" + p["IconName"].get<std::string>() +
               ".png";
    };
    EXPECT_EQ(png_pixels(session, icon_file(props)), bytes_of(norvane_lib::tray_icon_idle()));

    auto menu = nlohmann::json::parse(watcher.ask("menu").value_or("{}"));
    std::vector<std::string> shown;
    for (const auto& entry : menu["entries"])
        shown.push_back(entry["type"] == "separator" ? "-" : entry["label"].get<std::string>());
    EXPECT_EQ(shown, (std::vector<std::string>{"Open Norvane", "-", "Close", "Quit Norvane"}));

    // The page changes the tooltip and the picture.
    EXPECT_EQ(program.page("main", invoke_script("set_tray_title", "{title: '  Weekly sync '}")),
              (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(program.page("main", invoke_script("set_tray_recording", "{recording: true}")),
              (nlohmann::json{{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] {
        item = nlohmann::json::parse(watcher.ask("item").value_or("{}"), nullptr, false);
        return item.contains("props") && item["props"]["Title"] == "  Weekly sync ";
    })) << item;
    EXPECT_EQ(png_pixels(session, icon_file(item["props"])),
              bytes_of(norvane_lib::tray_icon_recording()));

    // "Close" hides the main window; "Open Norvane" reaches the page, which shows it again.
    program.page("overlay", listen_script({"tray-menu:click", "quit-intercepted",
                                           "main-window-hidden", "main-window-shown"}));
    ASSERT_TRUE(main_window_id(session, true).has_value());
    watcher.ask("click Close");
    ASSERT_TRUE(eventually([&] { return program.got("overlay").size() >= 2; }));
    EXPECT_TRUE(eventually([&] { return !main_window_id(session, true).has_value(); }));
    EXPECT_TRUE(program.running.running()) << "Close keeps the program";
    watcher.ask("click Open Norvane");
    ASSERT_TRUE(eventually([&] { return program.got("overlay").size() >= 4; }));
    EXPECT_EQ(program.got("overlay"),
              (nlohmann::json::array({nlohmann::json::array({"quit-intercepted", "tray"}),
                                      nlohmann::json::array({"main-window-hidden", nullptr}),
                                      nlohmann::json::array({"tray-menu:click", "open-app"}),
                                      nlohmann::json::array({"main-window-shown", nullptr})})));
    EXPECT_TRUE(eventually([&] { return main_window_id(session, true).has_value(); }));

    // "Quit Norvane" ends it with 0.
    watcher.ask("click Quit Norvane");
    EXPECT_EQ(program.running.wait_exit(20s), 0) << program.running.error_output();
}

// The tray's Close while a file chooser is open on the main window: the window goes to the
// tray with its chooser (whose grab GTK would let swallow the close), and both come back
// together, the chooser still waiting for its answer.
TEST(TrayEndToEnd, CloseWhileAFileChooserIsOpenHidesTheWindowWithTheChooser) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    ProgramInTray started(session);
    ASSERT_TRUE(started.ready()) << started.program->running.error_output();
    auto& program = *started.program;
    auto& watcher = started.watcher;
    program.page("overlay",
                 listen_script({"quit-intercepted", "main-window-hidden", "main-window-shown"}));
    program.page("main", "window.__answer = window.norvane.invoke('pick_upload_file', "
                         "{filterName: 'Audio', extensions: ['wav']}).then(v => ({ok: v}), "
                         "e => ({error: String(e)})); return true");
    auto chooser_shown = [&] {
        auto found = session.run("xdotool search --onlyvisible --name '^Open audio file$'");
        return found && !found->empty();
    };
    ASSERT_TRUE(eventually(chooser_shown)) << "the chooser opens";

    watcher.ask("click Close");
    EXPECT_TRUE(eventually([&] { return !main_window_id(session, true).has_value(); }))
        << "Close hides main although the chooser holds the pointer";
    EXPECT_FALSE(chooser_shown()) << "the chooser goes with its window";
    ASSERT_TRUE(eventually([&] { return program.got("overlay").size() >= 2; }));
    EXPECT_EQ(program.got("overlay"),
              (nlohmann::json::array({nlohmann::json::array({"quit-intercepted", "tray"}),
                                      nlohmann::json::array({"main-window-hidden", nullptr})})));

    watcher.ask("click Open Norvane");
    EXPECT_TRUE(eventually([&] { return main_window_id(session, true).has_value(); }));
    EXPECT_TRUE(eventually(chooser_shown)) << "the chooser comes back with its window";
    ASSERT_TRUE(eventually([&] { return program.got("overlay").size() >= 3; }));
    EXPECT_EQ(program.got("overlay").back(), nlohmann::json::array({"main-window-shown", nullptr}));
    // The key goes through the X server as a person's would (xdotool sends a key to a window
    // it was given as a synthetic event, which GTK's dialogs ignore).
    ASSERT_TRUE(session.run(
        "xdotool search --onlyvisible --name '^Open audio file$' windowactivate --sync"));
    ASSERT_TRUE(session.xdotool({"key", "Escape"}));
    EXPECT_EQ(program.page("main", "return await window.__answer"),
              (nlohmann::json{{"ok", nullptr}}))
        << "the chooser, cancelled, answers the page";
}

TEST(TrayEndToEnd, QuitWithAPendingUpdateAsksThePageAndEndsFiveSecondsLater) {
    DesktopSession session;
    ProgramInTray started(session);
    ASSERT_TRUE(started.ready()) << started.program->running.error_output();
    auto& program = *started.program;
    auto& watcher = started.watcher;
    program.page("main", listen_script({"quit-install-request"}));
    program.page("main", invoke_script("set_update_pending", "{pending: true}"));

    watcher.ask("click Quit Norvane");
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !program.got("main").empty(); }));
    EXPECT_EQ(program.got("main"),
              (nlohmann::json::array({nlohmann::json::array({"quit-install-request", nullptr})})));
    EXPECT_FALSE(program.running.wait_exit(3s).has_value()) << "no exit before the fallback";
    EXPECT_EQ(program.running.wait_exit(20s), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - clicked, 4500ms);
}

TEST(WindowEndToEnd, AWindowManagersCloseHidesMainAndASecondLaunchShowsIt) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    program.page("overlay", listen_script({"main-window-hidden", "main-window-shown"}));
    auto id = main_window_id(session, true);
    ASSERT_TRUE(id.has_value());

    // Openbox's own close (its Alt+F4 binding asks the window to close).
    ASSERT_TRUE(
        session.run("xdotool windowactivate --sync " + *id + " key --clearmodifiers alt+F4"));
    ASSERT_TRUE(eventually([&] { return !main_window_id(session, true).has_value(); }))
        << "the close hides main";
    EXPECT_TRUE(program.running.running());
    EXPECT_TRUE(main_window_id(session, false).has_value()) << "main still exists";
    EXPECT_TRUE(std::filesystem::exists(session.data_home() / "com.kestrova.norvane.desktop" /
                                        "main-window-state.json"));

    RunningProgram second(session, test_support::driven_program());
    EXPECT_EQ(second.wait_exit(30s), 0) << "a second launch hands over and ends";
    ASSERT_TRUE(eventually([&] { return main_window_id(session, true).has_value(); }));
    ASSERT_TRUE(eventually([&] { return program.got("overlay").size() >= 2; }));
    EXPECT_EQ(program.got("overlay"),
              (nlohmann::json::array({nlohmann::json::array({"main-window-hidden", nullptr}),
                                      nlohmann::json::array({"main-window-shown", nullptr})})));
}

// GDK counts only the RandR monitors that carry an output, and Xvfb has one: the left half of
// a 3840-wide screen is a monitor without output, so the one monitor the program sees is the
// right half, starting at x 1920.
TEST(WindowEndToEnd, TheMainWindowComesBackWhereItWasAndNotWhereNoMonitorShowsIt) {
    DesktopSession session(SessionOptions{3840, 1080, true});
    ASSERT_TRUE(session.set_monitors(
        {"LEFT 1920/508x1080/286+0+0 none", "RIGHT 1920/508x1080/286+1920+0 screen"}));
    const auto state =
        session.data_home() / "com.kestrova.norvane.desktop" / "main-window-state.json";
    {
        Program program(session);
        ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
        auto id = main_window_id(session, true);
        ASSERT_TRUE(id.has_value());
        ASSERT_TRUE(session.run("xdotool windowmove --sync " + *id + " 2300 150"));
        ASSERT_TRUE(eventually([&] {
            auto g = window_geometry(session, *id);
            return g && g->x == 2300 && g->y == 150;
        }));
        program.running.send_signal(SIGTERM);
        EXPECT_EQ(program.running.wait_exit(20s), 0);
    }
    auto saved = nlohmann::json::parse(test_support::read_file(state));
    EXPECT_EQ(saved["x"], 2300.0) << saved;
    EXPECT_EQ(saved["y"], 150.0) << saved;
    EXPECT_EQ(saved["width"], 1120.0);
    EXPECT_EQ(saved["height"], 760.0);
    {
        Program program(session);
        ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
        auto id = main_window_id(session, true);
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(eventually([&] {
            auto g = window_geometry(session, *id);
            return g && g->x == 2300 && g->y == 150 && g->width == 1120;
        })) << "back where it was, on the second monitor";
        program.running.send_signal(SIGTERM);
        EXPECT_EQ(program.running.wait_exit(20s), 0);
    }
    // A place on the left half, which no monitor of the program shows: not applied.
    test_support::write_file(state, R"({"x":200.0,"y":150.0,"width":1120.0,"height":760.0,)"
                                    R"("maximized":false,"fullscreen":false})");
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    auto id = main_window_id(session, true);
    ASSERT_TRUE(id.has_value());
    std::this_thread::sleep_for(1s);
    auto g = window_geometry(session, *id);
    ASSERT_TRUE(g.has_value());
    EXPECT_NE(g->x, 200) << "the saved place was applied although no monitor shows it";
}

// Presses the first button 2 px inside (x, y), drags by (dx, dy) in steps as a hand would,
// and lets go.
bool drag(const DesktopSession& session, int x, int y, int dx, int dy) {
    std::string steps = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                        " sleep 0.3 mousedown 1 sleep 0.3";
    for (int step = 1; step <= 4; ++step)
        steps += " mousemove " + std::to_string(x + dx * step / 4) + " " +
                 std::to_string(y + dy * step / 4) + " sleep 0.1";
    return session.run(steps + " sleep 0.3 mouseup 1 sleep 0.3").has_value();
}

// The main window has no frame from the window manager: its own edges and corners resize it,
// down to its minimum size, and the page still cannot start a resize itself.
TEST(WindowEndToEnd, EachEdgeAndCornerOfTheFramelessMainWindowResizesIt) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    auto id = main_window_id(session, true);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(session.run("xdotool windowmove --sync " + *id + " 300 150"));
    ASSERT_TRUE(eventually([&] {
        auto g = window_geometry(session, *id);
        return g && g->x == 300 && g->y == 150 && g->width == 1120 && g->height == 760;
    }));

    struct Case {
        const char* edge;
        double at_x, at_y;    // where the press is, as a share of the width and height
        int inset_x, inset_y; // px inside the edge it starts from
        int dx, dy;
        Geometry after;
    };
    // Each drag starts from the geometry the one before left.
    const std::vector<Case> cases{
        {"right", 1, 0.5, -2, 0, 60, 0, {300, 150, 1180, 760}},
        {"bottom", 0.5, 1, 0, -2, 0, 40, {300, 150, 1180, 800}},
        {"left", 0, 0.5, 1, 0, -50, 0, {250, 150, 1230, 800}},
        {"top", 0.5, 0, 0, 1, 0, -30, {250, 120, 1230, 830}},
        {"bottom-right corner", 1, 1, -1, -1, -130, -70, {250, 120, 1100, 760}},
        {"top-left corner", 0, 0, 0, 0, 40, 20, {290, 140, 1060, 740}},
        {"right, past the minimum width", 1, 0.5, -3, 0, -900, 0, {290, 140, 640, 740}},
        {"bottom, past the minimum height", 0.5, 1, 0, -4, 0, -900, {290, 140, 640, 560}},
    };
    for (const auto& c : cases) {
        auto before = window_geometry(session, *id);
        ASSERT_TRUE(before.has_value());
        int x = before->x + static_cast<int>(c.at_x * before->width) + c.inset_x;
        int y = before->y + static_cast<int>(c.at_y * before->height) + c.inset_y;
        if (c.at_x == 1)
            x -= 1; // the last pixel column of the window
        if (c.at_y == 1)
            y -= 1;
        ASSERT_TRUE(drag(session, x, y, c.dx, c.dy)) << c.edge;
        Geometry now;
        EXPECT_TRUE(eventually(
            [&] {
                auto g = window_geometry(session, *id);
                now = g.value_or(Geometry{});
                return g && g->x == c.after.x && g->y == c.after.y && g->width == c.after.width &&
                       g->height == c.after.height;
            },
            5s))
            << c.edge << ": " << now.x << "," << now.y << " " << now.width << "x" << now.height;
    }

    auto refused = program.page(
        "main", invoke_script("plugin:window|start_resize_dragging", "{direction: 'East'}"));
    EXPECT_NE(refused.value("error", "").find("not allowed"), std::string::npos) << refused;
}

// Under a window manager, which places a window that is mapped again by its own rule, the
// main window comes back where it was put away, at its size, and that place stays the one
// saved.
TEST(WindowEndToEnd, TheMainWindowComesBackWhereItWasHiddenUnderAWindowManager) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    auto id = main_window_placed_at(session, {500, 150, 900, 650});
    ASSERT_TRUE(id.has_value());
    const auto state =
        session.data_home() / "com.kestrova.norvane.desktop" / "main-window-state.json";
    for (const char* way : {"show_main_window", "second launch"}) {
        ASSERT_TRUE(
            session.run("xdotool windowactivate --sync " + *id + " key --clearmodifiers alt+F4"));
        ASSERT_TRUE(eventually([&] { return !main_window_id(session, true).has_value(); }));
        if (std::string(way) == "second launch") {
            RunningProgram second(session, test_support::driven_program());
            EXPECT_EQ(second.wait_exit(30s), 0);
        } else {
            program.page("overlay", invoke_script("show_main_window"));
        }
        ASSERT_TRUE(eventually([&] { return main_window_id(session, true).has_value(); }));
        Geometry now;
        EXPECT_TRUE(eventually([&] {
            now = window_geometry(session, *id).value_or(Geometry{});
            return now.x == 500 && now.y == 150 && now.width == 900 && now.height == 650;
        })) << way
            << ": " << now.x << "," << now.y << " " << now.width << "x" << now.height;
        std::this_thread::sleep_for(500ms); // a late placement by the window manager would show
        now = window_geometry(session, *id).value_or(Geometry{});
        EXPECT_EQ(now.x, 500) << way;
        EXPECT_EQ(now.y, 150) << way;
    }
    ASSERT_TRUE(
        session.run("xdotool windowactivate --sync " + *id + " key --clearmodifiers alt+F4"));
    ASSERT_TRUE(eventually([&] { return !main_window_id(session, true).has_value(); }));
    auto saved = nlohmann::json::parse(test_support::read_file(state));
    EXPECT_EQ(saved["x"], 500.0) << saved;
    EXPECT_EQ(saved["y"], 150.0) << saved;
    EXPECT_EQ(saved["width"], 900.0) << saved;
}

// Compact and back, as the page's buttons do it, many times in a row: the window manager
// answers the minimum-size change and the requested place and size in its own order, and
// every round must end at the place and size from before compact mode.
TEST(WindowEndToEnd, FullSizeAfterCompactGivesBackThePlaceAndSizeEveryTime) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    const Geometry full{520, 210, 1000, 700};
    const Geometry compact{1920 - 560 - 24, 24, 560, 1080 - 48};
    auto id = main_window_placed_at(session, full);
    ASSERT_TRUE(id.has_value());
    auto stands = [&](Geometry want, Geometry& now) { return stands_at(session, *id, want, now); };
    Geometry now;
    for (int round = 1; round <= 25; ++round) {
        program.page("main", invoke_script("enter_compact_recording"));
        EXPECT_TRUE(eventually([&] { return stands(compact, now); }, 5s))
            << "round " << round << " compact: " << now.x << "," << now.y << " " << now.width << "x"
            << now.height;
        program.page("main", invoke_script("exit_compact_recording"));
        EXPECT_TRUE(eventually([&] { return stands(full, now); }, 5s))
            << "round " << round << " full size: " << now.x << "," << now.y << " " << now.width
            << "x" << now.height;
        // A late answer of the window manager would show here.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(stands(full, now)) << "round " << round << " later: " << now.x << "," << now.y
                                       << " " << now.width << "x" << now.height;
    }
}

// The maximise button of the main window's title bar names what it does: "Restore" while the
// window is maximised, by the button or by a double click on the title bar, "Maximise"
// otherwise.
TEST(WindowEndToEnd, TheMaximiseButtonSaysRestoreWhileTheWindowIsMaximised) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    auto id = main_window_placed_at(session, {300, 150, 1000, 700});
    ASSERT_TRUE(id.has_value());
    auto button = [&] {
        return program.page("main", R"(const b = document.querySelector(
            '[data-window-action="maximize"]'); const r = b.getBoundingClientRect();
            return {label: b.getAttribute("aria-label"), title: b.title,
                    picture: b.querySelector("svg").innerHTML,
                    x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)})");
    };
    auto labelled = [&](const std::string& name) {
        return eventually([&] { return button().value("label", "") == name; }, 5s);
    };
    auto press = [&] {
        auto at = button();
        auto g = window_geometry(session, *id).value_or(Geometry{});
        ASSERT_TRUE(session.xdotool({"mousemove", std::to_string(g.x + at["x"].get<int>()),
                                     std::to_string(g.y + at["y"].get<int>()), "sleep", "0.3",
                                     "click", "1"}));
    };
    ASSERT_TRUE(labelled("Maximise"));
    const auto maximise_picture = button()["picture"];

    press();
    EXPECT_TRUE(labelled("Restore")) << "pressed once";
    EXPECT_EQ(button()["title"], "Restore");
    EXPECT_NE(button()["picture"], maximise_picture);
    press();
    EXPECT_TRUE(labelled("Maximise")) << "pressed again";
    EXPECT_EQ(button()["picture"], maximise_picture);
    Geometry now;
    ASSERT_TRUE(eventually([&] { return stands_at(session, *id, {300, 150, 1000, 700}, now); }));

    // A double click on the title bar maximises the window without the button.
    auto bar = program.page("main", R"(const r = document.querySelector(".titlebar-name")
        .getBoundingClientRect(); return {x: Math.round(r.x + 5), y: Math.round(r.y + 5)})");
    ASSERT_TRUE(session.xdotool({"mousemove", std::to_string(300 + bar["x"].get<int>()),
                                 std::to_string(150 + bar["y"].get<int>()), "sleep", "0.3", "click",
                                 "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(labelled("Restore")) << "maximised by a double click";
}

// The numbers of a window's _NET_WM_ICON: width, height and ARGB pixels, picture after picture.
std::vector<std::uint32_t> window_icon(const DesktopSession& session, const std::string& id) {
    auto text = session.run("xprop -id " + id + " -notype 32c _NET_WM_ICON").value_or("");
    std::vector<std::uint32_t> numbers;
    auto at = text.find('=');
    if (at == std::string::npos)
        return numbers;
    std::istringstream list(text.substr(at + 1));
    for (std::string item; std::getline(list, item, ',');)
        numbers.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return numbers;
}

// The program's windows show the icon it carries, whether or not the desktop's data folders
// hold an icon theme entry for it: the program file alone looks as the installed one does.
TEST(WindowEndToEnd, TheWindowsShowTheProgramsOwnIconWhateverTheIconThemeHolds) {
    const app_config::Image icon = app_config::default_window_icon();
    std::vector<std::uint32_t> own{icon.width, icon.height};
    const auto rgba = icon.rgba();
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        own.push_back(std::uint32_t(rgba[i + 3]) << 24 | std::uint32_t(rgba[i]) << 16 |
                      std::uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);

    DesktopSession session(SessionOptions{1920, 1080, true});
    const auto with_theme = session.root() / "with-theme";
    const auto themed = with_theme / "icons/hicolor/scalable/apps";
    std::filesystem::create_directories(themed);
    std::filesystem::copy_file(std::string(NORVANE_SHELL_E2E_DIR) + "/../../frontend/favicon.svg",
                               themed / "com.kestrova.norvane.desktop.svg");
    std::filesystem::create_directories(session.root() / "without-theme");
    for (const auto& folder : {session.root() / "without-theme", with_theme}) {
        // The system's folder stays (GTK reads the MIME database from it), without our icon.
        session.set_env("XDG_DATA_DIRS", folder.string() + ":/usr/share");
        Program program(session);
        ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
        auto id = main_window_id(session, true);
        ASSERT_TRUE(id.has_value());
        auto shown = window_icon(session, *id);
        ASSERT_GE(shown.size(), own.size()) << folder;
        EXPECT_TRUE(std::equal(own.begin(), own.end(), shown.begin()))
            << folder << ": the first picture is not the program's icon";
        // Larger pictures follow for task lists that show more than 16 pixels.
        std::size_t at = own.size(), pictures = 1;
        while (at + 2 <= shown.size() && shown[at] > 0) {
            at += 2 + std::size_t(shown[at]) * shown[at + 1];
            ++pictures;
        }
        EXPECT_EQ(at, shown.size());
        EXPECT_EQ(pictures, 4u);
        program.running.send_signal(SIGTERM);
        EXPECT_EQ(program.running.wait_exit(20s), 0);
    }
}

TEST(RelaunchEndToEnd, AStartSoonAfterThePrepareStaysInTheTray) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    const auto marker = session.data_home() / "com.kestrova.norvane.desktop" / ".relaunch_to_tray";
    {
        Program program(session);
        ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
        EXPECT_EQ(program.page("main", invoke_script("soft_quit")),
                  (nlohmann::json{{"ok", nullptr}}));
        EXPECT_EQ(program.page("overlay", invoke_script("prepare_relaunch_to_tray")),
                  (nlohmann::json{{"ok", nullptr}}));
        EXPECT_TRUE(test_support::read_file(marker).ends_with(",\"policy\":\"accessory\"}"));
        // The program may end before the page reads the answer.
        program.running.run_script("overlay", invoke_script("quit_completely"), 5s);
        EXPECT_EQ(program.running.wait_exit(20s), 0);
    }
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(main_window_id(session, true).has_value()) << "started in the tray";
    EXPECT_TRUE(main_window_id(session, false).has_value());
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the marker is consumed";
}

TEST(RestartEndToEnd, TheNewProcessKeepsTheInstanceAndComesUpInTheTray) {
    DesktopSession session(SessionOptions{1920, 1080, true});
    const auto marker = session.data_home() / "com.kestrova.norvane.desktop" / ".relaunch_to_tray";
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    program.page("main", invoke_script("soft_quit"));
    program.page("main", invoke_script("prepare_relaunch_to_tray"));
    ASSERT_TRUE(std::filesystem::exists(marker));

    auto restarted = program.running.run_script("@restart", "");
    EXPECT_TRUE(restarted.ok) << restarted.value;
    // The same process, its own image again: a new driver reports the pages once more. Had the
    // old instance kept its name, the new one would have handed itself over and ended.
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    EXPECT_TRUE(program.running.running());
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the new process consumed the marker";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(main_window_id(session, true).has_value()) << "it came up in the tray";

    // The single-instance name is the new process's: a second launch reaches it.
    RunningProgram second(session, test_support::driven_program());
    EXPECT_EQ(second.wait_exit(30s), 0);
    EXPECT_TRUE(eventually([&] { return main_window_id(session, true).has_value(); }));
    EXPECT_TRUE(program.running.running());
}
