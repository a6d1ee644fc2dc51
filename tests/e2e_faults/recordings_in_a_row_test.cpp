// Recordings started and stopped by clicks of the mouse, one after another, with quiet
// spells between them in which the web engine cleans up after the page's calls. Answers made
// outside the calling message's own script context broke that clean-up and crashed the
// program within a few recordings. Every recording must be kept and the program must live.
#include "support/desktop_session.h"
#include "support/pulse_daemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using test_support::DesktopSession;
using test_support::PulseDaemon;
using test_support::RunningProgram;
using namespace std::chrono_literals;

namespace {

TEST(RecordingsInARow, EveryOneIsKeptAndTheProgramLives) {
    PulseDaemon pulse{{{"norvane_speakers", "NorvaneSpeakers"}, {"norvane_mic_in", "MicIn"}}};
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
    ASSERT_TRUE(pulse.load_module("module-remap-source",
                                  "master=norvane_mic_in.monitor source_name=norvane_mic"));
    ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));

    DesktopSession session;
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    auto page = [&](const std::string& script) {
        auto answer = program.run_script("main", script);
        return answer.ok ? nlohmann::json::parse(answer.value, nullptr, false) : nlohmann::json();
    };
    // The recordings are started and stopped by clicks of the mouse on the record button, so
    // that nothing but the person's input and the page's own calls reaches the web engine.
    auto button = page("const box = document.getElementById('record-button')"
                       ".getBoundingClientRect(); return [Math.round(box.x + box.width / 2), "
                       "Math.round(box.y + box.height / 2)]");
    ASSERT_TRUE(button.is_array()) << program.error_output();
    auto window = session.xdotool({"search", "--onlyvisible", "--name", "^Norvane$"});
    ASSERT_TRUE(window && !window->empty());
    auto origin =
        session.xdotool({"getwindowgeometry", "--shell", window->substr(0, window->find('\n'))});
    ASSERT_TRUE(origin);
    auto number_after = [&](const std::string& key) {
        auto at = origin->find(key + "=");
        return at == std::string::npos ? 0 : std::stoi(origin->substr(at + key.size() + 1));
    };
    const std::string x = std::to_string(number_after("X") + button[0].get<int>());
    const std::string y = std::to_string(number_after("Y") + button[1].get<int>());
    auto click = [&] { return session.xdotool({"mousemove", x, y, "click", "1"}).has_value(); };

    constexpr int kSpells = 2;
    constexpr int kRecordingsPerSpell = 6;
    for (int spell = 0; spell < kSpells; ++spell) {
        for (int i = 0; i < kRecordingsPerSpell; ++i) {
            ASSERT_TRUE(click());
            std::this_thread::sleep_for(3s);
            ASSERT_TRUE(click());
            std::this_thread::sleep_for(3s);
        }
        std::this_thread::sleep_for(15s); // the quiet spell
        ASSERT_TRUE(program.running()) << "crashed in spell " << spell << "\n"
                                       << program.error_output();
    }

    auto sessions = page("return (await window.norvane.invoke('session_list', {})).length");
    EXPECT_EQ(sessions, kSpells * kRecordingsPerSpell) << program.error_output();
}

} // namespace
