// Relaunch to the tray: before a restart the page leaves a marker file, .relaunch_to_tray in
// the application data folder, with the time and whether the program lived in the tray; the
// next start reads and deletes it and, when it is at most two minutes old, starts hidden.
#pragma once

#include "platform/host/app.h"
#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvane_lib {

// What a relaunch marker asks of the next start.
enum class RelaunchPolicy : std::uint8_t { Accessory = 0, Regular = 1, None = 2 };

using u128 = unsigned __int128;

inline constexpr u128 kRelaunchMarkerLifetimeMs = 120000;

// Milliseconds since 1970-01-01 UTC of a clock reading; 0 for a reading before 1970.
u128 epoch_milliseconds(std::chrono::system_clock::time_point now);
std::string u128_text(u128 value);

std::optional<std::filesystem::path> relaunch_marker_path(platform::host::App& app);
// The marker's exact bytes: {"ts":T,"policy":"accessory"|"regular"}.
std::string relaunch_marker_json(u128 ts, bool in_tray);
// What a marker's bytes ask of a start at time now (milliseconds since 1970).
RelaunchPolicy relaunch_policy_of(std::string_view bytes, u128 now);

// Writes the marker: "no app data dir", or the operating system's error text.
support::Result<void> prepare_relaunch_to_tray(platform::host::App& app);
// Deletes the marker; every error is ignored.
void clear_relaunch_to_tray(platform::host::App& app);
// Reads and deletes the marker (once read, it is consumed whatever it held).
RelaunchPolicy take_relaunch_marker(platform::host::App& app);

} // namespace norvane_lib
