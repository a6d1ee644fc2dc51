// What /proc says of the machine's processes: for tests and benchmarks that look at the
// processes a program runs (WebKit's web processes, their threads, the processor time used).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct ProcessStat {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;         // Linux keeps 15 bytes of it: "WebKitWebProces"
    double cpu_seconds = 0.0; // user and system time so far
};

// One process or thread, from its stat file (/proc/<pid>/stat or /proc/<pid>/task/<tid>/stat).
std::optional<ProcessStat> read_stat(const std::filesystem::path& stat_file);
// Every process of the machine.
std::vector<ProcessStat> all_processes();
// Every thread of a process (pid is the thread's id).
std::vector<ProcessStat> threads_of(pid_t pid);
// The WebKit web processes a program started.
std::vector<pid_t> web_processes_of(pid_t program);

// A memory field of /proc/<pid>/status in bytes (VmRSS, VmHWM), or -1.
long long status_bytes(pid_t pid, const std::string& field);
// Sets the process's peak resident size (VmHWM) back to its current one; false when the
// kernel did not take it.
bool reset_peak(pid_t pid);

} // namespace test_support
