// A helper program of a test (a D-Bus stand-in, a private bus daemon): started with pipes on
// its standard input and output, read line by line with a time limit, ended with the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

class ChildProcess {
  public:
    // Starts argv (found on PATH) with env; its standard error goes to the test's.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    // SIGTERM, then SIGKILL after a grace period.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write_line(const std::string& line);
    // The next line, or nothing when none came in time or the output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Reads lines until one starts with prefix and answers it; nothing on timeout.
    std::optional<std::string> wait_for_line(const std::string& prefix,
                                             std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;
};

// A D-Bus daemon of the test's own (session configuration) and its address.
struct PrivateBus {
    PrivateBus();
    ChildProcess daemon;
    std::string address;
};

} // namespace test_support
