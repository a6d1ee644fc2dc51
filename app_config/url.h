// Absolute URLs of the hierarchical form scheme://host[:port]/path[?query][#fragment], as
// the configuration uses them (the development-server address, proxies).
#pragma once

#include "support/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_config {

struct Url {
    std::string scheme; // lower case
    std::string host;   // lower case; an IPv6 address keeps its brackets
    std::optional<std::uint16_t> port;
    std::string path = "/";
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string to_string() const;
    bool operator==(const Url&) const = default;
};

// Refuses anything that is not an absolute URL with a host; user information is refused too.
support::Result<Url> parse_url(std::string_view text);

} // namespace app_config
