// One HTTPS request on a fresh libcurl handle, set up the one way the program talks to
// servers: https only, also for every redirect; the server's certificate checked against
// the system's roots (or the file named by SSL_CERT_FILE when that is set); no signals. The
// caller adds its method, headers and body callbacks and performs the request.
#pragma once

#include "support/result.h"

#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>

namespace https_client {

// At least 8 bytes, the first 8 exactly "https://" (byte for byte, no trimming or case
// folding). Anything else never reaches the client.
bool is_https_url(std::string_view url);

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
    // The client's text for a failed perform: its detailed message when it left one.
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
        bool following = false;
    };
    explicit Request(std::unique_ptr<State> state) : state_(std::move(state)) {}
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);

    std::unique_ptr<State> state_;
};

} // namespace https_client
