// The durable write on the real file system: folders, replacement, and each failure text
// produced for real (they hold for root as well).
#include "recording_store/durable_write.h"
#include "recording_store/store_fixture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace store_test;
using recording_store::durable_write;

namespace {

// The mask drops the file type and keeps the permission bits along with set-id and sticky bits, so
// an unexpected special bit fails the comparison too. If stat fails, the zeroed struct yields mode
// 0 after the failure is recorded.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

support::Result<void> write_text(const fs::path& target, const std::string& text) {
    auto bytes = bytes_of(text);
    return durable_write(target, bytes);
}

} // namespace

// None of the folders exists beforehand, so one write has to create the whole chain. Files must be
// readable and writable by the owner alone (0600), and each new folder open to the owner alone
// (0700), not just the innermost one.
TEST_F(StoreTest, CreatesMissingFoldersPrivately) {
    const fs::path target = recordings() / "s1" / "chunk-00000.webm";
    ASSERT_TRUE(write_text(target, "abc").ok());
    EXPECT_EQ(test_support::read_file(target), "abc");
    EXPECT_EQ(mode_of(target), 0600u);
    for (const auto& folder : {app_dir(), recordings(), recordings() / "s1"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_FALSE(fs::exists(recordings() / "s1" / "chunk-00000.tmp"));
}

TEST_F(StoreTest, ReplacesWholeAndWritesEmpty) {
    const fs::path target = temp_.path() / "manifest.json";
    // The first content is longer than the second, so a write that merely overwrote the start of
    // the old file would leave a visible tail behind "xy".
    ASSERT_TRUE(write_text(target, "a long first content").ok());
    ASSERT_TRUE(write_text(target, "xy").ok());
    EXPECT_EQ(test_support::read_file(target), "xy");
    // Empty input is a valid write: it must leave an existing file of length 0, neither keeping
    // the old content nor removing the target.
    ASSERT_TRUE(durable_write(target, {}).ok());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(fs::exists(temp_.path() / "manifest.tmp"));
}

TEST(DurableWrite, TemporaryNames) {
    // Just the last extension is exchanged, so a.b.c becomes a.b.tmp, and a name without one gets
    // .tmp appended. It follows that two targets in one folder that differ only in their extension
    // map to the same temporary path.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/s/manifest.json", "/s/manifest.tmp"},
        {"/s/chunk-00003.webm", "/s/chunk-00003.tmp"},
        {"/s/file.bin", "/s/file.tmp"},
        {"/s/meta.json", "/s/meta.tmp"},
        {"/s/noext", "/s/noext.tmp"},
        {"/s/a.b.c", "/s/a.b.tmp"},
    };
    for (const auto& [target, temporary] : names)
        EXPECT_EQ(recording_store::temporary_path_for(target), fs::path(temporary));
}

TEST(DurableWrite, TargetWithoutParentOrNameIsABadPath) {
    // The relative name has no parent folder, the root has no file name, and the empty path has
    // neither. All are refused with the same text.
    for (const char* target : {"relative-name.json", "/", ""})
        EXPECT_EQ(write_text(target, "x").error_text(), "bad path") << target;
}

TEST_F(StoreTest, FailureTextsOfEachStep) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> arrange;
        std::string expected;
    };
    // The cases follow the steps of a write: make folders, create the temporary file, rename it.
    // The first two differ in where the plain file sits: above the session folder the system
    // reports ENOTDIR, in its very place EEXIST. The rename case gets as far as a finished
    // temporary file, so it also shows that this file is cleaned up.
    const std::vector<Case> cases = {
        {"a file where a folder above should be",
         [](const fs::path& folder) { test_support::write_file(folder, "plain file"); },
         "mkdir failed: " + os_text(ENOTDIR)},
        {"a file where the session folder should be",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             test_support::write_file(folder / "s", "plain file");
         },
         "mkdir failed: " + os_text(EEXIST)},
        {"a folder at the temporary path",
         [](const fs::path& folder) { fs::create_directories(folder / "s" / "chunk-00003.tmp"); },
         "create tmp failed: " + os_text(EISDIR)},
        {"a folder at the target",
         [](const fs::path& folder) {
             fs::create_directories(folder / "s" / "chunk-00003.webm" / "inside");
         },
         "rename failed: " + os_text(EISDIR)},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets a folder of its own, so that the obstacle laid out for one cannot change
        // the error of the next.
        const fs::path folder = temp_.path() / ("case" + std::to_string(round++));
        c.arrange(folder);
        const fs::path target = folder / "s" / "chunk-00003.webm";
        EXPECT_EQ(write_text(target, "new").error_text(), c.expected) << c.what;
        // No temporary file is left behind (a folder in its place is not the write's own).
        EXPECT_FALSE(fs::is_regular_file(folder / "s" / "chunk-00003.tmp")) << c.what;
    }
}

// A write that fails half-way (here: the file-size limit of the process, which binds root
// too) keeps the old target and removes its partial temporary file; the next good write
// goes through.
TEST_F(StoreTest, FailedWriteKeepsOldTargetAndRemovesItsTemporaryFile) {
    const fs::path target = temp_.path() / "s" / "chunk-00001.webm";
    const fs::path temporary = temp_.path() / "s" / "chunk-00001.tmp";
    ASSERT_TRUE(write_text(target, "OLD").ok());

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The size limit applies to a whole process and could not be raised again without privileges,
    // so the failing write runs in a child. Its answer comes back through the pipe and is checked
    // in the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which by default kills the process. Ignored, it
        // lets the write return EFBIG, the error under test.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 65536 bytes against a limit of 4096: the start of the payload fits, so the failure comes
        // with a partial temporary file on disk.
        auto answer = durable_write(target, std::vector<std::uint8_t>(65536, 0x5A));
        std::string text = answer ? "ok" : answer.error_text();
        (void)!write(pipe_fds[1], text.data(), text.size());
        // Leaves at once, so that the child neither goes on into the parent's checks nor runs exit
        // handlers inherited from the test program.
        _exit(0);
    }
    // The parent must give up its own writing end before reading. Otherwise the loop below would
    // never see the end of the pipe and would wait for ever.
    close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_EQ(text, "write failed: " + os_text(EFBIG));
    EXPECT_EQ(test_support::read_file(target), "OLD");
    EXPECT_FALSE(fs::exists(temporary));

    ASSERT_TRUE(write_text(target, "NEW").ok());
    EXPECT_EQ(test_support::read_file(target), "NEW");
    EXPECT_FALSE(fs::exists(temporary));
}

// Writes of one target share its temporary file, so they must take turns: each answers
// success and the target ends as one whole payload.
TEST_F(StoreTest, ConcurrentWritesOfOneTargetTakeTurns) {
    const fs::path target = temp_.path() / "s" / "chunk-00000.webm";
    constexpr int kWriters = 6;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                // Length and fill byte both identify the writer: writer 2 sends 22000 bytes of
                // value 2. A mix of two payloads, or one cut short, therefore cannot match the
                // check below.
                std::vector<std::uint8_t> payload(20000 + 1000 * w, static_cast<std::uint8_t>(w));
                if (!durable_write(target, payload))
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string content = test_support::read_file(target);
    // Stops the test here on an empty file, because the next line reads the first byte to learn
    // which writer came last.
    ASSERT_FALSE(content.empty());
    const int writer = content[0];
    EXPECT_EQ(content, std::string(20000 + 1000 * writer, static_cast<char>(writer)));
    EXPECT_FALSE(fs::exists(temp_.path() / "s" / "chunk-00000.tmp"));
}
