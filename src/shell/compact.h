// Compact recording mode: the main window shrinks into a column near the right edge of its
// monitor's work area while a meeting is recorded, and later gets its place back. The place
// from before the first entry waits in one process-wide slot.
#pragma once

#include "platform/host/app.h"
#include "shell/geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane_lib {

inline constexpr double kCompactMinWidth = 300;
inline constexpr double kCompactMinHeight = 420;
inline constexpr double kCompactWidth = 560;
inline constexpr double kCompactHeightReserve = 48;
inline constexpr double kCompactLeastHeight = 420;
inline constexpr double kCompactEdgeMargin = 24;

void enter_compact_recording(platform::host::App& app);
void exit_compact_recording(platform::host::App& app);

// Where the compact window stands on the work area that the window overlaps most (a later
// one wins a tie; no least overlap), or nothing without work areas.
std::optional<FittedRect> compact_rect(const WindowGeometry& current,
                                       const std::vector<MonitorRect>& work_areas);

// The theme of the calling window: "light", "dark" or "system"; anything else is logged and
// follows the system.
support::Result<void> set_theme(platform::host::Window& window, const std::string& mode);
// The mode as the log line quotes it: in double quotes, with escapes.
std::string quoted_mode(const std::string& mode);

namespace testing {
void reset_compact_restore();
void poison_compact_restore();
} // namespace testing

} // namespace norvane_lib
