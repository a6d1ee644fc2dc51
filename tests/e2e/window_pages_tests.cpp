// The windows of the real program keep to our pages and take dropped files as their records
// say: the main frame goes nowhere but our origin (web links open in the desktop's browser,
// a stand-in xdg-open here), a page gets no new windows, "create" reads its window record as
// the configuration's are read, and files dragged from a second X client reach "main" through
// the page's own drag-and-drop and the floating windows through the host's drag events.
#include "support/desktop_session.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::DesktopSession;
using test_support::RunningProgram;

namespace {

constexpr const char* kMainPage = "norvane://localhost/index.html";

std::string invoke_script(const std::string& command, const json& args) {
    return "try { return {ok: await window.norvane.invoke('" + command + "', " + args.dump() +
           ")}; } catch (e) { return {error: e}; }";
}

// One second of a 440 Hz tone, 48 kHz mono, 16-bit PCM.
std::string tone_wav() {
    constexpr std::uint32_t kRate = 48000, kFrames = 48000;
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data;
    for (std::uint32_t i = 0; i < kFrames; ++i)
        data += u16(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / kRate))));
    return "RIFF" + u32(36 + data.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(kRate) +
           u32(kRate * 2) + u16(2) + u16(16) + "data" + u32(data.size()) + data;
}

class WindowPages : public ::testing::Test {
  protected:
    void SetUp() override {
        session.start_window_manager();
        // Links handed to the desktop's browser land in a file, one a line.
        const auto bin = session.root() / "bin";
        std::filesystem::create_directories(bin);
        test_support::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                       opened_file.string() + "'\n");
        chmod((bin / "xdg-open").c_str(), 0755);
        session.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
    }

    json value_of(const std::string& label, const std::string& body) {
        auto answer = program->run_script(label, body);
        EXPECT_TRUE(answer.ok) << label << ": " << answer.value << "\n" << program->error_output();
        return answer.ok ? json::parse(answer.value) : json();
    }
    // What xdg-open was given so far, once `count` links have arrived (or after a while).
    std::vector<std::string> opened(std::size_t count) {
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            lines.clear();
            if (std::filesystem::exists(opened_file)) {
                std::istringstream text(test_support::read_file(opened_file));
                for (std::string line; std::getline(text, line);)
                    lines.push_back(line);
            }
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(50ms);
        }
        return lines;
    }
    // The window's page address after whatever the page started has had time to happen.
    std::string address_after_a_while(const std::string& label) {
        std::this_thread::sleep_for(1500ms);
        return value_of(label, "return location.href").get<std::string>();
    }

    enum class Hand { Moving, HeldStill };
    // Drags the files from a second client through the points (physical screen pixels) and
    // drops them a little past the last one, moving in steps as a hand does; or, held still,
    // goes to the one point in a single move and lets go there without moving again.
    void drag_files_to(const std::vector<std::string>& files,
                       std::vector<std::pair<int, int>> points, Hand hand = Hand::Moving) {
        std::vector<std::string> argv = {"/usr/bin/python3", NORVANE_DRAG_SOURCE, "1750", "40"};
        argv.insert(argv.end(), files.begin(), files.end());
        test_support::SessionHelper source(session, argv);
        ASSERT_EQ(source.line(), "READY");
        auto xdotool = [&](std::vector<std::string> args) {
            ASSERT_TRUE(session.xdotool(args)) << args[0];
        };
        xdotool({"mousemove", "1800", "90"});
        xdotool({"mousedown", "1"});
        if (hand == Hand::HeldStill) {
            // A few moves within the source start the drag; then one move onto the window.
            for (int step = 1; step <= 5; ++step) {
                xdotool({"mousemove", std::to_string(1800 - 4 * step), "90"});
                std::this_thread::sleep_for(30ms);
            }
            xdotool({"mousemove", std::to_string(points.back().first),
                     std::to_string(points.back().second)});
            std::this_thread::sleep_for(300ms);
            xdotool({"mouseup", "1"});
            std::this_thread::sleep_for(500ms);
            return;
        }
        int from_x = 1800, from_y = 90;
        for (auto [x, y] : points) {
            for (int step = 1; step <= 20; ++step) {
                xdotool({"mousemove", std::to_string(from_x + (x - from_x) * step / 20),
                         std::to_string(from_y + (y - from_y) * step / 20)});
                std::this_thread::sleep_for(30ms);
            }
            from_x = x;
            from_y = y;
        }
        xdotool({"mousemove", std::to_string(from_x + 3), std::to_string(from_y + 3)});
        std::this_thread::sleep_for(300ms);
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(500ms);
    }
    // Shows the floating window at (300, 500) with its page keeping, in window.__drags, what
    // `record` (a script expression of the event `e`) makes of each host drag event named.
    void show_listening_to_drags(const std::string& label, const std::string& names,
                                 const std::string& record) {
        value_of(label, "window.__drags = []; for (const name of " + names +
                            ") window.norvane.listen('norvane://drag-' + name, (e) => "
                            "window.__drags.push(" +
                            record +
                            ")); await window.norvane.invoke('plugin:window|show'); "
                            "await window.norvane.invoke('plugin:window|set_position', "
                            "{x: 300, y: 500}); return true");
        std::this_thread::sleep_for(500ms);
    }
    // The middle of the window's page area on the screen, asked from main's page.
    std::pair<int, int> middle_of(const std::string& label) {
        const std::string args = json({{"label", label}}).dump();
        auto place = value_of(
            "main", "const p = await window.norvane.invoke('plugin:window|inner_position', " +
                        args +
                        "); const s = await window.norvane.invoke("
                        "'plugin:window|inner_size', " +
                        args + "); return [p.x + s.width / 2, p.y + s.height / 2];");
        return {place[0].get<int>(), place[1].get<int>()};
    }

    DesktopSession session{test_support::SessionOptions{1920, 1080, true}};
    std::filesystem::path opened_file = session.root() / "opened";
    std::optional<RunningProgram> program;
};

} // namespace

TEST_F(WindowPages, TheMainFrameStaysOnOurPagesAndWebLinksGoToTheBrowser) {
    // Script navigations to other addresses are refused without a trace in the browser.
    for (const char* address : {"https://example.invalid/", "about:blank", "file:///etc/hostname",
                                "mailto:someone@example.com", "unknown-scheme:x"}) {
        value_of("main", "location.href = " + json(address).dump() + "; return true");
        EXPECT_EQ(address_after_a_while("main"), kMainPage) << address;
    }
    EXPECT_TRUE(opened(0).empty());

    // A link a person follows, in place or into a new window, opens in the browser; so does a
    // window the page opens for a web address. The page stays and no window is made. Each
    // browser is a process of its own, so each link is awaited before the next is followed.
    const std::pair<std::string, std::string> followed[] = {
        {"const a = document.createElement('a'); a.href = 'https://example.com/in-place'; "
         "document.body.append(a); a.click(); return true",
         "https://example.com/in-place"},
        {"const a = document.createElement('a'); a.href = 'https://example.com/blank'; "
         "a.target = '_blank'; document.body.append(a); a.click(); return true",
         "https://example.com/blank"},
        {"return window.open('https://example.com/opened') === null", "https://example.com/opened"},
    };
    std::vector<std::string> links;
    for (const auto& [script, link] : followed) {
        EXPECT_EQ(value_of("main", script), true) << link;
        links.push_back(link);
        EXPECT_EQ(opened(links.size()), links);
    }
    // A new window of one of our own pages is refused as well, and goes nowhere.
    EXPECT_EQ(value_of("main", "return window.open('index.html') === null"), true);
    EXPECT_EQ(address_after_a_while("main"), kMainPage);
    EXPECT_EQ(opened(links.size()), links);
    EXPECT_EQ(value_of("main", invoke_script("plugin:window|get_all_windows", json::object())),
              json({{"ok", {"main", "overlay", "recordbar"}}}));
    // Our own pages are still reachable.
    value_of("overlay", "location.href = '/floating.html?again'; return true");
    EXPECT_EQ(address_after_a_while("overlay"), "norvane://localhost/floating.html?again");
}

TEST_F(WindowPages, CreateReadsTheWindowRecordAsTheConfigurationIsRead) {
    auto create = [&](const json& options) {
        return value_of("main", invoke_script("plugin:window|create", {{"options", options}}));
    };
    auto refused = create({{"label", "w"}, {"min-width", 100}, {"minWidth", 100}});
    EXPECT_EQ(refused, json({{"error", "plugin:window|create: duplicate field `minWidth`"}}));
    refused = create({{"label", "w"}, {"size", 100}});
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
        "plugin:window|create: unknown field `size`, expected one of `label`, `create`, `url`"));

    EXPECT_EQ(create({{"label", "notes"},
                      {"url", "floating.html"},
                      {"title", "Notes"},
                      {"width", 300},
                      {"height", 200},
                      {"always-on-top", true},
                      {"drag-drop-enabled", false}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(value_of("main", invoke_script("plugin:window|title", {{"label", "notes"}})),
              json({{"ok", "Notes"}}));
    EXPECT_EQ(
        value_of("main", invoke_script("plugin:window|is_always_on_top", {{"label", "notes"}})),
        json({{"ok", true}}));

    // Its page takes no drops of its own: the engine would open the dropped file in the
    // window's place, which the host refuses, so the page stays.
    const auto text = session.root() / "notes.txt";
    test_support::write_file(text, "not audio");
    auto [x, y] = middle_of("notes");
    drag_files_to({text.string()}, {{x, y}});
    EXPECT_EQ(address_after_a_while("notes"), "norvane://localhost/floating.html");
}

// The page's own drag-and-drop gets the drop. WebKitGTK hands the page neither the files nor
// their addresses for a drag from another program, so the page takes the files the program
// kept of the drop: the audio is imported as Import audio… does, the rest is named; the page
// itself stays (the engine would otherwise open the dropped file in its place). A drop held
// still, let go where the pointer first came over the window, is a drop all the same.
TEST_F(WindowPages, AudioDroppedOnMainIsImportedAndOtherFilesAreNamed) {
    const auto wav = session.root() / "Team call.wav";
    const auto text = session.root() / "notes.txt";
    test_support::write_file(wav, tone_wav());
    test_support::write_file(text, "not audio");
    auto [x, y] = middle_of("main");
    std::size_t dropped = 0;
    for (Hand hand : {Hand::Moving, Hand::HeldStill}) {
        const int round = int(dropped);
        value_of("main", "document.getElementById('import-status').textContent = ''; "
                         "return true");
        drag_files_to({wav.string(), text.string()}, {{x, y + 40 * round}}, hand);
        ++dropped;

        json status;
        for (int i = 0; i < 300; ++i) {
            status =
                value_of("main", "return document.getElementById('import-status').textContent");
            if (status.is_string() && !status.get<std::string>().starts_with("Importing") &&
                !status.get<std::string>().empty())
                break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(status,
                  "Imported 1 recording. notes.txt was not imported: it is not an audio file.")
            << round << "\n"
            << program->error_output();
        auto sessions = value_of("main", "return await window.norvane.invoke('session_list', {})");
        ASSERT_EQ(sessions.size(), dropped) << sessions;
        EXPECT_NE(sessions[0].dump().find("Team call"), std::string::npos) << sessions;
        EXPECT_EQ(address_after_a_while("main"), kMainPage);
        // What was dropped is read once: another window's page gets nothing of it.
        EXPECT_EQ(value_of("overlay", invoke_script("dropped_files_take", json::object())),
                  json({{"ok", json::array()}}));
    }
}

// Held still, the drag is told where it came in and dropped, at the one place it was.
TEST_F(WindowPages, TheFloatingWindowsHearTheHostsDragEvents) {
    const auto wav = session.root() / "memo.wav";
    test_support::write_file(wav, tone_wav());
    for (const char* label : {"overlay", "recordbar"}) {
        show_listening_to_drags(label, "['enter', 'over', 'drop', 'leave']",
                                "[e.event, e.payload]");
        for (Hand hand : {Hand::Moving, Hand::HeldStill}) {
            const std::string round = std::string(label) + (hand == Hand::Moving ? "" : " still");
            value_of(label, "window.__drags = []; return true");
            auto [x, y] = middle_of(label);
            drag_files_to({wav.string()}, {{x, y}}, hand);

            auto drags = value_of(label, "return window.__drags");
            ASSERT_TRUE(drags.is_array() && drags.size() >= 2) << round << ": " << drags;
            const json& enter = drags.front();
            const json& drop = drags.back();
            EXPECT_EQ(enter[0], "norvane://drag-enter") << round << drags;
            EXPECT_EQ(enter[1]["paths"], json({wav.string()})) << round << drags;
            EXPECT_EQ(drop[0], "norvane://drag-drop") << round << drags;
            EXPECT_EQ(drop[1]["paths"], json({wav.string()})) << round << drags;
            // The drop lands where the pointer let go, in the page's own pixels.
            auto place = value_of(
                label, "return await window.norvane.invoke('plugin:window|inner_position')");
            const int past = hand == Hand::Moving ? 3 : 0;
            EXPECT_NEAR(drop[1]["position"]["x"].get<double>(), x + past - place["x"].get<double>(),
                        2)
                << round;
            EXPECT_NEAR(drop[1]["position"]["y"].get<double>(), y + past - place["y"].get<double>(),
                        2)
                << round;
            if (hand == Hand::HeldStill) {
                EXPECT_EQ(enter[1]["position"], drop[1]["position"]) << round << drags;
            }
            for (const auto& drag : drags)
                EXPECT_NE(drag[0], "norvane://drag-leave") << round << drags;
            EXPECT_EQ(address_after_a_while(label), "norvane://localhost/floating.html");
        }
        value_of(label, "await window.norvane.invoke('plugin:window|hide'); return true");
    }
}

TEST_F(WindowPages, AFloatingWindowHearsADragThatLeavesWithoutADrop) {
    show_listening_to_drags("overlay", "['enter', 'drop', 'leave']", "e.event");
    const auto wav = session.root() / "memo.wav";
    test_support::write_file(wav, tone_wav());
    auto [x, y] = middle_of("overlay");
    // Over the window and on, to drop on the empty desktop below it.
    drag_files_to({wav.string()}, {{x, y}, {x, y + 400}});
    EXPECT_EQ(value_of("overlay", "return window.__drags"),
              json({"norvane://drag-enter", "norvane://drag-leave"}));
}
