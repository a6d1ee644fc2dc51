// Importing audio files in the real program, handed to it as a person does from a file
// manager: the path on the command line of the first launch, then of a second launch. An
// empty file is refused at once and does not hold up the file after it; a WAV file of a few
// minutes, read in pieces, becomes a recording of its exact length whose parts all decode.
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"
#include "support/wav.h"
#include "support/webm_decode.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::decode_webm;
using test_support::DesktopSession;
using test_support::RunningProgram;

// What the page's import line says, and whether Import audio… can be pressed again.
nlohmann::json import_state(RunningProgram& program) {
    auto answer =
        program.run_script("main", "return [document.getElementById('import-status').textContent, "
                                   "!document.getElementById('import-button').disabled]");
    return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
}

bool wait_for_state(RunningProgram& program, const nlohmann::json& expected,
                    std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(250ms))
        if (import_state(program) == expected)
            return true;
    return false;
}

// Hands `file` over to the running program by a second launch, as a file manager does, and
// waits until the program says it imported it.
void import_by_second_launch(DesktopSession& session, RunningProgram& program, const fs::path& file,
                             std::chrono::seconds limit) {
    RunningProgram second(session, test_support::driven_program(), {file.string()});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.error_output();
    ASSERT_TRUE(wait_for_state(program, {"Imported 1 recording.", true}, limit))
        << import_state(program).dump() << program.error_output();
}

// The RMS level of a stored part, as a share of full scale.
double level_of(const test_support::Wav& pcm) {
    double sum = 0;
    for (auto sample : pcm.samples)
        sum += double(sample) * sample;
    return std::sqrt(sum / pcm.samples.size()) / 32768.0;
}

// The folders of the recordings the program stored.
std::vector<fs::path> recording_folders(const DesktopSession& session) {
    const fs::path recordings = session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    std::vector<fs::path> folders;
    if (fs::exists(recordings))
        for (const auto& entry : fs::directory_iterator(recordings))
            folders.push_back(entry.path());
    return folders;
}

} // namespace

TEST(ImportEndToEnd, AnEmptyFileIsRefusedAndALongWavLaterImportsWhole) {
    DesktopSession session;
    const fs::path empty = session.root() / "empty.wav";
    test_support::write_file(empty, "");
    // 3 minutes and 10 ms at 44.1 kHz: read in many pieces and brought to 48 kHz, 19 parts.
    const fs::path talk = session.root() / "Long talk.wav";
    ASSERT_TRUE(test_support::write_tone_wav(talk, 44100, 2, 44100 * 180 + 441, 440.0));

    RunningProgram program(session, test_support::driven_program(), {empty.string()});
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    EXPECT_TRUE(wait_for_state(program, {"empty.wav is empty.", true}, 30s))
        << import_state(program).dump();

    // A second launch hands the next file over to the running program, which imports it.
    import_by_second_launch(session, program, talk, 180s);
    if (HasFatalFailure())
        return;

    const auto folders = recording_folders(session);
    ASSERT_EQ(folders.size(), 1u) << "the empty file left nothing behind";
    const auto manifest =
        nlohmann::json::parse(test_support::read_file(folders[0] / "manifest.json"));
    EXPECT_EQ(manifest["title"], "Long talk");
    EXPECT_EQ(manifest["state"], "complete");
    EXPECT_EQ(manifest["durationMs"], 180010);
    EXPECT_EQ(manifest["chunkCount"], 19);

    // Every part decodes, together to the file's length, with the tone on both channels.
    std::size_t frames = 0;
    for (int index = 0; index < 19; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "chunk-%05d.webm", index);
        auto pcm = decode_webm(folders[0] / name);
        ASSERT_TRUE(pcm) << name << " does not decode";
        ASSERT_EQ(pcm->channels, 2);
        frames += pcm->frames();
        if (index == 9) {
            EXPECT_NEAR(level_of(*pcm), 0.5 / std::sqrt(2.0), 0.03)
                << "the tone's level in a part from the middle";
        }
    }
    EXPECT_NEAR(double(frames), 48000 * 180.01, 48000 * 0.02 * 19) << "within a frame a part";
}

// A long WAV file shows how much of it is stored out of its length while it imports; Stop
// ends it and removes what was stored of it.
TEST(ImportEndToEnd, ALongImportShowsHowFarItIsAndStopRemovesIt) {
    DesktopSession session;
    // 30 minutes of 48 kHz stereo (330 MiB): far longer than the test lets it run.
    const fs::path talk = session.root() / "Board meeting.wav";
    ASSERT_TRUE(test_support::write_tone_wav(talk, 48000, 2, 48000ull * 60 * 30, 440.0));

    RunningProgram program(session, test_support::driven_program(), {talk.string()});
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    const std::string queue = "document.getElementById('import-queue')";
    auto rows = [&] {
        auto answer = program.run_script(
            "main", "return Array.from(" + queue +
                        ".children, (row) => [row.querySelector('.import-name').textContent, "
                        "row.querySelector('.import-state').textContent, "
                        "row.querySelector('progress').value])");
        return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
    };
    nlohmann::json seen;
    ASSERT_TRUE(test_support::eventually(
        [&] {
            seen = rows();
            return seen.size() == 1 && seen[0][2].get<double>() > 0.02;
        },
        60s))
        << seen.dump();
    EXPECT_EQ(seen[0][0], "Board meeting.wav");
    const std::string shown = seen[0][1];
    EXPECT_NE(shown.find(" of 30 min"), std::string::npos) << shown;

    ASSERT_TRUE(
        program.run_script("main", "document.getElementById('import-stop').click(); return true")
            .ok);
    EXPECT_TRUE(wait_for_state(program,
                               {"Board meeting.wav was not imported: the import was stopped and "
                                "what was stored of it removed.",
                                true},
                               30s))
        << import_state(program).dump();
    EXPECT_EQ(rows(), nlohmann::json::array()) << "the progress goes with the import";
    EXPECT_EQ(recording_folders(session).size(), 0u) << "nothing of the stopped import stays";
}

// A short MP3 file becomes a recording of its length with its sound; a FLAC file too long to
// decode whole is refused at once, by the length it states.
TEST(ImportEndToEnd, AShortMp3ImportsAndALongFlacIsRefusedAtOnce) {
    DesktopSession session;
    const fs::path tone = session.root() / "tone.wav";
    ASSERT_TRUE(test_support::write_tone_wav(tone, 44100, 2, 44100 * 150, 440.0));
    const fs::path mp3 = session.root() / "Call.mp3";
    const fs::path flac = session.root() / "Long talk.flac";
    // Half an hour of silence: a small file that states its length.
    const std::string make =
        "lame --quiet -b 128 '" + tone.string() + "' '" + mp3.string() +
        "' && head -c 317520000 /dev/zero | flac --silent --force-raw-format --endian=little "
        "--sign=signed --channels=2 --bps=16 --sample-rate=44100 -o '" +
        flac.string() + "' -";
    ASSERT_EQ(std::system(make.c_str()), 0) << "lame and flac make the files";

    RunningProgram program(session, test_support::driven_program(), {flac.string()});
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    EXPECT_TRUE(test_support::eventually(
        [&] {
            auto line = import_state(program);
            return line.is_array() &&
                   line[0].get<std::string>().rfind(
                       "Long talk.flac is 30 min long: only WAV files import at that length", 0) ==
                       0;
        },
        10s))
        << import_state(program).dump();

    import_by_second_launch(session, program, mp3, 120s);
    if (HasFatalFailure())
        return;
    const auto folders = recording_folders(session);
    ASSERT_EQ(folders.size(), 1u);
    const auto manifest =
        nlohmann::json::parse(test_support::read_file(folders[0] / "manifest.json"));
    EXPECT_EQ(manifest["title"], "Call");
    // The file's length, within two of its frames.
    EXPECT_NEAR(manifest["durationMs"].get<double>(), 150000, 80) << manifest.dump();
    auto pcm = decode_webm(folders[0] / "chunk-00001.webm");
    ASSERT_TRUE(pcm) << "a part from the middle decodes";
    EXPECT_NEAR(level_of(*pcm), 0.5 / std::sqrt(2.0), 0.03) << "the tone's level";
}
