/*
 * Forwards requests to the operating-system services from system_services(), which may be absent.
 * Calls that start something then return an error text, while queries answer with an empty, false
 * or default value. Links and settings panes are checked against two fixed tables before the
 * services are fetched, so a refused request never reaches them.
 */
#include "shell/os_services.h"

#include "recording_store/upload.h"
#include "shell/system_services.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace norvane_lib {
namespace {

constexpr std::array<std::string_view, 3> kOpenableUrlPrefixes = {"https://", "http://", "mailto:"};

struct SettingsPane {
    std::string_view pane;
    std::string_view uri;
};
// The page names a pane and the URI comes from this table, so no caller's text ends up in a URI.
constexpr std::array<SettingsPane, 3> kSettingsPanes = {{
    {"sound", "ms-settings:sound"},
    {"notifications", "ms-settings:notifications"},
    {"microphone", "ms-settings:privacy-microphone"},
}};

constexpr std::string_view kVelmoraPrefix = "velmora";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed,
// whatever the locale.
bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

support::Result<void> open_url(const std::string& url) {
    const bool accepted =
        std::any_of(kOpenableUrlPrefixes.begin(), kOpenableUrlPrefixes.end(),
                    [&](std::string_view prefix) { return url.starts_with(prefix); });
    if (!accepted)
        return support::Error{"Refused to open URL: unsupported or unsafe scheme"};
    auto os = system_services().os;
    if (!os)
        return support::Error{"Failed to open URL: no operating-system services"};
    if (auto started = os->open_with_default_handler(url); !started)
        return support::Error{"Failed to open URL: " + started.error_text()};
    return {};
}

std::optional<std::string> settings_uri_of(const std::string& pane) {
    for (const auto& entry : kSettingsPanes)
        if (entry.pane == pane)
            return std::string(entry.uri);
    return std::nullopt;
}

support::Result<void> open_settings_pane(const std::string& pane) {
    auto uri = settings_uri_of(pane);
    if (!uri)
        return support::Error{"Unknown settings pane: " + pane};
    auto os = system_services().os;
    if (!os)
        return support::Error{"Failed to open Settings: no operating-system services"};
    if (auto started = os->open_settings_page(*uri); !started)
        return support::Error{"Failed to open Settings: " + started.error_text()};
    return {};
}

std::string windows_version() {
    auto os = system_services().os;
    // Without services the numbers of a default OsVersion are used, so the text keeps its three
    // parts.
    const auto version = os ? os->version() : platform::system::OsVersion{};
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build);
}

std::string macos_version() {
    auto os = system_services().os;
    if (!os)
        return "";
    auto output = os->run_for_output("sw_vers", {"-productVersion"});
    // Output from a run with a non-zero exit code is ignored.
    if (!output || output->exit_code != 0)
        return "";
    // Trimming removes the tool's line end, so "14.5\n" gives "14.5". The string is built within
    // the same expression, while the text behind the view still exists.
    return std::string(
        trimmed(recording_store::utf8_lossy_prefix(output->standard_output, std::string::npos)));
}

std::optional<std::string> os_locale() {
    auto os = system_services().os;
    if (!os)
        return std::nullopt;
    // Empty names are passed over: a list of "" and "de-DE" gives "de-DE".
    for (const auto& name : os->preferred_ui_languages()) {
        if (!name.empty())
            return name;
    }
    return std::nullopt;
}

bool display_name_matches_velmora(const std::string& display_name) {
    std::string name(trimmed(display_name));
    // Only the letters A to Z are folded, which leaves the bytes of multi-byte UTF-8 characters
    // intact.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    // A match at the start is enough: " Velmora Studio" passes, "My Velmora" does not.
    return name.starts_with(kVelmoraPrefix);
}

bool velmora_installed() {
    auto os = system_services().os;
    if (!os)
        return false;
    // A list that could not be had is skipped and the others are still searched, so false means
    // not found rather than surely absent.
    for (const auto& list : os->installed_applications()) {
        if (!list)
            continue;
        for (const auto& entry : *list) {
            if (!entry.readable || !entry.display_name)
                continue;
            if (display_name_matches_velmora(*entry.display_name))
                return true;
        }
    }
    return false;
}

} // namespace norvane_lib
