/*
 * Builds the application context afresh for each test and compares its settings with the values
 * the program should ship with. The values that decide what pages and updates may do are checked
 * for absence as well as presence, so a switch added by accident fails. The updater's public key
 * is unpacked through two layers of Base64 down to its raw bytes, each layer's size being checked
 * before the next is read.
 */
#include "app_config/context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace app_config {
namespace {

// Gives every test a context of its own, so nothing one test does to it reaches the next.
class Settings : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = generate_app_context(embedded_asset_provider());
        // A fatal failure in SetUp makes the framework skip the test body, so no test reads a
        // context that was not built.
        ASSERT_TRUE(built.ok()) << built.error_text();
        context = std::move(built).value();
    }
    Context context;
};

std::string decode_base64(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    // The decoder writes three bytes for every four characters and counts padding as zero bytes,
    // which is why the buffer has that size and the result is cut below.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // Bad characters or a length that is no multiple of four end here. The empty result then fails
    // the callers' size checks.
    if (n < 0) {
        return {};
    }
    // One = stands for one surplus byte and == for two: 152 characters decode to 114 bytes, and a
    // single = leaves 113.
    out.resize(static_cast<std::size_t>(n) - (text.ends_with("==")  ? 2
                                              : text.ends_with("=") ? 1
                                                                    : 0));
    return out;
}

TEST_F(Settings, IdentityAndPackage) {
    const Config& s = context.settings;
    EXPECT_EQ(s.identifier, "com.kestrova.norvane.desktop");
    EXPECT_EQ(s.product_name, "Norvane");
    EXPECT_EQ(s.version, "0.9.183");

    const AppPackageInfo& p = context.package;
    EXPECT_EQ(p.name, "Norvane");
    EXPECT_NE(p.name.data(), s.product_name->data()) << "each text is a copy of its own";
    EXPECT_EQ(p.authors, "Kestrova");
    EXPECT_EQ(p.description, "Norvane Desktop");
    EXPECT_EQ(p.package_name, "norvane-desktop");
    EXPECT_EQ(p.version.to_string(), "0.9.183");
    EXPECT_EQ(p.version, (SemVer{0, 9, 183, {}, {}}));
    // The two neighbours show that the parts compare as numbers; as text, 0.10.0 would come before
    // 0.9.183.
    EXPECT_GT(p.version, *parse_semver("0.9.182"));
    EXPECT_LT(p.version, *parse_semver("0.10.0"));
}

TEST_F(Settings, ApplicationSectionLeavesSecurityToThePages) {
    const AppSection& app = context.settings.app;
    EXPECT_EQ(app.windows.size(), 3u);
    // An unset policy differs from an empty one, so the test asks for the absence of a value.
    EXPECT_FALSE(app.security.csp.has_value()) << "no Content-Security-Policy header is added";
    EXPECT_FALSE(app.security.dev_csp.has_value());
    EXPECT_FALSE(app.security.freeze_prototype);
    EXPECT_TRUE(std::holds_alternative<BrownfieldPattern>(app.security.pattern));
    EXPECT_FALSE(app.security.asset_protocol.enable);
    EXPECT_TRUE(app.security.asset_protocol.scope.empty());
    EXPECT_TRUE(app.security.capabilities.empty());
    EXPECT_FALSE(app.security.headers.has_value());
    EXPECT_FALSE(app.tray_icon.has_value());
    EXPECT_TRUE(app.macos_private_api);
    EXPECT_FALSE(app.global_script_api);
    EXPECT_FALSE(app.linux_app_id);
}

TEST_F(Settings, BuildAndBundleSections) {
    const Config& s = context.settings;
    ASSERT_TRUE(s.build.dev_url.has_value());
    EXPECT_EQ(s.build.dev_url->scheme, "http");
    EXPECT_EQ(s.build.dev_url->host, "localhost");
    EXPECT_EQ(s.build.dev_url->port, 3100);
    EXPECT_EQ(s.build.dev_url->path, "/");
    // The location is held as text, in the string form of FrontendDist, and is compared as written
    // without being resolved.
    EXPECT_EQ(s.build.frontend_dist, FrontendDist(std::string("../dist")));
    EXPECT_EQ(s.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
}

TEST_F(Settings, DeepLinkNamesOneDesktopScheme) {
    const auto& plugins = context.settings.plugins;
    ASSERT_EQ(plugins.size(), 2u);
    // Comparing the whole value as compact text also catches an extra scheme or platform section.
    EXPECT_EQ(plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["norvanedesktop"]}})");
}

TEST_F(Settings, UpdaterHasOneEndpointQuietInstallAndNoInsecureSwitch) {
    const nlohmann::json& updater = context.settings.plugins.at("updater");
    // Keys in key order; nothing else (no "dangerous..." switch, no installer arguments).
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    // Equality with the whole object leaves no room for a further installer option beside the
    // mode.
    EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "quiet"}}));

    // Element 0 is read next, and indexing a const array past its end is undefined, so the size
    // check has to be fatal.
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    auto endpoint = parse_url(updater.at("endpoints")[0].get<std::string>());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error_text();
    EXPECT_EQ(endpoint->scheme, "https");
    EXPECT_EQ(endpoint->path, "/desktop-updates/windows/latest.json");
}

// The setting is Base64 of a small text file: a comment line, then a line that is itself Base64 of
// the key.
TEST_F(Settings, UpdaterKeyIsAMinisignPublicKeyFile) {
    const std::string key = context.settings.plugins.at("updater").at("pubkey").get<std::string>();
    ASSERT_EQ(key.size(), 152u);
    const std::string file = decode_base64(key);
    ASSERT_EQ(file.size(), 113u);
    const std::size_t newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    EXPECT_EQ(file.back(), '\n');
    // Takes the second line without either newline. In 113 bytes with the first newline at 55, the
    // length is 113 - 55 - 2 = 56 characters, which decode to 42 bytes.
    const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
    const std::string blob = decode_base64(key_line);
    ASSERT_EQ(blob.size(), 42u) << "\"Ed\", an 8-byte key id and a 32-byte Ed25519 key";
    EXPECT_EQ(blob.substr(0, 2), "Ed");
}

} // namespace
} // namespace app_config
