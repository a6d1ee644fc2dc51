// The front end in the real program: under its own Xvfb and D-Bus session, with a private
// PulseAudio daemon (the microphone: a source that hears a null sink into which a 440 Hz tone
// is played; the meeting: a 1000 Hz tone played into the default sink) and a loopback HTTPS
// server. The test works the
// pages as a person does (fields, buttons, the record bar) and checks what lands on disk,
// what the page lists and what the server receives.
#include "support/desktop_session.h"
#include "support/https_server.h"
#include "support/pulse_daemon.h"
#include "support/small_disk.h"
#include "support/wav.h"
#include "support/webm_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::decode_webm;
using test_support::DesktopSession;
using test_support::RunningProgram;

// The full-disk test mounts a small disk of its own, in a mount namespace of this process
// entered before any thread starts: no other process sees it, and it ends with the test.
const bool private_mounts = test_support::SmallDisk::enter_private_mounts();

using Pcm = test_support::Wav;

// One channel, as floats.
std::vector<float> channel_of(const Pcm& pcm, int channel) {
    std::vector<float> out;
    for (std::size_t i = channel; i < pcm.samples.size(); i += pcm.channels)
        out.push_back(pcm.samples[i] / 32768.0f);
    return out;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float v : samples)
        sum += double(v) * v;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The power of one frequency in a stretch of samples (Goertzel), so that a channel can be
// told apart by its tone even where the echo canceller dropped a few milliseconds.
double tone_power(const std::vector<float>& samples, double frequency, int rate) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0, before = 0;
    for (float v : samples) {
        double current = v + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    return (previous * previous + before * before - coefficient * previous * before) /
           (double(samples.size()) * samples.size());
}

std::string js_string(const std::string& text) {
    return nlohmann::json(text).dump();
}

// Pips: 10 ms tone bursts every 250 ms, with a sharp start, after `lead` seconds of silence.
std::vector<float> pip_burst(double frequency, double amplitude) {
    std::vector<float> burst(480);
    for (std::size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / 48000));
    return burst;
}

std::vector<float> pips(double frequency, double amplitude, double lead, double seconds) {
    std::vector<float> out(static_cast<std::size_t>((lead + seconds + 0.25) * 48000), 0.0f);
    const auto burst = pip_burst(frequency, amplitude);
    for (double at = lead; at + 0.25 <= lead + seconds + 1e-9; at += 0.25)
        std::copy(burst.begin(), burst.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(std::lround(at * 48000)));
    return out;
}

// Where the pips of a channel begin, in samples: candidates where the 1 ms energy reaches a
// hundredth of a played burst's (the canceller may turn the microphone down a little), each
// placed exactly by the best match with the burst within 10 ms of it, on either side: the
// codec spreads a sharp start ahead of itself by up to a frame, more or less depending on
// where in its 20 ms frame the start falls, so the energy may reach the mark milliseconds
// early. A candidate that does not look like the burst (the click at the seam of two parts)
// is passed over.
std::vector<double> pip_starts(const std::vector<float>& samples, double frequency,
                               double amplitude) {
    const auto burst = pip_burst(frequency, amplitude);
    double burst_energy = 0;
    for (float v : burst)
        burst_energy += double(v) * v;
    const double threshold = burst_energy / 10 / 100; // 20 dB below a 1 ms stretch of it
    std::vector<double> energy(samples.size(), 0.0);
    double running = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        running += double(samples[i]) * samples[i];
        if (i >= 48)
            running -= double(samples[i - 48]) * samples[i - 48];
        energy[i] = running;
    }
    std::vector<double> starts;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (energy[i] < threshold || (!starts.empty() && double(i) - starts.back() < 4800))
            continue;
        double best = 0;
        std::size_t best_at = 0;
        const std::size_t from = i > 960 ? i - 960 : 0;
        for (std::size_t at = from; at <= i + 960 && at + burst.size() <= samples.size(); ++at) {
            double dot = 0, power = 0;
            for (std::size_t k = 0; k < burst.size(); ++k) {
                dot += double(samples[at + k]) * burst[k];
                power += double(samples[at + k]) * samples[at + k];
            }
            const double match = dot / std::sqrt(power * burst_energy + 1e-12);
            if (match > best) {
                best = match;
                best_at = at;
            }
        }
        if (best > 0.7)
            starts.push_back(static_cast<double>(best_at));
        i += 480;
    }
    return starts;
}

class RecorderEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse.running()) << pulse.error();
        // The microphone: a source that hears its own sink, made the default source. The
        // meeting: the default sink, whose monitor the system-audio capture records.
        mic_module = pulse.add_microphone("norvane_mic", "DeskMic");
        ASSERT_TRUE(mic_module);
        ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));
        ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
        test_support::write_tone_wav(temp.path() / "voice.wav", 440.0, 8.0, 48000, 1);
        test_support::write_tone_wav(temp.path() / "meeting.wav", 1000.0, 8.0, 48000, 2);

        pki.write_ca(temp.path() / "ca.pem");
        program.emplace(session, test_support::driven_program());
        ASSERT_TRUE(program->wait_ready()) << program->error_output();
        // Chunks of 2 s, so that a short recording still spans several files.
        run("main", "location.search = '?chunkSeconds=2'; return true");
        wait_until("main", "return location.search === '?chunkSeconds=2' && "
                           "document.readyState === 'complete' && "
                           "document.getElementById('storage').textContent.startsWith('Rec')");
    }

    nlohmann::json run(const std::string& label, const std::string& body) {
        auto answer = program->run_script(label, body);
        EXPECT_TRUE(answer.ok) << label << ": " << answer.value << "\n" << program->error_output();
        return answer.ok ? nlohmann::json::parse(answer.value, nullptr, false) : nlohmann::json();
    }

    // Polls a script until it answers true; false after the limit.
    bool wait_until(const std::string& label, const std::string& body,
                    std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto answer = program->run_script(label, body);
            if (answer.ok && answer.value == "true")
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Clicks a control once it can be used, as a person would; false when it never could.
    bool click(const std::string& label, const std::string& selector) {
        auto found = "document.querySelector(" + js_string(selector) + ")";
        if (!wait_until(label, "const e = " + found + "; return e !== null && !e.disabled"))
            return false;
        return run(label, found + ".click(); return true") == true;
    }

    // Gives the desktop's message box whose title matches the pattern the keyboard once it is
    // shown and presses the key in it; false when no such box came.
    bool answer_message_box(const std::string& title_pattern,
                            const std::vector<std::string>& keys) {
        for (int i = 0; i < 200; ++i) {
            auto found = session.xdotool({"search", "--name", title_pattern});
            if (found && !found->empty()) {
                std::string window = found->substr(0, found->find('\n'));
                std::this_thread::sleep_for(300ms); // it takes keys once it is drawn
                std::vector<std::string> press = {"windowfocus", "--sync",  window,
                                                  "key",         "--delay", "100"};
                press.insert(press.end(), keys.begin(), keys.end());
                return session.xdotool(press).has_value();
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Presses the record button and waits until the page records.
    ::testing::AssertionResult start_recording() {
        if (!click("main", "#record-button"))
            return ::testing::AssertionFailure() << "the record button cannot be pressed";
        if (!wait_until("main", "return document.getElementById('recorder').dataset.state "
                                "=== 'recording'"))
            return ::testing::AssertionFailure()
                   << "not recording: " << text_of("main", "#notices");
        return ::testing::AssertionSuccess();
    }

    std::string text_of(const std::string& label, const std::string& selector) {
        auto value = run(label, "const e = document.querySelector(" + js_string(selector) +
                                    "); return e ? e.textContent : null");
        return value.is_string() ? value.get<std::string>() : "";
    }

    // A picture of the main window, kept when NORVANE_SCREENSHOT_DIR names a folder.
    void picture(const std::string& name) {
        run("main", "await new Promise(r => requestAnimationFrame(() => "
                    "requestAnimationFrame(r))); return true");
        auto shot = temp.path() / (name + ".png");
        ASSERT_TRUE(session.screenshot(shot));
        if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR"))
            test_support::run_program({"convert", shot.string(), "-trim", "+repage",
                                       (fs::path(dir) / (name + ".png")).string()});
    }

    // Plays the two tones: the person's voice into the microphone, the meeting's sound.
    void play_tones() {
        voice = std::async(std::launch::async,
                           [&] { return pulse.play(temp.path() / "voice.wav", "norvane_mic_in"); });
        meeting = std::async(std::launch::async, [&] {
            return pulse.play(temp.path() / "meeting.wav", "norvane_speakers");
        });
    }

    fs::path recordings() const {
        return session.data_home() / "com.kestrova.norvane.desktop" / "recordings";
    }

    // The decoded channels of every part of every stored recording, in order.
    void decode_recordings(std::vector<float>& left, std::vector<float>& right) {
        for (const auto& folder : fs::directory_iterator(recordings()))
            for (int index = 0;; ++index) {
                char name[32];
                std::snprintf(name, sizeof name, "chunk-%05d.webm", index);
                if (!fs::exists(folder.path() / name))
                    break;
                auto pcm = decode_webm(folder.path() / name);
                ASSERT_TRUE(pcm) << name;
                auto l = channel_of(*pcm, 0), r = channel_of(*pcm, 1);
                left.insert(left.end(), l.begin(), l.end());
                right.insert(right.end(), r.begin(), r.end());
            }
    }

    test_support::TempDir temp;
    test_support::PulseDaemon pulse;
    test_support::TestPki pki = test_support::TestPki::create("Norvane front-end test CA");
    test_support::ScopedEnv roots{"SSL_CERT_FILE", (temp.path() / "ca.pem").string()};
    test_support::ScopedEnv no_proxy{"no_proxy", "*"};
    test_support::HttpsServer server{pki};
    DesktopSession session;
    std::optional<RunningProgram> program;
    std::optional<std::uint32_t> mic_module;
    std::future<bool> voice, meeting;
};

TEST_F(RecorderEndToEnd, RecordsBothSidesIntoChunksListsUploadsAndDeletesTheSession) {
    picture("main-idle");

    // Record: a title, the button; the record bar follows and ends it.
    run("main", "document.getElementById('title-input').value = 'Quarterly planning'; "
                "return true");
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'recording'"))
        << text_of("main", "#notices") << "\n"
        << program->error_output();
    auto started = std::chrono::steady_clock::now();
    play_tones();

    // Both meters move, the clock runs, the canceller reports, and the bar shows the time.
    EXPECT_TRUE(wait_until("main",
                           "return Number(document.getElementById('mic-meter')"
                           ".getAttribute('aria-valuenow')) > 50 && "
                           "Number(document.getElementById('system-meter')"
                           ".getAttribute('aria-valuenow')) > 50",
                           10s))
        << text_of("main", "#notices");
    EXPECT_TRUE(wait_until("recordbar", "return /^00:0[1-9]$/.test(document.getElementById("
                                        "'floating-status').textContent)"));
    EXPECT_TRUE(wait_until("main",
                           "return document.getElementById('aec-state').textContent "
                           "=== 'Active'",
                           10s))
        << text_of("main", "#aec-state");
    std::this_thread::sleep_until(started + 3500ms);
    picture("main-recording");
    EXPECT_EQ(text_of("main", "#notices"), "");
    std::this_thread::sleep_until(started + 5s);
    ASSERT_TRUE(click("recordbar", "#floating-stop"));
    // How long it recorded, as the test saw it (the start was seen up to a poll late).
    const double recorded_for =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"))
        << text_of("main", "#notices");
    EXPECT_TRUE(voice.get());
    EXPECT_TRUE(meeting.get());
    EXPECT_EQ(text_of("main", "#notices"), "");

    // On disk: one session folder, its manifest and chunk files of 2 s that each decode as
    // Opus audio in WebM, the microphone's tone on the left and the meeting's on the right.
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(recordings()))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string session_id = folders[0].filename().string();
    auto manifest = nlohmann::json::parse(test_support::read_file(folders[0] / "manifest.json"),
                                          nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["title"], "Quarterly planning");
    EXPECT_EQ(manifest["state"], "complete");
    EXPECT_EQ(manifest["chunkSeconds"], 2);

    std::size_t total_frames = 0;
    std::vector<fs::path> chunks;
    for (int index = 0; fs::exists(folders[0] / ("chunk-0000" + std::to_string(index) + ".webm"));
         ++index)
        chunks.push_back(folders[0] / ("chunk-0000" + std::to_string(index) + ".webm"));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(manifest["chunkCount"], chunks.size());
    std::vector<float> left, right;
    for (const auto& chunk : chunks) {
        auto pcm = decode_webm(chunk);
        ASSERT_TRUE(pcm) << chunk << " does not decode";
        EXPECT_EQ(pcm->channels, 2);
        EXPECT_EQ(pcm->rate, 48000);
        if (&chunk != &chunks.back()) {
            EXPECT_NEAR(double(pcm->frames()), 96000.0, 48.0) << chunk;
        }
        total_frames += pcm->frames();
        auto l = channel_of(*pcm, 0), r = channel_of(*pcm, 1);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    double seconds = total_frames / 48000.0;
    EXPECT_GT(seconds, 4.5);
    // The test sees the start up to a poll (and, under load, a slow script) late.
    EXPECT_GT(seconds, recorded_for - 0.6);
    EXPECT_LT(seconds, recorded_for + 1.5);
    EXPECT_NEAR(double(manifest["durationMs"]) / 1000.0, seconds, 0.05);
    // The middle second of the recording, where both tones sound.
    auto middle = [](const std::vector<float>& s) {
        return std::vector<float>(s.begin() + 96000, s.begin() + 144000);
    };
    EXPECT_GT(rms(middle(left)), 0.05);
    EXPECT_GT(rms(middle(right)), 0.05);
    // Each side carries its own tone, and not the other's.
    EXPECT_GT(tone_power(middle(left), 440, 48000), 100 * tone_power(middle(left), 1000, 48000));
    EXPECT_GT(tone_power(middle(right), 1000, 48000), 100 * tone_power(middle(right), 440, 48000));

    // The list shows the session with its title, length and parts.
    ASSERT_TRUE(wait_until("main", "return [...document.querySelectorAll('.session-title')]"
                                   ".some(e => e.textContent === 'Quarterly planning')"));
    auto meta = text_of("main", ".session-meta");
    EXPECT_NE(meta.find(std::to_string(chunks.size()) + " parts"), std::string::npos) << meta;
    EXPECT_NE(meta.find(" s"), std::string::npos) << meta;
    picture("main-sessions");

    // Upload: the second chunk is refused once, the rest arrive byte for byte; a retry of
    // the failed chunk completes the session.
    const std::string failing = "/up/" + session_id + "/chunk-00001.webm";
    server.respond(failing, {500, {}, "<b>storage full</b>"});
    run("main", "document.getElementById('upload-url').value = " + js_string(server.url("/up")) +
                    "; return true");
    ASSERT_TRUE(click("main", ".upload-button"));
    ASSERT_TRUE(wait_until("main", "return /failed/.test(document.querySelector("
                                   "'.upload-summary').textContent)"))
        << text_of("main", ".upload-summary");
    EXPECT_NE(text_of("main", ".chunk-failed .chunk-text").find("HTTP 500 <b>storage full</b>"),
              std::string::npos)
        << text_of("main", ".chunk-outcomes");
    // Shown as text: the server's markup is not turned into an element.
    EXPECT_EQ(run("main", "return document.querySelector('.chunk-outcomes b') === null"), true);

    server.respond(failing, {200, {}, ""});
    ASSERT_TRUE(click("main", ".chunk-failed button"));
    ASSERT_TRUE(wait_until("main", "return document.querySelector('.upload-summary')"
                                   ".textContent.startsWith('All ')"))
        << text_of("main", ".upload-summary");

    std::map<std::string, std::string> received;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.header("Content-Type"), "audio/webm");
        EXPECT_EQ(request.header("x-goog-content-length-range"), "0,67108864");
        if (request.target != failing || received.count(request.target) == 0)
            received[request.target] = request.body;
    }
    EXPECT_EQ(server.requests().size(), chunks.size() + 1);
    ASSERT_EQ(received.size(), chunks.size());
    for (const auto& chunk : chunks) {
        auto target = "/up/" + session_id + "/" + chunk.filename().string();
        ASSERT_TRUE(received.count(target)) << target;
        EXPECT_EQ(received[target], test_support::read_file(chunk)) << target;
    }

    // Delete asks first, in the desktop's message box; Escape and Return keep the session,
    // only its Delete button pressed on purpose (Tab to it, then Return) removes it.
    for (const char* keeps : {"Escape", "Return"}) {
        ASSERT_TRUE(click("main", ".delete-button"));
        ASSERT_TRUE(answer_message_box("^Delete this recording\\?$", {keeps}));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(fs::exists(folders[0])) << keeps;
        EXPECT_EQ(run("main", "return document.querySelectorAll('.session').length"), 1) << keeps;
    }
    EXPECT_EQ(run("main", "return document.getElementById('delete-dialog').open"), false);
    ASSERT_TRUE(click("main", ".delete-button"));
    ASSERT_TRUE(answer_message_box("^Delete this recording\\?$", {"Tab", "Return"}));
    ASSERT_TRUE(wait_until("main", "return document.querySelectorAll('.session').length === 0"));
    EXPECT_FALSE(fs::exists(folders[0]));
}

TEST_F(RecorderEndToEnd, ALostMicrophoneIsShownAndTheRecordingGoesOnWithoutIt) {
    ASSERT_TRUE(start_recording());
    play_tones();
    ASSERT_TRUE(wait_until("main", "return Number(document.getElementById('mic-meter')"
                                   ".getAttribute('aria-valuenow')) > 50"));
    ASSERT_TRUE(pulse.unload_module(*mic_module));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('notices').textContent"
                                   ".includes('microphone was disconnected')"))
        << text_of("main", "#notices");
    EXPECT_EQ(run("main", "return document.getElementById('recorder').dataset.state"), "recording");
    EXPECT_EQ(run("main", "return document.getElementById('reconnect-button').hidden"), false);
    picture("main-device-lost");

    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    bool listed = wait_until("main", "return document.querySelectorAll('.session').length === 1");
    EXPECT_TRUE(listed) << text_of("main", "#sessions");
    // Stopped, nothing records: the notice that said it goes on has gone, the clock is at zero.
    EXPECT_EQ(text_of("main", "#notices").find("disconnected"), std::string::npos)
        << text_of("main", "#notices");
    EXPECT_EQ(text_of("main", "#elapsed"), "00:00");
}

// The chosen microphone unplugged while the system default is still there: the recording goes
// on with the default at once (the left channel carries its sound), the page says so, the
// manifest notes where, and Reconnect takes the chosen one back once it is plugged in again.
TEST_F(RecorderEndToEnd, AnUnpluggedMicrophoneGivesWayToTheSystemDefaultUntilReconnected) {
    test_support::write_tone_wav(temp.path() / "desk.wav", 440.0, 30.0, 48000, 1);
    test_support::write_tone_wav(temp.path() / "usb.wav", 660.0, 30.0, 48000, 1);
    auto usb = pulse.add_microphone("norvane_usb", "UsbMic");
    ASSERT_TRUE(usb);
    const std::string choose_usb =
        "const select = document.getElementById('device-select'); "
        "const usb = [...select.options].find(o => o.value === 'norvane_usb'); "
        "if (!usb) return false; select.value = usb.value; "
        "select.dispatchEvent(new Event('change')); return true";
    ASSERT_TRUE(wait_until("main", choose_usb));
    // The tones play until stopped; a player whose sink goes would be moved to another.
    auto play = [&](const char* file, const char* sink) {
        return std::make_unique<test_support::BackgroundProgram>(
            std::vector<std::string>{"paplay", "-d", sink, (temp.path() / file).string()});
    };
    ASSERT_TRUE(start_recording());
    auto desk_tone = play("desk.wav", "norvane_mic_in");
    auto usb_tone = play("usb.wav", "norvane_usb_in");
    std::this_thread::sleep_for(4s);

    usb_tone->stop();
    ASSERT_TRUE(pulse.unload_module(*usb));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('notices').textContent"
                                   ".includes('goes on with the system default microphone "
                                   "(DeskMic)')"))
        << text_of("main", "#notices");
    EXPECT_EQ(run("main", "return document.querySelector('#notices .notice-error') === null"), true)
        << text_of("main", "#notices");
    EXPECT_EQ(run("main", "return document.getElementById('reconnect-button').hidden"), false);
    picture("main-microphone-switched");
    std::this_thread::sleep_for(4s);

    // Plugged in again: Reconnect takes it back.
    usb = pulse.add_microphone("norvane_usb", "UsbMic");
    ASSERT_TRUE(usb);
    usb_tone = play("usb.wav", "norvane_usb_in");
    ASSERT_TRUE(click("main", "#reconnect-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('reconnect-button').hidden"))
        << text_of("main", "#notices");
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_EQ(text_of("main", "#notices"), "");

    std::vector<float> left, right;
    decode_recordings(left, right);
    fs::path folder = fs::directory_iterator(recordings())->path();
    auto manifest = nlohmann::json::parse(test_support::read_file(folder / "manifest.json"));
    ASSERT_EQ(manifest["micSwitches"].size(), 1u) << manifest.dump();
    const auto& noted = manifest["micSwitches"][0];
    EXPECT_EQ(noted["lost"], "norvane_usb");
    EXPECT_EQ(noted["now"], "norvane_mic");
    EXPECT_EQ(manifest["state"], "complete");
    // Which microphone the left channel heard, a second at a time: the chosen one's 660 Hz
    // up to the switch, the default's 440 Hz (not silence) from a moment after it until the
    // reconnect, then 660 Hz again.
    const auto switched_at = static_cast<std::size_t>(noted["atMs"].get<double>() * 48);
    auto heard = [&](std::size_t from) {
        std::vector<float> second(left.begin() + from, left.begin() + from + 48000);
        const double at_440 = tone_power(second, 440, 48000),
                     at_660 = tone_power(second, 660, 48000);
        return at_440 > 100 * at_660 ? 440 : at_660 > 100 * at_440 ? 660 : 0;
    };
    ASSERT_GT(switched_at, 96000u);
    ASSERT_GT(left.size(), switched_at + 4 * 48000u + 96000u);
    // How long the left channel went without a microphone around the switch's place.
    auto quiet = [&](std::size_t at) {
        return rms(std::vector<float>(left.begin() + at, left.begin() + at + 480)) < 0.05;
    };
    std::size_t silent_from = switched_at, resumed = switched_at;
    while (silent_from >= 480 && quiet(silent_from - 480))
        silent_from -= 480;
    while (resumed + 480 < left.size() && quiet(resumed))
        resumed += 480;
    std::printf("the left channel silent for %.0f ms at the switch\n",
                (double(resumed) - double(silent_from)) / 48.0);
    RecordProperty("silent_at_switch_ms", std::to_string((resumed - silent_from) / 48));
    EXPECT_EQ(heard(switched_at - 96000), 660);
    EXPECT_EQ(heard(switched_at + 48000), 440);
    EXPECT_EQ(heard(switched_at + 2 * 48000), 440);
    EXPECT_GT(rms(std::vector<float>(left.begin() + switched_at + 48000,
                                     left.begin() + switched_at + 96000)),
              0.05);
    EXPECT_EQ(heard(left.size() - 96000), 660);
}

// With the last microphone gone the server makes an output's monitor the default source:
// the page does not record it as the microphone, it says that none is connected.
TEST_F(RecorderEndToEnd, WithNoMicrophoneLeftAnOutputsMonitorIsNotRecorded) {
    ASSERT_TRUE(pulse.unload_module(*mic_module));
    ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_speakers.monitor"}));
    // The old page is marked, so that the click cannot reach it before the reload replaced it.
    run("main", "window.beforeReload = true; location.reload(); return true");
    ASSERT_TRUE(wait_until("main", "return !window.beforeReload && "
                                   "document.readyState === 'complete' && "
                                   "document.getElementById('storage').textContent"
                                   ".startsWith('Rec')"));
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('notices').textContent"
                                   ".includes('No microphone is connected')"))
        << text_of("main", "#notices");
    EXPECT_EQ(run("main", "return document.getElementById('recorder').dataset.state"), "idle");
    EXPECT_FALSE(fs::exists(recordings()) && !fs::is_empty(recordings()));
}

// With no sound server at all the page says so, rather than that no microphone is connected.
TEST(RecorderWithoutSoundServer, SaysTheSoundServerCannotBeReached) {
    DesktopSession session;
    session.set_env("PULSE_SERVER", "unix:/nonexistent/native");
    RunningProgram program(session, test_support::driven_program());
    ASSERT_TRUE(program.wait_ready()) << program.error_output();
    auto page = [&](const std::string& script) { return program.run_script("main", script).value; };
    bool said = false;
    for (int i = 0; i < 100 && !said; ++i) {
        page("const b = document.getElementById('record-button'); if (!b.disabled && "
             "document.getElementById('recorder').dataset.state === 'idle') b.click(); return 1");
        std::this_thread::sleep_for(200ms);
        said =
            page("return document.getElementById('notices').textContent"
                 ".includes('sound server (PulseAudio or PipeWire) cannot be reached')") == "true";
    }
    EXPECT_TRUE(said) << page("return document.getElementById('notices').textContent");
}

// The microphone list offers the capture devices, and a recording takes the one chosen.
TEST_F(RecorderEndToEnd, RecordsTheMicrophoneChosenInTheList) {
    ASSERT_TRUE(pulse.add_microphone("norvane_mic_b", "MicB"));
    test_support::write_tone_wav(temp.path() / "other.wav", 660.0, 8.0, 48000, 1);
    // The list follows the sound server's sources: no reload is needed to see it.
    ASSERT_TRUE(wait_until("main", "return [...document.getElementById('device-select').options]"
                                   ".some(o => o.textContent.includes('MicB'))"))
        << run("main", "return [...document.getElementById('device-select').options]"
                       ".map(o => o.textContent)");
    run("main", "const select = document.getElementById('device-select'); "
                "select.value = [...select.options].find(o => o.textContent.includes('MicB'))"
                ".value; return true");

    ASSERT_TRUE(start_recording());
    play_tones();
    auto other = std::async(std::launch::async, [&] {
        return pulse.play(temp.path() / "other.wav", "norvane_mic_b_in");
    });
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_TRUE(other.get());

    std::vector<float> left;
    for (const auto& folder : fs::directory_iterator(recordings()))
        for (int index = 0;; ++index) {
            auto chunk = folder.path() / ("chunk-0000" + std::to_string(index) + ".webm");
            if (!fs::exists(chunk))
                break;
            auto pcm = decode_webm(chunk);
            ASSERT_TRUE(pcm) << chunk;
            auto l = channel_of(*pcm, 0);
            left.insert(left.end(), l.begin(), l.end());
        }
    ASSERT_GT(left.size(), 96000u);
    std::vector<float> middle(left.begin() + 48000, left.begin() + 96000);
    EXPECT_GT(tone_power(middle, 660, 48000), 100 * tone_power(middle, 440, 48000));
}

// A minute of a meeting through the page, with pips every 250 ms played into the microphone
// and into the speakers, the microphone's 125 ms after the speakers': in the saved recording
// both channels carry every pip, the two sides stay within 20 ms of where they were played
// from start to end, and no pip spacing differs from 250 ms by more than 2 ms (no audio
// dropped or repeated). The speakers' pips are quiet (-54 dBFS): the echo canceller rightly
// turns the microphone down after a loud far-end sound for as long as it has not learned
// that no echo comes back, which with 10 ms pips takes minutes (offline, fed ideally, it
// takes 120 of 121 microphone pips 125 ms after pips at -6 dBFS to below -20 dB).
TEST_F(RecorderEndToEnd, AMinuteWithPipsOnBothSidesStaysAlignedAndWhole) {
    constexpr double kMicLevel = 0.5, kSystemLevel = 0.002;
    // Recordings of the two sources beside the program's. The first holds both sinks at a
    // short latency before anything else joins them, so that the sounds start on both when
    // played; the second, started once they are, shows where the sources delivered the pips.
    const std::vector<std::string> sources = {"norvane_mic", "norvane_speakers.monitor"};
    test_support::PulseRecorder hold(sources);
    ASSERT_TRUE(hold.wait_until_delivering(10s));
    test_support::PulseRecorder control(sources);
    ASSERT_TRUE(control.wait_until_delivering(10s));
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'recording'"))
        << text_of("main", "#notices");
    constexpr double kSeconds = 60.0;
    ASSERT_TRUE(
        pulse.play_together({{"norvane_mic_in", pips(1000.0, kMicLevel, 0.625, kSeconds)},
                             {"norvane_speakers", pips(3000.0, kSystemLevel, 0.5, kSeconds)}}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_EQ(text_of("main", "#notices"), "");
    const auto heard = control.stop();
    // The sources delivered the pips where they were played (else the fixture is at fault).
    const auto heard_mic = pip_starts(heard[0], 1000.0, kMicLevel),
               heard_system = pip_starts(heard[1], 3000.0, kSystemLevel);
    ASSERT_FALSE(heard_mic.empty());
    ASSERT_FALSE(heard_system.empty());
    // On a busy machine the two streams played may start some milliseconds apart; the program
    // is held against where the sources delivered them.
    const double heard_offset_ms = (heard_mic.front() - heard_system.front()) / 48.0 - 125.0;
    ASSERT_LE(std::abs(heard_offset_ms), 30.0) << "the sources did not deliver the pips together";

    std::vector<float> left, right;
    decode_recordings(left, right);
    if (const char* keep = std::getenv("NORVANE_KEEP_AUDIO")) {
        std::ofstream(fs::path(keep) / "left.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(left.data()), std::streamsize(left.size() * 4));
        std::ofstream(fs::path(keep) / "right.f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(right.data()), std::streamsize(right.size() * 4));
        fs::copy(recordings(), fs::path(keep) / "recordings", fs::copy_options::recursive);
    }
    const auto mic = pip_starts(left, 1000.0, kMicLevel),
               system = pip_starts(right, 3000.0, kSystemLevel);
    const int expected = static_cast<int>(kSeconds / 0.25);
    EXPECT_EQ(mic.size(), std::size_t(expected));
    EXPECT_EQ(system.size(), std::size_t(expected));
    ASSERT_FALSE(mic.empty());
    ASSERT_FALSE(system.empty());

    // The worst spacing error of each channel and where it was (the pip after it).
    auto worst_spacing = [](const std::vector<double>& starts) {
        std::pair<double, std::size_t> worst{0.0, 0};
        for (std::size_t i = 1; i < starts.size(); ++i)
            worst = std::max(worst, {std::abs((starts[i] - starts[i - 1]) / 48.0 - 250.0), i});
        return worst;
    };
    const auto [mic_spacing_ms, mic_spacing_at] = worst_spacing(mic);
    const auto [system_spacing_ms, system_spacing_at] = worst_spacing(system);
    const double worst_spacing_ms = std::max(mic_spacing_ms, system_spacing_ms);
    double worst_offset_ms = 0; // against the sources' own offset
    for (std::size_t i = 0; i < std::min(mic.size(), system.size()); ++i)
        worst_offset_ms = std::max(worst_offset_ms,
                                   std::abs((mic[i] - system[i]) / 48.0 - 125.0 - heard_offset_ms));
    std::printf("pips %zu / %zu; the microphone after the system audio by %.1f ms at the first, "
                "%.1f ms at the last, worst %.1f ms off the sources' %.1f ms; worst spacing error: "
                "microphone %.2f ms (pip %zu), system audio %.2f ms (pip %zu)\n",
                mic.size(), system.size(), (mic.front() - system.front()) / 48.0 - 125.0,
                (mic.back() - system.back()) / 48.0 - 125.0, worst_offset_ms, heard_offset_ms,
                mic_spacing_ms, mic_spacing_at, system_spacing_ms, system_spacing_at);
    RecordProperty("worst_offset_ms", std::to_string(worst_offset_ms));
    RecordProperty("worst_spacing_error_ms", std::to_string(worst_spacing_ms));
    EXPECT_LE(worst_offset_ms, 20.0);
    EXPECT_LE(worst_spacing_ms, 2.0);
}

// Sessions stored earlier (by this program or another writer) list newest first, with what
// their manifests say, and any text in them stays text.
// The page's encoder fails on the second part as WebKit's does once an error has closed it:
// every encode throws. That part is lost; the parts after it are recorded by encoders of
// their own and numbered on without a hole, and the manifest and the list say what is
// missing.
TEST_F(RecorderEndToEnd, APartTheEncoderFailsOnIsAGapAndThePartsAfterItAreKept) {
    run("main", R"js(
        const configure = AudioEncoder.prototype.configure;
        const encode = AudioEncoder.prototype.encode;
        const broken = new WeakSet();
        let made = 0;
        AudioEncoder.prototype.configure = function (config) {
          if (++made === 2) broken.add(this);
          return configure.call(this, config);
        };
        AudioEncoder.prototype.encode = function (data) {
          if (broken.has(this)) throw new DOMException("Cannot encode: the codec is closed", "InvalidStateError");
          return encode.call(this, data);
        };
        return true;)js");
    ASSERT_TRUE(start_recording());
    const auto started = std::chrono::steady_clock::now();
    play_tones();
    std::this_thread::sleep_until(started + 7s);
    ASSERT_TRUE(click("main", "#record-button"));
    const double recorded_for =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_TRUE(voice.get());
    EXPECT_TRUE(meeting.get());
    EXPECT_NE(text_of("main", "#notices")
                  .find("A stretch of 2 s could not be encoded and is missing from the recording: "
                        "Cannot encode: the codec is closed"),
              std::string::npos)
        << text_of("main", "#notices");

    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(recordings()))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders[0]))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const auto manifest = nlohmann::json::parse(
        test_support::read_file(folders[0] / "manifest.json"), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["state"], "complete");
    const int parts = manifest["chunkCount"].get<int>();
    ASSERT_GE(parts, 2);
    std::vector<std::string> expected{"manifest.json"};
    double seconds = 0;
    for (int index = 0; index < parts; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "chunk-%05d.webm", index);
        expected.insert(expected.end() - 1, name);
        auto pcm = decode_webm(folders[0] / name);
        ASSERT_TRUE(pcm) << name << " is missing or does not decode";
        seconds += pcm->frames() / 48000.0;
    }
    EXPECT_EQ(names, expected) << manifest.dump();
    EXPECT_NEAR(double(manifest["durationMs"]) / 1000.0, seconds, 0.05);
    EXPECT_EQ(manifest["gaps"],
              nlohmann::json::parse(R"([{"afterIndex":0,"missingMs":2000,"atMs":2000}])"))
        << manifest.dump();
    EXPECT_GT(seconds + 2, recorded_for - 0.6);
    EXPECT_LT(seconds + 2, recorded_for + 1.5);
    EXPECT_TRUE(wait_until("main", "return / · cut 1 time$/.test(document.querySelector("
                                   "'.session-meta').textContent)"))
        << text_of("main", ".session-meta");
    picture("main-part-not-encoded");
}

TEST_F(RecorderEndToEnd, ListsStoredSessionsNewestFirstWithTheirManifests) {
    auto stage = [&](const std::string& id, const std::optional<std::string>& manifest,
                     int chunks) {
        fs::create_directories(recordings() / id);
        if (manifest)
            test_support::write_file(recordings() / id / "manifest.json", *manifest);
        for (int i = 0; i < chunks; ++i)
            test_support::write_file(recordings() / id /
                                         ("chunk-0000" + std::to_string(i) + ".webm"),
                                     std::string(40000 + i, 'x'));
    };
    stage("rec-20260114-093000-aaaaaa",
          R"({"title":"Design review <img src=x>","startedAt":"2026-01-14T09:30:00.000Z",)"
          R"("chunkSeconds":10,"state":"complete","durationMs":1834000,"chunkCount":3})",
          3);
    stage("rec-20260115-160000-bbbbbb",
          R"({"title":"Customer call","startedAt":"2026-01-15T16:00:00.000Z",)"
          R"("chunkSeconds":10,"state":"recording","durationMs":0,"chunkCount":0})",
          4);
    stage("imported-session", std::nullopt, 1);
    test_support::write_file(recordings() / "notes.txt", "not a session");

    ASSERT_TRUE(click("main", "#refresh-button"));
    ASSERT_TRUE(wait_until("main", "return document.querySelectorAll('.session').length === 3"));
    auto titles = run("main", "return [...document.querySelectorAll('.session-title')]"
                              ".map(e => e.textContent)");
    EXPECT_EQ(titles,
              nlohmann::json({"Customer call", "Design review <img src=x>", "imported-session"}));
    EXPECT_EQ(run("main", "return document.querySelector('#session-list img') === null"), true);
    auto metas = run("main", "return [...document.querySelectorAll('.session-meta')]"
                             ".map(e => e.textContent)");
    ASSERT_EQ(metas.size(), 3u);
    EXPECT_NE(metas[0].get<std::string>().find("about 40 s · 4 parts · ended unexpectedly"),
              std::string::npos)
        << metas[0];
    EXPECT_NE(metas[1].get<std::string>().find("30 min 34 s · 3 parts"), std::string::npos)
        << metas[1];
    EXPECT_NE(metas[2].get<std::string>().find("Date unknown"), std::string::npos) << metas[2];
    EXPECT_NE(text_of("main", "#storage").find("Recordings use 320 KB"), std::string::npos)
        << text_of("main", "#storage");

    // An address that is not https is refused on the page, before any request.
    run("main", "document.getElementById('upload-url').value = 'http://example.com/up'; "
                "return true");
    ASSERT_TRUE(click("main", ".upload-button"));
    EXPECT_EQ(run("main", "return document.getElementById('upload-url').validationMessage"),
              "The address must begin with https://");
    EXPECT_TRUE(server.requests().empty());

    server.respond("/up/rec-20260115-160000-bbbbbb/chunk-00002.webm", {507, {}, "quota exceeded"});
    run("main", "document.getElementById('upload-url').value = " + js_string(server.url("/up")) +
                    "; return true");
    ASSERT_TRUE(click("main", ".upload-button"));
    ASSERT_TRUE(wait_until("main", "return /failed/.test(document.querySelector("
                                   "'.upload-summary').textContent)"));
    EXPECT_EQ(text_of("main", ".upload-summary"), "3 of 4 parts uploaded, 1 failed.");
    EXPECT_EQ(text_of("main", ".chunk-failed .chunk-text"), "HTTP 507 quota exceeded");
    picture("main-sessions");

    // The address is corrected: the retry goes to the new one.
    run("main", "document.getElementById('upload-url').value = " + js_string(server.url("/up2")) +
                    "; return true");
    ASSERT_TRUE(click("main", ".chunk-failed button"));
    ASSERT_TRUE(wait_until("main", "return document.querySelector('.upload-summary')"
                                   ".textContent.startsWith('All ')"))
        << text_of("main", ".upload-summary");
    EXPECT_EQ(server.requests().back().target, "/up2/rec-20260115-160000-bbbbbb/chunk-00002.webm");

    // Each part's outcome is kept with the recording, and shown again after a restart. The
    // page writes the manifest after it shows the outcome, so it may come a moment later.
    nlohmann::json manifest;
    for (int attempt = 0; attempt < 50; ++attempt) {
        manifest = nlohmann::json::parse(
            test_support::read_file(recordings() / "rec-20260115-160000-bbbbbb" / "manifest.json"),
            nullptr, false);
        if (manifest.is_object() && manifest["uploads"]["parts"]["2"]["state"] == "done")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["title"], "Customer call"); // what was there stays
    EXPECT_EQ(manifest["uploads"]["url"], server.url("/up2"));
    EXPECT_EQ(manifest["uploads"]["parts"]["2"]["state"], "done");
    EXPECT_EQ(manifest["uploads"]["parts"].size(), 4u);
    program.reset();
    program.emplace(session, test_support::driven_program());
    ASSERT_TRUE(program->wait_ready()) << program->error_output();
    ASSERT_TRUE(wait_until("main", "return [...document.querySelectorAll('.session')].some(e => "
                                   "e.textContent.includes('Customer call') && "
                                   "e.textContent.includes('All 4 parts uploaded.'))"))
        << text_of("main", "#session-list");
}

// The window at its smallest: one column that scrolls, nothing cut off at the sides.
TEST_F(RecorderEndToEnd, TheSmallestWindowKeepsEveryControlInReach) {
    const std::string display = "DISPLAY=" + session.display();
    auto window = test_support::run_program(
        {"env", display, "xdotool", "search", "--onlyvisible", "--name", "^Norvane$"});
    ASSERT_TRUE(window && !window->empty());
    auto id = window->substr(0, window->find('\n'));
    ASSERT_TRUE(
        test_support::run_program({"env", display, "xdotool", "windowsize", id, "640", "560"}));
    ASSERT_TRUE(wait_until("main", "return innerWidth === 640 && innerHeight === 560"));
    EXPECT_EQ(run("main", "return document.documentElement.scrollWidth <= innerWidth"), true);
    // Every control lies within the width, and the recorder's own ones within the first
    // screen; the recordings begin on it too.
    EXPECT_EQ(run("main", "return [...document.querySelectorAll('button, input, select')]"
                          ".filter(e => e.offsetParent !== null).every(e => { "
                          "const r = e.getBoundingClientRect(); "
                          "return r.left >= 0 && r.right <= innerWidth; })"),
              true);
    EXPECT_EQ(run("main", "const r = document.getElementById('record-button')"
                          ".getBoundingClientRect(); return r.bottom <= innerHeight"),
              true);
    EXPECT_EQ(run("main", "return document.getElementById('sessions-heading')"
                          ".getBoundingClientRect().top < innerHeight"),
              true);
    picture("main-small");
}

// A disk that fills up while recording and frees again: the parts that cannot be written
// leave no temporary file, the page says how much it holds, and once there is room again it
// writes them by itself; the recording ends whole.
class FullDisk : public RecorderEndToEnd {
  protected:
    void SetUp() override {
        if (!private_mounts)
            GTEST_SKIP() << "no mount namespace of the test's own (needs root)";
        disk.emplace(session.data_home(), 16 << 20);
        RecorderEndToEnd::SetUp();
    }
    void TearDown() override {
        program.reset();
        disk.reset();
    }

    // Records until a part is stored, then fills the disk and records on until the page holds
    // two parts or more.
    ::testing::AssertionResult record_until_parts_are_held() {
        auto recording = start_recording();
        if (!recording)
            return recording;
        play_tones();
        if (!wait_until("main", "return document.getElementById('saved-parts').textContent"
                                ".startsWith('1 part')"))
            return ::testing::AssertionFailure()
                   << "no part stored: " << text_of("main", "#notices");
        if (!disk->fill())
            return ::testing::AssertionFailure() << "the disk could not be filled";
        if (!wait_until("main",
                        "const m = " + std::string(kHeld) + "; return m !== null && m[1] >= 2"))
            return ::testing::AssertionFailure()
                   << "no parts held: " << text_of("main", "#notices");
        return ::testing::AssertionSuccess();
    }

    // The page's notice of the parts it holds, matched: its count and size, or null.
    static constexpr char kHeld[] = "document.getElementById('notices').textContent.match("
                                    "/(\\d+) parts? \\(([\\d.]+ K?B)\\) waiting to be written: "
                                    "write failed: No space left on device \\(os error 28\\)/)";

    std::optional<test_support::SmallDisk> disk;
};

TEST_F(FullDisk, PartsThatCannotBeWrittenAreHeldAndWrittenWhenSpaceComesBack) {
    ASSERT_TRUE(record_until_parts_are_held());
    const std::string held = kHeld;
    picture("main-parts-held");
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(recordings()))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    for (const auto& entry : fs::directory_iterator(folders[0]))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path() << " was left behind";

    // Room again: the page writes what it holds without being asked.
    disk->free_space();
    EXPECT_TRUE(wait_until("main", "return " + held + " === null", 30s))
        << text_of("main", "#notices");
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_TRUE(voice.get());
    EXPECT_TRUE(meeting.get());
    EXPECT_EQ(text_of("main", "#notices"), "");

    // Every part is there, in order, and whole; the manifest counts them all.
    std::size_t chunks = 0;
    std::size_t frames = 0;
    for (const auto& entry : fs::directory_iterator(folders[0])) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        if (entry.path().extension() == ".webm")
            ++chunks;
    }
    ASSERT_GE(chunks, 4u);
    for (std::size_t index = 0; index < chunks; ++index) {
        auto chunk = folders[0] / ("chunk-0000" + std::to_string(index) + ".webm");
        auto pcm = decode_webm(chunk);
        ASSERT_TRUE(pcm) << chunk << " is missing or does not decode";
        frames += pcm->frames();
    }
    auto manifest = nlohmann::json::parse(test_support::read_file(folders[0] / "manifest.json"),
                                          nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(manifest["state"], "complete");
    EXPECT_EQ(manifest["chunkCount"], chunks);
    EXPECT_NEAR(double(manifest["durationMs"]) / 1000.0, frames / 48000.0, 0.05);
}

// A recording stopped while parts of it wait for room, then deleted: the parts go with it.
// Once there is room again, the next recording is stored and nothing of the deleted one
// comes back (stopping a recording tries every part still held).
TEST_F(FullDisk, ADeletedRecordingsHeldPartsAreNeverWritten) {
    ASSERT_TRUE(record_until_parts_are_held());
    const std::string held = kHeld;
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(recordings()))
        folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const fs::path deleted = folders[0];
    EXPECT_EQ(run("main", "return " + held + " !== null"), true);

    ASSERT_TRUE(click("main", ".delete-button"));
    ASSERT_TRUE(answer_message_box("^Delete this recording\\?$", {"Tab", "Return"}));
    ASSERT_TRUE(wait_until("main", "return document.querySelectorAll('.session').length === 0"));
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_TRUE(wait_until("main", "return " + held + " === null")) << text_of("main", "#notices");

    disk->free_space();
    EXPECT_TRUE(voice.get());
    EXPECT_TRUE(meeting.get());
    ASSERT_TRUE(start_recording());
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(click("main", "#record-button"));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle' && document.querySelectorAll('.session').length "
                                   "=== 1"));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(deleted)) << "the deleted recording came back";
    folders.clear();
    for (const auto& entry : fs::directory_iterator(recordings()))
        folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_EQ(text_of("main", "#notices"), "");
}

} // namespace

namespace {

// The record shortcut works from anywhere: it starts a recording and, with the window put away,
// stops it; the saved recording is told in a notification whose click brings the window back,
// and so is an upload that ends while the window is away.
TEST_F(RecorderEndToEnd, TheRecordShortcutStartsAndStopsAndWhatEndsWhileTheWindowIsAwayIsTold) {
    test_support::SessionHelper notices(session,
                                        {"/usr/bin/python3", NORVANE_NOTIFICATION_STANDIN});
    ASSERT_EQ(notices.line(), "READY");
    ASSERT_TRUE(wait_until("main", "return document.getElementById('shortcut-input').value === "
                                   "'Ctrl+Alt+R'"))
        << run("main", "return document.getElementById('shortcut-error').textContent");
    run("main", "document.getElementById('title-input').value = 'Stand-up'; return true");

    ASSERT_TRUE(session.xdotool({"key", "ctrl+alt+r"}));
    ASSERT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'recording'"))
        << text_of("main", "#notices");
    std::this_thread::sleep_for(2500ms);
    run("main", "await window.norvane.invoke('plugin:window|hide', {label: 'main'}); return true");
    ASSERT_TRUE(session.xdotool({"key", "ctrl+alt+r"}));

    auto shown = notices.line(30s);
    ASSERT_TRUE(shown && shown->rfind("NOTIFY ", 0) == 0) << shown.value_or("(nothing)");
    auto notification = nlohmann::json::parse(shown->substr(7));
    EXPECT_EQ(notification["summary"], "Recording saved");
    EXPECT_EQ(notification["body"].get<std::string>().rfind("“Stand-up” was saved (", 0), 0u)
        << notification["body"];
    EXPECT_EQ(run("main", "return await window.norvane.invoke('plugin:window|is_visible', "
                          "{label: 'main'})"),
              false);

    notices.ask("ACTION " + notification["id"].dump() + " default", 1s);
    EXPECT_TRUE(wait_until("main", "return await window.norvane.invoke('plugin:window|is_visible', "
                                   "{label: 'main'})"));

    // An upload that ends while the window is away is told too.
    ASSERT_TRUE(wait_until("main", "const b = document.querySelector('.upload-button'); "
                                   "return b !== null && !b.disabled"));
    run("main", "document.getElementById('upload-url').value = " + js_string(server.url("/up")) +
                    "; await window.norvane.invoke('plugin:window|hide', {label: 'main'}); "
                    "document.querySelector('.upload-button').click(); return true");
    auto uploaded = notices.line(30s);
    ASSERT_TRUE(uploaded && uploaded->rfind("NOTIFY ", 0) == 0) << uploaded.value_or("(nothing)");
    notification = nlohmann::json::parse(uploaded->substr(7));
    EXPECT_EQ(notification["summary"], "Upload finished");
    EXPECT_NE(notification["body"].get<std::string>().find("of “Stand-up” were uploaded."),
              std::string::npos)
        << notification["body"];
    EXPECT_FALSE(server.requests().empty());
}

// A shortcut changed in the settings works at once, and the one before stops at once: changed
// twice in one run, each pressed while another program's window has the keyboard.
TEST_F(RecorderEndToEnd, AChangedRecordShortcutWorksAtOnceAndTheOldOneStops) {
    ASSERT_TRUE(wait_until("main", "return document.getElementById('shortcut-input').value === "
                                   "'Ctrl+Alt+R'"));
    test_support::SessionHelper other(session, {"xmessage", "-title", "Another program", "Hi"});
    auto window_of = [&](const std::string& title) -> std::string {
        for (int i = 0; i < 100; ++i) {
            auto found = session.xdotool({"search", "--onlyvisible", "--name", title});
            if (found && !found->empty())
                return found->substr(0, found->find('\n'));
            std::this_thread::sleep_for(100ms);
        }
        return "";
    };
    const std::string norvane = window_of("^Norvane$"), elsewhere = window_of("^Another program$");
    ASSERT_FALSE(norvane.empty());
    ASSERT_FALSE(elsewhere.empty());
    const std::string state = "return document.getElementById('recorder').dataset.state";
    // Presses the keys with the other program focused; whether a recording started.
    auto press_elsewhere = [&](const std::string& keys) {
        EXPECT_TRUE(session.xdotool({"windowfocus", "--sync", elsewhere, "key", keys}));
        return wait_until("main", state + " === 'recording'", 3s);
    };

    run("main", "document.getElementById('settings').open = true; return true");
    std::string old_keys = "ctrl+alt+r";
    for (auto [shortcut, keys] :
         {std::pair{"Ctrl+Shift+F9", "ctrl+shift+F9"}, {"Ctrl+Alt+M", "ctrl+alt+m"}}) {
        ASSERT_TRUE(session.xdotool({"windowfocus", "--sync", norvane}));
        ASSERT_TRUE(click("main", "#shortcut-change"));
        ASSERT_TRUE(session.xdotool({"key", keys}));
        ASSERT_TRUE(wait_until("main", "return document.getElementById('shortcut-input').value "
                                       "=== '" +
                                           std::string(shortcut) + "'"))
            << text_of("main", "#shortcut-error");

        EXPECT_FALSE(press_elsewhere(old_keys)) << old_keys << " still records";
        ASSERT_TRUE(press_elsewhere(keys)) << shortcut << " does not record";
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(session.xdotool({"windowfocus", "--sync", elsewhere, "key", keys}));
        EXPECT_TRUE(wait_until("main", state + " === 'idle'", 30s)) << shortcut << " does not stop";
        old_keys = keys;
    }
}

// The microphone list follows the sound server: a source loaded while the page shows the
// list appears in it, and goes again when it is unloaded; Refresh reads the list afresh.
TEST_F(RecorderEndToEnd, AMicrophonePluggedInWhileTheProgramRunsIsOfferedAndOneRemovedIsNot) {
    const std::string labels =
        "return [...document.getElementById('device-select').options].map(o => o.label)";
    const std::string has_usb = "return [...document.getElementById('device-select').options]"
                                ".some(o => o.label === 'UsbMic')";
    ASSERT_TRUE(wait_until("main", "return document.getElementById('device-select').options."
                                   "length === 2"))
        << run("main", labels);

    auto usb = pulse.add_microphone("usb_mic", "UsbMic");
    ASSERT_TRUE(usb);
    EXPECT_TRUE(wait_until("main", has_usb, 10s)) << run("main", labels);
    ASSERT_TRUE(pulse.unload_module(*usb));
    EXPECT_TRUE(wait_until("main", "const found = (() => {" + has_usb + "})(); return !found", 10s))
        << run("main", labels);

    // Refresh: a list that went stale is read again.
    run("main", "document.getElementById('device-select').replaceChildren(); return true");
    ASSERT_TRUE(click("main", "#refresh-button"));
    EXPECT_TRUE(wait_until("main", "return [...document.getElementById('device-select')."
                                   "options].some(o => o.label.startsWith('DeskMic'))"))
        << run("main", labels);
}

} // namespace

namespace {

// The record bar: a recording started while the window is put away is told in a notification
// and shown in the bar at the top right; the bar can be dragged, goes away when the window
// comes back and comes back where it was left; its Stop ends the recording and the bar.
TEST_F(RecorderEndToEnd, TheRecordBarShowsWhileTheWindowIsAwayAndItsStopEndsTheRecording) {
    test_support::SessionHelper notices(session,
                                        {"/usr/bin/python3", NORVANE_NOTIFICATION_STANDIN});
    ASSERT_EQ(notices.line(), "READY");
    const std::string bar_visible =
        "return await window.norvane.invoke('plugin:window|is_visible', {label: 'recordbar'})";
    const std::string bar_place =
        "return await window.norvane.invoke('plugin:window|outer_position', {label: 'recordbar'})";
    run("main", "document.getElementById('title-input').value = 'Retro'; return true");
    // The person's close button puts the window away; then the tray (or the shortcut) starts.
    run("main", "await window.norvane.invoke('plugin:window|close', {label: 'main'}); "
                "return true");
    ASSERT_TRUE(wait_until("main", "return document.visibilityState === 'hidden'"));
    ASSERT_TRUE(start_recording());

    auto started = notices.line(30s);
    ASSERT_TRUE(started && started->rfind("NOTIFY ", 0) == 0) << started.value_or("(nothing)");
    auto notification = nlohmann::json::parse(started->substr(7));
    EXPECT_EQ(notification["summary"], "Recording started");
    EXPECT_NE(notification["body"].get<std::string>().find("“Retro”"), std::string::npos);

    ASSERT_TRUE(wait_until("main", "return " + bar_visible.substr(7) + " === true"));
    EXPECT_EQ(run("main", bar_place), (nlohmann::json{{"x", 1920 - 380 - 16}, {"y", 16}}));
    EXPECT_TRUE(wait_until("recordbar", "return /^\\d\\d:\\d\\d$/.test(document.getElementById("
                                        "'floating-status').textContent) && "
                                        "!document.getElementById('floating-stop').disabled"))
        << text_of("recordbar", "#floating-status");
    // Its meter shows the level (the fill clipped to it, not away), and its dot blinks with
    // the clock.
    play_tones();
    EXPECT_TRUE(wait_until("recordbar",
                           "const meter = document.getElementById('floating-meter'); "
                           "return Number(meter.getAttribute('aria-valuenow')) > 50 && "
                           "!getComputedStyle(meter.firstElementChild).clipPath.includes('100%')"))
        << run("recordbar", "return document.getElementById('floating-meter').outerHTML");
    for (const bool dim : {true, false})
        EXPECT_TRUE(wait_until("recordbar", std::string("return document.querySelector("
                                                        "'.status-dot').classList.contains('dim')"
                                                        " === ") +
                                                (dim ? "true" : "false")));

    // Dragged by its time, as a person would.
    ASSERT_TRUE(
        session.xdotool({"mousemove", "1574", "42",        "sleep", "0.3", "mousedown", "1",
                         "sleep",     "0.3",  "mousemove", "1200",  "300", "sleep",     "0.3",
                         "mousemove", "900",  "500",       "sleep", "0.3", "mouseup",   "1"}));
    ASSERT_TRUE(wait_until("main", "const p = await window.norvane.invoke("
                                   "'plugin:window|outer_position', {label: 'recordbar'}); "
                                   "return p.x === 850 && p.y === 474"))
        << run("main", bar_place);

    run("main", "await window.norvane.invoke('show_main_window'); return true");
    EXPECT_TRUE(wait_until("main", "return " + bar_visible.substr(7) + " === false"))
        << "the window came back";
    // Hidden again (a minimised window counts too, where a window manager can minimise).
    run("main", "await window.norvane.invoke('plugin:window|hide', {label: 'main'}); "
                "return true");
    ASSERT_TRUE(wait_until("main", "return " + bar_visible.substr(7) + " === true"));
    EXPECT_EQ(run("main", bar_place), (nlohmann::json{{"x", 850}, {"y", 474}}))
        << "where the person left it";
    EXPECT_EQ(run("main", "return await window.norvane.invoke('plugin:window|outer_size', "
                          "{label: 'recordbar'})"),
              (nlohmann::json{{"width", 380}, {"height", 52}}));
    ASSERT_TRUE(session.screenshot(temp.path() / "bar.png"));
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR"))
        test_support::run_program({"cp", (temp.path() / "bar.png").string(),
                                   (fs::path(dir) / "record-bar.png").string()});

    // Compact mode holds the recorder's controls only.
    run("main", "await window.norvane.invoke('show_main_window'); return true");
    ASSERT_TRUE(click("main", "#compact-button"));
    EXPECT_TRUE(wait_until("main", "return getComputedStyle(document.getElementById('sessions'))"
                                   ".display === 'none' && document.getElementById("
                                   "'record-button').offsetParent !== null"));
    picture("main-compact");
    ASSERT_TRUE(click("main", "#compact-button"));
    EXPECT_TRUE(wait_until("main", "return getComputedStyle(document.getElementById('sessions'))"
                                   ".display !== 'none'"));

    run("main", "await window.norvane.invoke('plugin:window|hide', {label: 'main'}); "
                "return true");
    ASSERT_TRUE(wait_until("main", "return " + bar_visible.substr(7) + " === true"));
    // Stop on the bar: the bar's button is at its right end.
    ASSERT_TRUE(session.xdotool(
        {"mousemove", std::to_string(850 + 380 - 40), "500", "sleep", "0.3", "click", "1"}));
    EXPECT_TRUE(wait_until("main", "return document.getElementById('recorder').dataset.state "
                                   "=== 'idle'"));
    EXPECT_TRUE(wait_until("main", "return " + bar_visible.substr(7) + " === false"))
        << "the recording ended";
    auto saved = notices.line(30s);
    ASSERT_TRUE(saved && saved->rfind("NOTIFY ", 0) == 0) << saved.value_or("(nothing)");
    EXPECT_EQ(nlohmann::json::parse(saved->substr(7))["summary"], "Recording saved");
}

} // namespace
