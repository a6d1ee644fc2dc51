/*
 * Keeps one optional string behind a lock and hands it out once.
 */
#include "spotlight/spotlight.h"

#include <utility>

namespace spotlight {

support::Poisonable<std::optional<std::string>>& pending_spotlight_open() {
    static support::Poisonable<std::optional<std::string>> slot;
    return slot;
}

std::optional<std::string> spotlight_take_pending_open() {
    auto slot = pending_spotlight_open().lock();
    if (slot.poisoned())
        return std::nullopt;
    // A plain move would leave the optional engaged; exchange empties it.
    return std::exchange(*slot, std::nullopt);
}

} // namespace spotlight
