/*
 * Checks how a request path becomes a list of candidate keys, which stored file answers and which
 * media type goes with it. SpySource stands in for the asset table and records each key it is
 * asked for, so the tests can compare the order of the lookups as well as the answer. The last
 * test runs the same function over the embedded front end and compares the bodies with the files
 * on disk.
 */
#include "app_config/assets/app_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace app_config {
namespace {

// Answers for a fixed set of keys and records every key it was asked for.
class SpySource final : public AssetSource {
  public:
    explicit SpySource(std::set<std::string> stored) : stored_(std::move(stored)) {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        // Recorded before the lookup, so misses count too. The list is mutable because get is
        // const.
        asked.emplace_back(key);
        if (!stored_.contains(std::string(key))) {
            return std::nullopt;
        }
        // The body is the key itself, which lets a test see from the bytes which file answered.
        return std::vector<std::uint8_t>(key.begin(), key.end());
    }
    std::vector<CspHashSource> script_hashes(std::string_view) const override { return {}; }

    mutable std::vector<std::string> asked;

  private:
    std::set<std::string> stored_;
};

TEST(AppPath, RequestsAreAnsweredByTheFirstStoredCandidate) {
    const std::set<std::string> stored = {"/index.html",     "/about.html", "/docs/index.html",
                                          "/assets/main.js", "/a b.js",     "/assets/x.js"};
    struct Case {
        std::string request;
        std::string served;
        std::vector<std::string> asked;
    };
    // The trailing slash of "/settings/" is dropped before the candidates are formed, and empty or
    // "." segments vanish, as in "//assets/./x.js". Escapes are decoded once; "%zz" is not
    // hexadecimal and stays as text. An escaped ".." remains in the key as plain text, matches no
    // stored key and ends at the main page. A decoded zero byte also stays in the key, so the
    // expected strings need explicit lengths: 11 for "/index.html", 1 for the zero and 3 for ".js"
    // give 15, then 20 with ".html" and 26 with "/index.html".
    const Case cases[] = {
        {"/", "/index.html", {"/index.html"}},
        {"", "/index.html", {"/index.html"}},
        {"/index.html", "/index.html", {"/index.html"}},
        {"/assets/main.js", "/assets/main.js", {"/assets/main.js"}},
        // A route of the front end: its ".html" and "/index.html" forms, then the main page.
        {"/settings/profile",
         "/index.html",
         {"/settings/profile", "/settings/profile.html", "/settings/profile/index.html",
          "/index.html"}},
        {"/settings/",
         "/index.html",
         {"/settings", "/settings.html", "/settings/index.html", "/index.html"}},
        {"/about", "/about.html", {"/about", "/about.html"}},
        {"/docs/", "/docs/index.html", {"/docs", "/docs.html", "/docs/index.html"}},
        {"/a%20b.js", "/a b.js", {"/a b.js"}},
        {"/assets%2Fmain.js", "/assets/main.js", {"/assets/main.js"}},
        {"//assets/./x.js", "/assets/x.js", {"/assets/x.js"}},
        {"/bad%zzescape",
         "/index.html",
         {"/bad%zzescape", "/bad%zzescape.html", "/bad%zzescape/index.html", "/index.html"}},
        {"/%2e%2e/%2e%2e/etc/passwd",
         "/index.html",
         {"/../../etc/passwd", "/../../etc/passwd.html", "/../../etc/passwd/index.html",
          "/index.html"}},
        {"/index.html%00.js",
         "/index.html",
         {std::string("/index.html\0.js", 15), std::string("/index.html\0.js.html", 20),
          std::string("/index.html\0.js/index.html", 26), "/index.html"}},
    };
    for (const auto& c : cases) {
        // A new spy for each case, so that asked holds the lookups of this request only.
        SpySource spy(stored);
        const auto served = serve_app_path(spy, c.request);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->key, c.served) << c.request;
        EXPECT_EQ(std::string(served->body.begin(), served->body.end()), c.served) << c.request;
        // Comparing the whole list also shows that the search stops at the first hit: "/about"
        // must not go on to "/about/index.html".
        EXPECT_EQ(spy.asked, c.asked) << c.request;
    }
}

TEST(AppPath, NothingStoredMeansTheRequestFails) {
    SpySource spy({});
    EXPECT_FALSE(serve_app_path(spy, "/anything").has_value());
    // The four lookups are the path itself, its ".html" form, its "/index.html" form and the main
    // page.
    EXPECT_EQ(spy.asked.size(), 4u);
}

TEST(AppPath, MediaTypeFollowsTheFileThatAnswered) {
    SpySource spy({"/index.html", "/assets/app.wasm", "/assets/font.woff2"});
    // The route ends in ".js" but is answered by the main page. A type taken from the request
    // would make the browser treat that page as a script.
    EXPECT_EQ(serve_app_path(spy, "/some/route.js")->media_type, "text/html; charset=utf-8");
    EXPECT_EQ(serve_app_path(spy, "/assets/app.wasm")->media_type, "application/wasm");

    const std::pair<std::string_view, std::string_view> types[] = {
        {"/a.html", "text/html; charset=utf-8"},
        {"/a.js", "text/javascript; charset=utf-8"},
        {"/a.css", "text/css; charset=utf-8"},
        {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.ttf", "font/ttf"},
        {"/a.woff2", "font/woff2"},
        {"/a.json", "application/json"},
        {"/a.bin", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
    };
    for (const auto& [key, type] : types) {
        EXPECT_EQ(media_type_for(key), type) << key;
    }
}

TEST(AppPath, EmbeddedFrontEndServesItsPagesAndRoutes) {
    const AssetProvider provider = embedded_asset_provider();
    const EmbeddedAssetSource source(provider);
    const std::string index =
        test_support::read_file(std::filesystem::path(NORVANE_FRONTEND_DIR) / "index.html");
    const std::string floating =
        test_support::read_file(std::filesystem::path(NORVANE_FRONTEND_DIR) / "floating.html");

    // "/Index.html" is in the list because keys are case-sensitive: it matches no file and reaches
    // the main page by the same fallback as "/recordings/42".
    for (const std::string_view request :
         {"/", "", "/index.html", "/recordings/42", "/Index.html"}) {
        const auto served = serve_app_path(source, request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->key, "/index.html") << request;
        EXPECT_EQ(std::string(served->body.begin(), served->body.end()), index) << request;
    }
    // Found as the second candidate, "/floating.html", before the fallback to the main page is
    // reached.
    const auto page = serve_app_path(source, "/floating");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->key, "/floating.html");
    EXPECT_EQ(std::string(page->body.begin(), page->body.end()), floating);
}

} // namespace
} // namespace app_config
