// The host's own commands from the real program's pages: a page in "main" calls a granted
// command of each core group and gets a real answer from the desktop (the window moves, an
// event reaches the other windows, a menu pops up and its pick comes back).
#include "support/desktop_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using nlohmann::json;
using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

// Every test gets a desktop session and program of its own, so windows, trays and listeners don't
// carry over. The helpers build on one another: script() runs a body and parses its answer, call()
// wraps a host command and keeps a rejection as data, and ok() unwraps a call that has to succeed.
class HostCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready().has_value()) << program->error_output();
    }

    // Runs a host command from a page: {"ok": value} or {"error": text}.
    json call(const std::string& label, const std::string& command, const json& args = {}) {
        // Dumping the command as JSON makes it a quoted, escaped script literal. Default args
        // arrive as JSON null and are sent as {}. An ArrayBuffer has no properties of its own for
        // JSON to show, so its length is returned instead: 4 bytes come back as {"ok": {"bytes":
        // 4}}.
        auto answer = program->run_script(
            label, "try { const v = await window.norvane.invoke(" + json(command).dump() + ", " +
                       (args.is_null() ? "{}" : args.dump()) +
                       "); return {ok: v instanceof ArrayBuffer ? {bytes: v.byteLength} : v}; } "
                       "catch (e) { return {error: e}; }");
        EXPECT_TRUE(answer.ok) << answer.value << program->error_output();
        return answer.ok ? json::parse(answer.value) : json();
    }
    // An {"error": ...} answer fails the test but yields null here, so the test runs on. Use
    // call() where an error is the expected answer.
    json ok(const std::string& label, const std::string& command, const json& args = {}) {
        json answer = call(label, command, args);
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
        return answer.value("ok", json());
    }
    json script(const std::string& label, const std::string& body) {
        auto answer = program->run_script(label, body);
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.ok ? json::parse(answer.value) : json();
    }
    // Polls the page until the body answers true.
    bool wait_for(const std::string& label, const std::string& body) {
        // A hundred tries 50 ms apart give the page at least five seconds.
        for (int i = 0; i < 100; ++i) {
            // Just a JSON true ends the wait; a number, a string or the null of a failed script
            // counts as not yet. The body may return a promise, whose result is what gets
            // compared.
            if (script(label, body) == true)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool xdotool(const std::vector<std::string>& args) {
        return session.xdotool(args).has_value();
    }

    // Declared before the program, so it is destroyed after it: the program ends while its session
    // still exists.
    DesktopSession session;
    std::optional<RunningProgram> program;
};

} // namespace

TEST_F(HostCommands, AppPathAndWebviewAnswerWhatTheProgramAndDesktopAre) {
    EXPECT_EQ(ok("main", "plugin:app|identifier"), "com.kestrova.norvane.desktop");
    EXPECT_TRUE(ok("main", "plugin:app|version").is_string());
    // rfind from position 0 answers 0 only when the text starts with this prefix, which leaves the
    // rest of the version open.
    EXPECT_EQ(ok("main", "plugin:app|ui_host_version").get<std::string>().rfind("WebKitGTK 2.", 0),
              0u);
    EXPECT_EQ(ok("main", "plugin:path|resolve_directory", {{"directory", "appData"}}),
              (session.data_home() / "com.kestrova.norvane.desktop").string());
    json size = ok("main", "plugin:webview|webview_size");
    EXPECT_GT(size.value("width", 0), 0);
    EXPECT_GT(size.value("height", 0), 0);
    EXPECT_EQ(ok("main", "plugin:window|get_all_windows"), (json{"main", "overlay", "recordbar"}));
}

TEST_F(HostCommands, TheWindowReallyMovesAndResizes) {
    ok("main", "plugin:window|set_position", {{"x", 230}, {"y", 170}});
    ok("main", "plugin:window|set_size", {{"width", 900}, {"height", 640}});
    json position, size;
    // An answered set_position or set_size is not taken as proof that the window has changed, so
    // both values are polled until they match together. The checks after the loop then show the
    // last values read if they never did.
    for (int i = 0; i < 100; ++i) {
        position = ok("main", "plugin:window|inner_position");
        size = ok("main", "plugin:window|inner_size");
        if (position == json{{"x", 230}, {"y", 170}} && size == json{{"width", 900}, {"height", 640}})
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(position, (json{{"x", 230}, {"y", 170}}));
    EXPECT_EQ(size, (json{{"width", 900}, {"height", 640}}));
    // The page sees its new size too.
    EXPECT_TRUE(wait_for("main", "return innerWidth === 900 && innerHeight === 640"));
    EXPECT_EQ(ok("main", "plugin:window|current_monitor")["size"],
              (json{{"width", 1920}, {"height", 1080}}));
}

TEST_F(HostCommands, AnEmittedEventReachesTheWindowsThatListen) {
    script("overlay", "window.__heard = []; window.norvane.listen('e2e-ping', "
                      "e => window.__heard.push(e.payload)); return true");
    // The listener is registered with the host by a call of its own; wait for it.
    ASSERT_TRUE(wait_for("overlay", "return true"));
    // The script above returns without waiting for listen() to finish, and nothing on the page
    // tells when it has. An event emitted too early would be missed, and the count below would
    // never reach 2.
    std::this_thread::sleep_for(200ms);
    ok("main", "plugin:event|emit", {{"event", "e2e-ping"}, {"payload", {{"n", 1}}}});
    ok("main", "plugin:event|emit_to", {{"target", "overlay"}, {"event", "e2e-ping"},
                                       {"payload", {{"n", 2}}}});
    // Sent last and to another window: the overlay must end up with payloads 1 and 2, in that
    // order, and without 3.
    ok("main", "plugin:event|emit_to", {{"target", "recordbar"}, {"event", "e2e-ping"},
                                       {"payload", {{"n", 3}}}});
    EXPECT_TRUE(wait_for("overlay", "return window.__heard.length === 2"));
    EXPECT_EQ(script("overlay", "return window.__heard"), (json{{{"n", 1}}, {{"n", 2}}}));
}

TEST_F(HostCommands, AMenuPopsUpAtThePointerAndItsPickComesBack) {
    // The channel is kept on window because the next script runs in a scope of its own and passes
    // the same handler to the menu.
    script("main", "window.__picked = []; window.__handler = new window.norvane.Channel("
                   "id => window.__picked.push(id)); return true");
    json menu = script(
        "main",
        "const [rid] = await window.norvane.invoke('plugin:menu|new', {kind: 'Menu', "
        "handler: window.__handler, options: {items: [{kind: 'MenuItem', id: 'first', text: "
        "'First'}, {kind: 'MenuItem', id: 'second', text: 'Second'}]}}); return rid");
    ASSERT_TRUE(menu.is_number()) << menu;
    // The pointer goes first, since the menu opens where it stands.
    ASSERT_TRUE(xdotool({"mousemove", "400", "300"}));
    EXPECT_EQ(call("main", "plugin:menu|popup", {{"rid", menu}}), (json{{"ok", nullptr}}));
    // A person picks the second entry with the keyboard.
    std::this_thread::sleep_for(500ms);
    // The first Down lands on "first", the second on "second", and Return picks it.
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
    EXPECT_TRUE(wait_for("main", "return window.__picked.length > 0"));
    EXPECT_EQ(script("main", "return window.__picked"), (json{"second"}));
}

TEST_F(HostCommands, PicturesDecodeAndTraysAreMade) {
    // A 1 x 1 PNG, one opaque red pixel.
    const json png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                      0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02,
                      0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44,
                      0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01,
                      0x00, 0x18, 0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44,
                      0xae, 0x42, 0x60, 0x82};
    json rid = ok("main", "plugin:image|from_bytes", {{"bytes", png}});
    EXPECT_EQ(ok("main", "plugin:image|size", {{"rid", rid}}), (json{{"width", 1}, {"height", 1}}));
    // One pixel of four channels is 4 bytes, which call() reports as a byte length.
    EXPECT_EQ(ok("main", "plugin:image|rgba", {{"rid", rid}}), (json{{"bytes", 4}}));
    // If the call succeeded, value() would give an empty string and the comparison would fail
    // instead of throwing.
    EXPECT_EQ(call("main", "plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}).value("error", ""),
              "the picture cannot be decoded: Unrecognized image file format");

    json tray = ok("main", "plugin:tray|new", {{"id", "e2e"}, {"icon", rid}, {"tooltip", "E2E"}});
    // The tray's resource id is known from the answer alone, so it is compared with itself; this
    // pins the answer to a pair ending in the given id.
    EXPECT_EQ(tray, (json{tray[0], "e2e"}));
    EXPECT_EQ(ok("main", "plugin:tray|get_by_id", {{"id", "e2e"}}), tray[0]);
    // Closing the picture frees its id while the tray made from it still exists; the next call
    // must no longer find it.
    ok("main", "plugin:resources|close", {{"rid", rid}});
    EXPECT_EQ(call("main", "plugin:image|size", {{"rid", rid}}).value("error", ""),
              "no image with resource id " + rid.dump());
    ok("main", "plugin:tray|remove_by_id", {{"id", "e2e"}});
}

// The main window's own frame: pressing on its title bar and moving the pointer moves the
// window (the page asks for the drag), and its foot shows the program's version.
TEST_F(HostCommands, TheTitleBarMovesTheWindowAndTheVersionIsShown) {
    // A known origin lets the page coordinates below become screen coordinates by adding 100.
    ok("main", "plugin:window|set_position", {{"x", 100}, {"y", 100}});
    ASSERT_TRUE(wait_for("main", "return window.norvane.invoke('plugin:window|inner_position')"
                                 ".then(p => p.x === 100 && p.y === 100)"));
    // The point lies 40 pixels right of the name and halfway down it, so the press lands on the
    // bar beside the text.
    json bar = script("main", "const r = document.querySelector('.titlebar-name')"
                              ".getBoundingClientRect(); return {x: r.right + 40, y: r.top + r.height / 2}");
    const int x = 100 + static_cast<int>(bar["x"].get<double>());
    const int y = 100 + static_cast<int>(bar["y"].get<double>());
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    // Targets are counted from the starting point, not from the previous step. The last is 15 * 10
    // = 150 right and 8 * 10 = 80 down, which takes the window from (100, 100) to (250, 180).
    for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_for(40ms);
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x + 15 * step),
                             std::to_string(y + 8 * step)}));
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    EXPECT_TRUE(wait_for("main", "return window.norvane.invoke('plugin:window|inner_position')"
                                 ".then(p => p.x === 250 && p.y === 180)"))
        << ok("main", "plugin:window|inner_position").dump();

    const std::string version = ok("main", "plugin:app|version");
    // Dumping the expected text as JSON turns it into a script string literal. It is polled
    // because the page fills the line in its own time.
    EXPECT_TRUE(wait_for("main", "return document.getElementById('about-line').textContent === " +
                                     json("Norvane " + version).dump()))
        << script("main", "return document.getElementById('about-line').textContent");
}
