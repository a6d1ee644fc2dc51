// One HTTPS request on a fresh libcurl handle, set up the one way the program talks to
// servers: https only, also for every redirect; the server's certificate checked against
// the system's roots (or the file named by SSL_CERT_FILE when that is set); no signals; time
// limits on the connection and on a transfer that stops moving. The caller adds its method,
// headers and body callbacks and performs the request.
#pragma once

#include "support/result.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>

namespace https_client {

// At least 8 bytes, the first 8 exactly "https://" (byte for byte, no trimming or case
// folding). Anything else never reaches the client.
bool is_https_url(std::string_view url);

// How long a request may wait. `connect` covers the TCP connection and the TLS handshake;
// `stall` is how long a transfer may go without a single byte moving either way, which lets a
// slow but moving transfer (a large part on a poor line) run as long as it needs.
struct TimeLimits {
    std::chrono::seconds connect{30};
    std::chrono::seconds stall{60};
};
// The limits every new request gets. Only tests change them (to keep waits short).
TimeLimits time_limits();
void set_time_limits(TimeLimits limits);

// What the response's header blocks said so far.
struct ResponseHead {
    long status = 0;
    // The headers of the final response are complete: not an interim 1xx, and not a
    // redirect that the client is about to follow.
    bool final_headers = false;
    bool has_location = false; // the current block names a Location
};

class Request {
  public:
    // A handle for url, or "failed to create the HTTPS client".
    static support::Result<Request> create(const std::string& url);

    CURL* handle() const { return state_->curl.get(); }
    const ResponseHead& head() const { return state_->head; }
    // Follows redirects (to https only), as a download does; an upload does not.
    void follow_redirects();
    // Ends the transfer as soon as the final headers of a success (2xx) are read, for a
    // caller that needs nothing of its body: perform then fails with CURLE_WRITE_ERROR while
    // head() holds the status and final_headers.
    void end_at_success_headers();
    // The client's text for a failed perform: its detailed message when it left one, or for
    // a time limit, what happened in words ("the server did not answer within 30 s").
    std::string failure_text(CURLcode code) const;

  private:
    struct CurlDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    // Kept at a fixed address: the handle points at the error buffer and the head.
    struct State {
        std::unique_ptr<CURL, CurlDeleter> curl;
        char error_buffer[CURL_ERROR_SIZE] = {};
        ResponseHead head;
        TimeLimits limits;
        bool following = false;
        bool end_at_success = false;
    };
    explicit Request(std::unique_ptr<State> state) : state_(std::move(state)) {}
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);

    std::unique_ptr<State> state_;
};

} // namespace https_client
