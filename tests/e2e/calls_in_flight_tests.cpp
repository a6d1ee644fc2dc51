// The real program while its page makes thousands of calls at once, sends long texts in
// pieces and long calls through the web process module, sends malformed call texts, and
// reloads with all of these in flight; and while calls stay unanswered through an idle
// spell of the engine and are answered afterwards, to a page that has since reloaded (file
// choosers, closed with the keyboard after a person's pause). The program must keep running
// and keep answering the page that is there.
//
// WebKit's host process turns script messages into values of one script context that it
// lets go after ten idle seconds and makes anew when the next message or reply needs one;
// an answer made in the old context after that corrupted the engine's strings, and the
// program crashed in the next burst of calls or when the new context was let go in turn.
#include "support/desktop_session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Longer than the engine keeps an idle script context on the host's side.
constexpr auto kIdleSpell = 12s;

// Fires the whole mix without waiting for any of it, and answers at once. No line comments:
// the script travels on one line.
const char* const kStorm = R"JS(
window.__stormed = true;
const settle = (call) => call.then(() => "ok", () => "refused");
const calls = [];
for (let i = 0; i < 3000; ++i)
  calls.push(settle(window.norvane.invoke(i % 3 ? "main_thread_probe" : "upload_spool_list", {})));
const send = (head, body) =>
  window.dispatchEvent(new CustomEvent("norvane-call", { detail: head + "\n" + body }));
const long = JSON.stringify({ items: [{ id: "n", title: "t".repeat(700 * 1024) }] });
for (let i = 0; i < 6; ++i) send(JSON.stringify([1e6 + i, "spotlight_index_notes", false]), long);
for (let i = 0; i < 6; ++i)
  calls.push(settle(window.norvane.invoke("session_chunk_write",
    { sessionId: "storm", index: i, bytes: new Uint8Array(300 * 1024).fill(i) })));
for (const head of ["[", "[1]", "[2, 5, false]", "[3, {}, false]", "[4, \"main_thread_probe\", true]",
                    "[5, \"main_thread_probe\", \"yes\"]", "[6, \"no\\u0000such\", false]"])
  send(head, "\u0000\ud800{not json");
return calls.length;
)JS";

class CallsInFlight : public ::testing::Test {
  protected:
    void SetUp() override {
        session.start_window_manager();
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready().has_value()) << program->error_output();
    }

    // Sends the storm, reloads the page `reload_ms` later while the calls are in flight, and
    // waits until the new page answers.
    void storm(int reload_ms) {
        std::string script = kStorm;
        std::erase(script, '\n');
        auto sent = program->run_script("main", script, 60s);
        ASSERT_TRUE(sent.ok) << sent.value << state();
        // Its answer may be lost with the page it ran in.
        program->run_script("main", "setTimeout(() => location.reload(), " +
                                        std::to_string(reload_ms) + "); return true");
        ASSERT_TRUE(page_answers()) << state();
    }

    // What the program printed, and whether it has ended.
    std::string state() {
        return (program->running() ? "" : "the program has ended\n") + program->error_output();
    }

    // Whether a page that has not had a storm, the reloaded one, is in the window and runs
    // calls.
    bool page_answers() {
        return test_support::eventually(
            [&] {
                auto answer = program->run_script(
                    "main",
                    "if (window.__stormed || document.readyState !== 'complete') "
                    "return false; "
                    "return await window.norvane.invoke('main_thread_probe', {}) === null",
                    5s);
                return answer.ok && answer.value == "true";
            },
            30s);
    }

    // Starts the file choosers, whose calls stay unanswered until they are closed.
    void open_choosers() {
        auto started = program->run_script(
            "main", "const audio = {filterName: 'Audio', extensions: ['wav']}; "
                    "window.norvane.invoke('pick_upload_file', audio).catch(() => {}); "
                    "window.norvane.invoke('pick_upload_files', audio).catch(() => {}); "
                    "window.norvane.invoke('save_file', {defaultName: 'a.txt', filterName: 'Text', "
                    "extensions: ['txt'], contents: [104, 105]}).catch(() => {}); return true");
        ASSERT_TRUE(started.ok) << started.value;
        ASSERT_TRUE(test_support::eventually([&] { return choosers() == 3; }, 20s))
            << choosers() << " choosers open";
    }
    std::size_t choosers() {
        auto found = session.xdotool({"search", "--onlyvisible", "--name", "^(Open|Save)"});
        return found ? static_cast<std::size_t>(std::count(found->begin(), found->end(), '\n')) : 0;
    }
    // Closes every chooser as a person does, with Escape.
    void close_choosers() {
        for (int attempt = 0; attempt < 20 && choosers() > 0; ++attempt) {
            auto found = session.xdotool({"search", "--onlyvisible", "--name", "^(Open|Save)"});
            if (!found || found->empty())
                break;
            std::string window = found->substr(0, found->find('\n'));
            // Without waiting for the window manager: a key that reaches another window is
            // harmless, and the next turn tries again.
            session.xdotool({"windowactivate", window});
            std::this_thread::sleep_for(300ms);
            session.xdotool({"key", "Escape"});
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_EQ(choosers(), 0u);
    }

    DesktopSession session;
    std::optional<RunningProgram> program;
};

} // namespace

TEST_F(CallsInFlight, ReloadsAndAnswersAfterAnIdleSpellLeaveTheProgramAnswering) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The choosers' page is reloaded in a storm, and they are answered after the idle
        // spell; storms follow at once, whose answers are the engine's first work after that.
        ASSERT_NO_FATAL_FAILURE(open_choosers());
        ASSERT_NO_FATAL_FAILURE(storm(0));
        std::this_thread::sleep_for(kIdleSpell);
        ASSERT_NO_FATAL_FAILURE(close_choosers());
        for (int reload_ms : {0, 40, 150})
            ASSERT_NO_FATAL_FAILURE(storm(reload_ms));
        ASSERT_TRUE(program->running()) << state();
    }
    // A call answered after the idle spell, in which the engine let the context of the last
    // storm go too, reaches the page that made it.
    auto started = program->run_script(
        "main", "window.__late = window.norvane.invoke('pick_upload_file', {filterName: 'Audio', "
                "extensions: ['wav']}).then(v => ({ok: v}), e => ({error: e})); return true");
    ASSERT_TRUE(started.ok) << started.value;
    ASSERT_TRUE(test_support::eventually([&] { return choosers() == 1; }, 20s));
    std::this_thread::sleep_for(kIdleSpell);
    ASSERT_NO_FATAL_FAILURE(close_choosers());
    auto late = program->run_script("main", "return await window.__late");
    ASSERT_TRUE(late.ok) << late.value << state();
    EXPECT_EQ(json::parse(late.value), json({{"ok", nullptr}}));
    EXPECT_TRUE(page_answers()) << state();
}
