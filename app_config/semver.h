// Semantic versions: MAJOR.MINOR.PATCH with optional pre-release and build parts.
#pragma once

#include "support/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::vector<std::string> build;       // dot-separated identifiers after "+"

    std::string to_string() const;

    bool operator==(const SemVer&) const = default;
    // Precedence: numbers, then pre-release (a version without one ranks higher); the build
    // part only breaks ties, so that the order agrees with ==.
    std::strong_ordering operator<=>(const SemVer& other) const;
};

support::Result<SemVer> parse_semver(std::string_view text);

} // namespace app_config
