// A private PulseAudio daemon for one test: its own runtime folder (mode 0700), null sinks as
// outputs, reached through PULSE_SERVER (and XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH, HOME) by this
// process and the pactl/paplay it runs; those variables stay set after the daemon goes. It is
// stopped when the object goes, and killed with this process if that dies first.
#pragma once

#include "support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct NullSink {
    std::string name;
    std::string description; // one word: it goes into a module argument unquoted
    // A sink that never takes back what it has already mixed: a stream that joins it then
    // leaves what its monitor delivered alone (a loopback from the monitor otherwise loses
    // that much of its queue, underruns, and changes its delay).
    bool no_rewinds = false;
};

class PulseDaemon {
  public:
    explicit PulseDaemon(std::vector<NullSink> sinks = {{"norvane_speakers", "NorvaneSpeakers"}});
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // False when the daemon did not come up; error() then says why (with its log).
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    // What the daemon logged so far (at its informational level, with times).
    std::string log() const;

    // Runs pactl against this daemon; its standard output, or nothing when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args);
    std::optional<std::uint32_t> load_module(const std::string& name, const std::string& args);
    bool unload_module(std::uint32_t index);
    // A microphone: a real source named `source` (no monitor) that hears what is played into
    // the sink `source`_in. Answers the module of that sink: unloading it takes the
    // microphone away, and the server may then make a monitor the default source.
    std::optional<std::uint32_t> add_microphone(const std::string& source,
                                                const std::string& description);
    // The recording streams the daemon serves (captures, and a remapped source's own); -1
    // when pactl failed.
    int recording_streams();
    // Plays a sound file into a sink with paplay and waits until it has been played.
    bool play(const std::filesystem::path& file, const std::string& sink);
    // Plays mono 48 kHz sounds into their sinks, all starting at the same instant, and waits
    // until every one has been played.
    struct Sound {
        std::string sink;
        std::vector<float> samples;
    };
    static bool play_together(const std::vector<Sound>& sounds);

    void stop();
    // Starts the daemon again after stop(), with the same sinks and socket.
    bool restart();

  private:
    bool start();

    TempDir dir_;
    std::vector<NullSink> sinks_;
    pid_t pid_ = -1;
    std::string error_;
};

// A program (found on PATH) running beside the test, such as parecord; ended with SIGTERM
// and reaped by stop() or when the object goes.
class BackgroundProgram {
  public:
    explicit BackgroundProgram(std::vector<std::string> argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    void stop();

  private:
    pid_t pid_ = -1;
};

// Records sources of the daemon named by PULSE_SERVER (mono float, 48 kHz), all from the
// same instant, until stop().
class PulseRecorder {
  public:
    explicit PulseRecorder(const std::vector<std::string>& sources);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;
    bool ok() const { return ok_; }
    // Waits until every source has delivered samples. A null sink renders ahead by up to
    // its largest latency (2 s) while no stream asks for less, and a stream that joins it
    // then hears nothing (and a sound started on it plays) only once that time has passed;
    // a recording that has begun to deliver holds its sink at its own short latency.
    bool wait_until_delivering(std::chrono::milliseconds limit);
    // The samples of each source, in the order given.
    std::vector<std::vector<float>> stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = false;
};

// Runs a program (found on PATH) and answers its standard output when it exits with 0.
std::optional<std::string> run_program(const std::vector<std::string>& argv);

// Writes a 16-bit PCM WAV file holding a sine tone of amplitude 0.5 on every channel.
void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds,
                    std::uint32_t rate, std::uint16_t channels);

} // namespace test_support
