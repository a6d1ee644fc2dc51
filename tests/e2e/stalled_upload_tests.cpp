// Uploads that wait on a server hold no worker of the task pool: with 64 of them stalled (a
// loopback server that accepts and never answers), a chunk write still answers. The
// connection's time limit then ends each of them with a failure that says what happened.
#include "support/desktop_session.h"
#include "support/https_server.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::RunningProgram;
using namespace std::chrono_literals;

TEST(StalledUploads, AChunkWriteStillAnswersWhileSixtyFourUploadsWait) {
    DesktopSession session;
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    // Goes first of the two: its connections close, the uploads fail and the program can end.
    test_support::StalledServer stalled;

    auto started = program.run_script(
        "main",
        "await window.norvane.invoke('session_chunk_write', {sessionId: 'up', index: 0, bytes: "
        "[1, 2, 3]}); window.__settled = 0; window.__failures = new Set(); for (let i = 0; i < 64; "
        "++i) "
        "window.norvane.invoke('upload_chunk_from_disk', {url: 'https://127.0.0.1:" +
            std::to_string(stalled.port()) +
            "/u', contentType: 'audio/webm', maxBytes: 3, sessionId: 'up', index: 0})"
            ".catch((e) => window.__failures.add(String(e))).finally(() => ++window.__settled); "
            "return true");
    ASSERT_TRUE(started.ok) << started.value;
    for (int i = 0; i < 300 && stalled.connections() < 64; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(stalled.connections(), 64u) << "not every upload reached the server";

    auto written = program.run_script(
        "main", "return await Promise.race([window.norvane.invoke('session_chunk_write', "
                "{sessionId: 'during', index: 1, bytes: [4]}).then(() => 'answered'), new "
                "Promise(r => setTimeout(() => r('no answer in 10 s'), 10000))])");
    EXPECT_EQ(written.value, "\"answered\"");
    EXPECT_EQ(test_support::read_file(session.data_home() / "com.kestrova.norvane.desktop" /
                                      "recordings" / "during" / "chunk-00001.webm"),
              std::string("\x04"));
    EXPECT_EQ(program.run_script("main", "return window.__settled").value, "0")
        << "the uploads should still be waiting on the server";

    auto ended = program.run_script(
        "main",
        "while (window.__settled < 64) await new Promise((r) => setTimeout(r, 100)); "
        "return [...window.__failures]",
        45s);
    EXPECT_EQ(ended.value, R"(["request error: the server did not answer within 30 s"])")
        << program.error_output();
}
