// A small HTTP/1.1 server on 127.0.0.1 for tests of HTTPS clients: TLS with a certificate
// made at test time by a test certificate authority (or plain HTTP), one request per
// connection, answers scripted per path, and a log of every request as it arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// A certificate authority and a server certificate it signed, for "localhost" and
// 127.0.0.1, valid from an hour ago for a day. Keys are P-256, made fresh each time.
struct TestPki {
    std::string ca_pem;
    std::string server_cert_pem;
    std::string server_key_pem;

    static TestPki create(const std::string& ca_name);
    // Writes the authority's certificate where a client can be told to trust it.
    void write_ca(const std::filesystem::path& file) const;
};

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::string> header_lines; // as sent, without the line ends
    std::string body;

    // The value of the first header of that name (case-insensitive), trimmed.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::string> headers; // extra "Name: value" lines
    std::string body;
};

// How a scripted exchange moves: a slow line (bytes a step, a pause between steps) for the
// request body read and the answer's body sent, and where the server goes silent.
struct Pace {
    std::size_t step_bytes = 0; // 0: as fast as the socket takes it
    std::chrono::milliseconds pause{0};
    // The server stops here, holding the connection open and sending nothing more, until
    // the client gives up: after reading this many bytes of the request body, or after
    // sending the answer's headers and this many bytes of its body.
    std::optional<std::size_t> silent_after_request_bytes = std::nullopt;
    std::optional<std::size_t> silent_after_body_bytes = std::nullopt;
};

class HttpsServer {
  public:
    // With a PKI the server speaks TLS with its server certificate; without, plain HTTP.
    explicit HttpsServer(std::optional<TestPki> pki);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" + path (or "http://..." for a plain server).
    std::string url(std::string_view path) const;

    // The answer for a path (the target without its query); 200 with no body otherwise.
    void respond(const std::string& path, HttpResponse response);
    // The same, but the body is cut off: the whole of it is announced, only the first
    // sent_bytes are sent, then the server hangs up.
    void respond_cut_off(const std::string& path, HttpResponse response, std::size_t sent_bytes);
    // The answer, with the exchange moving at the pace given.
    void respond_paced(const std::string& path, HttpResponse response, Pace pace);
    std::vector<HttpRequest> requests() const;

  private:
    struct Tls;
    void serve();
    void handle(int client);

    std::unique_ptr<Tls> tls_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    struct Scripted {
        HttpResponse response;
        std::optional<std::size_t> sent_bytes;
        Pace pace;
    };
    // Waits until the client hangs up or the server is stopped.
    void hold(int client) const;
    std::map<std::string, Scripted> script_;
    std::vector<HttpRequest> log_;
    std::thread thread_;
};

// A server on 127.0.0.1 that accepts connections and never reads from them or answers: a
// client waits on it until it gives up. Going away closes every connection it took.
class StalledServer {
  public:
    StalledServer();
    ~StalledServer();
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    std::size_t connections() const;

  private:
    void serve();

    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<int> clients_;
    std::thread thread_;
};

// A loopback port on which nothing listens (bound, then closed).
std::uint16_t closed_loopback_port();

} // namespace test_support
