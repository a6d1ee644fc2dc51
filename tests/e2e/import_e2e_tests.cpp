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
    RunningProgram second(session, test_support::driven_program(), {talk.string()});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.error_output();
    ASSERT_TRUE(wait_for_state(program, {"Imported 1 recording.", true}, 180s))
        << import_state(program).dump() << program.error_output();

    const fs::path recordings = session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(recordings))
        folders.push_back(entry.path());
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
            double sum = 0;
            for (auto sample : pcm->samples)
                sum += double(sample) * sample;
            EXPECT_NEAR(std::sqrt(sum / pcm->samples.size()) / 32768.0, 0.5 / std::sqrt(2.0), 0.03)
                << "the tone's level in a part from the middle";
        }
    }
    EXPECT_NEAR(double(frames), 48000 * 180.01, 48000 * 0.02 * 19) << "within a frame a part";
}

// An MP3 too long to decode whole is refused at once, by its length. A long WAV file shows
// how much of it is stored out of its length while it imports; Stop ends it and removes what
// was stored of it.
TEST(ImportEndToEnd, ALongImportShowsHowFarItIsAndStopRemovesIt) {
    DesktopSession session;
    // 30 minutes of 48 kHz stereo (330 MiB): far longer than the test lets it run.
    const fs::path talk = session.root() / "Board meeting.wav";
    ASSERT_TRUE(test_support::write_tone_wav(talk, 48000, 2, 48000ull * 60 * 30, 440.0));
    const fs::path minute = session.root() / "minute.mp3";
    const fs::path mp3 = session.root() / "Long talk.mp3";
    ASSERT_EQ(std::system(("head -c 10584000 /dev/urandom | lame --quiet -r -s 44.1 --bitwidth 16 "
                           "--signed --little-endian -b 64 --cbr -t - '" +
                           minute.string() + "' && for i in $(seq 20); do cat '" + minute.string() +
                           "'; done > '" + mp3.string() + "'")
                              .c_str()),
              0)
        << "lame makes the MP3 file";

    RunningProgram program(session, test_support::driven_program(), {mp3.string()});
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    ASSERT_TRUE(test_support::eventually(
        [&] {
            auto line = import_state(program);
            return line.is_array() &&
                   line[0].get<std::string>().rfind("Long talk.mp3 is 20 min", 0) == 0;
        },
        10s))
        << import_state(program).dump();
    EXPECT_NE(
        import_state(program)[0].get<std::string>().find("only WAV files import at that length"),
        std::string::npos);

    const std::string queue = "document.getElementById('import-queue')";
    auto rows = [&] {
        auto answer = program.run_script(
            "main", "return Array.from(" + queue +
                        ".children, (row) => [row.querySelector('.import-name').textContent, "
                        "row.querySelector('.import-state').textContent, "
                        "row.querySelector('progress').value])");
        return answer.ok ? nlohmann::json::parse(answer.value) : nlohmann::json();
    };
    RunningProgram second(session, test_support::driven_program(), {talk.string()});
    EXPECT_EQ(second.wait_exit(30s), 0) << second.error_output();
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
    const fs::path recordings = session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    std::size_t left = 0;
    if (fs::exists(recordings))
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(recordings))
            ++left;
    EXPECT_EQ(left, 0u) << "nothing of the stopped import stays";
}
