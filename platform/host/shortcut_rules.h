// Which keys a global shortcut may take. A global shortcut takes its keys from every program
// on the desktop, so keys that programs use for themselves are refused: a key without a
// modifier, one with Shift alone, and Ctrl or Alt alone with anything but a function key
// (Ctrl+A, Alt+Tab, Ctrl+Up ...), as well as Alt+F4, which closes windows everywhere.
// Two modifiers or more, Super with any key, and a function key with Ctrl or Alt are taken.
#pragma once

#include <optional>
#include <string>

namespace platform::host {

struct ShortcutKeys {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    int function_key = 0; // 1 to 24 for F1 .. F24, 0 for any other key
};

// Why `written` (the shortcut as the page wrote it) may not be a global shortcut, in words
// for the person choosing it (a key without a modifier is told that it needs one); nothing
// when it may.
std::optional<std::string> refusal_of(const ShortcutKeys& keys, const std::string& written);

} // namespace platform::host
