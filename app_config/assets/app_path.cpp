/*
 * Maps a requested path to one stored file and its media type. serve_app_path trims and
 * percent-decodes the path, derives candidate names from it, and turns each into a table key
 * through asset_key before asking the source. The first key with a body wins and also decides the
 * media type, so an unknown path gets the main page, not an empty answer, as long as that page is
 * stored.
 */
#include "app_config/assets/app_path.h"

#include <array>
#include <utility>

namespace app_config {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%xx" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two more characters, so a "%" among the last two is copied as it stands.
        // Decoding is a single pass: "%2541" gives "%41", not "A".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::string asset_key(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    std::size_t start = 0;
    // The bound includes path.size() so that the part after the last slash, possibly empty, is
    // visited; start then becomes size + 1 and ends the loop. "a//./b" gives "/a/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        // Lookups only ever search the constant table, so ".." cannot leave it; it simply
        // names no file.
        if (!part.empty() && part != ".") {
            key.push_back('/');
            key.append(part);
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

std::optional<ServedAsset> serve_app_path(const AssetSource& source, std::string_view path) {
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode(path);
    if (!decoded.empty() && decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    if (decoded.empty()) {
        decoded = "index.html";
    }

    // For "/docs/" this tries "docs", "docs.html", "docs/index.html" and "index.html", in that
    // order.
    const std::array<std::string, 4> candidates = {
        decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")};
    for (const std::string& candidate : candidates) {
        std::string key = asset_key(candidate);
        if (auto body = source.get(key)) {
            // The type is read before key is moved away; the view points at a string literal, so
            // it outlives this call.
            const std::string_view media = media_type_for(key);
            return ServedAsset{std::move(key), std::move(*body), media};
        }
    }
    return std::nullopt;
}

// Matching is case-sensitive, so "A.PNG" falls through to application/octet-stream. Each suffix
// starts with its dot, so a ".mjs" file cannot match ".js" and the table's order does not matter.
std::string_view media_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"}, // streaming compilation insists on this type
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(key, extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

} // namespace app_config
