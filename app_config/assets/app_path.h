// How a request for an application path is answered from the embedded front end: the
// path itself, then its ".html" and "/index.html" forms, then the main page, so that the
// front end's own routes all load "/index.html".
#pragma once

#include "app_config/assets/asset_provider.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct ServedAsset {
    std::string key; // the stored path that answered
    std::vector<std::uint8_t> body;
    std::string_view media_type; // chosen by `key`, not by the requested path
};

// `path` is the path part of the request (no query, no fragment), percent-escapes still in.
// Nothing when no candidate is stored. No Content-Security-Policy is added: none is configured.
std::optional<ServedAsset> serve_app_path(const AssetSource& source, std::string_view path);

// The stored key for a path: "/" + its non-empty parts other than "." joined by "/".
std::string asset_key(std::string_view path);

// Media type of a stored file by its extension; application/octet-stream for the unknown.
std::string_view media_type_for(std::string_view key);

} // namespace app_config
