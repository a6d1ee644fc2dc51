/*
 * Turns text into a Url and back. parse_url works from the outside in: it takes off the scheme,
 * then the fragment, the query and the path, and splits what is left, the authority, into host and
 * port. The character tests in the unnamed namespace decide what may stand in a part; nothing is
 * escaped or decoded. Scheme and host are stored in lower case, so the member-wise == of Url
 * ignores how their letters were written. Every refusal goes through one lambda that quotes the
 * whole input.
 */
#include "app_config/url.h"

#include <algorithm>

namespace app_config {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_host_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

// Characters that may stand in a path, query or fragment as they are.
bool is_text_char(char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would fail the test against
    // 0x20. As unsigned it is 195 and passes, so non-ASCII text is accepted unescaped.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
           c != '`' && c != '{' && c != '|' && c != '}';
}

} // namespace

std::string Url::to_string() const {
    std::string out = scheme + "://" + host;
    // A port is written whenever one is set, even the scheme's usual one. Likewise a query or
    // fragment that is present but empty still gives its "?" or "#".
    if (port) {
        out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

support::Result<Url> parse_url(std::string_view text) {
    const auto bad = [&](std::string_view why) {
        return support::make_error("invalid URL \"" + std::string(text) +
                                   "\": " + std::string(why));
    };
    Url url;
    const std::size_t colon = text.find(':');
    // The npos test also covers empty text, and must stay ahead of front(), which needs a first
    // character.
    if (colon == 0 || colon == std::string_view::npos || !is_alpha(text.front())) {
        return bad("no scheme");
    }
    const std::string_view scheme = text.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
        })) {
        return bad("malformed scheme");
    }
    url.scheme = lowered(scheme);
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") {
        return bad("no host");
    }
    rest.remove_prefix(2);

    // The fragment goes first because it may contain "?" and "/": "/p#a?b" has the fragment "a?b"
    // and no query. The query goes before the path is sought for the same reason.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        url.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    const std::size_t slash = rest.find('/');
    // Without a slash this takes the whole rest, and url.path keeps its default "/".
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        url.path = std::string(rest.substr(slash));
    }

    if (authority.find('@') != std::string_view::npos) {
        return bad("user information is not accepted");
    }
    std::string_view host = authority;
    std::string_view port;
    // Brackets are handled apart because the address has colons of its own: "[::1]:80" must split
    // after the "]", not at an earlier colon.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return bad("unclosed IPv6 address");
        }
        host = authority.substr(0, close + 1);
        const std::string_view inner = host.substr(1, host.size() - 2);
        if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
                return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
            })) {
            return bad("malformed IPv6 address");
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return bad("malformed host");
            }
            port = after.substr(1);
            if (port.empty()) {
                return bad("empty port");
            }
        }
    } else if (const std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
        // For "localhost:3100" the colon is at 9, giving "localhost" and "3100". With "a:b:80" the
        // host would be "a:b", which the check below refuses because of its colon.
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
        if (port.empty()) {
            return bad("empty port");
        }
        if (!std::all_of(host.begin(), host.end(), is_host_char)) {
            return bad("malformed host");
        }
    } else if (!std::all_of(host.begin(), host.end(), is_host_char)) {
        return bad("malformed host");
    }
    // all_of holds for an empty range, so an authority that is empty or just ":80" gets this far.
    if (host.empty()) {
        return bad("empty host");
    }
    url.host = lowered(host);

    if (!port.empty()) {
        // At most five digits means that stoul can neither throw nor overflow; 65536 to 99999 are
        // left to the range check.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) {
            return bad("malformed port");
        }
        const unsigned long value = std::stoul(std::string(port));
        if (value > 65535) {
            return bad("port out of range");
        }
        url.port = static_cast<std::uint16_t>(value);
    }

    const auto text_ok = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), is_text_char);
    };
    if (!text_ok(url.path) || (url.query && !text_ok(*url.query)) ||
        (url.fragment && !text_ok(*url.fragment))) {
        return bad("a space or another character that must be escaped");
    }
    return url;
}

} // namespace app_config
