/*
 * Runs a helper program on two pipes and talks to it in lines. Writes go straight to its input;
 * reads gather chunks in buffered_ and hand out one line at a time, so text behind a newline waits
 * for the next call. wait_for_line repeats read_line and drops the lines it passes over. The
 * destructor closes the pipes, then ends and reaps the process.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other children; the dup2 actions below give this child
    // copies without the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: while out[1] stayed open in this process, reading
    // would not see the end of the output.
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    // posix_spawnp returns the error number itself. A constructor that throws gets no destructor
    // call, so the remaining ends are closed by hand.
    if (failed != 0) {
        close(to_child_);
        close(from_child_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess() {
    close(to_child_);
    close(from_child_);
    kill(pid_, SIGTERM);
    // 100 checks, 20 ms apart, give about 2 s before SIGKILL; the blocking waitpid after it leaves
    // no zombie.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void ChildProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    // A pipe may take only part of the text, so the rest is offered again; an interrupted write is
    // repeated, another error ends the attempt silently.
    while (written < text.size()) {
        const ssize_t n = write(to_child_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return std::nullopt;
        pollfd ready{from_child_, POLLIN, 0};
        // A timeout or an interrupting signal leads back to the deadline check, not straight to
        // failure.
        if (poll(&ready, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[512];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& prefix,
                                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line)
            return std::nullopt;
        if (line->starts_with(prefix))
            return line;
    }
    return std::nullopt;
}

// With --nofork the daemon stays our direct child, so the destructor signals the right process.
PrivateBus::PrivateBus()
    : daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
             {"PATH=/usr/bin:/bin"}) {
    auto line = daemon.read_line(std::chrono::seconds(20));
    if (!line)
        throw std::runtime_error("dbus-daemon did not report its address");
    address = *line;
}

} // namespace test_support
