// The commands that only the other desktop platform carries out: here each answers a fixed
// value or a fixed error text, so the page can tell a missing feature from a failure.
#pragma once

#include "support/result.h"

#include <optional>
#include <string>

namespace norvane_lib {

support::Result<void> play_system_sound(const std::string& name);
// The two pending-value slots; nothing on this platform fills them.
std::optional<std::string> universal_link_take_pending();
std::optional<std::string> handoff_take_pending_open();

namespace testing {
void put_pending_universal_link(std::string link);
void poison_pending_slots();
} // namespace testing

} // namespace norvane_lib
