// The file commands in the real program under its own Xvfb, D-Bus session and window
// manager: the page opens the desktop's file chooser, and the test answers it as a person
// does, with the keyboard (xdotool).
#include "support/desktop_session.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class FileChooserEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        session.start_window_manager();
        folder = session.data_home() / "to-upload";
        std::filesystem::create_directories(folder);
        for (auto [name, content] : {std::pair{"a.wav", "AAA"},
                                     {"b.wav", "BB"},
                                     {"c.wav", "C"},
                                     {"talk.webm", "\x1A\x45\xDF\xA3!"}})
            test_support::write_file(folder / name, content);
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready().has_value()) << program->error_output();
        ASSERT_TRUE(wait_for_active_window("Norvane"));
    }

    // Starts a command in the page without waiting for it: its answer is awaited by finish().
    void start(const std::string& command, const std::string& args) {
        auto answer = program->run_script(
            "main", "window.__answer = window.norvane.invoke('" + command + "', " + args +
                        ").then(v => ({ok: v}), e => ({error: e})); return true");
        ASSERT_TRUE(answer.ok) << answer.value;
    }
    json finish() {
        auto answer = program->run_script("main", "return await window.__answer");
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.ok ? json::parse(answer.value) : json();
    }
    // Runs a command and waits for it; raw bytes come back as {"bytes": [...]}.
    json call(const std::string& command, const std::string& args = "{}") {
        auto answer = program->run_script(
            "main", "try { const v = await window.norvane.invoke('" + command + "', " + args +
                        "); return {ok: v instanceof ArrayBuffer ? "
                        "{bytes: Array.from(new Uint8Array(v))} : v}; } "
                        "catch (e) { return {error: e}; }");
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.ok ? json::parse(answer.value) : json();
    }

    bool wait_for_active_window(const std::string& name, bool equal = true) {
        for (int i = 0; i < 200; ++i) {
            auto active = session.xdotool({"getactivewindow", "getwindowname"});
            if (active && ((*active == name + "\n") == equal))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The chooser is up once a window other than the main one has the focus.
    // Keys typed at once can be lost while the chooser sets itself up: a moment's pause.
    void wait_for_chooser() {
        ASSERT_TRUE(wait_for_active_window("Norvane", false));
        std::this_thread::sleep_for(1500ms);
    }
    // Types a path into the chooser's location field, opened first so that no key is lost
    // while it comes up.
    void type_location(const std::string& path) {
        key("ctrl+l");
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(session.xdotool({"type", "--delay", "20", path}));
        std::this_thread::sleep_for(300ms);
    }
    void key(const std::string& keys) { ASSERT_TRUE(session.xdotool({"key", keys})); }

    DesktopSession session;
    std::optional<RunningProgram> program;
    std::filesystem::path folder;
};

json read(const std::string& bytes) {
    json numbers = json::array();
    for (unsigned char c : bytes)
        numbers.push_back(c);
    return {{"ok", {{"bytes", numbers}}}};
}

const std::string kAudio = R"({filterName: 'Audio', extensions: ['wav', 'webm']})";

} // namespace

TEST_F(FileChooserEndToEnd, OneFileChosenByTypingItsPathIsReadOnce) {
    start("pick_upload_file", kAudio);
    wait_for_chooser();
    type_location((folder / "talk.webm").string());
    key("Return");
    EXPECT_EQ(finish(), json::parse(R"({"ok":{"name":"talk.webm","size":5}})"));
    EXPECT_EQ(call("read_picked_file"), read("\x1A\x45\xDF\xA3!"));
    EXPECT_EQ(call("read_picked_file"), json({{"error", "no file picked"}}));

    start("pick_upload_file", kAudio);
    wait_for_chooser();
    key("Escape");
    EXPECT_EQ(finish(), json({{"ok", nullptr}}));
    EXPECT_TRUE(wait_for_active_window("Norvane"));
}

TEST_F(FileChooserEndToEnd, SeveralFilesAnswerInTheChoosersOrder) {
    start("pick_upload_files", kAudio);
    wait_for_chooser();
    // Into the folder, then every file the filter shows.
    type_location(folder.string() + "/");
    key("Return");
    std::this_thread::sleep_for(2s); // the folder's listing fills in
    key("ctrl+a");
    key("Return");
    EXPECT_EQ(finish(), json::parse(R"({"ok":[{"name":"a.wav","size":3},{"name":"b.wav","size":2},
                                              {"name":"c.wav","size":1},
                                              {"name":"talk.webm","size":5}]})"));
    for (auto [index, bytes] :
         {std::pair{3, "\x1A\x45\xDF\xA3!"}, {1, "BB"}, {0, "AAA"}, {1, "BB"}})
        EXPECT_EQ(call("read_picked_file_at", "{index: " + std::to_string(index) + "}"),
                  read(bytes))
            << index;
    EXPECT_EQ(call("read_picked_file_at", "{index: 4}"), json({{"error", "index out of range"}}));
    // The same files in ranges, as an import takes a long one.
    EXPECT_EQ(call("read_picked_file_range", "{index: 0, offset: 1, length: 5}"), read("AA"));
    EXPECT_EQ(call("read_picked_file_range", "{index: 3, offset: 0, length: 4}"),
              read("\x1A\x45\xDF\xA3"));
    EXPECT_EQ(call("read_picked_file_range", "{index: 2, offset: 1, length: 5}"), read(""));
    // A file swapped for a link to another after the pick is not read in its place.
    std::filesystem::remove(folder / "b.wav");
    std::filesystem::create_symlink(folder / "talk.webm", folder / "b.wav");
    EXPECT_EQ(call("read_picked_file_range", "{index: 1, offset: 0, length: 5}"),
              json({{"error", "read picked file failed: the file is no longer the one that was "
                              "chosen"}}));

    start("pick_upload_files", kAudio);
    wait_for_chooser();
    key("Escape");
    EXPECT_EQ(finish(), json({{"ok", json::array()}}));
    EXPECT_EQ(call("read_picked_file_at", "{index: 0}"), json({{"error", "index out of range"}}));
}
