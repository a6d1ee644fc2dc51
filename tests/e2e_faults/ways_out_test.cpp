// A recording ended by something other than its Stop button: the tray's "Quit Norvane", a
// termination at logout, a restart. Each way, the part being recorded is kept and the
// recording completed before the program ends or starts again. Also a page whose process
// stalls in the middle of a recording: what was captured meanwhile reaches the recording
// whole once it runs again.
#include "support/desktop_session.h"
#include "support/processes.h"
#include "support/pulse_daemon.h"
#include "support/small_disk.h"
#include "support/webm_decode.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <thread>

using test_support::DesktopSession;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using test_support::SessionHelper;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The full-disk cases mount a small disk of their own, in a mount namespace of this process
// entered before any thread starts: no other process sees it, and it ends with the test.
const bool private_mounts = test_support::SmallDisk::enter_private_mounts();

const std::string kWatcher = std::string(NORVANE_SHELL_E2E_DIR) + "/status_notifier_watcher.py";
constexpr char kState[] = "document.getElementById('recorder').dataset.state";

// What a stored recording holds.
struct Stored {
    nlohmann::json manifest;
    double decoded_seconds = 0;
    std::vector<float> right; // the system audio, all parts in order
    bool every_part_decodes = true;
};

// A tone the sound server itself plays into a sink for as long as the object lives (no
// client that a loaded machine could starve), so that no stretch of a capture is silent.
class Tone {
  public:
    Tone(PulseDaemon& pulse, const std::string& sink)
        : pulse_(pulse),
          module_(pulse.load_module("module-sine", "sink=" + sink + " frequency=440")) {}
    ~Tone() {
        if (module_)
            pulse_.unload_module(*module_);
    }
    Tone(const Tone&) = delete;
    Tone& operator=(const Tone&) = delete;

  private:
    PulseDaemon& pulse_;
    std::optional<std::uint32_t> module_;
};

class WaysOut : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
        ASSERT_TRUE(pulse.add_microphone("norvane_mic", "Mic"));
        ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));
    }

    void start_program() {
        program.emplace(*session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
    }

    nlohmann::json page(const std::string& script) {
        auto answer = program->run_script("main", script, 10s);
        return answer.ok ? nlohmann::json::parse(answer.value, nullptr, false) : nlohmann::json();
    }
    bool until(const std::string& condition, std::chrono::milliseconds limit = 30s) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
            if (page("return " + condition) == true)
                return true;
        return false;
    }

    // Starts a recording through the window; when it runs, by the steady clock.
    std::chrono::steady_clock::time_point record() {
        EXPECT_TRUE(until("!document.getElementById('record-button').disabled"));
        page("document.getElementById('record-button').click(); return true");
        EXPECT_TRUE(until(std::string(kState) + " === 'recording'")) << program->error_output();
        return std::chrono::steady_clock::now();
    }

    fs::path recordings() const {
        return session->data_home() / "com.kestrova.norvane.desktop" / "recordings";
    }

    // The one recording on disk, decoded.
    Stored stored() const {
        Stored found;
        std::vector<fs::path> folders;
        if (fs::exists(recordings()))
            for (const auto& entry : fs::directory_iterator(recordings()))
                folders.push_back(entry.path());
        if (folders.size() != 1)
            return found;
        found.manifest = nlohmann::json::parse(
            test_support::read_file(folders[0] / "manifest.json"), nullptr, false);
        std::vector<fs::path> parts;
        for (const auto& entry : fs::directory_iterator(folders[0]))
            if (entry.path().filename().string().rfind("chunk-", 0) == 0)
                parts.push_back(entry.path());
        std::sort(parts.begin(), parts.end());
        for (const auto& part : parts) {
            auto pcm = test_support::decode_webm(part);
            if (!pcm || pcm->rate != 48000 || pcm->channels != 2) {
                found.every_part_decodes = false;
                continue;
            }
            found.decoded_seconds += double(pcm->frames()) / pcm->rate;
            for (std::size_t i = 1; i < pcm->samples.size(); i += 2)
                found.right.push_back(pcm->samples[i] / 32768.0f);
        }
        return found;
    }

    PulseDaemon pulse{{{"norvane_speakers", "NorvaneSpeakers"}}};
    std::optional<DesktopSession> session{std::in_place};
    std::optional<RunningProgram> program;
};

// ---------------------------------------------------------------- every way out

struct WayOut {
    const char* name;
    // Ends or restarts the program, which is recording; false when that did not happen.
    std::function<bool(WaysOut&, RunningProgram&, SessionHelper&)> take;
};

void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

bool tray_quit(WaysOut&, RunningProgram& program, SessionHelper& tray) {
    auto clicked = tray.ask("click Quit Norvane");
    return clicked && clicked->find("clicked") != std::string::npos &&
           program.wait_exit(20s) == std::optional<int>(0);
}

bool terminate(WaysOut&, RunningProgram& program, SessionHelper&) {
    program.send_signal(SIGTERM);
    return program.wait_exit(20s) == std::optional<int>(0);
}

// The program starts again in the same process: it is back when its driver says so.
bool restart(WaysOut&, RunningProgram& program, SessionHelper&) {
    program.run_script("main", "window.norvane.invoke('plugin:process|restart', {}); return 1");
    return program.wait_ready(30s).has_value();
}

class EveryWayOut : public WaysOut,
                    public ::testing::WithParamInterface<std::tuple<WayOut, int>> {};

TEST_P(EveryWayOut, KeepsThePartBeingRecordedAndCompletesTheRecording) {
    const auto& [way, seconds] = GetParam();
    SessionHelper tray(*session, {"/usr/bin/python3", kWatcher});
    ASSERT_EQ(tray.line(), "\"WATCHING\"");
    start_program();
    Tone speakers(pulse, "norvane_speakers");
    const auto started = record();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(way.take(*this, *program, tray)) << program->error_output();

    const Stored kept = stored();
    ASSERT_TRUE(kept.manifest.is_object()) << program->error_output();
    EXPECT_EQ(kept.manifest["state"], "complete") << kept.manifest.dump();
    EXPECT_TRUE(kept.every_part_decodes);
    EXPECT_EQ(kept.manifest["chunkCount"], std::ceil(kept.decoded_seconds / 10 - 1e-3));
    EXPECT_NEAR(kept.decoded_seconds, recorded, 0.5) << kept.manifest.dump();
    EXPECT_NEAR(kept.manifest["durationMs"].get<double>() / 1000, kept.decoded_seconds, 0.5);
    EXPECT_FALSE(kept.manifest.contains("gaps")) << kept.manifest.dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, EveryWayOut,
                         ::testing::Combine(::testing::Values(WayOut{"TrayQuit", tray_quit},
                                                              WayOut{"Terminate", terminate},
                                                              WayOut{"Restart", restart}),
                                            ::testing::Values(5, 25)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "After" +
                                    std::to_string(std::get<1>(info.param)) + "s";
                         });

// ---------------------------------------------------------------- a page that stalls

// The main page's web process: the one whose stop leaves the page without an answer (it is
// continued again before this answers).
std::optional<pid_t> main_web_process(RunningProgram& program) {
    for (pid_t pid : test_support::web_processes_of(program.pid())) {
        kill(pid, SIGSTOP);
        const bool answers = program.run_script("main", "return 1", 2s).ok;
        kill(pid, SIGCONT);
        if (!answers) {
            program.next_answer(10s); // the late answer of the stopped page
            return pid;
        }
    }
    return std::nullopt;
}

// The longest stretch whose 50 ms windows are all silent, after the first sound (a capture of
// a null sink's monitor hears nothing for its first second or so): its length and where it
// ends, in seconds.
struct Silence {
    double seconds = 0;
    double ends_at = 0;
};
Silence longest_silence(const std::vector<float>& samples) {
    constexpr std::size_t kWindow = 2400;
    Silence longest;
    double current = 0;
    bool heard = false;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i)
            sum += double(samples[i]) * samples[i];
        const bool silent = std::sqrt(sum / kWindow) < 1e-3;
        heard = heard || !silent;
        current = silent && heard ? current + 0.05 : 0;
        if (current > longest.seconds)
            longest = {current, double(at + kWindow) / 48000};
    }
    return longest;
}

TEST_F(WaysOut, APageThatStallsLosesNoAudioAndWritesNoSilence) {
    start_program();
    Tone speakers(pulse, "norvane_speakers");
    const auto page_process = main_web_process(*program);
    ASSERT_TRUE(page_process) << "no web process of the main window";
    const auto started = record();
    for (auto stall : {5s, 20s, 40s}) {
        std::this_thread::sleep_for(4s);
        kill(*page_process, SIGSTOP);
        std::this_thread::sleep_for(stall);
        kill(*page_process, SIGCONT);
    }
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(until(std::string(kState) + " === 'recording'"));
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    page("document.getElementById('record-button').click(); return true");
    ASSERT_TRUE(until(std::string(kState) + " === 'idle'", 60s));

    const Stored kept = stored();
    ASSERT_TRUE(kept.manifest.is_object());
    EXPECT_EQ(kept.manifest["state"], "complete");
    EXPECT_TRUE(kept.every_part_decodes);
    EXPECT_FALSE(kept.manifest.contains("gaps")) << kept.manifest.dump();
    EXPECT_NEAR(kept.decoded_seconds, recorded, 0.5) << kept.manifest.dump();
    const Silence silence = longest_silence(kept.right);
    EXPECT_LT(silence.seconds, 0.2)
        << "silence written for audio never received, ending at " << silence.ends_at << " s\n"
        << kept.manifest.dump() << "\n"
        << program->error_output();
}

// A logout while the page is stuck: the program does not wait for it longer than its bound.
TEST_F(WaysOut, AStuckPageDoesNotKeepALogoutWaiting) {
    start_program();
    const auto page_process = main_web_process(*program);
    ASSERT_TRUE(page_process) << "no web process of the main window";
    record();
    std::this_thread::sleep_for(2s);
    kill(*page_process, SIGSTOP);
    const auto asked = std::chrono::steady_clock::now();
    program->send_signal(SIGTERM);
    EXPECT_EQ(program->wait_exit(20s), std::optional<int>(0)) << program->error_output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    kill(*page_process, SIGCONT);
}

// ---------------------------------------------------------------- a full disk on the way out

// Ends the recording program a person's way: a termination (a logout), or the window's own
// Quit, confirmed. False when that could not be asked.
struct FullDiskCase {
    const char* name;
    bool by_quit_button;
    bool room_comes_back_while_ending; // all of it, while the program is on its way out
};

void PrintTo(const FullDiskCase& way, std::ostream* out) {
    *out << way.name;
}

// Parts of 2 s recorded onto a 3 MiB disk that fills; room for two parts comes back, not for
// all that are held; then the program is ended. The parts are written oldest first, so that
// what is stored has no hole; the page says how much is not saved while it keeps trying to
// the end; and the manifest is complete only when every part is stored, otherwise it says
// which are missing, and so does the list when the program starts again.
class FullDiskWayOut : public WaysOut, public ::testing::WithParamInterface<FullDiskCase> {
  protected:
    void SetUp() override {
        if (!private_mounts)
            GTEST_SKIP() << "no mount namespace of the test's own (needs root)";
        disk.emplace(session->data_home(), 3 << 20);
        WaysOut::SetUp();
    }
    void TearDown() override {
        program.reset();
        disk.reset();
    }

    // The indices of the parts stored in the one recording.
    std::set<int> stored_indices() const {
        std::set<int> indices;
        if (fs::exists(recordings()))
            for (const auto& folder : fs::directory_iterator(recordings()))
                for (const auto& entry : fs::directory_iterator(folder.path())) {
                    const std::string name = entry.path().filename();
                    if (name.rfind("chunk-", 0) == 0 && entry.path().extension() == ".webm")
                        indices.insert(std::stoi(name.substr(6)));
                }
        return indices;
    }

    // A picture of the screen, kept when NORVANE_SCREENSHOT_DIR names a folder.
    void picture(const std::string& name) const {
        if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
            EXPECT_TRUE(session->screenshot(fs::path(dir) / (name + ".png")));
        }
    }

    std::optional<test_support::SmallDisk> disk;
};

TEST_P(FullDiskWayOut, StoresPartsInOrderAndNeverCallsARecordingWithPartsMissingComplete) {
    const FullDiskCase& way = GetParam();
    start_program();
    page("location.search = '?chunkSeconds=2'; return true");
    ASSERT_TRUE(until("location.search === '?chunkSeconds=2' && document.readyState === "
                      "'complete' && document.getElementById('storage').textContent"
                      ".startsWith('Rec')"));
    Tone speakers(pulse, "norvane_speakers");
    const auto started = record();
    ASSERT_TRUE(until("document.getElementById('saved-parts').textContent.startsWith('2 parts')"))
        << page("return document.getElementById('notices').textContent");

    ASSERT_TRUE(disk->fill());
    const std::string held = "Number((document.getElementById('notices').textContent.match("
                             "/(\\d+) parts? \\([^)]*\\) waiting to be written: write "
                             "failed: No space left on device/) || [0, 0])[1])";
    ASSERT_TRUE(until(held + " >= 3"))
        << page("return document.getElementById('notices').textContent");
    const auto before = stored_indices();
    ASSERT_FALSE(before.empty());
    // Room for two parts (and their manifests), not for the three or more held.
    const auto part_bytes =
        fs::file_size(recordings() / *fs::directory_iterator(recordings()) / "chunk-00000.webm");
    const auto pages = [](std::uintmax_t bytes) { return (bytes + 4095) / 4096 * 4096; };
    ASSERT_TRUE(disk->free_some(2 * pages(part_bytes * 5 / 4) + 2 * 4096));
    ASSERT_TRUE(until(std::to_string(before.size()) + " < Number(document.getElementById("
                                                      "'saved-parts').textContent.split(' ')[0])"))
        << page("return document.getElementById('notices').textContent");
    std::this_thread::sleep_for(2s);

    // The way out, while parts are held.
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (way.by_quit_button) {
        page("document.getElementById('quit-button').click(); return true");
        ASSERT_TRUE(until("document.getElementById('quit-dialog').open"));
        page("document.getElementById('quit-confirm').click(); return true");
    } else {
        program->send_signal(SIGTERM);
    }
    const std::string ending = "/Norvane is ending with \\d+ parts? \\([^)]*\\) not saved "
                               "yet: write failed: No space left on device/.test("
                               "document.getElementById('notices').textContent)";
    EXPECT_TRUE(until(ending, 10s)) << "the page did not say what is not saved";
    picture(std::string("ending-") + way.name);
    if (way.room_comes_back_while_ending)
        disk->free_space();
    ASSERT_EQ(program->wait_exit(20s), std::optional<int>(0)) << program->error_output();

    // What is stored is the recording's first parts, without a hole.
    const auto indices = stored_indices();
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(*indices.begin(), 0);
    EXPECT_EQ(*indices.rbegin(), static_cast<int>(indices.size()) - 1) << "a hole in the parts";
    EXPECT_GT(indices.size(), before.size()) << "nothing was written once room came back";
    disk->free_space(); // the parts are decoded beside themselves
    const Stored kept = stored();
    ASSERT_TRUE(kept.manifest.is_object()) << program->error_output();
    EXPECT_TRUE(kept.every_part_decodes);
    EXPECT_EQ(kept.manifest["chunkCount"], indices.size()) << kept.manifest.dump();
    EXPECT_NEAR(kept.manifest["durationMs"].get<double>() / 1000, kept.decoded_seconds, 0.5)
        << kept.manifest.dump();
    if (way.room_comes_back_while_ending) {
        EXPECT_EQ(kept.manifest["state"], "complete") << kept.manifest.dump();
        EXPECT_FALSE(kept.manifest.contains("gaps")) << kept.manifest.dump();
        EXPECT_NEAR(kept.decoded_seconds, recorded, 1.0);
        return;
    }
    // The parts that could not be written are the recording's last, noted as a gap.
    EXPECT_EQ(kept.manifest["state"], "incomplete") << kept.manifest.dump();
    ASSERT_TRUE(kept.manifest["gaps"].is_array() && kept.manifest["gaps"].size() == 1)
        << kept.manifest.dump();
    const auto& gap = kept.manifest["gaps"][0];
    EXPECT_EQ(gap["afterIndex"], *indices.rbegin());
    EXPECT_GE(gap["lostParts"].get<int>(), 2) << gap.dump();
    EXPECT_NEAR(kept.decoded_seconds + gap["missingMs"].get<double>() / 1000, recorded, 1.0)
        << kept.manifest.dump();

    // Started again, the list says what is missing.
    start_program();
    EXPECT_TRUE(
        until("/" + std::to_string(gap["lostParts"].get<int>()) +
              " parts not saved/.test(document.getElementById('session-list').textContent)"))
        << page("return document.getElementById('session-list').textContent");
    picture("list-parts-not-saved");
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDiskWayOut,
                         ::testing::Values(FullDiskCase{"TerminatedWithPartsHeld", false, false},
                                           FullDiskCase{"QuitWithPartsHeld", true, false},
                                           FullDiskCase{"TerminatedAndRoomComesBackOnTheWayOut",
                                                        false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
