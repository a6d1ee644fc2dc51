// The application settings of the context: identity, the application section (windows and
// the host's security handling), the build and bundle inputs, and the settings of the host
// facilities that need any. All constants of the build.
#pragma once

#include "app_config/semver.h"
#include "app_config/url.h"
#include "app_config/window_config.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_config {

inline constexpr std::string_view kIdentifier = "com.kestrova.norvane.desktop";
inline constexpr std::string_view kProductName = "Norvane";
inline constexpr std::string_view kVersion = "0.9.183";
inline constexpr std::string_view kDevServerUrl = "http://localhost:3100/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kAuthors = "Kestrova";
inline constexpr std::string_view kDescription = "Norvane Desktop";
inline constexpr std::string_view kPackageName = "norvane-desktop";
inline constexpr std::string_view kDeepLinkScheme = "norvanedesktop";
inline constexpr std::string_view kUpdateEndpoint =
    "https://updates.kestrova.example/desktop-updates/windows/latest.json";

// A policy text, or a map from directive to its sources.
using ContentSecurityPolicy =
    std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct BrownfieldPattern {
    bool operator==(const BrownfieldPattern&) const = default;
};
struct IsolationPattern {
    std::string dir; // folder of the isolation application
    bool operator==(const IsolationPattern&) const = default;
};
using SecurityPattern = std::variant<BrownfieldPattern, IsolationPattern>;

struct AssetProtocolConfig {
    bool enable = false;
    std::vector<std::string> scope; // allowed paths
    bool operator==(const AssetProtocolConfig&) const = default;
};

struct SecurityConfig {
    std::optional<ContentSecurityPolicy> csp;
    std::optional<ContentSecurityPolicy> dev_csp;
    bool freeze_prototype = false;
    SecurityPattern pattern = BrownfieldPattern{};
    AssetProtocolConfig asset_protocol;
    std::vector<std::string> capabilities; // resolved into the grants when the program is built
    std::optional<std::map<std::string, std::string>> headers; // extra response headers
    bool operator==(const SecurityConfig&) const = default;
};

struct TrayIconConfig {
    std::string icon_path;
    std::optional<std::string> tooltip;
    bool operator==(const TrayIconConfig&) const = default;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<TrayIconConfig> tray_icon; // none: the shell makes the tray itself
    bool macos_private_api = false;
    bool global_script_api = false;
    bool linux_app_id = false;
    bool operator==(const AppSection&) const = default;
};

// A URL, a folder path, or a list of files.
using FrontendDist = std::variant<Url, std::string, std::vector<std::string>>;

struct BuildSection {
    std::optional<Url> dev_url;
    std::optional<FrontendDist> frontend_dist;
    bool operator==(const BuildSection&) const = default;
};

struct BundleSection {
    std::vector<std::string> icons;
    bool operator==(const BundleSection&) const = default;
};

struct Config {
    std::string identifier;
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    // Facility key -> its settings; objects keep their keys in key order.
    std::map<std::string, nlohmann::json> plugins;
    bool operator==(const Config&) const = default;
};

struct AppPackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
    bool operator==(const AppPackageInfo&) const = default;
};

// {"desktop":{"schemes":["norvanedesktop"]}}
nlohmann::json deep_link_settings();
// {"endpoints":[...],"pubkey":"...","windows":{"installMode":"quiet"}}
nlohmann::json updater_settings();

// The minisign public key (base64 of the whole ".pub" file, 152 characters) against which
// the self-updater checks every downloaded update.
extern const std::string_view kUpdaterPublicKey;

} // namespace app_config
