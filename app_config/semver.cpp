/*
 * Parses, prints and orders semantic versions. Parsing cuts the optional build and pre-release
 * parts off the end, checks their identifiers, and then reads the three numbers from what remains.
 * Ordering goes through the same parts from the most significant down and stops at the first
 * difference, with the build part as the last tie-breaker.
 */
#include "app_config/semver.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace app_config {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Accepts `0` but not `01`, and leaves `out` untouched on failure.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : s) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161 a next digit of 5 gives exactly the 64-bit maximum and passes; with
        // 6 the limit drops to 1844674407370955160 and the number is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

// An empty text and a leading, trailing or doubled dot all produce an empty identifier, which
// is_identifier rejects. On failure `out` may already hold the identifiers before the bad one, so
// the caller has to discard it.
bool split_identifiers(std::string_view s, bool numeric_without_zero,
                       std::vector<std::string>& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id =
            s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!is_identifier(id)) {
            return false;
        }
        // Only the pre-release part sets this flag: `-rc.01` is refused, while `+001` is accepted
        // as a build part.
        if (numeric_without_zero && is_digits(id) && id.size() > 1 && id.front() == '0') {
            return false;
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

// Digits are compared as text, so their length cannot overflow anything: `2` sorts before `10`
// because it is shorter. A numeric identifier ranks below one with letters or hyphens, so `1`
// comes before `alpha`.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_digits(a);
    const bool bn = is_digits(b);
    if (an && bn) { // no leading zeros: the longer number is the larger
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a <=> b;
    }
    if (an != bn) {
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a <=> b;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? "." : "") + parts[i];
    }
    return out;
}

} // namespace

// A parsed version prints as the text it came from, because its numbers had no leading zeros and
// its identifiers are kept as strings.
std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        out += "-" + join(pre_release);
    }
    if (!build.empty()) {
        out += "+" + join(build);
    }
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        c != 0) {
        return c;
    }
    // A pre-release precedes its release: 1.0.0-rc.1 is less than 1.0.0. This has to be settled
    // before the lists are compared, where the empty one would count as the smaller.
    if (pre_release.empty() != other.pre_release.empty()) {
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto by_identifiers = [](const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (auto c = compare_identifier(a[i], b[i]); c != 0) {
                return c;
            }
        }
        // When one list begins with the whole of the other, the shorter is less: `alpha` before
        // `alpha.1`.
        return a.size() <=> b.size();
    };
    if (auto c = by_identifiers(pre_release, other.pre_release); c != 0) {
        return c;
    }
    return by_identifiers(build, other.build);
}

support::Result<SemVer> parse_semver(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return support::make_error("invalid semantic version \"" + std::string(text) +
                                   "\": " + std::string(why));
    };
    SemVer v;
    std::string_view core = text;
    // The build part goes first because it may contain hyphens: in `1.0.0+a-b` the dash must not
    // start a pre-release. A second `+` stays in the build part and fails the identifier check.
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        if (!split_identifiers(core.substr(plus + 1), false, v.build)) {
            return bad("malformed build part");
        }
        core = core.substr(0, plus);
    }
    // Only the first dash separates; `1.0.0-x-y` has the single identifier `x-y`.
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        if (!split_identifiers(core.substr(dash + 1), true, v.pre_release)) {
            return bad("malformed pre-release part");
        }
        core = core.substr(0, dash);
    }
    const std::size_t dot1 = core.find('.');
    const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) {
        return bad("expected MAJOR.MINOR.PATCH");
    }
    if (!parse_number(core.substr(0, dot1), v.major) ||
        !parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
        !parse_number(core.substr(dot2 + 1), v.patch)) {
        return bad("each of MAJOR, MINOR and PATCH is a number without leading zeros");
    }
    return v;
}

} // namespace app_config
