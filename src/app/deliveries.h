// What delivers to the pages from threads of its own: the two captures, the echo
// canceller's worker and the default-device watches. Their messages go out on channels and
// through the host's windows, so they are stopped before those go away.
#pragma once

#include "platform/host/app.h"

#include <string>

namespace norvane_lib {

// Stops all of them and waits (a few seconds at most) for the canceller's worker to finish:
// for the end of the event loop, before the host and the state objects are taken down.
void stop_deliveries_for_exit(platform::host::App& app);

// A window's page was lost (its web process died): stops, on the blocking pool, the captures
// and the junction whose channels belonged to it. The page, loaded again, starts its own.
void stop_deliveries_to_lost_page(platform::host::App& app, const std::string& window_label);

} // namespace norvane_lib
