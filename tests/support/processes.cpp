/*
 * Gathers facts about processes by parsing the text files in /proc. read_stat() takes one stat
 * line apart, and stats_under() applies it to each numbered folder, which serves both the process
 * list and the thread list. A process may end while it is being looked at, so an entry that cannot
 * be read is left out.
 */
#include "support/processes.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;

std::optional<ProcessStat> read_stat(const fs::path& stat_file) {
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream in(stat_file);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // pid (name) state ppid ... utime(14) stime(15); the name may hold spaces and brackets.
    const auto open = line.find('('), close = line.rfind(')');
    // The last condition keeps substr() below within a line that ends at the bracket.
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
        return std::nullopt;
    // Splitting after the last bracket stops a name such as "a) b" from shifting the fields. Field
    // n of the line is fields[n - 3]: the parent (4) at 1, utime (14) at 11, stime (15) at 12,
    // hence at least 13. At 100 ticks a second, 250 + 50 ticks make 3.0 seconds.
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    if (fields.size() < 13)
        return std::nullopt;
    try {
        ProcessStat stat;
        stat.pid = std::stoi(line.substr(0, open));
        stat.name = line.substr(open + 1, close - open - 1);
        stat.parent = std::stoi(fields[1]);
        stat.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        return stat;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::vector<ProcessStat> stats_under(const fs::path& folder) {
    std::vector<ProcessStat> found;
    std::error_code failed;
    // With the error code given, a folder that cannot be opened yields an empty list.
    for (const auto& entry : fs::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename();
        // Skips entries such as /proc/self, which would list this process twice.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto stat = read_stat(entry.path() / "stat"))
            found.push_back(*stat);
    }
    return found;
}

} // namespace

std::vector<ProcessStat> all_processes() {
    return stats_under("/proc");
}

std::vector<ProcessStat> threads_of(pid_t pid) {
    return stats_under(fs::path("/proc") / std::to_string(pid) / "task");
}

std::vector<pid_t> web_processes_of(pid_t program) {
    std::vector<pid_t> found;
    // Finds direct children only, and compares with the name as the kernel shortens it.
    for (const auto& process : all_processes())
        if (process.parent == program && process.name == "WebKitWebProces")
            found.push_back(process.pid);
    return found;
}

long long status_bytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon demands the whole field name; "VmRSS: 2048 kB" becomes 2097152.
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream numbers(line.substr(field.size() + 1));
            long long kilobytes = -1;
            numbers >> kilobytes;
            return kilobytes * 1024;
        }
    }
    return -1;
}

bool reset_peak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    // Flushing here brings a refused write to light before the result is taken.
    return static_cast<bool>(clear.flush());
}

} // namespace test_support
