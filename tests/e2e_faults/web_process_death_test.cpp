// The main window's web process killed in the middle of a recording: the program notices,
// stops the captures and the canceller of the dead page, loads the page again, and the page
// goes on recording into the same recording (the next part, the gap in the manifest).
#include "support/desktop_session.h"
#include "support/processes.h"
#include "support/pulse_daemon.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

using test_support::DesktopSession;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class WebProcessDeath : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
        ASSERT_TRUE(pulse.add_microphone("norvane_mic", "Mic"));
        ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
    }

    // Runs a script in the main page. Its answer is tagged: a page that dies or reloads
    // leaves earlier scripts answering late, and those answers are passed over.
    nlohmann::json page(const std::string& script) {
        const int tag = ++tags;
        auto answer = program->run_script(
            "main",
            "return [" + std::to_string(tag) + ", await (async () => { " + script + " })()]", 5s);
        for (int late = 0; late < 20; ++late) {
            auto value =
                answer.ok ? nlohmann::json::parse(answer.value, nullptr, false) : nlohmann::json();
            if (value.is_array() && value.size() == 2 && value[0] == tag)
                return value[1];
            if (answer.value == "no answer")
                return nlohmann::json();
            answer = program->next_answer(5s);
        }
        return nlohmann::json();
    }
    int tags = 0;
    bool until(const std::string& script, std::chrono::milliseconds limit = 30s) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms))
            if (page(script) == true)
                return true;
        return false;
    }

    // Kills the web process that draws the main window: the one whose stop leaves the main
    // page without an answer. False when none did.
    bool kill_main_web_process() {
        for (pid_t pid : test_support::web_processes_of(program->pid())) {
            kill(pid, SIGSTOP);
            if (page("return 1") != 1)
                return kill(pid, SIGKILL) == 0;
            kill(pid, SIGCONT);
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    fs::path recordings() const {
        return session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    }

    PulseDaemon pulse;
    DesktopSession session;
    std::optional<RunningProgram> program;
};

constexpr char kState[] = "document.getElementById('recorder').dataset.state";

} // namespace

TEST_F(WebProcessDeath, TheRecordingGoesOnInTheSameSessionAfterTheGap) {
    // Parts of 2 s, then a recording through the window until two parts are stored.
    page("location.search = '?chunkSeconds=2'; return true");
    ASSERT_TRUE(until("return location.search === '?chunkSeconds=2' && "
                      "!document.getElementById('record-button').disabled"));
    page("document.getElementById('title-input').value = 'Cut short'; "
         "document.getElementById('record-button').click(); return true");
    ASSERT_TRUE(until(std::string("return ") + kState + " === 'recording'"))
        << program->error_output();
    ASSERT_TRUE(until("return /^[2-9]|^\\d\\d/.test(document.getElementById('saved-parts')"
                      ".textContent)"))
        << program->error_output();
    // The two captures (and, with a remapped microphone, the remapping's own stream).
    const int streams = pulse.recording_streams();
    ASSERT_GE(streams, 2);

    ASSERT_TRUE(kill_main_web_process()) << "no web process of the main window";

    // The page comes back by itself, says what happened and records again.
    ASSERT_TRUE(until(std::string("return ") + kState +
                      " === 'recording' && document.getElementById('notices').textContent"
                      ".includes('stopped working')"))
        << page("return document.getElementById('notices').textContent").dump() << "\n"
        << program->error_output();
    // A picture of the window that came back, kept when NORVANE_SCREENSHOT_DIR names a folder.
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR"))
        session.screenshot(fs::path(dir) / "main-recovered.png");
    EXPECT_NE(program->error_output().find("ended (crashed)"), std::string::npos)
        << program->error_output();
    // The dead page's captures and canceller were stopped: two streams again, not four, and
    // the canceller runs as the second one.
    for (int i = 0; i < 50 && pulse.recording_streams() != streams; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pulse.recording_streams(), streams);
    // The new page's canceller delivers (the dead page's was stopped, so the new one starts
    // from an empty slot).
    EXPECT_TRUE(until("return !['Starting…', 'Off'].includes("
                      "document.getElementById('aec-state').textContent)"))
        << page("return document.getElementById('aec-state').textContent").dump();

    // Two more parts, then a stop from the window.
    const auto parts_before = page("return document.getElementById('saved-parts').textContent");
    std::this_thread::sleep_for(4500ms);
    page("document.getElementById('record-button').click(); return true");
    ASSERT_TRUE(until(std::string("return ") + kState + " === 'idle'"));

    // One recording on disk, its parts numbered on without a hole, the gap in its manifest.
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(recordings()))
        sessions.push_back(entry.path());
    ASSERT_EQ(sessions.size(), 1u);
    std::set<int> indices;
    std::uintmax_t bytes_on_disk = 0;
    for (const auto& entry : fs::directory_iterator(sessions[0])) {
        const std::string name = entry.path().filename();
        if (name.rfind("chunk-", 0) == 0) {
            indices.insert(std::stoi(name.substr(6, 5)));
            bytes_on_disk += entry.file_size();
        }
    }
    ASSERT_GE(indices.size(), 4u) << parts_before.dump();
    EXPECT_EQ(*indices.begin(), 0);
    EXPECT_EQ(*indices.rbegin(), static_cast<int>(indices.size()) - 1) << "a hole in the parts";
    auto manifest = nlohmann::json::parse(test_support::read_file(sessions[0] / "manifest.json"),
                                          nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["state"], "complete")
        << page("return document.getElementById('notices').textContent").dump() << "\n"
        << program->error_output();
    EXPECT_EQ(manifest["title"], "Cut short");
    // What was saved counts the parts from before the cut too.
    EXPECT_EQ(manifest["bytes"], bytes_on_disk) << manifest.dump();
    ASSERT_TRUE(manifest["gaps"].is_array() && manifest["gaps"].size() == 1) << manifest.dump();
    const auto& gap = manifest["gaps"][0];
    EXPECT_GE(gap["afterIndex"].get<int>(), 1);
    EXPECT_LT(gap["afterIndex"].get<int>(), *indices.rbegin());
    EXPECT_GT(gap["missingMs"].get<double>(), 0);
    EXPECT_LT(gap["missingMs"].get<double>(), 30000);
}

TEST_F(WebProcessDeath, ARecordingLeftRecordingByAnEndedProgramIsMarkedInterrupted) {
    // What a program killed under a recording leaves: a part and a manifest that still says
    // "recording". The page finds it when it loads.
    const fs::path folder = recordings() / "rec-20261217-091500-abcdef";
    fs::create_directories(folder);
    test_support::write_file(folder / "chunk-00000.webm", std::string(64, 'x'));
    test_support::write_file(folder / "manifest.json",
                             R"({"version":1,"title":"Left behind","startedAt":)"
                             R"("2026-12-17T09:15:00.000Z","chunkSeconds":10,"state":"recording",)"
                             R"("durationMs":10000,"chunkCount":1})");
    page("location.reload(); return true");
    auto state = [&] {
        auto manifest = nlohmann::json::parse(test_support::read_file(folder / "manifest.json"),
                                              nullptr, false);
        return manifest.is_object() ? manifest.value("state", "") : "";
    };
    for (int i = 0; i < 100 && state() != "interrupted"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state(), "interrupted") << program->error_output();
    // The rest of the manifest is kept, and nothing records.
    auto manifest =
        nlohmann::json::parse(test_support::read_file(folder / "manifest.json"), nullptr, false);
    EXPECT_EQ(manifest["title"], "Left behind");
    EXPECT_EQ(manifest["chunkCount"], 1);
    EXPECT_TRUE(until("return document.getElementById('session-list').textContent"
                      ".includes('ended unexpectedly')"));
    EXPECT_EQ(page(std::string("return ") + kState), "idle");
}
