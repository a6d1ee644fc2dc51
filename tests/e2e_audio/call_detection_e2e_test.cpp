// Microphones and call detection in the real program, under its own Xvfb and D-Bus session and
// on a PulseAudio daemon of the test's own: the page lists the microphones with the default
// marked; a program that records from the microphone makes every window hear "mic-activity"
// with its name (and the main window offer to record, naming it as it names itself), one that
// also plays is in the duplex list, and the end of the recording is reported once.
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char* const kWindows[] = {"main", "overlay", "recordbar"};

using Child = test_support::BackgroundProgram;

class CallDetectionEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        ASSERT_TRUE(pulse.add_microphone("norvane_desk", "DeskMic"));
        ASSERT_TRUE(pulse.add_microphone("norvane_usb", "UsbMic"));
        ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_usb"}));
        ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
        for (const char* label : kWindows)
            ASSERT_EQ(run(label, "window.__activity = []; window.norvane.listen('mic-activity', "
                                 "e => window.__activity.push(e.payload)); "
                                 "await window.norvane.emit('listeners-ready', null); "
                                 "return true"),
                      true);
    }

    json run(const std::string& label, const std::string& script) {
        auto answer = program->run_script(label, script);
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.ok ? json::parse(answer.value, nullptr, false) : json();
    }
    // Waits (up to 15 s) until the window's last "mic-activity" payload satisfies check.
    bool last_activity(const std::string& label, const std::function<bool(const json&)>& check) {
        for (int i = 0; i < 150; ++i) {
            json got = run(label, "return window.__activity.at(-1) ?? null");
            if (!got.is_null() && check(got))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Waits (up to 5 s) until the script answers true in the window.
    bool becomes_true(const std::string& label, const std::string& script) {
        for (int i = 0; i < 50; ++i) {
            if (run(label, script) == true)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    static bool names(const json& list, const std::string& name) {
        return list.is_array() && std::find(list.begin(), list.end(), name) != list.end();
    }

    PulseDaemon pulse;
    DesktopSession session;
    std::optional<RunningProgram> program;
};

TEST_F(CallDetectionEndToEnd, TheListMarksTheDefaultMicrophone) {
    json devices = run("main", "return await window.norvane.invoke('list_input_devices', {})");
    EXPECT_EQ(devices, json::parse(R"([{"uid":"norvane_desk","name":"DeskMic"},)"
                                   R"({"uid":"norvane_usb","name":"UsbMic"}])"));
    json labels;
    for (int i = 0; i < 50; ++i) {
        labels = run("main", "return [...document.getElementById('device-select').options]"
                             ".map(o => o.textContent)");
        if (labels.size() == 3)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(labels, json({"System default (UsbMic)", "DeskMic", "UsbMic (default)"}));
}

TEST_F(CallDetectionEndToEnd, ARecordingProgramIsReportedToEveryWindowUntilItStops) {
    {
        Child recorder({"parecord", "--device=norvane_desk", "--file-format=wav",
                        (pulse.folder() / "heard.wav").string()});
        for (const char* label : kWindows)
            EXPECT_TRUE(last_activity(label,
                                      [](const json& p) {
                                          return p["active"] == true &&
                                                 names(p["bundleIds"], "pacat") &&
                                                 !names(p["duplexBundleIds"], "pacat") &&
                                                 p["cameraActive"] == false && p.size() == 4;
                                      }))
                << label << ": " << run(label, "return window.__activity");
        // The name it gives itself is asked for apart, by the name the payload knows it by.
        EXPECT_EQ(run("main", "return await window.norvane.invoke('mic_activity_names', {})"),
                  json::parse(R"({"pacat":"parecord"})"));
        // Nothing is being recorded: the main window offers to, naming the program as it
        // names itself (its executable is pacat).
        EXPECT_TRUE(becomes_true("main", "const o = document.getElementById('call-offer'); return "
                                         "!o.hidden && o.textContent.includes('parecord is using "
                                         "the microphone')"))
            << run("main", "return document.getElementById('call-offer').outerHTML");
    }
    const std::string ended =
        R"({"active":false,"bundleIds":[],"duplexBundleIds":[],"cameraActive":false})";
    for (const char* label : kWindows)
        EXPECT_TRUE(last_activity(label, [&](const json& p) { return p == json::parse(ended); }))
            << label;
    EXPECT_TRUE(becomes_true("main", "return document.getElementById('call-offer').hidden"));
    // The end is reported once.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(run("main", "return window.__activity.filter(p => !p.active).length"), 1);
}

TEST_F(CallDetectionEndToEnd, AProgramThatRecordsAndPlaysIsInTheDuplexList) {
    Child call({"gst-launch-1.0", "-q", "pulsesrc", "device=norvane_desk", "!", "pulsesink",
                "device=norvane_speakers"});
    EXPECT_TRUE(last_activity("main", [](const json& p) {
        return p["active"] == true && names(p["bundleIds"], "gst-launch-1.0") &&
               names(p["duplexBundleIds"], "gst-launch-1.0");
    })) << run("main", "return window.__activity");
    EXPECT_TRUE(becomes_true("main", "return document.getElementById('call-offer').textContent"
                                     ".includes('gst-launch-1.0 is using the microphone and "
                                     "playing sound, as in a call')"));
}

// A recording accepted from the offer is titled after the call; when the calling program
// stops, the window says so and the recording goes on until the person stops it.
TEST_F(CallDetectionEndToEnd, ARecordedCallIsTitledAfterItAndItsEndIsTold) {
    Child caller({"parecord", "--device=norvane_desk", "--file-format=wav",
                  (pulse.folder() / "heard.wav").string()});
    ASSERT_TRUE(becomes_true("main", "const o = document.getElementById('call-offer'); "
                                     "return !o.hidden"));
    run("main", "document.getElementById('call-offer-record').click(); return true");
    const std::string live_title =
        "return document.querySelector('#session-list .session-title')?.textContent ?? ''";
    for (int i = 0; i < 100 && run("main", live_title).get<std::string>().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run("main", live_title).get<std::string>().rfind("Call in parecord, ", 0), 0u)
        << run("main", live_title);

    caller.stop();
    EXPECT_TRUE(becomes_true("main", "return document.getElementById('notices').textContent."
                                     "includes('parecord has stopped using the microphone')"))
        << run("main", "return document.getElementById('notices').textContent");
    EXPECT_EQ(run("main", "return document.getElementById('recorder').dataset.state"), "recording");
    run("main", "document.getElementById('record-button').click(); return true");
    EXPECT_TRUE(becomes_true("main", "return document.getElementById('recorder').dataset.state "
                                     "=== 'idle'"));
}

} // namespace
