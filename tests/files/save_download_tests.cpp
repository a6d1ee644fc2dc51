// Save and download through the dispatcher, with scripted save dialogs and a real HTTPS
// server on loopback whose certificate authority is made for the test (trusted through
// SSL_CERT_FILE; checking stays on). Whatever fails, an existing target keeps every byte and
// no temporary file is left beside it.
#include "files/files_fixture.h"
#include "support/https_server.h"
#include "support/os_error.h"
#include "support/short_time_limits.h"

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace files_test;
using test_support::HttpResponse;
using test_support::HttpsServer;
using test_support::TestPki;

namespace {

class SaveAndDownload : public FilesTest {
  protected:
    static void SetUpTestSuite() { pki_ = new TestPki(TestPki::create("Norvane Test CA")); }
    static void TearDownTestSuite() { delete pki_; }

    SaveAndDownload()
        : roots_("SSL_CERT_FILE", (ca_dir_.path() / "ca.pem").string()),
          no_proxy_("no_proxy", "*") {
        pki_->write_ca(ca_dir_.path() / "ca.pem");
        std::filesystem::create_directory(dir() / "out");
    }

    std::string download(const std::string& url, const std::string& name = "song.webm") {
        return call("download_file", R"({"url":")" + url + R"(","defaultName":")" + name +
                                         R"(","filterName":"Audio","extensions":["webm"]})");
    }
    std::string save(const std::string& contents, const std::string& name = "note.txt") {
        return call("save_file", R"({"defaultName":")" + name +
                                     R"(","filterName":"Text","extensions":["txt"],"contents":)" +
                                     contents + "}");
    }
    // Every name in the target's folder, so that a temporary file left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir() / "out"))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    std::filesystem::path target() const { return dir() / "out" / "target.webm"; }

    static TestPki* pki_;
    test_support::TempDir ca_dir_;
    HttpsServer server_{*pki_};

  private:
    test_support::ScopedEnv roots_;
    test_support::ScopedEnv no_proxy_;
};

TestPki* SaveAndDownload::pki_ = nullptr;

std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return body;
}

} // namespace

TEST_F(SaveAndDownload, DownloadsLandWithTheExactBytes) {
    const std::string body = body_of(3 * 1024 * 1024 + 5);
    server_.respond("/song", {200, {}, body});
    server_.respond("/made", {201, {}, "made"});
    server_.respond("/empty", {204, {}, ""});
    server_.respond("/moved", {302, {"Location: /song"}, ""});
    struct Case {
        std::string path;
        std::string content;
    } cases[] = {{"/song", body}, {"/made", "made"}, {"/empty", ""}, {"/moved", body}};
    for (const auto& c : cases) {
        test_support::write_file(target(), "the old content");
        dialogs_.choose({target()});
        EXPECT_EQ(download(server_.url(c.path)), "true") << c.path;
        EXPECT_EQ(test_support::read_file(target()), c.content) << c.path;
        EXPECT_EQ(names(), std::vector<std::string>{"target.webm"}) << c.path;
    }
    // A new file gets the usual permissions, a replaced one keeps its own.
    std::filesystem::permissions(target(), std::filesystem::perms(0640));
    dialogs_.choose({target()});
    download(server_.url("/made"));
    EXPECT_EQ(std::filesystem::status(target()).permissions(), std::filesystem::perms(0640));
    const auto request = dialogs_.requests().back();
    EXPECT_EQ(request.kind, ScriptedFileDialogs::Kind::save_file);
    EXPECT_EQ(request.suggested_name, "song.webm");
    EXPECT_EQ(request.filter.extensions, std::vector<std::string>{"webm"});
}

TEST_F(SaveAndDownload, FailedDownloadsLeaveTheTargetAsItWas) {
    const std::string old_content = body_of(5000);
    server_.respond_cut_off("/half", {200, {}, body_of(400000)}, 200000);
    server_.respond("/missing", {404, {}, "not here"});
    server_.respond("/gone", {410, {}, ""});
    server_.respond("/to-http", {302, {"Location: http://127.0.0.1:1/x"}, ""});
    HttpsServer stranger(TestPki::create("Someone Else's CA"));
    stranger.respond("/song", {200, {}, "x"});
    struct Case {
        std::string url;
        std::string prefix; // the whole answer, or its beginning for the client's own texts
    } cases[] = {
        {server_.url("/half"), "rejected: read error: "},
        {server_.url("/missing"), "rejected: HTTP 404"},
        {server_.url("/gone"), "rejected: HTTP 410"},
        {server_.url("/to-http"), "rejected: request error: "},
        {stranger.url("/song"), "rejected: request error: SSL certificate problem"},
        {"https://127.0.0.1:" + std::to_string(test_support::closed_loopback_port()) + "/",
         "rejected: request error: "},
        {"https://", "rejected: request error: "},
    };
    for (const auto& c : cases) {
        test_support::write_file(target(), old_content);
        dialogs_.choose({target()});
        std::string answer = download(c.url);
        if (c.prefix.ends_with(": ") || c.prefix.ends_with("problem"))
            EXPECT_TRUE(answer.starts_with(c.prefix)) << c.url << " -> " << answer;
        else
            EXPECT_EQ(answer, c.prefix) << c.url;
        EXPECT_EQ(test_support::read_file(target()), old_content) << c.url;
        EXPECT_EQ(names(), std::vector<std::string>{"target.webm"}) << c.url;
    }
    // The redirect to plain http was never followed: nothing but https went out.
    EXPECT_EQ(server_.requests().size(), 4u);

    // A failure before any byte creates nothing.
    std::filesystem::remove(target());
    dialogs_.choose({target()});
    EXPECT_EQ(download(server_.url("/missing")), "rejected: HTTP 404");
    EXPECT_TRUE(names().empty());
}

// A server that stops answering, before its headers or in the middle of the body, fails the
// download with words for what happened; a slow line that keeps moving is no failure.
TEST_F(SaveAndDownload, TimeLimitsEndSilentServersButNotSlowOnes) {
    const std::string body = body_of(24 * 1024);
    test_support::ShortTimeLimits limits;
    test_support::StalledServer never_answers;
    server_.respond_paced("/silent-mid-body", {200, {}, body}, {.silent_after_body_bytes = 8192});
    // About 8 KB/s: three seconds for the file, longer than the stall limit.
    server_.respond_paced("/slow", {200, {}, body},
                          {.step_bytes = 1024, .pause = std::chrono::milliseconds(125)});
    struct Case {
        std::string url;
        std::string answer;
        std::string content;
    } cases[] = {
        {"https://127.0.0.1:" + std::to_string(never_answers.port()) + "/song",
         "rejected: request error: the server did not answer within 1 s", "the old content"},
        {server_.url("/silent-mid-body"),
         "rejected: read error: the transfer stalled: nothing arrived for 2 s", "the old content"},
        {server_.url("/slow"), "true", body},
    };
    for (const auto& c : cases) {
        test_support::write_file(target(), "the old content");
        dialogs_.choose({target()});
        EXPECT_EQ(download(c.url), c.answer) << c.url;
        EXPECT_EQ(test_support::read_file(target()), c.content) << c.url;
        EXPECT_EQ(names(), std::vector<std::string>{"target.webm"}) << c.url;
    }
}

TEST_F(SaveAndDownload, RefusedAddressesAndCancelledDialogs) {
    for (const char* url : {"http://127.0.0.1/x", "HTTPS://127.0.0.1/x", " https://x/", "https:/"})
        EXPECT_EQ(download(url), "rejected: Refused to download: only https is allowed") << url;
    // Refused before any dialog was asked for.
    EXPECT_TRUE(dialogs_.requests().empty());

    test_support::write_file(target(), "kept");
    dialogs_.cancel();
    EXPECT_EQ(download(server_.url("/x")), "false");
    dialogs_.cancel();
    EXPECT_EQ(save("[1,2]"), "false");
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(test_support::read_file(target()), "kept");

    dialogs_.throw_in_dialog();
    EXPECT_EQ(save("[1]"), "rejected: task panicked: the dialog broke down");
    dialogs_.fail("sftp://host/x is not a local file");
    EXPECT_EQ(download(server_.url("/x")), "rejected: sftp://host/x is not a local file");
    EXPECT_EQ(names(), std::vector<std::string>{"target.webm"});
}

TEST_F(SaveAndDownload, SaveReplacesOrCreatesTheChosenFile) {
    test_support::write_file(target(), "a longer old content");
    struct Case {
        std::string contents;
        std::string expected;
    } cases[] = {{"[104,105,0,255]", std::string("hi\0\xFF", 4)}, {"[]", ""}};
    for (const auto& c : cases) {
        dialogs_.choose({target()});
        EXPECT_EQ(save(c.contents), "true");
        EXPECT_EQ(test_support::read_file(target()), c.expected);
    }
    dialogs_.choose({dir() / "out" / "new.txt"});
    EXPECT_EQ(save("[65]"), "true");
    EXPECT_EQ(test_support::read_file(dir() / "out" / "new.txt"), "A");

    // A folder chosen as the target: the system's text alone, and the folder untouched.
    std::filesystem::create_directory(dir() / "out" / "folder");
    dialogs_.choose({dir() / "out" / "folder"});
    EXPECT_EQ(save("[65]"), "rejected: " + support::os_error_text(EISDIR));
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "new.txt", "target.webm"}));

    // The suggested name is a file name only: folders in it never reach the dialog.
    for (auto [given, suggested] : {std::pair{"../../etc/passwd", "passwd"},
                                    {"a/b/c.txt", "c.txt"},
                                    {"..", ""},
                                    {"plain.txt", "plain.txt"},
                                    {"dir/", ""}}) {
        dialogs_.cancel();
        save("[]", given);
        EXPECT_EQ(dialogs_.requests().back().suggested_name, suggested) << given;
    }
}

// A disk that fills up part-way: a small tmpfs of its own, mounted in a child's private mount
// namespace (the child reports what it found, since the mount goes with it).
TEST_F(SaveAndDownload, AFullDiskLeavesTheTargetAsItWas) {
    server_.respond("/big", {200, {}, body_of(512 * 1024)});
    const std::string url = server_.url("/big");
    const std::filesystem::path disk = dir() / "out";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        auto say = [&](const std::string& text) {
            (void)!write(report[1], text.data(), text.size());
            _exit(0);
        };
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0)
            say("SKIP " + support::os_error_text(errno));
        const std::string old_content = body_of(20000);
        test_support::write_file(target(), old_content);
        std::string zeros = "[0";
        for (int i = 1; i < 200000; ++i)
            zeros += ",0";
        zeros += "]";
        std::string found;
        for (int attempt = 0; attempt < 2; ++attempt) {
            dialogs_.choose({target()});
            found += (attempt == 0 ? download(url) : save(zeros)) + "|";
            found += test_support::read_file(target()) == old_content ? "kept" : "changed";
            for (const auto& name : names())
                found += "|" + name;
            found += "\n";
        }
        say(found);
    }
    close(report[1]);
    std::string found;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        found.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    if (found.starts_with("SKIP"))
        GTEST_SKIP() << "no private mount namespace here: " << found;
    const std::string full = "rejected: " + support::os_error_text(ENOSPC) + "|kept|target.webm\n";
    EXPECT_EQ(found, full + full);
}
