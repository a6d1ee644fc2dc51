/*
 * Reads a window record from JSON into a WindowConfig, refusing unknown keys, repeated keys and
 * values of the wrong type. The table kFields ties a key to a reader made from a member pointer,
 * and overload resolution on the member's type then picks the read_value that does the work.
 * accepted_keys expands the table into every accepted spelling, which serves the lookup, the error
 * text and the public key list alike. A read_value answers with a description of what it expected,
 * or nothing on success. Since a parsed JSON object cannot show that a key was repeated,
 * first_repeated_key watches the parser's events instead.
 */
#include "app_config/window_json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace app_config {

namespace {

using nlohmann::json;
// What the value should have been ("a boolean"), or nothing when it was read.
using Mismatch = std::optional<std::string>;

// ---------------------------------------------------------------- values

// Declared first, so that the readers of optional values and of members find them all.
Mismatch read_value(const json& value, Url& out);
// These types sit in optional fields, so the optional reader must see their overloads before its
// own definition: argument-dependent lookup does not reach into an unnamed namespace. WindowUrl,
// TitleBarStyle and ScrollBarStyle are read through read_field alone, which is defined after them;
// if one became optional, it would have to be declared here too.
Mismatch read_value(const json& value, PreventOverflow& out);
Mismatch read_value(const json& value, LogicalPosition& out);
Mismatch read_value(const json& value, Color& out);
Mismatch read_value(const json& value, WindowEffects& out);
Mismatch read_value(const json& value, std::array<std::uint8_t, 16>& out);
Mismatch read_value(const json& value, Theme& out);
Mismatch read_value(const json& value, BackgroundThrottling& out);

Mismatch read_value(const json& value, bool& out) {
    if (!value.is_boolean())
        return "a boolean";
    out = value.get<bool>();
    return std::nullopt;
}
Mismatch read_value(const json& value, double& out) {
    // Integers count as numbers too, so 800 is read as 800.0.
    if (!value.is_number())
        return "a number";
    out = value.get<double>();
    return std::nullopt;
}
Mismatch read_value(const json& value, std::string& out) {
    if (!value.is_string())
        return "a string";
    out = value.get<std::string>();
    return std::nullopt;
}
// A whole number from 0 to limit (a JSON value may hold one as signed or unsigned).
std::optional<std::uint64_t> whole_number(const json& value, std::uint64_t limit) {
    // A number written with a fraction, even 3.0, is not an integer to the library and is refused.
    // The sign is tested just for values held as signed, because a large unsigned one could look
    // negative when read as int64.
    if (!value.is_number_integer() ||
        (!value.is_number_unsigned() && value.get<std::int64_t>() < 0))
        return std::nullopt;
    auto number = value.get<std::uint64_t>();
    return number <= limit ? std::optional(number) : std::nullopt;
}
Mismatch read_value(const json& value, std::uint8_t& out) {
    auto number = whole_number(value, 255);
    if (!number)
        return "a whole number from 0 to 255";
    out = static_cast<std::uint8_t>(*number);
    return std::nullopt;
}
Mismatch read_value(const json& value, std::uint32_t& out) {
    auto number = whole_number(value, std::numeric_limits<std::uint32_t>::max());
    if (!number)
        return "a whole number from 0 to 4294967295";
    out = static_cast<std::uint32_t>(*number);
    return std::nullopt;
}
// An optional field: null leaves it unset.
template <class T> Mismatch read_value(const json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return std::nullopt;
    }
    // The value is read into a fresh T first, so a mismatch leaves the field as it was. Readers
    // that fill their target piece by piece, such as those for Color and WindowEffects, rely on
    // this empty start.
    T read{};
    if (auto mismatch = read_value(value, read))
        return mismatch;
    out = std::move(read);
    return std::nullopt;
}

// A text with a URL's scheme and host is an external page; any other text is a path inside
// the embedded front end.
Mismatch read_value(const json& value, WindowUrl& out) {
    // Null is refused here, as for the other fields that are not optional; only the optional
    // reader gives it a meaning.
    if (!value.is_string())
        return "a string";
    const auto& text = value.get_ref<const std::string&>();
    // parse_url decides the kind, and its error is dropped: "index.html" has no colon, so it fails
    // there and becomes an AppPage holding the text unchanged.
    if (auto url = parse_url(text))
        out = std::move(url).value();
    else
        out = AppPage{text};
    return std::nullopt;
}
Mismatch read_value(const json& value, Url& out) {
    if (!value.is_string())
        return "a URL";
    auto url = parse_url(value.get_ref<const std::string&>());
    if (!url)
        return "a URL";
    out = std::move(url).value();
    return std::nullopt;
}

// Reads named members of an object; the first missing or mismatching one answers.
template <class... Members> Mismatch read_members(const json& value, Members&&... members) {
    // The fold over the comma operator runs from left to right, and once mismatch is set the
    // remaining calls return at once. Members read before the failure have already been written to
    // their fields.
    Mismatch mismatch;
    auto one = [&](const char* name, auto& field) {
        if (mismatch)
            return;
        // The test for presence must come first: operator[] on a const object has no defined
        // result for a missing key.
        if (!value.contains(name))
            mismatch = std::string("member '") + name + "'";
        else if (auto wrong = read_value(value[name], field))
            mismatch = std::string("member '") + name + "' as " + *wrong;
    };
    (one(members.first, members.second), ...);
    return mismatch;
}
// Pairs a name with a reference to the field, so read_members writes straight into the caller's
// variable and deduces the reader from its type.
template <class T> std::pair<const char*, T&> member(const char* name, T& field) {
    return {name, field};
}

Mismatch read_value(const json& value, PreventOverflow& out) {
    if (value.is_boolean()) {
        out = value.get<bool>();
        return std::nullopt;
    }
    // The margin is filled apart from out, so a half-read one is never stored. The detailed text
    // from read_members serves here just as a yes or no; the caller gets the full description of
    // the accepted forms instead.
    PreventOverflowMargin margin;
    if (!value.is_object() ||
        read_members(value, member("width", margin.width), member("height", margin.height)))
        return "true, false or a margin {width, height} of whole numbers";
    out = margin;
    return std::nullopt;
}
Mismatch read_value(const json& value, LogicalPosition& out) {
    if (!value.is_object() || read_members(value, member("x", out.x), member("y", out.y)))
        return "a position {x, y}";
    return std::nullopt;
}
// [red, green, blue] or [red, green, blue, alpha], 0 to 255 each; alpha is 255 when left out.
Mismatch read_value(const json& value, Color& out) {
    constexpr const char* kExpected = "a colour [red, green, blue, alpha] of numbers 0 to 255";
    // The upper bound also protects the loop below, which indexes the four channels by the array's
    // size.
    if (!value.is_array() || value.size() < 3 || value.size() > 4)
        return kExpected;
    std::uint8_t* channels[] = {&out.red, &out.green, &out.blue, &out.alpha};
    // Must be set before the loop, since a Color starts with alpha 0: [255, 0, 0] ends as opaque
    // red, while a fourth element overwrites the 255.
    out.alpha = 255;
    for (std::size_t i = 0; i < value.size(); ++i)
        if (read_value(value[i], *channels[i]))
            return kExpected;
    return std::nullopt;
}
Mismatch read_value(const json& value, WindowEffects& out) {
    constexpr const char* kExpected = "effects {effects, state?, radius?, color?}";
    // "effects" is the one required member, though its list may be empty. The effect names are
    // taken as they are, without a check against known ones.
    if (!value.is_object() || !value.contains("effects") || !value["effects"].is_array())
        return kExpected;
    for (const auto& effect : value["effects"]) {
        if (!effect.is_string())
            return kExpected;
        out.effects.push_back(effect.get<std::string>());
    }
    // A member that is left out is no mismatch and keeps its field unset. One that is present goes
    // through the optional reader, so null is accepted as well.
    auto optional = [&](const char* name, auto& field) {
        return value.contains(name) ? read_value(value[name], field) : std::nullopt;
    };
    if (optional("state", out.state) || optional("radius", out.radius) ||
        optional("color", out.color))
        return kExpected;
    return std::nullopt;
}
Mismatch read_value(const json& value, std::array<std::uint8_t, 16>& out) {
    constexpr const char* kExpected = "16 numbers from 0 to 255";
    if (!value.is_array() || value.size() != out.size())
        return kExpected;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (read_value(value[i], out[i]))
            return kExpected;
    return std::nullopt;
}

// A text that must be one of a few names.
template <class Enum, std::size_t N>
Mismatch read_name(const json& value, Enum& out,
                   const std::pair<std::string_view, Enum> (&names)[N], const char* expected) {
    // The comparison is exact, so "Dark" does not match "dark". A value that is not a string falls
    // through to the same answer as an unknown name.
    if (value.is_string())
        for (const auto& [name, choice] : names)
            if (value.get_ref<const std::string&>() == name) {
                out = choice;
                return std::nullopt;
            }
    return expected;
}
Mismatch read_value(const json& value, Theme& out) {
    static constexpr std::pair<std::string_view, Theme> kNames[] = {{"light", Theme::light},
                                                                    {"dark", Theme::dark}};
    return read_name(value, out, kNames, "\"light\" or \"dark\"");
}
Mismatch read_value(const json& value, BackgroundThrottling& out) {
    static constexpr std::pair<std::string_view, BackgroundThrottling> kNames[] = {
        {"disabled", BackgroundThrottling::disabled},
        {"suspend", BackgroundThrottling::suspend},
        {"throttle", BackgroundThrottling::throttle}};
    return read_name(value, out, kNames, "\"disabled\", \"suspend\" or \"throttle\"");
}
Mismatch read_value(const json& value, ScrollBarStyle& out) {
    static constexpr std::pair<std::string_view, ScrollBarStyle> kNames[] = {
        {"default", ScrollBarStyle::default_style},
        {"fluentOverlay", ScrollBarStyle::fluent_overlay}};
    return read_name(value, out, kNames, "\"default\" or \"fluentOverlay\"");
}
// Any text is a style: the two named ones, else the ordinary title bar.
Mismatch read_value(const json& value, TitleBarStyle& out) {
    if (!value.is_string())
        return "a string";
    const auto& name = value.get_ref<const std::string&>();
    out = name == "transparent" ? TitleBarStyle::transparent
          : name == "overlay"   ? TitleBarStyle::overlay
                                : TitleBarStyle::visible;
    return std::nullopt;
}

// ---------------------------------------------------------------- fields

using Reader = Mismatch (*)(const json&, WindowConfig&);

// Each member pointer gives a separate function of the one Reader signature, which lets a plain
// constexpr table hold readers for fields of different types.
template <auto Field> Mismatch read_field(const json& value, WindowConfig& config) {
    return read_value(value, config.*Field);
}

// One row of the field table. The string views point at literals, so they stay valid for the whole
// run; most rows need just the key and its reader.
struct FieldSpec {
    constexpr FieldSpec(std::string_view camel, Reader reader, bool also_kebab = true,
                        std::string_view third_form = {})
        : name(camel), read(reader), kebab(also_kebab), extra_form(third_form) {}
    std::string_view name; // camelCase
    Reader read;
    bool kebab;                  // also accepted in kebab-case (when of more than one word)
    std::string_view extra_form; // a third spelling, where there is one
};

// In the record's declaration order.
constexpr FieldSpec kFields[] = {
    {"label", read_field<&WindowConfig::label>},
    {"create", read_field<&WindowConfig::create>},
    {"url", read_field<&WindowConfig::url>},
    {"userAgent", read_field<&WindowConfig::user_agent>},
    {"dragDropEnabled", read_field<&WindowConfig::drag_drop_enabled>},
    {"center", read_field<&WindowConfig::center>},
    {"x", read_field<&WindowConfig::x>},
    {"y", read_field<&WindowConfig::y>},
    {"width", read_field<&WindowConfig::width>},
    {"height", read_field<&WindowConfig::height>},
    {"minWidth", read_field<&WindowConfig::min_width>},
    {"minHeight", read_field<&WindowConfig::min_height>},
    {"maxWidth", read_field<&WindowConfig::max_width>},
    {"maxHeight", read_field<&WindowConfig::max_height>},
    {"preventOverflow", read_field<&WindowConfig::prevent_overflow>},
    {"resizable", read_field<&WindowConfig::resizable>},
    {"maximizable", read_field<&WindowConfig::maximizable>},
    {"minimizable", read_field<&WindowConfig::minimizable>},
    {"closable", read_field<&WindowConfig::closable>},
    {"title", read_field<&WindowConfig::title>},
    {"fullscreen", read_field<&WindowConfig::fullscreen>},
    {"focus", read_field<&WindowConfig::focus>},
    {"focusable", read_field<&WindowConfig::focusable>},
    {"transparent", read_field<&WindowConfig::transparent>},
    {"maximized", read_field<&WindowConfig::maximized>},
    {"visible", read_field<&WindowConfig::visible>},
    {"decorations", read_field<&WindowConfig::decorations>},
    {"alwaysOnBottom", read_field<&WindowConfig::always_on_bottom>},
    {"alwaysOnTop", read_field<&WindowConfig::always_on_top>},
    {"visibleOnAllWorkspaces", read_field<&WindowConfig::visible_on_all_workspaces>},
    {"contentProtected", read_field<&WindowConfig::content_protected>},
    {"skipTaskbar", read_field<&WindowConfig::skip_taskbar>},
    {"windowClassname", read_field<&WindowConfig::window_classname>, false},
    {"theme", read_field<&WindowConfig::theme>},
    {"titleBarStyle", read_field<&WindowConfig::title_bar_style>},
    {"trafficLightPosition", read_field<&WindowConfig::traffic_light_position>},
    {"hiddenTitle", read_field<&WindowConfig::hidden_title>},
    {"acceptFirstMouse", read_field<&WindowConfig::accept_first_mouse>},
    {"tabbingIdentifier", read_field<&WindowConfig::tabbing_identifier>},
    {"additionalBrowserArgs", read_field<&WindowConfig::additional_browser_args>},
    {"shadow", read_field<&WindowConfig::shadow>},
    {"windowEffects", read_field<&WindowConfig::window_effects>},
    {"incognito", read_field<&WindowConfig::incognito>},
    {"parent", read_field<&WindowConfig::parent>},
    {"proxyUrl", read_field<&WindowConfig::proxy_url>},
    {"zoomHotkeysEnabled", read_field<&WindowConfig::zoom_hotkeys_enabled>},
    {"browserExtensionsEnabled", read_field<&WindowConfig::browser_extensions_enabled>},
    {"useHttpsScheme", read_field<&WindowConfig::use_https_scheme>},
    {"devtools", read_field<&WindowConfig::devtools>},
    {"backgroundColor", read_field<&WindowConfig::background_color>},
    {"backgroundThrottling", read_field<&WindowConfig::background_throttling>},
    {"javascriptDisabled", read_field<&WindowConfig::javascript_disabled>},
    {"allowLinkPreview", read_field<&WindowConfig::allow_link_preview>},
    {"disableInputAccessoryView", read_field<&WindowConfig::disable_input_accessory_view>, true,
     "disable_input_accessory_view"},
    {"dataDirectory", read_field<&WindowConfig::data_directory>},
    {"dataStoreIdentifier", read_field<&WindowConfig::data_store_identifier>},
    {"scrollBarStyle", read_field<&WindowConfig::scroll_bar_style>},
    {"activityName", read_field<&WindowConfig::activity_name>},
    {"createdByActivityName", read_field<&WindowConfig::created_by_activity_name>},
    {"requestedBySceneIdentifier", read_field<&WindowConfig::requested_by_scene_identifier>},
    {"generalAutofillEnabled", read_field<&WindowConfig::general_autofill_enabled>},
};

// "minWidth" -> "min-width"; a one-word name has no second form.
std::optional<std::string> kebab_form(std::string_view camel) {
    std::string kebab;
    for (char c : camel) {
        // The cast is required: isupper and tolower are undefined for a negative char other than
        // EOF.
        if (std::isupper(static_cast<unsigned char>(c))) {
            kebab += '-';
            kebab += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            kebab += c;
        }
    }
    // Without a capital nothing was changed, so "label" would be its own second form and be listed
    // twice.
    if (kebab == camel)
        return std::nullopt;
    return kebab;
}

// One accepted spelling and the table row it stands for. Spellings of the same field share the
// pointer, and read_window_config uses that to notice a field given twice.
struct AcceptedKey {
    std::string key;
    const FieldSpec* field;
};

// Built on the first call and shared from then on. The order is that of kFields, with the
// camelCase name ahead of its other spellings: "disableInputAccessoryView" is followed by
// "disable-input-accessory-view" and "disable_input_accessory_view", while "windowClassname"
// stands alone.
const std::vector<AcceptedKey>& accepted_keys() {
    static const std::vector<AcceptedKey> keys = [] {
        std::vector<AcceptedKey> all;
        // The loop variable must stay a reference: the addresses stored below have to point into
        // kFields, not at a copy that ends with the iteration.
        for (const auto& field : kFields) {
            all.push_back({std::string(field.name), &field});
            if (auto kebab = kebab_form(field.name); kebab && field.kebab)
                all.push_back({*kebab, &field});
            if (!field.extra_form.empty())
                all.push_back({std::string(field.extra_form), &field});
        }
        return all;
    }();
    return keys;
}

// Lists every accepted spelling in table order: for the key "foo" the text begins "unknown field
// `foo`, expected one of `label`, `create`, ".
std::string unknown_key_text(const std::string& key) {
    std::string text = "unknown field `" + key + "`, expected one of ";
    bool first = true;
    for (const auto& accepted : accepted_keys()) {
        text += first ? "`" : ", `";
        text += accepted.key;
        text += '`';
        first = false;
    }
    return text;
}

std::string duplicate_key_text(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

} // namespace

// The same spellings in the same order as accepted_keys, without the table rows. The list is built
// once, so the returned reference stays valid.
const std::vector<std::string>& window_config_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (const auto& accepted : accepted_keys())
            all.push_back(accepted.key);
        return all;
    }();
    return keys;
}

// Checks in a fixed order: object, unknown key, repeated key, then the values. The record alone
// cannot reveal a repeated key, so the caller passes one in if it found any. Fields that are not
// given keep the defaults of WindowConfig, so an empty object yields a default window.
support::Result<WindowConfig> read_window_config(const json& record,
                                                 const std::optional<std::string>& repeated_key) {
    if (!record.is_object())
        return support::make_error("invalid type: expected a window record (a JSON object)");
    // Unknown keys first: a record with one is refused as a whole, whatever else it holds.
    for (const auto& [key, value] : record.items()) {
        const auto& keys = accepted_keys();
        if (std::none_of(keys.begin(), keys.end(),
                         [&](const AcceptedKey& accepted) { return accepted.key == key; }))
            return support::make_error(unknown_key_text(key));
    }
    if (repeated_key)
        return support::make_error(duplicate_key_text(*repeated_key));

    WindowConfig config;
    std::set<const FieldSpec*> seen;
    // Walks the accepted spellings rather than the record, so with several bad values the first in
    // table order is reported, wherever it stands in the record.
    for (const auto& accepted : accepted_keys()) {
        auto found = record.find(accepted.key);
        if (found == record.end())
            continue;
        // One field in two spellings is a field given twice.
        if (!seen.insert(accepted.field).second)
            return support::make_error(duplicate_key_text(accepted.field->name));
        // Unlike the duplicate message, this one names the spelling that the record used.
        if (auto mismatch = accepted.field->read(*found, config))
            return support::make_error("invalid value for field `" + accepted.key + "`: expected " +
                                       *mismatch);
    }
    return config;
}

support::Result<WindowConfig> read_window_config_text(std::string_view json_text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    auto record = json::parse(json_text, nullptr, false);
    if (record.is_discarded())
        return support::make_error("the window record is not valid JSON");
    // The text is parsed a second time here, because the record above has already merged repeated
    // keys into one.
    return read_window_config(record, first_repeated_key(json_text));
}

// Finds the first key that occurs twice in the top object or, when member is named, in the object
// under that key. Keys nested deeper are ignored. They are compared as written, so two spellings
// of one field do not count here; read_window_config catches those.
std::optional<std::string> first_repeated_key(std::string_view json_text, std::string_view member) {
    // Depths as the parser reports them: the top object's keys are at 1, the keys of an
    // object under one of them at 2.
    const int key_depth = member.empty() ? 1 : 2;
    std::optional<std::string> found;
    std::set<std::string> keys;
    std::string top_key;
    bool inside = member.empty();
    auto watch = [&](int depth, json::parse_event_t event, json& value) {
        using E = json::parse_event_t;
        // The parser reports a key before its value, so when an object starts at depth 1, top_key
        // holds the name it belongs to.
        if (event == E::key && depth == 1)
            top_key = value.get<std::string>();
        if (!member.empty() && event == E::object_start && depth == 1 && top_key == member) {
            // The last of repeated members is the one the JSON value keeps.
            inside = true;
            keys.clear();
            found.reset();
        } else if (!member.empty() && event == E::object_end && depth == 1) {
            // Without this, keys of a later sibling would be counted too: in
            // {"m":{"a":1},"n":{"a":2}} the second "a" would pass for a repeat within "m".
            inside = false;
        } else if (inside && event == E::key && depth == key_depth && !found) {
            const auto& key = value.get_ref<const std::string&>();
            if (!keys.insert(key).second)
                found = key;
        }
        // True tells the parser to keep the value; the callback merely observes and must not
        // filter.
        return true;
    };
    auto parsed = json::parse(json_text.begin(), json_text.end(), watch, false);
    // Malformed text gives no answer, even if a repeated key was seen before the error.
    if (parsed.is_discarded())
        return std::nullopt;
    return found;
}

} // namespace app_config
