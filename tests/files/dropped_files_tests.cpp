// Files dropped on a window whose page takes drops itself, through the dispatcher as that
// page calls for them: taken once by the window they were dropped on, then read in pieces.
#include "files/dropped_files.h"
#include "files/files_fixture.h"

#include <gtest/gtest.h>

using files_test::FilesTest;

class DroppedFilesTest : public FilesTest {
  protected:
    DroppedFilesTest() { app_.states().manage(dropped_); }

    std::string read(int index, int offset, int length) {
        return call("read_dropped_file_range", "{\"index\":" + std::to_string(index) +
                                                   ",\"offset\":" + std::to_string(offset) +
                                                   ",\"length\":" + std::to_string(length) + "}");
    }

    std::shared_ptr<files::DroppedFiles> dropped_ = std::make_shared<files::DroppedFiles>();
};

TEST_F(DroppedFilesTest, TheWindowsPageTakesItsDropOnceAndReadsItsFilesByPosition) {
    EXPECT_EQ(call("dropped_files_take"), "[]");
    EXPECT_EQ(read(0, 0, 4), "rejected: index out of range");

    auto wav = file("Team call.wav", "RIFF....WAVE");
    auto notes = file("notes.txt", "not audio");
    dropped_->dropped("main", {wav, dir() / "gone.wav", notes});
    EXPECT_EQ(call("dropped_files_take"),
              R"([{"name":"Team call.wav","size":12},{"name":"notes.txt","size":9}])")
        << "a file that cannot be looked at is left out";
    EXPECT_EQ(call("dropped_files_take"), "[]") << "a drop is taken once";
    EXPECT_EQ(read(0, 8, 100), "bytes:WAVE");
    EXPECT_EQ(read(1, 0, 3), "bytes:not");
    EXPECT_EQ(read(2, 0, 3), "rejected: index out of range");
    EXPECT_EQ(read(0, 0, (16 << 20) + 1),
              "rejected: read dropped file failed: length over 16777216 bytes");

    // The files stay readable by this window only, until it takes its next drop.
    EXPECT_EQ(dropped_->read_range("overlay", 0, 0, 4).error_text(), "index out of range");
    std::filesystem::remove(wav);
    EXPECT_TRUE(read(0, 0, 4).starts_with("rejected: read dropped file failed: "));
}

TEST_F(DroppedFilesTest, ADropOnAnotherWindowIsNotThisPagesAndTheLastDropCounts) {
    auto first = file("first.wav", "1");
    auto second = file("second.wav", "22");
    dropped_->dropped("overlay", {first});
    EXPECT_EQ(call("dropped_files_take"), "[]");

    dropped_->dropped("main", {first});
    dropped_->dropped("main", {second});
    EXPECT_EQ(call("dropped_files_take"), R"([{"name":"second.wav","size":2}])");
}
