/*
 * Builds a private desktop for a test and drives programs on it. The session starts a virtual X
 * display and a D-Bus daemon, reads from each the number or address it chose, and combines these
 * with its own folders and the overrides into the environment for later programs. RunningProgram
 * sends one script as a line and waits for a RESULT or ERROR line, skipping other output; at its
 * end it checks that no process of its group is left. SessionHelper exchanges plain lines with a
 * companion program in the same session.
 */
#include "support/desktop_session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Spawns argv with the given environment; fds maps our descriptors to the child's. Every
// descriptor of ours is close-on-exec, so the child gets only those. With own_group the child
// leads a process group of its own, which its children join.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::vector<std::pair<int, int>>& fds, bool own_group = false) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means the child's own pid becomes the group's number, which is why pid_ can
        // later be used as the group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 does not carry close-on-exec, so it survives into the child while
    // the original closes.
    for (auto [ours, theirs] : fds)
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    return env;
}

// Reads one line from fd, within the limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
    // Reads one byte at a time, so nothing behind the newline is taken from the pipe and lost with
    // this local string.
    std::string line;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1 ms: a negative value would make poll wait without limit if the deadline
        // passed since the loop's check.
        if (poll(&ready, 1, static_cast<int>(std::max<long>(left, 1))) <= 0)
            continue;
        char c;
        if (read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

// A pid of 0 or less means never started and must not reach kill, where 0 would signal our own
// group and -1 nearly every process. Otherwise it allows 50 times 20 ms, about 1 s, before
// SIGKILL.
void stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

} // namespace

DesktopSession::DesktopSession(SessionOptions options) {
    data_home_ = root_.path() / "data";
    runtime_dir_ = root_.path() / "runtime";
    std::filesystem::create_directories(data_home_);
    std::filesystem::create_directories(runtime_dir_);
    // A runtime directory is expected to be open to its owner alone; programs may refuse one with
    // wider rights.
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);

    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // With -displayfd the server picks a free display itself and writes the number to descriptor
    // 3, so sessions can run side by side. It gets the test's plain environment, because
    // environment() needs the display that is not known yet.
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                   "-nolisten", "tcp", "-noreset"},
                  current_environment(), {{display_pipe[1], 3}, {devnull, 1}, {devnull, 2}});
    // Our copy of the write end goes first, so a server that dies makes read_line end at once
    // instead of after 20 s.
    close(display_pipe[1]);
    auto number = read_line(display_pipe[0], std::chrono::seconds(20));
    close(display_pipe[0]);
    if (!number)
        throw std::runtime_error("Xvfb did not report a display");
    // The server writes the bare number: 99 becomes the display name :99.
    display_ = ":" + *number;

    int bus_pipe[2];
    if (pipe2(bus_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"},
                 current_environment(), {{bus_pipe[1], 3}, {devnull, 1}, {devnull, 2}});
    close(bus_pipe[1]);
    close(devnull);
    auto address = read_line(bus_pipe[0], std::chrono::seconds(20));
    close(bus_pipe[0]);
    if (!address)
        throw std::runtime_error("dbus-daemon did not report its address");
    bus_address_ = *address;

    // Openbox, so that close requests, frames and work areas are a window manager's.
    if (options.window_manager)
        start_window_manager();
}

DesktopSession::~DesktopSession() {
    // Clients end before the servers they use, the display last. A window manager that was not
    // started has no valid pid and is passed over.
    stop(window_manager_);
    stop(bus_);
    stop(xvfb_);
}

// The command is shell text, so its arguments need their own quoting. The bus address is quoted
// because it may hold characters that the shell treats specially. A nonzero exit gives nothing,
// even if there was output.
std::optional<std::string> DesktopSession::run(const std::string& command) const {
    std::string full = "env DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS='" + bus_address_ +
                       "' " + command + " 2>/dev/null";
    FILE* out = popen(full.c_str(), "r");
    if (out == nullptr)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, out))
        text.append(chunk, got);
    int status = pclose(out);
    if (status != 0)
        return std::nullopt;
    return text;
}

bool DesktopSession::set_monitors(const std::vector<std::string>& monitors) const {
    // Xvfb runs with -noreset, so the monitors outlive the xrandr client that made them.
    for (const auto& monitor : monitors)
        if (!run("xrandr --setmonitor " + monitor))
            return false;
    return true;
}

std::vector<std::string> DesktopSession::environment() const {
    std::vector<std::string> env;
    // Entries of the test's own desktop are emptied and then left out, so the program cannot reach
    // the real display, bus or folders. The = in each name keeps DISPLAY= from matching a longer
    // name.
    for (auto& entry : current_environment()) {
        for (const char* replaced :
             {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_DATA_HOME=",
              "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "GDK_BACKEND=", "DBUS_SYSTEM_BUS_ADDRESS="})
            if (entry.rfind(replaced, 0) == 0)
                entry.clear();
        if (!entry.empty())
            env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    env.push_back("XDG_DATA_HOME=" + data_home_.string());
    env.push_back("XDG_CONFIG_HOME=" + config_home().string());
    // Nothing listens at this path, so a program finds no system bus unless a test sets one by
    // override.
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root_.path() / "no-system-bus").string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.string());
    env.push_back("NO_AT_BRIDGE=1"); // no accessibility bus in a test session
    // In a sanitizer build, what GTK and WebKit keep until exit is not ours to report.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    // Applied last, so an override also replaces the values set above. The old entry is removed
    // first, since two entries of one name would leave the choice to the reader.
    for (const auto& [name, value] : overrides_) {
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(name + "="); });
        env.push_back(name + "=" + value);
    }
    return env;
}

void DesktopSession::start_window_manager() {
    // A second call does nothing, so a test may call this whether or not the options already
    // started one.
    if (window_manager_ > 0)
        return;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    window_manager_ = spawn({"openbox"}, environment(), {{devnull, 1}, {devnull, 2}});
    close(devnull);
    // Ready once it has taken the root window's substructure; its check window shows that.
    for (int i = 0; i < 100; ++i) {
        // The search may fail or find nothing while openbox starts; up to 100 tries, 50 ms apart,
        // cover about 5 s.
        auto found = xdotool({"search", "--name", "^Openbox$"});
        if (found && !found->empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The arguments go to the program without a shell, so a pattern such as ^Openbox$ arrives as
// written.
std::optional<std::string> DesktopSession::xdotool(const std::vector<std::string>& args) const {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = spawn(argv, environment(), {{devnull, 0}, {out[1], 1}, {devnull, 2}});
    close(devnull);
    close(out[1]);
    std::string text;
    char buffer[256];
    // The output is read to its end before waitpid; waiting first could hang on a child blocked by
    // a full pipe.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// Replaces an earlier value of the same name. Programs already running keep the environment they
// were given.
void DesktopSession::set_env(const std::string& name, const std::string& value) {
    std::erase_if(overrides_, [&](const auto& entry) { return entry.first == name; });
    overrides_.emplace_back(name, value);
}

bool DesktopSession::screenshot(const std::filesystem::path& png) const {
    // The exit code alone is not taken as proof; the picture must also be there.
    return run_quietly("import -display " + display_ + " -window root '" + png.string() + "'") ==
               0 &&
           std::filesystem::exists(png);
}

std::optional<long> DesktopSession::distinct_colours(const std::filesystem::path& png, int x, int y,
                                                     int width, int height) {
    // A width of 0 or less means the whole picture. Width 40, height 30, x 5 and y 6 give -crop
    // 40x30+5+6.
    std::string crop = width > 0
                           ? " -crop " + std::to_string(width) + "x" + std::to_string(height) +
                                 "+" + std::to_string(x) + "+" + std::to_string(y)
                           : "";
    std::string command = "convert '" + png.string() + "'" + crop + " -format %k info: 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return std::nullopt;
    long colours = -1;
    // If convert fails it prints no number, the scan finds none, and -1 turns into no value.
    if (std::fscanf(out, "%ld", &colours) != 1)
        colours = -1;
    pclose(out);
    return colours < 0 ? std::nullopt : std::optional<long>(colours);
}

RunningProgram::RunningProgram(const DesktopSession& session, const std::filesystem::path& program,
                               std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    char name[] = "/tmp/norvane-e2e-stderr-XXXXXX";
    // Standard error goes to a file rather than a pipe, so the program cannot block on it and
    // error_output can read it at any time. mkostemp replaces the X letters in name, so the path
    // is kept afterwards.
    int err = mkostemp(name, O_CLOEXEC);
    stderr_file_ = name;
    args.insert(args.begin(), program.string());
    // Helpers whose parent ends are handed to this process instead of the system's first
    // one, so that the check after the program ends sees them, reaps them and tells.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A program that has died fails the test: a script sent to it answers "cannot write",
    // instead of the write's signal ending the test itself without a word.
    std::signal(SIGPIPE, SIG_IGN);
    // A group of its own lets the destructor find helpers that the program started, even after the
    // program is gone.
    pid_ = spawn(args, session.environment(), {{in[0], 0}, {out[1], 1}, {err, 2}}, true);
    close(in[0]);
    close(out[1]);
    close(err);
    to_program_ = in[1];
    from_program_ = out[0];
}

RunningProgram::~RunningProgram() {
    // Closing the input comes before any signal, so the program sees the end of its scripts first.
    if (to_program_ >= 0)
        close(to_program_);
    if (!reaped_)
        stop(pid_);
    expect_group_ended();
    // The read end stays open until the group has ended, so a helper that still writes does not
    // meet a broken pipe.
    if (from_program_ >= 0)
        close(from_program_);
    std::error_code ignored;
    std::filesystem::remove(stderr_file_, ignored);
}

void RunningProgram::expect_group_ended() {
    const pid_t group = pid_;
    // A negative pid waits for any child in that group. Zombies still count as members, so without
    // reaping them the check below would report a group that has in fact ended.
    const auto reap = [group] {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
    };
    for (auto deadline = Clock::now() + std::chrono::seconds(10);;) {
        reap();
        // Signal 0 sends nothing and only asks whether the group exists; ESRCH says that it has no
        // member left.
        if (kill(-group, 0) != 0 && errno == ESRCH)
            return;
        if (Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string left;
    if (FILE* ps = popen("ps -eo pid=,pgid=,stat=,args=", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, ps) != nullptr) {
            long pid = 0, pgid = 0;
            if (std::sscanf(line, "%ld %ld", &pid, &pgid) == 2 && pgid == group)
                left += line;
        }
        pclose(ps);
    }
    ADD_FAILURE() << "the program ended, but processes of its group are left:\n" << left;
    // The failure is already recorded; the kill keeps leftovers from disturbing later tests, and
    // the pause lets them die before the last reap.
    kill(-group, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reap();
}

// Takes a fixed point in time instead of a span, so callers that skip lines do not start the limit
// anew with each one.
std::optional<std::string> RunningProgram::next_line(Clock::time_point deadline) {
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{from_program_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = read(from_program_, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> RunningProgram::wait_ready(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    // Other output before READY is dropped. The 6 characters of "READY " are cut off, and the rest
    // is the answer.
    while (auto line = next_line(deadline))
        if (line->rfind("READY ", 0) == 0)
            return line->substr(6);
    return std::nullopt;
}

ScriptAnswer RunningProgram::run_script(const std::string& label, const std::string& body,
                                        std::chrono::milliseconds limit) {
    std::string line = label + "\t" + body + "\n";
    // A newline ends a script for the program, so inner ones become blanks and just the last is
    // kept. A // comment in a script of several lines would therefore swallow what follows it.
    for (char& c : line)
        if (c == '\n' && &c != &line.back())
            c = ' '; // one script, one line
    if (write(to_program_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {false, "cannot write to the program"};
    return next_answer(limit);
}

ScriptAnswer RunningProgram::show_html(const std::string& label, const std::string& address,
                                       const std::string& html, std::chrono::milliseconds limit) {
    // Three fields separated by tabs travel as the body of a script labelled @html, so newlines in
    // the page text become blanks as well.
    return run_script("@html", label + "\t" + address + "\t" + html, limit);
}

// Takes the next RESULT or ERROR line, whichever script it belongs to. After a timeout, a late
// answer is still in the pipe and would be read as that of the following script.
ScriptAnswer RunningProgram::next_answer(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (auto answer = next_line(deadline)) {
        if (answer->rfind("RESULT ", 0) == 0)
            return {true, answer->substr(7)};
        if (answer->rfind("ERROR ", 0) == 0)
            return {false, answer->substr(6)};
    }
    return {false, "no answer"};
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
    // A process can be reaped once; later calls answer from what was stored, since its pid may by
    // then belong to another.
    if (reaped_)
        return exit_code_;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            // Death by a signal has no exit code, so exit_code_ is left untouched; a caller that
            // expects 0 sees the difference.
            if (WIFEXITED(status))
                exit_code_ = WEXITSTATUS(status);
            return exit_code_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Asking can itself reap the program, so the result is stored for wait_exit and the destructor.
bool RunningProgram::running() {
    if (reaped_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        if (WIFEXITED(status))
            exit_code_ = WEXITSTATUS(status);
        return false;
    }
    return true;
}

void RunningProgram::send_signal(int signal) const {
    kill(pid_, signal);
}

std::string RunningProgram::error_output() const {
    return read_file(stderr_file_);
}

SessionHelper::SessionHelper(const DesktopSession& session, std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Standard error is not redirected, so the helper's messages appear among the test's own.
    pid_ = spawn(argv, session.environment(), {{in[0], 0}, {out[1], 1}});
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
}

SessionHelper::~SessionHelper() {
    close(to_);
    stop(pid_);
    close(from_);
}

std::optional<std::string> SessionHelper::line(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string text = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return text;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{from_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = read(from_, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

// One request, one line back: a line still unread from before would be taken as this answer.
std::optional<std::string> SessionHelper::ask(const std::string& request,
                                              std::chrono::milliseconds limit) {
    std::string text = request + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    return line(limit);
}

std::filesystem::path driven_program() {
    return NORVANE_DRIVEN_PROGRAM;
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    for (auto deadline = Clock::now() + limit; Clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (holds())
            return true;
    // One last look after the limit, so a condition that came true during the final pause still
    // counts, and a limit of 0 still checks once.
    return holds();
}

} // namespace test_support
