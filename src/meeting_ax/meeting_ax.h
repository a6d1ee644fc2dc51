// Meeting-detection records: what the native side can tell about a meeting that another
// program shows. This desktop inspects no other program's windows, so both records report
// nothing found; they keep their fields and order so the page reads them as on any desktop.
#pragma once

#include <nlohmann/json.hpp>

namespace norvane_lib::meeting_ax {

// {"trusted","live","manualEnabled","fromWindowTitle","preview","limit","axError","nodes",
// "candidates"}, built afresh on every call.
nlohmann::ordered_json slack_huddle_info();
// {"trusted","url","browserBundleId","browserName","browserFrontmost","limit"}.
nlohmann::ordered_json browser_meeting_url();

} // namespace norvane_lib::meeting_ax
