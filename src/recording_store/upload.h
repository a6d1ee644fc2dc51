// Upload of one stored chunk by one HTTPS PUT to a URL the front end supplies. One attempt
// a call: no queue, no retry, no progress; the chunk file is only read.
#pragma once

#include "recording_store/store.h"
#include "support/result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace recording_store {

// Reads chunk `index` of the session and PUTs it to url with the headers
// "Content-Type: <contentType>" and "x-goog-content-length-range: 0,<maxBytes>".
// Answers null for a 2xx status; otherwise "invalid session id", "no app data dir: {}",
// "read chunk failed: {}", "Refused to upload: only https is allowed", "request error: {}"
// (a URL holding a NUL is refused so, not cut short)
// or "HTTP <status> <first 200 characters of the body>".
//
// The client verifies the server's certificate against the system's roots, or against the
// file named by SSL_CERT_FILE when that is set; it speaks https only, redirects included.
support::Result<nlohmann::json>
upload_chunk_from_disk(const AppDataDir& app_data, const std::string& url,
                       const std::string& content_type, std::uint64_t max_bytes,
                       const std::string& session_id, std::uint32_t index);

// At most max_chars characters of bytes read as UTF-8, each invalid sequence (its longest
// valid beginning, or one byte) shown as U+FFFD.
std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars);

} // namespace recording_store
