// The two parsers that the context builder runs over its constants.
#include "app_config/semver.h"
#include "app_config/url.h"

#include <gtest/gtest.h>

namespace app_config {
namespace {

// Each text is parsed, compared with a hand-built SemVer and printed again, so a part that is read
// right but written back differently still fails.
TEST(SemVerParse, AcceptsVersionsAndKeepsTheirParts) {
    struct Case {
        std::string_view text;
        SemVer version;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value an unsigned 64-bit part can hold. Dots
    // split identifiers and hyphens do not, so rc-1 stays whole, and build text keeps its leading
    // zeros (001).
    const Case cases[] = {
        {"0.9.183", {0, 9, 183, {}, {}}},
        {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        {"1.0.0+build.7", {1, 0, 0, {}, {"build", "7"}}},
        {"2.10.3-rc-1+001", {2, 10, 3, {"rc-1"}, {"001"}}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error_text();
        EXPECT_EQ(*v, c.version) << c.text;
        EXPECT_EQ(v->to_string(), c.text);
    }
}

// A leading zero is refused in a version number and in a numeric pre-release part (01), though
// build text may have one. 18446744073709551616 is 2^64 and has to fail instead of wrapping to 0.
TEST(SemVerParse, RefusesWhatIsNoVersion) {
    for (const std::string_view text :
         {"", "0.9", "0.9.183.1", "v0.9.183", "00.9.183", "0.09.1", "1.0.0-", "1.0.0-01", "1.0.0+",
          "1.0.0-a..b", "1.-1.0", "18446744073709551616.0.0", " 0.9.183", "0.9.183 "}) {
        auto v = parse_semver(text);
        EXPECT_FALSE(v.ok()) << text;
        if (!v.ok()) {
            // For the empty text this holds whatever the message says, since an empty string is
            // found in every string.
            EXPECT_NE(v.error_text().find(std::string(text)), std::string::npos);
        }
    }
}

// Numbers compare by value, so 0.9.9 comes before 0.9.182 and beta.2 before beta.11, where text
// order would turn them round. A numeric identifier ranks below a word.
TEST(SemVerParse, OrdersByPrecedence) {
    // Each version ranks below the next.
    const char* ascending[] = {"0.9.9",        "0.9.182",       "0.9.183",          "0.10.0",
                               "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    }
}

TEST(UrlParse, AcceptsAbsoluteUrls) {
    struct Case {
        std::string_view text;
        std::string scheme, host;
        // Empty when the text names no port: the https case expects none, not a default of 443.
        std::optional<std::uint16_t> port;
        std::string path;
        std::optional<std::string> query;
        std::string normalised;
    };
    // Scheme and host become lower case and a missing path becomes /, so the first two texts end
    // as the same URL.
    const Case cases[] = {
        {"http://localhost:3100/", "http", "localhost", 3100, "/", {}, "http://localhost:3100/"},
        {"HTTP://LocalHost:3100", "http", "localhost", 3100, "/", {}, "http://localhost:3100/"},
        {"https://example.org/a/b?x=1",
         "https",
         "example.org",
         {},
         "/a/b",
         "x=1",
         "https://example.org/a/b?x=1"},
        {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x", {}, "http://[::1]:8080/x"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url.ok()) << c.text << ": " << url.error_text();
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->to_string(), c.normalised);
    }
}

// 65536 is one more than a 16-bit port can hold. A colon with no digits after it is refused as
// well, not read as no port.
TEST(UrlParse, RefusesWhatIsNoAbsoluteUrl) {
    for (const std::string_view text :
         {"", "not a url", "localhost:3100", "/index.html", "http:/x", "http://", "http://:3100/",
          "http://host:/", "http://host:65536/", "http://host:31a/", "http://user@host/",
          "http://ho st/", "http://host/a b", "http://[::1/", "1http://host/"}) {
        EXPECT_FALSE(parse_url(text).ok()) << text;
    }
}

} // namespace
} // namespace app_config
