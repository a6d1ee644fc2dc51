/*
 * Names a facility by using its variant index as the position in a fixed table, so the names must
 * follow the order of Facility's alternatives.
 */
#include "platform/host/facilities.h"

namespace platform::host {

const char* facility_name(const Facility& facility) {
    static constexpr const char* names[] = {"single-instance", "deep-link",      "notification",
                                            "autostart",       "updater",        "process",
                                            "dialog",          "global-shortcut"};
    // Catches a missing name, not a swapped pair.
    static_assert(std::size(names) == std::variant_size_v<Facility>);
    return names[facility.index()];
}

} // namespace platform::host
