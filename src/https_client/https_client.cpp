/*
 * Sets up a libcurl easy handle and reads its response headers into a ResponseHead while the
 * transfer runs. Request::create applies the shared options and registers on_header with the
 * heap-allocated State as its argument; follow_redirects and end_at_success_headers change that
 * State and have to be called before the caller performs the request. on_header restarts the head
 * at each status line, so after a redirect it describes the latest response. failure_text draws on
 * the head, the time limits and the error buffer to word a failure.
 */
#include "https_client/https_client.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace https_client {

namespace {

// curl_global_init has to finish before a handle is made; call_once makes concurrent first callers
// wait for it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only line is folded, so prefix has to be given in lower case.
bool starts_with_ignoring_case(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Seconds, each on its own: a pair would need a lock (or libatomic) to be read whole, and
// tests change them only between requests.
std::atomic<std::int64_t> g_connect_limit{TimeLimits{}.connect.count()};
std::atomic<std::int64_t> g_stall_limit{TimeLimits{}.stall.count()};

std::string seconds_text(std::chrono::seconds limit) {
    return std::to_string(limit.count()) + " s";
}

} // namespace

TimeLimits time_limits() {
    return {std::chrono::seconds(g_connect_limit.load()),
            std::chrono::seconds(g_stall_limit.load())};
}

void set_time_limits(TimeLimits limits) {
    g_connect_limit.store(limits.connect.count());
    g_stall_limit.store(limits.stall.count());
}

bool is_https_url(std::string_view url) {
    return url.size() >= 8 && url.substr(0, 8) == "https://";
}

support::Result<Request> Request::create(const std::string& url) {
    init_curl_once();
    auto state = std::make_unique<State>();
    state->curl.reset(curl_easy_init());
    if (!state->curl)
        return support::make_error("failed to create the HTTPS client");
    CURL* h = state->curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // Behind a proxy, the reply to CONNECT would otherwise reach on_header and its status would be
    // taken for the server's.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Without limits a server that accepts and never answers holds the request for ever.
    // A transfer is stalled when less than 1 byte/s moved for the whole stall period: any
    // movement keeps it going.
    state->limits = time_limits();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(state->limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(state->limits.stall.count()));
    if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && roots[0] != '\0')
        curl_easy_setopt(h, CURLOPT_CAINFO, roots);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Request::on_header);
    // The pointer stays good after the move below, since moving a unique_ptr leaves the State
    // where it is.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
    return Request(std::move(state));
}

void Request::follow_redirects() {
    // on_header needs to know this too: a 3xx with a Location is final only when redirects are not
    // followed.
    state_->following = true;
    curl_easy_setopt(handle(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle(), CURLOPT_MAXREDIRS, 10L);
}

void Request::end_at_success_headers() {
    state_->end_at_success = true;
}

// Uses the limits copied at creation, so the text names the ones that applied even if
// set_time_limits has run since.
std::string Request::failure_text(CURLcode code) const {
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // The TLS handshake ends the connection phase: until it is done the connect limit
        // applies, after it the stall limit.
        curl_off_t handshake_done = 0;
        curl_easy_getinfo(handle(), CURLINFO_APPCONNECT_TIME_T, &handshake_done);
        if (handshake_done == 0)
            return "the server did not answer within " + seconds_text(state_->limits.connect);
        if (state_->head.status == 0)
            return "the server did not answer within " + seconds_text(state_->limits.stall);
        return "the transfer stalled: nothing arrived for " + seconds_text(state_->limits.stall);
    }
    return state_->error_buffer[0] != '\0' ? state_->error_buffer : curl_easy_strerror(code);
}

std::size_t Request::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<State*>(user);
    auto& head = state.head;
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        head.final_headers = false;
        head.has_location = false;
        head.status = 0;
        std::size_t space = line.find(' ');
        // For "HTTP/1.1 302 Found" the space is at 8 and the digits build 3, 30, 302. With no
        // space, the npos test ends the loop before a character is read.
        for (std::size_t i = space + 1;
             space != std::string_view::npos && i < line.size() && line[i] >= '0' && line[i] <= '9';
             ++i)
            head.status = head.status * 10 + (line[i] - '0');
    } else if (starts_with_ignoring_case(line, "location:")) {
        head.has_location = true;
    } else if (line == "\r\n" || line == "\n") {
        const bool redirect =
            state.following && head.has_location && head.status >= 300 && head.status <= 399;
        // A 100 is not final, nor is a followed 302 with a Location; a 302 without one is, and so
        // is a 404.
        head.final_headers = head.status >= 200 && !redirect;
        // Anything but the whole length stops the transfer.
        if (head.final_headers && state.end_at_success && head.status <= 299)
            return 0;
    }
    return size * count;
}

} // namespace https_client
