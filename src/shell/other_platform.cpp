/*
 * Answers commands with fixed errors or from two process-wide slots. Taking a value empties its
 * slot, so each value is handed out once; the testing functions fill one slot and poison both.
 */
#include "shell/other_platform.h"

#include "support/poisonable.h"

#include <array>
#include <string_view>

namespace norvane_lib {
namespace {

constexpr std::array<std::string_view, 4> kCueSounds = {"Glass", "Basso", "Tink", "Purr"};

using PendingSlot = support::Poisonable<std::optional<std::string>>;

// Created on first use and never deleted, so the slot stays valid even while other statics are
// destroyed at exit.
PendingSlot& pending_universal_link() {
    static auto* slot = new PendingSlot();
    return *slot;
}

PendingSlot& pending_handoff_open() {
    static auto* slot = new PendingSlot();
    return *slot;
}

std::optional<std::string> take(PendingSlot& slot) {
    auto value = slot.lock();
    if (value.poisoned())
        return std::nullopt;
    // The exchange happens under the lock, so two takers cannot both get the value.
    return std::exchange(*value, std::nullopt);
}

} // namespace

// Never succeeds. The exact, case-sensitive name only chooses the error: "Glass" is a known cue,
// "glass" is not.
support::Result<void> play_system_sound(const std::string& name) {
    for (auto cue : kCueSounds)
        if (cue == name)
            return support::Error{"system sounds are macOS-only"};
    return support::Error{"not a cue sound: " + name};
}

std::optional<std::string> universal_link_take_pending() {
    return take(pending_universal_link());
}

std::optional<std::string> handoff_take_pending_open() {
    return take(pending_handoff_open());
}

namespace testing {

void put_pending_universal_link(std::string link) {
    *pending_universal_link().lock() = std::move(link);
}

// Afterwards both takes answer nothing, even if a link had been put in before.
void poison_pending_slots() {
    pending_universal_link().mark_poisoned();
    pending_handoff_open().mark_poisoned();
}

} // namespace testing

} // namespace norvane_lib
