// The menus the page sends: the tray's (built into the tray icon "norvane-tray") and the
// other platform's dock menu (checked and dropped here). Each entry is an object with the
// fields by name, missing ones at their defaults, or an array of the values in field order.
#pragma once

#include "dispatch/arg_decode.h"
#include "platform/host/app.h"
#include "platform/host/tray.h"
#include "support/result.h"

#include <string>
#include <vector>

namespace norvane_lib {

struct TrayEntry {
    std::string id;
    std::string label;
    bool enabled = false;
    bool separator = false;
    std::string role; // accepted, no effect here
    std::string detail;
    std::string icon; // accepted, no effect here
};

struct DockEntry {
    std::string id;
    std::string label;
    bool enabled = false;
    bool separator = false;
};

// The item's text: the label, " — " and the detail when there is one, every "&" doubled.
std::string tray_item_text(const TrayEntry& entry);
platform::host::Menu tray_menu_of(const std::vector<TrayEntry>& entries);

// Replaces the whole menu of the tray icon; on any failure the tray keeps its menu.
support::Result<void> set_tray_menu(platform::host::App& app, const std::vector<TrayEntry>& entries);

template <> struct ValueDecoder<TrayEntry> {
    static DecodeFailure read(const nlohmann::json& value, TrayEntry& out);
};
template <> struct ValueDecoder<DockEntry> {
    static DecodeFailure read(const nlohmann::json& value, DockEntry& out);
};

} // namespace norvane_lib
