// The opened-file hand-over through the dispatcher: announced once, read once; and which
// launch argument names the file to open.
#include "files/files_fixture.h"
#include "files/opened_file.h"
#include "support/os_error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using files_test::FilesTest;
using test_support::TempDir;

namespace {

void announce(const std::filesystem::path& path) {
    *files::pending_opened_file().lock() = path;
}

} // namespace

class OpenedFileSlots : public FilesTest {};

TEST_F(OpenedFileSlots, AnnouncedOnceAndReadOnce) {
    const TempDir& temp = temp_;
    const std::string none = "rejected: no opened file";
    // Nothing waiting: the same answers in any order, however often.
    for (const char* command : {"opened_file_read", "opened_file_take_pending", "opened_file_read",
                                "opened_file_take_pending", "opened_file_take_pending"})
        EXPECT_EQ(call(command), std::string(command) == "opened_file_read" ? none : "null");

    test_support::write_file(temp.path() / "talk.webm", std::string("\x1A\x45\0\xFF", 4));
    announce(temp.path() / "talk.webm");
    EXPECT_EQ(call("opened_file_take_pending"), R"({"name":"talk.webm","size":4})");
    EXPECT_EQ(call("opened_file_take_pending"), "null");
    EXPECT_EQ(call("opened_file_read"), "bytes:" + std::string("\x1A\x45\0\xFF", 4));
    EXPECT_EQ(call("opened_file_read"), none);

    // A file gone before it was announced is dropped from both slots.
    announce(temp.path() / "gone.webm");
    EXPECT_EQ(call("opened_file_take_pending"), "null");
    EXPECT_EQ(call("opened_file_take_pending"), "null");
    EXPECT_EQ(call("opened_file_read"), none);

    // Gone after it was announced: the system's text, then nothing.
    test_support::write_file(temp.path() / "later.ogg", "x");
    announce(temp.path() / "later.ogg");
    EXPECT_EQ(call("opened_file_take_pending"), R"({"name":"later.ogg","size":1})");
    std::filesystem::remove(temp.path() / "later.ogg");
    EXPECT_EQ(call("opened_file_read"), "rejected: " + support::os_error_text(ENOENT));
    EXPECT_EQ(call("opened_file_read"), none);

    // A second announcement replaces one not read yet.
    test_support::write_file(temp.path() / "one.wav", "1");
    test_support::write_file(temp.path() / "two.wav", "22");
    announce(temp.path() / "one.wav");
    call("opened_file_take_pending");
    announce(temp.path() / "two.wav");
    call("opened_file_take_pending");
    EXPECT_EQ(call("opened_file_read"), "bytes:22");

    // Read in ranges, the announced file stays announced until the next one replaces it; its
    // whole read still takes it.
    auto range = [&](std::uint64_t offset, std::uint64_t length) {
        return call("opened_file_read_range", R"({"offset":)" + std::to_string(offset) +
                                                  R"(,"length":)" + std::to_string(length) + "}");
    };
    EXPECT_EQ(range(0, 4), "rejected: no opened file");
    test_support::write_file(temp.path() / "long.wav", "RIFF....WAVE");
    announce(temp.path() / "long.wav");
    call("opened_file_take_pending");
    EXPECT_EQ(range(0, 4), "bytes:RIFF");
    EXPECT_EQ(range(8, 100), "bytes:WAVE");
    EXPECT_EQ(range(12, 4), "bytes:");
    EXPECT_EQ(range(0, (16u << 20) + 1), "rejected: length over 16777216 bytes");
    test_support::write_file(temp.path() / "next.wav", "next");
    announce(temp.path() / "next.wav");
    call("opened_file_take_pending");
    EXPECT_EQ(range(0, 100), "bytes:next");
    EXPECT_EQ(call("opened_file_read"), "bytes:next");
    EXPECT_EQ(range(0, 4), "rejected: no opened file");
    std::filesystem::remove(temp.path() / "next.wav");

    // Poisoned slots: nothing is announced from the waiting one, the announced one refuses.
    files::current_opened_file().mark_poisoned();
    announce(temp.path() / "one.wav");
    EXPECT_EQ(call("opened_file_take_pending"), R"({"name":"one.wav","size":1})");
    EXPECT_EQ(call("opened_file_read"), "rejected: poisoned lock: another task failed inside");
    EXPECT_EQ(call("opened_file_read_range", R"({"offset":0,"length":1})"),
              "rejected: poisoned lock: another task failed inside");
    files::pending_opened_file().mark_poisoned();
    EXPECT_EQ(call("opened_file_take_pending"), "null");
}

// A folder, a FIFO or a device is refused at once instead of blocking or reading forever.
TEST(OpenedFile, OnlyRegularFilesAreRead) {
    TempDir temp;
    ASSERT_EQ(mkfifo((temp.path() / "pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(temp.path() / "folder.wav");
    struct Case {
        std::filesystem::path path;
        int error;
    } cases[] = {{temp.path() / "pipe.wav", EINVAL},
                 {"/dev/zero", EINVAL},
                 {temp.path() / "folder.wav", EISDIR},
                 {"/", EISDIR}};
    for (const auto& c : cases) {
        auto read = files::read_chosen_file(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.error_text(), support::os_error_text(c.error)) << c.path;
    }
}

TEST(OpenedFile, AudioFileNamedByTheLaunchArguments) {
    TempDir temp;
    const auto& dir = temp.path();
    for (const char* name : {"a.webm", "b.MP3", "notes.txt", "c.ogg"})
        test_support::write_file(dir / name, "x");
    std::filesystem::create_directory(dir / "d.wav");
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {{"norvane"}, std::nullopt},
        {{"norvane", "a.webm"}, dir / "a.webm"},
        {{"norvane", (dir / "b.MP3").string()}, dir / "b.MP3"},
        {{"norvane", "--minimized", "notes.txt", "d.wav", "missing.ogg"}, std::nullopt},
        {{"norvane", "a.webm", "c.ogg"}, dir / "c.ogg"},
        {{"norvane", "./sub/../a.webm"}, dir / "a.webm"},
        {{"norvane", "-x.webm"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::audio_file_to_open(c.args, dir), c.expected) << c.args.back();
}
