// The operating-system services the page reaches: links, settings pages, versions, the
// display language and the probe for another vendor's application.
#pragma once

#include "support/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane_lib {

// Only https://, http:// and mailto: links are handed on; nothing is started otherwise.
support::Result<void> open_url(const std::string& url);
support::Result<void> open_settings_pane(const std::string& pane);
// "major.minor.build"; never fails.
std::string windows_version();
// The other desktop platform's version; empty where its tool is absent.
std::string macos_version();
// The first preferred display language, or nothing.
std::optional<std::string> os_locale();
// Whether an installed application's name begins with "velmora", case aside.
bool velmora_installed();

// The settings URI of a pane, or nothing for an unknown pane.
std::optional<std::string> settings_uri_of(const std::string& pane);
// The name without white space at both ends, lower-cased, begins with "velmora".
bool display_name_matches_velmora(const std::string& display_name);

} // namespace norvane_lib
