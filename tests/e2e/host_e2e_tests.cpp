#include "app_config/permissions/authority.h"
#include "support/desktop_session.h"
#include "support/https_server.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

class RealProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        program.emplace(session, test_support::driven_program());
        auto page = program->wait_ready();
        ASSERT_TRUE(page.has_value()) << program->error_output();
        main_page = *page;
    }

    nlohmann::json value_of(const std::string& label, const std::string& body) {
        auto answer = program->run_script(label, body);
        EXPECT_TRUE(answer.ok) << label << ": " << answer.value << "\n" << program->error_output();
        return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
    }

    DesktopSession session;
    std::optional<RunningProgram> program;
    std::string main_page;
};

// Runs a command from a page; answers {"ok": value} or {"error": rejection}, raw bytes as
// {"ok": {"bytes": [...]}}.
std::string invoke_script(const std::string& command, const std::string& args = "{}") {
    return "try { const v = await window.norvane.invoke('" + command + "', " + args +
           "); return {ok: v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))} : v}; "
           "} "
           "catch (e) { return {error: e}; }";
}

} // namespace

TEST_F(RealProgram, MainWindowShowsTheEmbeddedPage) {
    EXPECT_EQ(main_page, "norvane://localhost/index.html");
    EXPECT_EQ(value_of("main", "return document.title"), "Norvane");
    EXPECT_EQ(value_of("main", "return document.getElementById('recorder') !== null"), true);

    // What a person sees: the page drawn on the screen, not an empty window. Drawing follows
    // the load by a few frames.
    value_of("main", "await new Promise(r => requestAnimationFrame(() => "
                     "requestAnimationFrame(r))); return true");
    auto shot = session.data_home() / "main.png";
    std::optional<long> colours;
    for (int attempt = 0; attempt < 50 && colours.value_or(0) <= 16; ++attempt) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(session.screenshot(shot));
        colours = DesktopSession::distinct_colours(shot, 0, 0, 1120, 760);
    }
    ASSERT_TRUE(colours.has_value());
    EXPECT_GT(*colours, 16) << "the main window looks blank";
}

TEST_F(RealProgram, PagesInvokeDirectAndTaskCommandsAndUnknownNamesAreRefused) {
    EXPECT_EQ(value_of("main", invoke_script("main_thread_probe")),
              (nlohmann::json{{"ok", nullptr}}));
    // A task: runs on the runtime's workers and answers later; its file lands in the data
    // folder under XDG_DATA_HOME.
    EXPECT_EQ(value_of("overlay", invoke_script("session_chunk_write",
                                                "{sessionId: 's1', index: 3, bytes: [1, 2, 255]}")),
              (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(test_support::read_file(session.data_home() / "com.kestrova.norvane.desktop" /
                                      "recordings" / "s1" / "chunk-00003.webm"),
              std::string("\x01\x02\xff"));
    // Unknown names are answered with the name as the page gave it: a NUL kept, a lone
    // surrogate (which has no UTF-8 form) refused before it could lose a character.
    for (const char* name : {"no_such_command", "no\\u0000such", "session_list\\ud800"}) {
        std::string literal = std::string("'") + name + "'";
        EXPECT_EQ(value_of("main", "try { await window.norvane.invoke(" + literal +
                                       "); return 'answered'; } catch (e) { return e === "
                                       "'Command ' + " +
                                       literal + " + ' not found'; }"),
                  true)
            << name;
    }

    // Raw bytes both ways: a bytes answer arrives as an ArrayBuffer, and a bytes body reaches
    // the command as such.
    EXPECT_EQ(value_of("main", invoke_script("upload_spool_write",
                                             "{noteId: 'n1', metaJson: '{}', bytes: [0, 1, 250]}")),
              (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(value_of("main", invoke_script("upload_spool_read", "{noteId: 'n1'}")),
              (nlohmann::json{{"ok", {{"bytes", {0, 1, 250}}}}}));
    // (A long one is handed over, raw.)
    for (const char* bytes : {"new Uint8Array([1, 2])", "new Uint8Array(100000)"})
        EXPECT_EQ(
            value_of("main", invoke_script("set_update_pending", bytes)),
            (nlohmann::json{{"error", "invalid args `pending` for command `set_update_pending`: "
                                      "command set_update_pending expected a value for key pending "
                                      "but the IPC call used a bytes payload"}}))
            << bytes;
}

// Parts of every size are stored byte for byte: a small one goes in one script message, ones of
// a megabyte and of several handed over in shared memory. Each is a view into a larger buffer,
// as an encoder's output can be.
TEST_F(RealProgram, PartsOfAnySizeArriveWhole) {
    for (std::size_t size : {std::size_t{5}, std::size_t{1} << 20, std::size_t{3} << 20}) {
        const std::string script =
            "const b = new Uint8Array(new ArrayBuffer(" + std::to_string(size) + " + 8), 3, " +
            std::to_string(size) +
            "); let x = 7; for (let i = 0; i < b.length; ++i) { x = (Math.imul(x, 1103515245) + "
            "12345) >>> 0; b[i] = x >>> 24; } await window.norvane.invoke('session_chunk_write', "
            "{sessionId: 'big', index: " +
            std::to_string(size) + ", bytes: b}); return true";
        ASSERT_EQ(value_of("main", script), true);
        std::string expected(size, '\0');
        std::uint32_t x = 7;
        for (auto& c : expected) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        const auto stored = test_support::read_file(
            session.data_home() / "com.kestrova.norvane.desktop" / "recordings" / "big" /
            ("chunk-" + std::string(size < 10 ? "0000" : "") + std::to_string(size) + ".webm"));
        EXPECT_TRUE(stored == expected) << size << " bytes: " << stored.size() << " stored";
    }
}

// The page's text reaches the dispatcher's own reader: values nested deeper than it takes
// are refused, for a task and for a direct command alike, whether the call is short (a script
// message) or long (text alone, handed over), and the program goes on.
TEST_F(RealProgram, ArgumentsNestedTooDeeplyAreRefused) {
    const std::string deep = "JSON.parse('['.repeat(1000) + ']'.repeat(1000))";
    for (std::string pad : {"", ", pad: 'x'.repeat(100000)"}) {
        EXPECT_EQ(value_of("main",
                           invoke_script("session_chunk_write",
                                         "{sessionId: 's1', index: 0, bytes: " + deep + pad + "}")),
                  (nlohmann::json{{"error", "invalid args `sessionId` for command "
                                            "`session_chunk_write`: recursion limit exceeded"}}))
            << pad;
        EXPECT_EQ(
            value_of("main", invoke_script("set_update_pending", "{pending: " + deep + pad + "}")),
            (nlohmann::json{{"error", "invalid args `pending` for command "
                                      "`set_update_pending`: recursion limit exceeded"}}))
            << pad;
    }
    EXPECT_FALSE(std::filesystem::exists(session.data_home() / "com.kestrova.norvane.desktop" /
                                         "recordings" / "s1"));
    EXPECT_EQ(value_of("main", invoke_script("main_thread_probe")),
              (nlohmann::json{{"ok", nullptr}}));
}

TEST_F(RealProgram, AnEventReachesAllThreeWindows) {
    for (const char* label : {"main", "overlay", "recordbar"})
        value_of(
            label,
            "window.__got = []; window.norvane.listen('probe', e => window.__got.push(e.payload)); "
            // the page's emit waits until its own listeners are registered with the host
            "await window.norvane.emit('listeners-ready', null); return true");
    value_of("recordbar", "await window.norvane.emit('probe', {from: 'recordbar'}); return true");
    for (const char* label : {"main", "overlay", "recordbar"}) {
        nlohmann::json got;
        for (int i = 0; i < 50 && got.empty(); ++i) {
            got = value_of(label, "return window.__got");
            if (got.empty())
                std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(got, (nlohmann::json::array({{{"from", "recordbar"}}}))) << label;
    }
}

TEST_F(RealProgram, ASecondLaunchHandsItsArgumentsToTheFirstAndEnds) {
    value_of("main",
             "window.__got = []; "
             "window.norvane.listen('deep-link://new-url', e => window.__got.push(e.payload)); "
             "window.norvane.listen('main-window-shown', e => window.__got.push('shown')); "
             "await window.norvane.emit('listeners-ready', null); return true");
    RunningProgram second(session, test_support::driven_program(),
                          {"norvanedesktop://open?note=7", "--quiet"});
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.error_output();

    nlohmann::json got;
    for (int i = 0; i < 100 && got.size() < 2; ++i) {
        got = value_of("main", "return window.__got");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(got, (nlohmann::json::array(
                       {nlohmann::json::array({"norvanedesktop://open?note=7"}), "shown"})));
}

TEST_F(RealProgram, APageThatIsNotOursCannotInvoke) {
    // The same webview, showing a page of another origin (which the host itself would refuse).
    auto shown = program->show_html("main", "https://not-ours.example/", "<!doctype html><p>x");
    ASSERT_TRUE(shown.ok) << shown.value;
    auto answer = value_of(
        "main", "try { const r = await fetch('norvane-ipc://localhost/json/main_thread_probe', "
                "{method: 'POST', body: '{}'}); return r.status; } catch (e) { return 'failed'; }");
    EXPECT_TRUE(answer == "failed" || answer == 403) << answer.dump();
}

TEST(RealProgramChannels, AChannelDeliversOnlyToThePageThatMadeIt) {
    test_support::PulseDaemon pulse(
        {{"norvane_first", "FirstSink"}, {"norvane_second", "SecondSink"}});
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_first"}));
    DesktopSession session;
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();

    // The two pages hold channels with the same id: an id means nothing outside its page.
    auto main_id = program.run_script(
        "main", "window.__got = []; window.__channel = new window.norvane.Channel(m => "
                "window.__got.push(m)); return window.__channel.id");
    ASSERT_TRUE(main_id.ok) << main_id.value;
    auto overlay_id =
        program.run_script("overlay", "window.__got = []; let c; do { c = new "
                                      "window.norvane.Channel(m => window.__got.push(m)); } "
                                      "while (c.id < " +
                                          main_id.value + "); return c.id");
    ASSERT_EQ(overlay_id.value, main_id.value);
    auto started =
        program.run_script("main", "await window.norvane.invoke('start_default_output_watch', "
                                   "{channel: window.__channel}); return true");
    ASSERT_TRUE(started.ok) << started.value << program.error_output();

    ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_second"}));
    nlohmann::json got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
        std::this_thread::sleep_for(25ms);
        got = nlohmann::json::parse(program.run_script("main", "return window.__got").value);
    }
    ASSERT_FALSE(got.empty()) << "no device name reached the page that made the channel";
    EXPECT_EQ(got.back(), "SecondSink");
    EXPECT_EQ(program.run_script("overlay", "return window.__got").value, "[]");
}

// The host's own commands from our pages: keys without a grant are refused with the exact
// text, as a string the page receives whole whatever the name holds, and run nothing.
TEST_F(RealProgram, HostCommandsWithoutAGrantAreRefusedFromEveryWindow) {
    const std::string tricky = R"(plugin:app|x'"); alert(1); ("</script>\\)";
    for (const std::string label : {"main", "overlay", "recordbar"}) {
        for (const std::string name :
             {"plugin:app|set_app_theme", "plugin:window|set_title", "plugin:window|destroy",
              "plugin:core:app|version", "plugin:app|Version", "plugin:process|exit"}) {
            EXPECT_EQ(value_of(label, invoke_script(name)),
                      (nlohmann::json{{"error", "Command " + name + " not allowed by ACL"}}))
                << label;
        }
        auto answer =
            value_of(label, "try { await window.norvane.invoke(" + nlohmann::json(tricky).dump() +
                                "); return 'ran'; } catch (e) { return e; }");
        EXPECT_EQ(answer, "Command " + tricky + " not allowed by ACL") << label;
    }
    // The refused destroy left the windows as they were.
    EXPECT_EQ(value_of("main", invoke_script("main_thread_probe")),
              (nlohmann::json{{"ok", nullptr}}));
}

// A page that is not ours, shown in one of our windows, gets none of the host's commands:
// no key runs, and where the host answers at all, the answer is the check's exact refusal.
TEST_F(RealProgram, APageNotOursInOurWindowGetsNoHostCommand) {
    // A page of another origin in our window, shown as the host itself would not let it.
    auto shown = program->show_html("overlay", "http://127.0.0.1:9/",
                                    "<!doctype html><title>not ours</title>");
    ASSERT_TRUE(shown.ok) << shown.value;
    ASSERT_EQ(value_of("overlay", "return document.title"), "not ours");

    nlohmann::json keys = nlohmann::json::array();
    auto authority = app_config::build_runtime_authority();
    ASSERT_TRUE(authority.ok());
    for (const auto& [key, grants] : authority->grants().allowed_commands)
        keys.push_back(key);
    auto outcomes = value_of("overlay", "const out = {}; for (const k of " + keys.dump() +
                                            ") { if (!window.norvane) { out[k] = 'no way to "
                                            "call'; continue; } try { await "
                                            "window.norvane.invoke(k, {}); out[k] = 'ran'; } "
                                            "catch (e) { out[k] = String(e); } } return out;");
    ASSERT_EQ(outcomes.size(), 133u);
    for (const auto& [key, outcome] : outcomes.items()) {
        const std::string text = outcome.get<std::string>();
        EXPECT_NE(text, "ran") << key;
        if (text.rfind("Command ", 0) == 0) {
            EXPECT_EQ(text, "Command " + key + " not allowed by ACL");
        }
    }
}
