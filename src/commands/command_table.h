// The commands the front end may invoke (the ninety every desktop build knows, and a few of
// this program's own: ranges of chosen and dropped files, the echo canceller's measures, the
// names of the programs using the microphone): name, where the arm runs, which subsystem
// holds the body, and the arm that decodes the arguments and calls the body.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace norvane_lib {

class CommandCall;

enum class CommandKind {
    direct,        // on the dispatch path (the main thread), one at a time
    task,          // a task of the asynchronous runtime
    task_blocking, // a task whose blocking step runs on the runtime's blocking pool
};

enum class Subsystem {
    shell,      // windows, tray, start-up, operating-system services
    audio,      // capture, permissions, devices, echo cancellation, call detection
    recordings, // recording store, upload spool, uploads, files, notes
};

using CommandArm = void (*)(CommandCall&);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    Subsystem subsystem;
    CommandArm arm;
};

inline constexpr std::size_t kCommandCount = 96;
// No name is shorter or longer; anything else is refused before any comparison.
inline constexpr std::size_t kShortestCommandName = 8;
inline constexpr std::size_t kLongestCommandName = 31;

const std::array<CommandEntry, kCommandCount>& command_table();

// The entry whose name equals name byte for byte (no case folding, no trimming), or null.
const CommandEntry* find_command(std::string_view name);

} // namespace norvane_lib
