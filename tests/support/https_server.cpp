/*
 * Answers scripted requests over HTTP or HTTPS on the loopback interface, and offers a second
 * server that accepts connections and never speaks. Each server runs one thread that polls its
 * listening socket together with an eventfd, which the destructor writes to before joining. In
 * HttpsServer an accepted socket becomes a Connection, which hides whether TLS is in use; handle
 * then reads one request, finds its path in script_, logs it and plays the answer. Connections are
 * served one after another, so a slow or silent script delays the next client. The mutex guards
 * what callers share with the server thread.
 */
#include "support/https_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// Shared by the server's connections, which make their SSL objects from it. A server without a PKI
// has no Tls, and that null pointer selects plain HTTP.
struct HttpsServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One accepted connection, with or without TLS.
class Connection {
  public:
    // Owns fd from here on. The time limits are set before SSL_accept, so they bound the handshake
    // too; when it fails, ready() is false and handle drops the connection.
    Connection(int fd, SSL_CTX* context) : fd_(fd) {
        timeval limit{10, 0}; // a stuck client never holds the server for long
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Small writes (an interim answer, the closing alert) go out at once instead of
        // waiting for the peer's delayed acknowledgement.
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (context != nullptr) {
            ssl_ = SSL_new(context);
            SSL_set_fd(ssl_, fd_);
            ready_ = SSL_accept(ssl_) == 1;
        }
    }
    ~Connection() {
        if (ssl_ != nullptr) {
            // The closing alert is sent only after a finished handshake. SSL_free leaves the
            // socket open, because SSL_set_fd does not hand over ownership, so close below is
            // still needed.
            if (ready_)
                SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        close(fd_);
    }

    bool ready() const { return ready_; }

    // Appends what arrives to buffer (at most want bytes); false at the end of the stream
    // or on failure.
    bool read_more(std::string& buffer, std::size_t want = 64 * 1024) {
        char chunk[64 * 1024];
        int size = static_cast<int>(std::min(want, sizeof chunk));
        long n = ssl_ != nullptr ? SSL_read(ssl_, chunk, size) : ::read(fd_, chunk, size);
        // Zero is the end of the stream; a negative result is an error or the receive limit
        // running out.
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            // One write may take less than it was given, so the rest goes out in further rounds.
            // An empty view never reaches SSL_write.
            long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                     : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    SSL* ssl_ = nullptr;
    // Stays true without TLS, where no handshake can fail.
    bool ready_ = true;
};

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const char* reason_of(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Binds to port 0, so the kernel picks a free port, and reads the choice back into address in
// network byte order. The socket is not listening yet; the caller owns it.
int loopback_socket(sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("test server: socket");
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("test server: bind");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

} // namespace

// Names match without regard to case and the first matching line wins. A header with nothing after
// the colon gives an empty string, not nullopt.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& line : header_lines) {
        auto colon = line.find(':');
        // The view from trim points into the temporary substr result, which lives until the end of
        // this condition; lower copies it before then.
        if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == wanted)
            return std::string(trim(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

HttpsServer::HttpsServer(std::optional<TestPki> pki) {
    // A client may hang up before the answer is written (one that stops reading after a
    // success status does): that must fail the write, not end the test process. TLS writes
    // go through the socket's plain write, so the signal is ignored for the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (pki) {
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(pki->server_cert_pem.data(),
                                        static_cast<int>(pki->server_cert_pem.size()));
        X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        BIO_free(cert_bio);
        BIO* key_bio = BIO_new_mem_buf(pki->server_key_pem.data(),
                                       static_cast<int>(pki->server_key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        BIO_free(key_bio);
        // The certificate goes in before the key, so OpenSSL also rejects a key that does not
        // belong to it. The context takes its own references, which is why both are freed here
        // either way.
        bool ok = cert != nullptr && key != nullptr &&
                  SSL_CTX_use_certificate(tls_->context, cert) == 1 &&
                  SSL_CTX_use_PrivateKey(tls_->context, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok)
            throw std::runtime_error("test server: TLS identity");
    }
    sockaddr_in address{};
    listen_fd_ = loopback_socket(address);
    port_ = ntohs(address.sin_port);
    if (listen(listen_fd_, 16) != 0)
        throw std::runtime_error("test server: listen");
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // Started last, since serve uses the sockets, tls_ and stop_fd_. Clients may connect as soon
    // as the constructor returns, as listen already queues them.
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // Nobody reads the eventfd, so it stays readable: the same write ends a hold in progress and
    // then the serve loop. The descriptors are closed only after the join, when the thread no
    // longer polls them.
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    close(listen_fd_);
    close(stop_fd_);
}

std::string HttpsServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

// Replaces the whole entry for the path, including an earlier cut-off or pace. A request already
// looked up keeps its own copy.
void HttpsServer::respond(const std::string& path, HttpResponse response) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_[path] = {std::move(response), std::nullopt, {}};
}

void HttpsServer::respond_cut_off(const std::string& path, HttpResponse response,
                                  std::size_t sent_bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_[path] = {std::move(response), sent_bytes, {}};
}

void HttpsServer::respond_paced(const std::string& path, HttpResponse response, Pace pace) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_[path] = {std::move(response), std::nullopt, pace};
}

void HttpsServer::hold(int client) const {
    for (;;) {
        // POLLIN is left out for the client, so unread request data does not end the wait; a
        // hang-up, an error or the stop signal does.
        pollfd waits[2] = {{client, POLLRDHUP, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[0].revents != 0 || waits[1].revents != 0)
            return;
    }
}

std::vector<HttpRequest> HttpsServer::requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
}

void HttpsServer::serve() {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
        if (poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents & POLLIN) {
            int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                handle(client);
        }
    }
}

void HttpsServer::handle(int client) {
    Connection connection(client, tls_ ? tls_->context : nullptr);
    if (!connection.ready())
        return;
    std::string buffer;
    std::size_t header_end;
    // The search restarts from the beginning after each read, so a blank line split between two
    // reads is still found. The buffer may end up holding the start of the body as well.
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!connection.read_more(buffer, 16 * 1024))
            return;

    HttpRequest request;
    std::string_view head(buffer.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the target is
    // the 2 characters from 4, "/a".
    std::size_t first_space = request_line.find(' ');
    std::size_t second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    while (line_end != std::string_view::npos && line_end < head.size()) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        request.header_lines.emplace_back(head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start));
    }
    std::size_t length = 0;
    if (auto value = request.header("Content-Length"))
        length = std::stoull(*value);
    // Must go out before the body is read, because such a client may wait for it before sending
    // the body.
    if (auto expect = request.header("Expect"); expect && lower(*expect) == "100-continue")
        connection.write_all("HTTP/1.1 100 Continue\r\n\r\n");

    Scripted scripted;
    {
        // The entry is copied so that the lock is not held through the pauses and writes below.
        // "/a?x=1" is looked up as "/a", while the log keeps the full target; an unscripted path
        // gets a default Scripted.
        std::lock_guard<std::mutex> hold(mutex_);
        std::string path = request.target.substr(0, request.target.find('?'));
        if (auto it = script_.find(path); it != script_.end())
            scripted = it->second;
    }
    const Pace& pace = scripted.pace;
    auto pause = [&] {
        if (pace.pause.count() > 0)
            std::this_thread::sleep_for(pace.pause);
    };
    request.body = buffer.substr(header_end + 4);
    request.body.reserve(length);
    const std::size_t read_step = pace.step_bytes > 0 ? pace.step_bytes : 64 * 1024;
    while (request.body.size() < length) {
        // Checked before each read, so the body can pass the mark: with steps of 4 and a mark of
        // 6, silence starts at 8 bytes. A request stopped here is not logged.
        if (pace.silent_after_request_bytes &&
            request.body.size() >= *pace.silent_after_request_bytes)
            return hold(client);
        if (!connection.read_more(request.body, std::min(read_step, length - request.body.size())))
            return;
        pause();
    }
    {
        // Logged before the final answer is written, so a client that has its answer finds the
        // request in requests().
        std::lock_guard<std::mutex> hold(mutex_);
        log_.push_back(std::move(request));
    }
    if (pace.silent_after_request_bytes)
        return hold(client);
    const HttpResponse& response = scripted.response;
    const std::optional<std::size_t>& sent_bytes = scripted.sent_bytes;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reason_of(response.status) + "\r\nConnection: close\r\n";
    const bool bodiless = response.status == 204 || response.status == 304;
    if (!bodiless)
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    for (const auto& line : response.headers)
        out += line + "\r\n";
    out += "\r\n";
    if (!connection.write_all(out) || bodiless)
        return;
    // Content-Length above announced the full body: with 100 bytes cut at 40, the client is
    // promised 100, gets 40 and then sees the connection close.
    std::string_view body = response.body;
    if (sent_bytes)
        body = body.substr(0, *sent_bytes);
    if (pace.silent_after_body_bytes)
        body = body.substr(0, *pace.silent_after_body_bytes);
    // With 10 bytes and a step of 4 the pieces are 4, 4 and 2, with a pause after the first two.
    // An empty body gives a step of 0, but the loop does not run then.
    const std::size_t write_step = pace.step_bytes > 0 ? pace.step_bytes : body.size();
    for (std::size_t at = 0; at < body.size(); at += write_step) {
        if (!connection.write_all(body.substr(at, write_step)))
            return;
        if (at + write_step < body.size())
            pause();
    }
    if (pace.silent_after_body_bytes)
        hold(client);
}

StalledServer::StalledServer() {
    sockaddr_in address{};
    listen_fd_ = loopback_socket(address);
    port_ = ntohs(address.sin_port);
    if (listen(listen_fd_, 128) != 0)
        throw std::runtime_error("stalled server: listen");
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

StalledServer::~StalledServer() {
    std::uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    thread_.join();
    // No lock is needed here, since the joined thread was the one adding to clients_.
    for (int client : clients_)
        close(client);
    close(listen_fd_);
    close(stop_fd_);
}

// Counts accepted connections, including those whose client has since hung up, as none is removed.
std::size_t StalledServer::connections() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return clients_.size();
}

void StalledServer::serve() {
    for (;;) {
        pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            return;
        if (waits[1].revents != 0)
            return;
        // An interrupted poll also lands here, with revents still zero from the fresh array, and
        // simply waits again.
        if (waits[0].revents == 0)
            continue;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            clients_.push_back(client);
        }
    }
}

// The socket is closed without ever listening, so connecting to the port is refused as long as
// nothing else takes it.
std::uint16_t closed_loopback_port() {
    sockaddr_in address{};
    int fd = loopback_socket(address);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace test_support
