// Notes offered to the desktop's search index, and the note the user opened from a search
// result. This desktop has no such index: the index commands check their argument in full
// and drop it, and nothing ever fills the waiting slot.
#pragma once

#include "support/poisonable.h"

#include <optional>
#include <string>

namespace spotlight {

// One note offered for indexing.
struct SpotlightNoteItem {
    std::string id;
    std::string domain;
    std::string title;
    std::optional<std::string> snippet;
};

// The process-wide slot of a note opened from a search result, waiting for the front end.
support::Poisonable<std::optional<std::string>>& pending_spotlight_open();

// Takes the waiting note out of the slot; nothing when it is empty or its lock is poisoned
// (the slot is then left as it is).
std::optional<std::string> spotlight_take_pending_open();

} // namespace spotlight
