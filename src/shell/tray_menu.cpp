/*
 * Turns the page's JSON entries into a native menu. Each ValueDecoder resets its entry and lists
 * pairs of key and target; read_record walks that list over an object or an array and stops at the
 * first failure, an empty DecodeFailure meaning success. set_tray_menu builds the complete menu
 * before handing it to the tray found under kTrayId, so that icon must exist first.
 */
#include "shell/tray_menu.h"

#include "shell/tray.h"

#include <string_view>
#include <variant>

namespace norvane_lib {
namespace {

// One field of a record: its key and where its value goes.
struct Field {
    std::string_view key;
    std::variant<std::string*, bool*> target;
};

DecodeFailure read_field(const nlohmann::json& value, const Field& field) {
    if (auto* text = std::get_if<std::string*>(&field.target))
        return ValueDecoder<std::string>::read(value, **text);
    return ValueDecoder<bool>::read(value, *std::get<bool*>(field.target));
}

// An object names its fields (others are passed over; a key given twice counts once, with its
// last value, as the arguments were read); an array gives them in order and may stop early.
template <std::size_t N>
DecodeFailure read_record(const nlohmann::json& value, const Field (&fields)[N],
                          std::string_view kind) {
    if (value.is_object()) {
        for (const auto& field : fields) {
            auto found = value.find(field.key);
            if (found == value.end())
                continue;
            if (auto failure = read_field(*found, field))
                return failure;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        // Elements are read before the length is judged: with eight values for TrayEntry's seven
        // fields, a wrong type among the first seven is reported rather than the length.
        for (std::size_t i = 0; i < value.size() && i < N; ++i) {
            if (auto failure = read_field(value[i], fields[i]))
                return failure;
        }
        if (value.size() > N)
            return "invalid length " + std::to_string(value.size()) +
                   ", expected fewer elements in array";
        return std::nullopt;
    }
    return invalid_type(value, kind);
}

} // namespace

DecodeFailure ValueDecoder<TrayEntry>::read(const nlohmann::json& value, TrayEntry& out) {
    // Resetting first gives missing fields their defaults; after a failure out may be partly
    // filled.
    out = TrayEntry{};
    // The order is the array format: ["a", "Open", true] sets id, label and enabled, so moving a
    // row changes what arrays mean.
    const Field fields[] = {{"id", &out.id},         {"label", &out.label},
                            {"enabled", &out.enabled}, {"separator", &out.separator},
                            {"role", &out.role},     {"detail", &out.detail},
                            {"icon", &out.icon}};
    return read_record(value, fields, "struct TrayEntry");
}

DecodeFailure ValueDecoder<DockEntry>::read(const nlohmann::json& value, DockEntry& out) {
    out = DockEntry{};
    // A fifth array value is an error here, while an extra key such as "role" in an object is
    // passed over.
    const Field fields[] = {{"id", &out.id},
                            {"label", &out.label},
                            {"enabled", &out.enabled},
                            {"separator", &out.separator}};
    return read_record(value, fields, "struct DockEntry");
}

std::string tray_item_text(const TrayEntry& entry) {
    const std::string joined =
        entry.detail.empty() ? entry.label : entry.label + " \u2014 " + entry.detail;
    std::string text;
    // Going byte by byte works in UTF-8, where the byte of "&" never occurs inside a longer
    // character: "R&D" becomes "R&&D".
    for (char c : joined) {
        text += c;
        if (c == '&')
            text += '&';
    }
    return text;
}

platform::host::Menu tray_menu_of(const std::vector<TrayEntry>& entries) {
    platform::host::Menu menu;
    for (const auto& entry : entries) {
        // The separator flag wins: the entry's id, label and enabled are then ignored.
        if (entry.separator)
            menu.push_back(platform::host::MenuEntry::separator());
        else
            menu.push_back(
                platform::host::MenuEntry::item(entry.id, tray_item_text(entry), entry.enabled));
    }
    return menu;
}

support::Result<void> set_tray_menu(platform::host::App& app,
                                    const std::vector<TrayEntry>& entries) {
    platform::host::Tray* tray = app.tray(kTrayId);
    if (!tray)
        return support::Error{"tray icon not found"};
    return tray->set_menu(tray_menu_of(entries));
}

} // namespace norvane_lib
