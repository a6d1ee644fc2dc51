/*
 * Runs a PulseAudio daemon as a child process and steers it through the pactl and paplay programs.
 * The constructor sets the environment first, since the daemon and those programs find each other
 * through it, and then start() launches the daemon and polls until it answers. pid_ is above zero
 * only while there is a child to stop and reap. run_program() is the path for short commands: it
 * collects the output and treats anything but exit status 0 as failure.
 */
#include "support/pulse_daemon.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

// fork + exec with the child's output in a pipe; the child dies with us.
pid_t spawn(const std::vector<std::string>& argv, int* stdout_fd) {
    int pipe_fds[2] = {-1, -1};
    if (stdout_fd && pipe(pipe_fds) != 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the death signal was set, in which case the signal would
        // never come; a changed parent id shows that.
        if (getppid() != parent)
            _exit(127);
        if (stdout_fd) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            // Standard output is now a copy of this end, so the original is no longer needed.
            close(pipe_fds[1]);
        }
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp() fails. _exit() skips the exit handlers and buffered output
        // copied from the parent, which must not run twice.
        _exit(127);
    }
    if (stdout_fd) {
        // The parent has to drop its own write end, or reading the pipe would never come to an
        // end.
        close(pipe_fds[1]);
        if (pid < 0)
            close(pipe_fds[0]);
        else
            *stdout_fd = pipe_fds[0];
    }
    return pid;
}

// Waits for the child to end within the limit; its exit status, or nothing.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Once this answers the pid, the child is reaped and its number may be used again, so
        // callers must forget it. A limit of zero still looks once.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::optional<std::string> run_program(const std::vector<std::string>& argv) {
    int out_fd = -1;
    pid_t pid = spawn(argv, &out_fd);
    if (pid < 0)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    ssize_t got;
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waitpid() would then never return.
    while ((got = read(out_fd, buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
    close(out_fd);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

PulseDaemon::PulseDaemon(std::vector<NullSink> sinks) : sinks_(std::move(sinks)) {
    const auto runtime = dir_.path() / "runtime";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    // Set for the rest of the process, not restored: the audio backend's threads read them
    // whenever they connect, and a test process ends soon after its daemon anyway.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The child processes inherit these, so they must be set before start().
    setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir_.path() / "state").c_str(), 1);
    // Has to name the same socket that start() hands to the daemon.
    setenv("PULSE_SERVER", ("unix:" + (runtime / "native").string()).c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    start();
}

std::string PulseDaemon::log() const {
    return read_file(dir_.path() / "daemon.log");
}

bool PulseDaemon::restart() {
    stop();
    return start();
}

bool PulseDaemon::start() {
    const std::string socket = (dir_.path() / "runtime" / "native").string();
    const std::string log = (dir_.path() / "daemon.log").string();
    // -n leaves out the default startup script, so only the modules named here are loaded. Without
    // daemonizing, pid_ is the daemon itself and stop() can signal and reap it; the idle time of
    // -1 keeps it alive while no client is connected.
    std::vector<std::string> argv = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "--log-target=file:" + log,
                                     "--log-level=info",
                                     "--log-time=1",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                         socket};
    // Each module and its arguments form a single argv entry, with no shell to split it.
    for (const auto& sink : sinks_)
        argv.push_back("--load=module-null-sink sink_name=" + sink.name +
                       " sink_properties=device.description=" + sink.description +
                       (sink.no_rewinds ? " norewinds=1" : ""));

    error_.clear();
    pid_ = spawn(argv, nullptr);
    if (pid_ < 0) {
        error_ = "cannot start pulseaudio";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The socket file alone does not show that the daemon answers, so pactl has to succeed
        // too; testing for the file first saves starting pactl too early.
        if (std::filesystem::exists(socket) && pactl({"info"}))
            return true;
        if (wait_exit(pid_, std::chrono::milliseconds(0))) {
            // wait_exit() has reaped the daemon already, so stop() below must not signal this
            // number.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "pulseaudio did not come up; its log:\n" + read_file(log);
    stop();
    return false;
}

PulseDaemon::~PulseDaemon() {
    stop();
}

void PulseDaemon::stop() {
    // Makes a second call harmless, and keeps -1 away from kill(), which would take it as every
    // process this user may signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // The daemon gets 5 seconds to end by itself. After SIGKILL the wait has no limit, and it also
    // reaps the child.
    if (!wait_exit(pid_, kStopLimit)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::optional<std::string> PulseDaemon::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

std::optional<std::uint32_t> PulseDaemon::load_module(const std::string& name,
                                                      const std::string& args) {
    auto out = pactl({"load-module", name, args});
    if (!out)
        return std::nullopt;
    try {
        // pactl prints the new module's index and a line end, where stoul() stops; output without
        // a number throws and gives nothing.
        return static_cast<std::uint32_t>(std::stoul(*out));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PulseDaemon::unload_module(std::uint32_t index) {
    return pactl({"unload-module", std::to_string(index)}).has_value();
}

std::optional<std::uint32_t> PulseDaemon::add_microphone(const std::string& source,
                                                         const std::string& description) {
    // A sink that takes nothing back: the server holds what a monitor hands a filter source
    // (the remap) back by as much as the sink might rewind (14-28 ms), and no latency figure
    // says so; a real microphone has nothing of the kind.
    auto sink = load_module("module-null-sink", "sink_name=" + source + "_in norewinds=1");
    if (!sink)
        return std::nullopt;
    // The sink must exist first, because its monitor is the master here. For the source "mic", the
    // sink is "mic_in" and the master "mic_in.monitor".
    if (!load_module("module-remap-source",
                     "master=" + source + "_in.monitor source_name=" + source +
                         " source_properties=device.description=" + description))
        return std::nullopt;
    return sink;
}

int PulseDaemon::recording_streams() {
    auto listed = pactl({"list", "short", "source-outputs"});
    if (!listed)
        return -1;
    std::istringstream lines(*listed);
    int count = 0;
    // pactl prints one line for each stream, so empty output counts as 0.
    for (std::string line; std::getline(lines, line);)
        count += line.empty() ? 0 : 1;
    return count;
}

BackgroundProgram::BackgroundProgram(std::vector<std::string> argv) {
    // If the program cannot be run, the child ends with 127 and pid_ stays set until stop() reaps
    // it; if fork() itself fails, pid_ is -1 and stop() does nothing.
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram() {
    stop();
}

void BackgroundProgram::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waits without a limit, so the program has to be one that ends on SIGTERM.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool PulseDaemon::play(const std::filesystem::path& file, const std::string& sink) {
    return run_program({"paplay", "-d", sink, file.string()}).has_value();
}

void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds,
                    std::uint32_t rate, std::uint16_t channels) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t data_bytes = frames * channels * 2;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Both helpers write the value's bytes as they lie in memory, which is WAV's order on a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data chunk's header make 36. One second of stereo at 48000 Hz has 192000 data
    // bytes, so 192036 is written.
    u32(36 + data_bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(data_bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto sample = static_cast<std::int16_t>(
            std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * frequency * i / rate)));
        // Channels are interleaved: one frame holds the same sample once per channel.
        for (std::uint16_t c = 0; c < channels; ++c)
            u16(static_cast<std::uint16_t>(sample));
    }
}

} // namespace test_support
