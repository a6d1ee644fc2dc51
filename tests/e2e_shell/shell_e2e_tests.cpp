// The program in the tray, end to end: the real program under Xvfb with openbox, a stand-in
// StatusNotifierWatcher on the session bus, closes through the window manager, the main
// window's place across starts, and the relaunch to the tray.
#include "shell/tray.h"
#include "support/desktop_session.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

TEST(TrayEndToEnd, QuitWithAPendingUpdateAsksThePageAndEndsFiveSecondsLater) {
    DesktopSession session;
    SessionHelper watcher(session, {"/usr/bin/python3", kWatcher});
    ASSERT_EQ(watcher.line(), "\"WATCHING\"");
    Program program(session);
    ASSERT_TRUE(program.running.wait_ready()) << program.running.error_output();
    ASSERT_TRUE(eventually(
        [&] { return watcher.ask("item").value_or("").find("props") != std::string::npos; }));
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
    auto id = main_window_id(session, true);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(session.run("xdotool windowsize --sync " + *id + " 900 650 windowmove --sync " +
                            *id + " 500 150"));
    ASSERT_TRUE(eventually([&] {
        auto g = window_geometry(session, *id);
        return g && g->x == 500 && g->y == 150 && g->width == 900 && g->height == 650;
    }));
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
