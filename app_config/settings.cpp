#include "app_config/settings.h"

namespace app_config {

// A development key made for this repository: its secret half was discarded when it was
// made, so nothing can be signed for it. The maker's release key replaces it for a release
// build; decoded it reads
//   untrusted comment: minisign public key 7D2AF93D0EC4E22F
//   RWQv4sQOPfkqfTOQx8UatcSJq4XyQVQXiPNp6+SzsMId5Ug6DS6FWY7Q
const std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0QyQUY5M0QwRUM0RTIyRgpSV1F2NHNRT1Bma3Fm"
    "VE9ReDhVYXRjU0pxNFh5UVZRWGlQTnA2K1N6c01JZDVVZzZEUzZGV1k3UQo=";

nlohmann::json deep_link_settings() {
    nlohmann::json desktop = nlohmann::json::object();
    desktop["schemes"] = nlohmann::json::array({std::string(kDeepLinkScheme)});
    nlohmann::json entry = nlohmann::json::object();
    entry["desktop"] = std::move(desktop);
    return entry;
}

nlohmann::json updater_settings() {
    // No "dangerous*" switch and no installer arguments: the signature check always holds.
    nlohmann::json entry = nlohmann::json::object();
    entry["endpoints"] = nlohmann::json::array({std::string(kUpdateEndpoint)});
    entry["pubkey"] = std::string(kUpdaterPublicKey);
    entry["windows"] = nlohmann::json{{"installMode", "quiet"}};
    return entry;
}

} // namespace app_config
