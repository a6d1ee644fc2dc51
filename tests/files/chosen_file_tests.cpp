// A file read in ranges after the person chose it (picked, opened or dropped) is always the
// file that was chosen: another put in its place afterwards, a link or a file renamed over
// it, is refused and never read. A link the person chose themselves is read as its file.
#include "files/dropped_files.h"
#include "files/files_fixture.h"
#include "files/opened_file.h"
#include "shell/state.h"

#include <cstdio>

using files_test::FilesTest;

namespace {

enum class Chosen { picked, opened, dropped };

struct Reader {
    Chosen how;
    const char* command;
    const char* index; // the key that names the file, where the command has one
    std::string failure_prefix;
};

const Reader kReaders[] = {
    {Chosen::picked, "read_picked_file_range", R"("index":0,)", "read picked file failed: "},
    {Chosen::opened, "opened_file_read_range", "", ""},
    {Chosen::dropped, "read_dropped_file_range", R"("index":0,)", "read dropped file failed: "},
};

class ChosenFileRanges : public FilesTest {
  protected:
    ChosenFileRanges() {
        app_.states().manage(picked_);
        app_.states().manage(dropped_);
    }

    // Chooses the file as a person does it each way.
    void choose(Chosen how, const std::filesystem::path& path) {
        switch (how) {
        case Chosen::picked:
            dialogs_.choose({path});
            call("pick_upload_files", R"({"filterName":"Audio","extensions":["wav"]})");
            break;
        case Chosen::opened:
            *files::pending_opened_file().lock() = path;
            call("opened_file_take_pending");
            break;
        case Chosen::dropped:
            dropped_->dropped("main", {path});
            call("dropped_files_take");
            break;
        }
    }

    std::string range(const Reader& reader) {
        return call(reader.command, std::string("{") + reader.index + R"("offset":0,"length":16})");
    }

    std::shared_ptr<norvane_lib::PickedUploadFiles> picked_ =
        std::make_shared<norvane_lib::PickedUploadFiles>();
    std::shared_ptr<files::DroppedFiles> dropped_ = std::make_shared<files::DroppedFiles>();
};

} // namespace

TEST_F(ChosenFileRanges, AFilePutInThePlaceOfTheChosenOneIsNeverRead) {
    const std::string replaced = "the file is no longer the one that was chosen";
    const auto secret = file("secret.txt", "SECRET");
    for (const auto& reader : kReaders) {
        SCOPED_TRACE(reader.command);
        const auto talk = file("talk.wav", "TALK");
        choose(reader.how, talk);
        ASSERT_EQ(range(reader), "bytes:TALK");

        // Another file renamed over it (made while the chosen one is still there, so that it
        // cannot have been given its inode): the same name, not the same file.
        const auto other = file("other.wav", "OTHER");
        ASSERT_EQ(std::rename(other.c_str(), talk.c_str()), 0);
        EXPECT_EQ(range(reader), "rejected: " + reader.failure_prefix + replaced);

        // Swapped for a link to another file.
        std::filesystem::remove(talk);
        std::filesystem::create_symlink(secret, talk);
        EXPECT_EQ(range(reader), "rejected: " + reader.failure_prefix + replaced);
        std::filesystem::remove(talk);

        // A link the person chose is read as the file it led to, and only that file.
        const auto real = file("real.wav", "REAL");
        const auto link = dir() / "link.wav";
        std::filesystem::create_symlink(real, link);
        choose(reader.how, link);
        EXPECT_EQ(range(reader), "bytes:REAL");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(secret, link);
        EXPECT_EQ(range(reader), "bytes:REAL") << "the link is not read again";
        std::filesystem::remove(real);
        std::filesystem::create_symlink(secret, real);
        EXPECT_EQ(range(reader), "rejected: " + reader.failure_prefix + replaced);
        std::filesystem::remove(real);
        std::filesystem::remove(link);
    }
}
