// The chunk upload against a real HTTPS server on loopback, whose certificate authority is
// made for the test and trusted through SSL_CERT_FILE; certificate checking stays on.
#include "recording_store/sessions.h"
#include "recording_store/store_fixture.h"
#include "recording_store/upload.h"
#include "support/https_server.h"
#include "support/short_time_limits.h"

#include <cerrno>

using namespace store_test;
using recording_store::upload_chunk_from_disk;
using test_support::HttpResponse;
using test_support::HttpsServer;
using test_support::TestPki;

namespace {

// The base fixture supplies the temporary data home. On top of it each test gets its own HTTPS
// server, so the list of requests starts empty every time, while the two certificate authorities
// are shared by the whole suite.
class UploadTest : public StoreTest {
  protected:
    // Runs before the first fixture is built, which matters because the initializer of server_
    // dereferences trusted_.
    static void SetUpTestSuite() {
        trusted_ = new TestPki(TestPki::create("Norvane Test CA"));
        untrusted_ = new TestPki(TestPki::create("Someone Else's CA"));
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete untrusted_;
    }

    // The variable names ca.pem before the constructor body writes that file, which is enough
    // because no upload starts until the fixture is complete. Setting no_proxy to * keeps a proxy
    // configured on the machine from getting between the client and the loopback server.
    UploadTest()
        : roots_("SSL_CERT_FILE", (temp_.path() / "ca.pem").string()), no_proxy_("no_proxy", "*") {
        trusted_->write_ca(temp_.path() / "ca.pem");
    }

    // Gives the body back so that a test can store a chunk and keep the text for comparison in one
    // step.
    std::string store_chunk(const std::string& session, std::uint32_t index, std::string body) {
        EXPECT_TRUE(
            recording_store::session_chunk_write(app_data(), session, index, bytes_of(body)));
        return body;
    }

    // Fixes the session to s1 and the size limit to 1048576, so a test names only what it varies.
    // The chunk must have been stored first, because the upload reads it from disk.
    support::Result<nlohmann::json> upload(const std::string& url, std::uint32_t index = 1,
                                           const std::string& content_type = "audio/webm") {
        return upload_chunk_from_disk(app_data(), url, content_type, 1048576, "s1", index);
    }

    static TestPki* trusted_;
    static TestPki* untrusted_;
    HttpsServer server_{*trusted_};

  private:
    test_support::ScopedEnv roots_;
    test_support::ScopedEnv no_proxy_;
};

TestPki* UploadTest::trusted_ = nullptr;
TestPki* UploadTest::untrusted_ = nullptr;

// Folds both outcomes into one string to compare: a success shows up as "null", anything else is
// the error text.
std::string text_or_null(const support::Result<nlohmann::json>& answer) {
    return answer ? answer->dump() : answer.error_text();
}

} // namespace

TEST_F(UploadTest, PutCarriesTheChunkAndTheTwoHeaders) {
    struct Case {
        std::uint32_t index;
        std::uint64_t max_bytes;
        std::string content_type;
        std::string content_type_line;
        std::string range_line;
        int status;
    };
    // The limits 0 and the largest 64-bit value must appear in the header as plain unsigned
    // numbers. An empty content type still sends its header line, with nothing after the colon.
    // The limit is only passed on, not applied here: the seven bytes of "chunk 7" go out under a
    // limit of 0.
    const std::vector<Case> cases = {
        {7, 0, "audio/webm;codecs=opus", "Content-Type: audio/webm;codecs=opus",
         "x-goog-content-length-range: 0,0", 200},
        {123456, UINT64_MAX, "",
         "Content-Type:", "x-goog-content-length-range: 0,18446744073709551615", 204},
        {0, 1048576, "a\tb", "Content-Type: a\tb", "x-goog-content-length-range: 0,1048576", 201},
    };
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + (i >> 11));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const std::string body =
            store_chunk("s1", c.index, c.index == 0 ? big : "chunk " + std::to_string(c.index));
        const std::string path = "/upload/" + std::to_string(c.index);
        // A success is answered without reading its body, however long.
        server_.respond(path, {c.status, {}, c.status == 201 ? std::string(300000, 'z') : ""});
        auto answer = upload_chunk_from_disk(app_data(), server_.url(path + "?sig=abc"),
                                             c.content_type, c.max_bytes, "s1", c.index);
        EXPECT_EQ(text_or_null(answer), "null");
        const auto request = server_.requests().back();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.target, path + "?sig=abc");
        EXPECT_EQ(request.body.size(), body.size());
        // Compares inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        // The size check above already tells a cut body from a changed one.
        EXPECT_TRUE(request.body == body);
        // Exactly one such line: a second Content-Type added by the client itself would not pass
        // for the right one.
        EXPECT_EQ(std::count(request.header_lines.begin(), request.header_lines.end(),
                             c.content_type_line),
                  1);
        EXPECT_EQ(
            std::count(request.header_lines.begin(), request.header_lines.end(), c.range_line), 1);
    }
    // One request for each upload shows that nothing was retried or sent ahead.
    EXPECT_EQ(server_.requests().size(), cases.size());
}

TEST_F(UploadTest, StatusOutsideSuccessGivesAnExcerptOfTheBody) {
    // 500 letters of two bytes each, 1000 bytes in all. They tell a limit in characters from one
    // in bytes: the excerpt keeps 200 letters, which are 400 bytes.
    std::string e_acute;
    for (int i = 0; i < 500; ++i)
        e_acute += "\xC3\xA9";
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // An empty body still leaves the space after the status. In the invalid bytes, a sequence cut
    // short becomes one replacement character (F0 9F 98, and E2 82 at the end), while bytes that
    // can start no valid sequence are replaced one by one, giving two for C0 80 and three for ED
    // A0 80. In the last case the four-byte character is number 200 and is kept whole, and "tail"
    // is dropped.
    const std::vector<Case> cases = {
        {400, "bad", "HTTP 400 bad"},
        {304, "", "HTTP 304 "},
        {403, std::string(500, 'a'), "HTTP 403 " + std::string(200, 'a')},
        {400, e_acute.substr(0, 400), "HTTP 400 " + e_acute.substr(0, 400)},
        {400, e_acute, "HTTP 400 " + e_acute.substr(0, 400)},
        {500,
         "\xF0\x9F\x98"
         "A\xC0\x80|\xED\xA0\x80|\xE2\x82",
         "HTTP 500 " + fffd + "A" + fffd + fffd + "|" + fffd + fffd + fffd + "|" + fffd},
        {404, std::string(199, 'b') + "\xF0\x9F\x98\x80" + "tail",
         "HTTP 404 " + std::string(199, 'b') + "\xF0\x9F\x98\x80"},
    };
    store_chunk("s1", 1, "x");
    for (const auto& c : cases) {
        server_.respond("/fail", {c.status, {}, c.body});
        EXPECT_EQ(text_or_null(upload(server_.url("/fail"))), c.expected) << c.status;
    }
}

TEST_F(UploadTest, RefusedBeforeAnyRequest) {
    store_chunk("s1", 1, "x");
    const std::string https = server_.url("/u");
    // Cutting off the five letters of the scheme keeps host, port and path, so the variants below
    // differ from the good URL in their beginning alone.
    const std::string http = "http" + https.substr(5);
    // The scheme is compared literally at the very start of the text: upper case, a leading blank
    // or a missing slash is refused, even where a URL parser might accept it.
    for (const std::string& url :
         {http, "HTTPS" + https.substr(5), " " + https, std::string("https:/"), std::string("")})
        EXPECT_EQ(text_or_null(upload(url)), "Refused to upload: only https is allowed") << url;
    // Line breaks would let a value add header lines of its own. Other control characters and DEL
    // are refused as well, though a tab is allowed, as the PUT test shows.
    for (const char* content_type : {"a\r\nX-Injected: 1", "a\nb", "a\x01", "a\x7F"})
        EXPECT_EQ(text_or_null(upload(https, 1, content_type)),
                  "request error: invalid header value for Content-Type");
    // A NUL would cut the URL short in the client: the chunk would go to the part before it.
    EXPECT_EQ(text_or_null(upload(https + std::string("\0.attacker.example/", 19))),
              "request error: invalid URL: it holds a NUL character");
    // Exactly the scheme passes the rule and fails in the client.
    EXPECT_TRUE(text_or_null(upload("https://")).starts_with("request error: "));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UploadTest, ChunkIsReadBeforeTheUrlIsChecked) {
    // No chunk 9 exists and the URL is plain http, so two errors are possible. The answer about
    // the chunk shows that reading comes first; the next two calls show that a bad id and a
    // missing data folder are reported as such.
    EXPECT_EQ(text_or_null(upload("http://127.0.0.1/", 9)),
              "read chunk failed: " + os_text(ENOENT));
    EXPECT_EQ(text_or_null(upload_chunk_from_disk(app_data(), server_.url("/"), "", 0, "../s1", 1)),
              "invalid session id");
    EXPECT_EQ(text_or_null(upload_chunk_from_disk(std::nullopt, server_.url("/"), "", 0, "s1", 1)),
              "no app data dir: unknown path");
}

TEST_F(UploadTest, ExchangeFailuresAreRequestErrors) {
    store_chunk("s1", 1, "x");
    // This server's certificate comes from the authority that is not in ca.pem. The handshake must
    // fail, and no request may reach the server, which means the chunk was not sent.
    HttpsServer stranger(*untrusted_);
    const std::string untrusted = text_or_null(upload(stranger.url("/u")));
    EXPECT_TRUE(untrusted.starts_with("request error: SSL certificate problem")) << untrusted;
    EXPECT_TRUE(stranger.requests().empty());

    const std::string closed = text_or_null(
        upload("https://127.0.0.1:" + std::to_string(test_support::closed_loopback_port()) + "/"));
    EXPECT_TRUE(closed.starts_with("request error: ")) << closed;
    // The first letter is left out so that the check holds for "Connect" and "connect" alike.
    EXPECT_NE(closed.find("onnect"), std::string::npos) << closed;
}

// A server that stops answering fails the upload with words for what happened, instead of
// holding it (and every part behind it) for ever; a slow line that keeps moving is no failure.
TEST_F(UploadTest, TimeLimitsEndSilentServersButNotSlowOnes) {
    // 24576 bytes, large enough for a server to fall silent in the middle at 8192, and for the
    // slow one to need 24 steps of 125 ms.
    const std::string part = store_chunk("s1", 1, std::string(24 * 1024, 'p'));
    test_support::ShortTimeLimits limits;
    test_support::StalledServer never_answers;
    server_.respond_paced("/silent-after-body", {200, {}, ""},
                          {.silent_after_request_bytes = part.size()});
    server_.respond_paced("/silent-mid-body", {200, {}, ""}, {.silent_after_request_bytes = 8192});
    // About 8 KB/s: three seconds for the part, longer than the stall limit.
    server_.respond_paced("/slow", {200, {}, ""},
                          {.step_bytes = 1024, .pause = std::chrono::milliseconds(125)});
    // The two limits can be told apart by their texts: a server that never says anything runs into
    // 1 s, one that goes quiet during or after the request into 2 s. The slow transfer takes about
    // 3 s in total and still succeeds, because the limit measures silence, not duration.
    struct Case {
        std::string url;
        std::string answer;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(never_answers.port()) + "/u",
         "request error: the server did not answer within 1 s"},
        {server_.url("/silent-after-body"), "request error: the server did not answer within 2 s"},
        {server_.url("/silent-mid-body"), "request error: the server did not answer within 2 s"},
        {server_.url("/slow"), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_null(upload(c.url)), c.answer) << c.url;
    // Three of the four uploads go to server_, yet two requests are on record. The last is the
    // slow one, and its body must have arrived complete.
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(server_.requests().back().target, "/slow");
    EXPECT_EQ(server_.requests().back().body, part);
}

// Once the status of a success is read, the part is stored: the upload answers then, whatever
// the server does with the body it announced. A failure's body gives the answer its excerpt,
// so it is waited for, within the stall limit, and counts as empty when it never comes.
TEST_F(UploadTest, ASuccessIsAnsweredAtItsStatusAndAFailureWaitsForItsBody) {
    store_chunk("s1", 1, std::string(24 * 1024, 'p'));
    const auto stall = std::chrono::seconds(30);
    test_support::ShortTimeLimits limits({std::chrono::seconds(1), stall});
    for (int status : {200, 201}) {
        server_.respond_paced("/stored", {status, {}, "<ok/>"}, {.silent_after_body_bytes = 0});
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(text_or_null(upload(server_.url("/stored"))), "null") << status;
        // The stall limit is 30 s and the bound a third of it, 10 s. An upload that waited for the
        // missing body would take the full 30 s, so even a busy machine stays clearly on the right
        // side.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, stall / 3)
            << status << ": the upload waited for a body it does not read";
    }
    // Replaces the 30 s limit for the rest of the test; the failure below does wait for its body
    // and would otherwise hold the test that long.
    test_support::ShortTimeLimits short_limits;
    // Three of the nine bytes arrive before the silence. The answer ends after the status and its
    // space, so a partly received body is dropped rather than quoted.
    server_.respond_paced("/refused", {503, {}, "try later"}, {.silent_after_body_bytes = 3});
    EXPECT_EQ(text_or_null(upload(server_.url("/refused"))), "HTTP 503 ");
}

// A redirect is never followed to plain http: the recording must not leave in clear text.
TEST_F(UploadTest, RedirectToHttpIsNotFollowed) {
    store_chunk("s1", 1, "secret audio");
    HttpsServer plain(std::nullopt);
    // Status 307 asks the client to repeat the same method and body at the new address, so
    // following it would send the recording again, unencrypted. It is reported like any other
    // status outside success, with the body as its excerpt.
    server_.respond("/r", {307, {"Location: " + plain.url("/stolen")}, "moved"});
    EXPECT_EQ(text_or_null(upload(server_.url("/r"))), "HTTP 307 moved");
    EXPECT_TRUE(plain.requests().empty());
}
