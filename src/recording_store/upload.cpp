#include "recording_store/upload.h"

#include "https_client/https_client.h"
#include "recording_store/body_guard.h"
#include "recording_store/store_files.h"
#include "support/json_text.h"
#include "support/os_error.h"

#include <curl/curl.h>
#include <memory>

namespace recording_store {
namespace {

constexpr std::size_t kExcerptChars = 200;
// 200 characters take at most 4 bytes each, so the rest of a failure body is read but
// never kept.
constexpr std::size_t kExcerptBytes = 4 * kExcerptChars;

struct Exchange {
    std::string body_start;
};

// Only a failure's body is read: a success ends the transfer at its headers.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    std::size_t room = kExcerptBytes - std::min(kExcerptBytes, exchange.body_start.size());
    exchange.body_start.append(data, std::min(room, length));
    return length;
}

// Header values may not hold control characters other than the tab: a CR or LF would end
// the header and let the value add headers of its own.
bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    return true;
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

support::Error request_error(std::string_view text) {
    return support::make_error("request error: " + utf8_lossy_prefix(text, std::string::npos));
}

} // namespace

std::string utf8_lossy_prefix(std::string_view bytes, std::size_t max_chars) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    for (std::size_t chars = 0; i < bytes.size() && chars < max_chars; ++chars) {
        const support::Utf8Step step = support::utf8_step(bytes, i);
        if (step.valid)
            out.append(bytes.substr(i, step.length));
        else
            out += kReplacement;
        i += step.length;
    }
    return out;
}

support::Result<nlohmann::json>
upload_chunk_from_disk(const AppDataDir& app_data, const std::string& url,
                       const std::string& content_type, std::uint64_t max_bytes,
                       const std::string& session_id, std::uint32_t index) {
    return guard_body([&]() -> support::Result<nlohmann::json> {
        auto folder = session_dir(app_data, session_id);
        if (!folder)
            return folder.error();
        // The chunk is read before the URL is looked at, so a missing chunk is reported as
        // such whatever the URL.
        auto read = read_whole_file(*folder / ChunkFileName(index));
        if (read.index() != 0)
            return support::make_error("read chunk failed: " +
                                       support::os_error_text(std::get<1>(read)));
        const auto& body = std::get<0>(read);
        if (!https_client::is_https_url(url))
            return support::make_error("Refused to upload: only https is allowed");

        // The client takes the URL up to its first NUL: what follows would be dropped and the
        // chunk sent to another address than the one given.
        if (url.find('\0') != std::string::npos)
            return request_error("invalid URL: it holds a NUL character");
        if (!is_valid_header_value(content_type))
            return request_error("invalid header value for Content-Type");
        auto request = https_client::Request::create(url);
        if (!request)
            return request_error(request.error_text());

        // "Name;" is how the client sends a header with an empty value.
        std::string content_type_line =
            content_type.empty() ? "Content-Type;" : "Content-Type: " + content_type;
        std::string range_line = "x-goog-content-length-range: 0," + std::to_string(max_bytes);
        std::unique_ptr<curl_slist, HeaderListDeleter> headers;
        for (const auto* line : {&content_type_line, &range_line}) {
            curl_slist* grown = curl_slist_append(headers.get(), line->c_str());
            if (grown == nullptr)
                return request_error("out of memory");
            headers.release();
            headers.reset(grown);
        }

        Exchange exchange;
        static const char kEmpty[] = "";
        CURL* h = request->handle();
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        // The body is sent straight from the bytes read, without a copy.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         body.empty() ? kEmpty : reinterpret_cast<const char*>(body.data()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
        // Once the status of a success is read the part is stored: its body, which a server
        // may be slow to send or never send, changes nothing.
        request->end_at_success_headers();

        CURLcode outcome = curl_easy_perform(h);
        const auto& head = request->head();
        if (outcome != CURLE_OK && !head.final_headers)
            return request_error(request->failure_text(outcome));
        if (head.status >= 200 && head.status <= 299)
            return nlohmann::json(nullptr);
        // A body that could not be read whole counts as empty.
        std::string excerpt =
            outcome == CURLE_OK ? utf8_lossy_prefix(exchange.body_start, kExcerptChars) : "";
        return support::make_error("HTTP " + std::to_string(head.status) + " " + excerpt);
    });
}

} // namespace recording_store
