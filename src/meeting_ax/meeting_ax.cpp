/*
 * Builds the two meeting records with fixed values that say nothing was found.
 */
#include "meeting_ax/meeting_ax.h"

namespace norvane_lib::meeting_ax {

nlohmann::ordered_json slack_huddle_info() {
    // An ordered_json keeps keys in the order they are assigned, so moving a line here changes the
    // output.
    nlohmann::ordered_json record;
    record["trusted"] = false;
    record["live"] = false;
    record["manualEnabled"] = false;
    record["fromWindowTitle"] = false;
    record["preview"] = false;
    record["limit"] = "";
    record["axError"] = std::int32_t{0};
    record["nodes"] = std::uint32_t{0};
    record["candidates"] = nlohmann::ordered_json::array();
    return record;
}

nlohmann::ordered_json browser_meeting_url() {
    nlohmann::ordered_json record;
    record["trusted"] = false;
    // A nullptr is written as JSON null, so the key stays present.
    record["url"] = nullptr;
    record["browserBundleId"] = nullptr;
    record["browserName"] = nullptr;
    record["browserFrontmost"] = false;
    record["limit"] = "";
    return record;
}

} // namespace norvane_lib::meeting_ax
