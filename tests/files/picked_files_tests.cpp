// Picking files for upload and reading them back, through the dispatcher with scripted
// dialogs: what each pick leaves in its slot, and what each read answers.
#include "files/files_fixture.h"
#include "shell/state.h"
#include "support/os_error.h"

#include <cerrno>
#include <sys/stat.h>

using namespace files_test;

namespace {

class PickedFiles : public FilesTest {
  protected:
    PickedFiles() {
        app_.states().manage(single_);
        app_.states().manage(multiple_);
    }
    std::string pick(const std::string& filter = "Audio") {
        return call("pick_upload_file",
                    R"({"filterName":")" + filter + R"(","extensions":["webm","ogg"]})");
    }
    std::string pick_many() {
        return call("pick_upload_files", R"({"filterName":"Audio","extensions":["wav"]})");
    }
    std::string read_at(int index) {
        return call("read_picked_file_at", R"({"index":)" + std::to_string(index) + "}");
    }

    std::shared_ptr<norvane_lib::PickedUploadFile> single_ =
        std::make_shared<norvane_lib::PickedUploadFile>();
    std::shared_ptr<norvane_lib::PickedUploadFiles> multiple_ =
        std::make_shared<norvane_lib::PickedUploadFiles>();
};

const std::string kNoFile = "rejected: no file picked";

} // namespace

TEST_F(PickedFiles, OnePickIsReadOnce) {
    const auto talk = file("talk.webm", std::string("\0\x01\xFE\xFF", 4));
    dialogs_.choose({talk});
    EXPECT_EQ(pick(), R"({"name":"talk.webm","size":4})");
    EXPECT_EQ(call("read_picked_file"), "bytes:" + std::string("\0\x01\xFE\xFF", 4));
    EXPECT_EQ(call("read_picked_file"), kNoFile);

    // The dialog gets the page's filter, for the calling window.
    ASSERT_EQ(dialogs_.requests().size(), 1u);
    const auto request = dialogs_.requests()[0];
    EXPECT_EQ(request.kind, ScriptedFileDialogs::Kind::pick_file);
    EXPECT_EQ(request.window_label, "main");
    EXPECT_EQ(request.filter.name, "Audio");
    EXPECT_EQ(request.filter.extensions, (std::vector<std::string>{"webm", "ogg"}));

    // A cancel after a pick empties the slot.
    dialogs_.choose({talk});
    pick();
    dialogs_.cancel();
    EXPECT_EQ(pick(), "null");
    EXPECT_EQ(call("read_picked_file"), kNoFile);

    // An empty file, and a path with no last component.
    dialogs_.choose({file("empty.ogg", "")});
    EXPECT_EQ(pick(), R"({"name":"empty.ogg","size":0})");
    EXPECT_EQ(call("read_picked_file"), "bytes:");
    struct stat root {};
    ASSERT_EQ(stat("/", &root), 0);
    dialogs_.choose({"/"});
    EXPECT_EQ(pick(), R"({"name":"file","size":)" + std::to_string(root.st_size) + "}");
    EXPECT_EQ(call("read_picked_file"), "rejected: " + support::os_error_text(EISDIR));
    EXPECT_EQ(call("read_picked_file"), kNoFile);
}

TEST_F(PickedFiles, FailuresLeaveTheSlotOrEmptyIt) {
    const auto kept = file("kept.webm", "kept");
    const std::string not_found = "rejected: " + support::os_error_text(ENOENT);

    // A pick that does not get as far as a file keeps the one picked before.
    dialogs_.choose({kept});
    pick();
    dialogs_.choose({dir() / "missing.webm"});
    EXPECT_EQ(pick(), not_found);
    dialogs_.fail("sftp://host/x.webm is not a local file");
    EXPECT_EQ(pick(), "rejected: sftp://host/x.webm is not a local file");
    dialogs_.throw_in_dialog();
    EXPECT_EQ(pick(), "rejected: task panicked: the dialog broke down");
    EXPECT_EQ(call("read_picked_file"), "bytes:kept");

    // A file removed between the pick and the read: the system's text, then nothing.
    dialogs_.choose({kept});
    pick();
    std::filesystem::remove(kept);
    EXPECT_EQ(call("read_picked_file"), not_found);
    EXPECT_EQ(call("read_picked_file"), kNoFile);

    // A FIFO is named and sized like any file, and refused at once when read.
    ASSERT_EQ(mkfifo((dir() / "pipe.webm").c_str(), 0600), 0);
    dialogs_.choose({dir() / "pipe.webm"});
    EXPECT_EQ(pick(), R"({"name":"pipe.webm","size":0})");
    EXPECT_EQ(call("read_picked_file"), "rejected: " + support::os_error_text(EINVAL));

    single_->path.mark_poisoned();
    dialogs_.choose({kept});
    EXPECT_EQ(pick(), "rejected: poisoned lock: another task failed inside");
    EXPECT_EQ(call("read_picked_file"), "rejected: poisoned lock: another task failed inside");
}

TEST_F(PickedFiles, SeveralPicksAreReadByPosition) {
    const std::string out_of_range = "rejected: index out of range";
    EXPECT_EQ(read_at(0), out_of_range); // before any pick

    const auto a = file("a.wav", "AAA");
    const auto c = file("c.wav", "C");
    // The file that vanished before its metadata was read is left out, and the rest move up.
    dialogs_.choose({a, dir() / "b.wav", c});
    EXPECT_EQ(pick_many(), R"([{"name":"a.wav","size":3},{"name":"c.wav","size":1}])");
    EXPECT_EQ(read_at(1), "bytes:C");
    EXPECT_EQ(read_at(1), "bytes:C");
    EXPECT_EQ(read_at(0), "bytes:AAA");
    EXPECT_EQ(read_at(2), out_of_range);
    EXPECT_EQ(dialogs_.requests().back().kind, ScriptedFileDialogs::Kind::pick_files);
    EXPECT_EQ(dialogs_.requests().back().filter.extensions, std::vector<std::string>{"wav"});

    // The two slots are apart: a single pick's read leaves the list as it was.
    dialogs_.choose({a});
    pick();
    call("read_picked_file");
    EXPECT_EQ(read_at(0), "bytes:AAA");

    // A failed chooser keeps the list; a read that fails keeps it too.
    dialogs_.fail("The file chooser failed: no display");
    EXPECT_EQ(pick_many(), "rejected: The file chooser failed: no display");
    std::filesystem::remove(a);
    EXPECT_EQ(read_at(0), "rejected: read picked file failed: " + support::os_error_text(ENOENT));
    EXPECT_EQ(read_at(1), "bytes:C");

    // A cancel stores an empty list.
    dialogs_.cancel();
    EXPECT_EQ(pick_many(), "[]");
    EXPECT_EQ(read_at(0), out_of_range);

    multiple_->paths.mark_poisoned();
    dialogs_.choose({c});
    EXPECT_EQ(pick_many(), "rejected: poisoned lock: another task failed inside");
    EXPECT_EQ(read_at(0), "rejected: poisoned lock: another task failed inside");
}

// A long file crosses in pieces: each range answers its bytes, fewer at the end, none past it.
TEST_F(PickedFiles, RangesOfAPickedFile) {
    auto range = [&](int index, std::uint64_t offset, std::uint64_t length) {
        return call("read_picked_file_range", R"({"index":)" + std::to_string(index) +
                                                  R"(,"offset":)" + std::to_string(offset) +
                                                  R"(,"length":)" + std::to_string(length) + "}");
    };
    EXPECT_EQ(range(0, 0, 4), "rejected: index out of range");
    const auto a = file("a.wav", "0123456789");
    std::filesystem::create_directory(dir() / "folder.wav");
    dialogs_.choose({a, dir() / "folder.wav"});
    pick_many();
    struct Case {
        int index;
        std::uint64_t offset, length;
        std::string expected;
    } cases[] = {
        {0, 0, 4, "bytes:0123"},
        {0, 6, 4, "bytes:6789"},
        {0, 8, 4, "bytes:89"},
        {0, 10, 4, "bytes:"},
        {0, 4, 0, "bytes:"},
        {0, 1ull << 62, 4, "bytes:"},
        {0, ~0ull, 4, "bytes:"},
        {0, 0, 16u << 20, "bytes:0123456789"},
        {0, 0, (16u << 20) + 1, "rejected: read picked file failed: length over 16777216 bytes"},
        {1, 0, 4, "rejected: read picked file failed: " + support::os_error_text(EISDIR)},
        {2, 0, 4, "rejected: index out of range"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(range(c.index, c.offset, c.length), c.expected) << c.offset << " " << c.length;
    EXPECT_EQ(call("read_picked_file_range", R"({"index":0,"offset":-1,"length":4})")
                  .rfind("rejected: invalid args `offset` for command `read_picked_file_range`", 0),
              0u);
}

TEST_F(PickedFiles, IndexMustBeAWholeNumberInRange) {
    EXPECT_EQ(read_at(-1), "rejected: invalid args `index` for command `read_picked_file_at`: "
                           "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call("read_picked_file_at", R"({"index":1.5})"),
              "rejected: invalid args `index` for command `read_picked_file_at`: "
              "invalid type: floating point `1.5`, expected u64");
}

TEST(PickedFilesWithoutDialogs, EveryDialogCommandSaysSo) {
    test_support::InlineApp app;
    auto answer = store_test::invoke_with_text(app, "pick_upload_file",
                                               R"({"filterName":"A","extensions":[]})");
    EXPECT_EQ(answer.text, "pick_upload_file: no such state object");
    app.states().manage(std::make_shared<norvane_lib::PickedUploadFile>());
    app.states().manage(std::make_shared<norvane_lib::PickedUploadFiles>());
    answer = store_test::invoke_with_text(app, "pick_upload_file",
                                          R"({"filterName":"A","extensions":[]})");
    EXPECT_EQ(answer.text, "the desktop's file dialogs are not available");
    answer = store_test::invoke_with_text(app, "pick_upload_files",
                                          R"({"filterName":"A","extensions":[]})");
    EXPECT_EQ(answer.text,
              "Couldn't open the file chooser: the desktop's file dialogs are not available");
}
