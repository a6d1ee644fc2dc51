#include "platform/host/shortcut_rules.h"

namespace platform::host {

namespace {

bool allowed(const ShortcutKeys& keys) {
    const int modifiers = int(keys.ctrl) + int(keys.alt) + int(keys.shift) + int(keys.super);
    if (keys.super || modifiers >= 2)
        return true;
    // One of Ctrl or Alt: only a function key is free in most programs, and Alt+F4 is not.
    if (keys.ctrl || keys.alt)
        return keys.function_key != 0 && !(keys.alt && keys.function_key == 4);
    // Shift alone or no modifier: the key is typed or used in every program.
    return false;
}

} // namespace

std::optional<std::string> refusal_of(const ShortcutKeys& keys, const std::string& written) {
    if (allowed(keys))
        return std::nullopt;
    const std::string choose = ": choose two modifiers and a key (Ctrl+Alt+R), Super and a key "
                               "(Super+R), or Ctrl or Alt with a function key (Ctrl+F9)";
    // A key typed, or typed with Shift: what it lacks is a modifier of its own.
    if (!keys.ctrl && !keys.alt)
        return written +
               (keys.shift ? " has no modifier but Shift, and a shortcut needs Ctrl, Alt or Super"
                           : " has no modifier, and a shortcut needs one") +
               choose;
    return written + " is used by other programs" + choose;
}

} // namespace platform::host
