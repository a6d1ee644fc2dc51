// Layout, identifier check, chunk names and the two measuring operations.
#include "recording_store/sessions.h"
#include "recording_store/store.h"
#include "recording_store/store_fixture.h"
#include "upload_spool/upload_spool.h"

#include <cerrno>
#include <functional>
#include <sys/statvfs.h>

using namespace store_test;
using namespace recording_store;

namespace {

// The ids cover the empty and the overlong case, path separators of both kinds, dots, spaces, an
// embedded NUL and non-ASCII letters. The NUL entry needs its explicit length 3, or it would
// shrink to the valid id "a".
const std::vector<std::string> kBadIds = {
    "",
    std::string(129, 'a'),
    "..",
    "a.b",
    "a b",
    "a/b",
    "a\\b",
    std::string("a\0b", 3),
    "caf\xC3\xA9",
    std::string(64, 'x') + "\xC3\xA9", // 66 bytes, still refused: not ASCII
    "../x",
    " abc",
};

} // namespace

TEST(StoreIds, AcceptsOnlyOneToHundredTwentyEightIdCharacters) {
    for (const auto& id : kBadIds) {
        EXPECT_FALSE(is_valid_store_id(id)) << id;
        EXPECT_EQ(validate_session_id(id).error_text(), "invalid session id");
        EXPECT_EQ(validate_note_id(id).error_text(), "invalid note id");
    }
    for (const char* id : {"aB3-_x", "0"})
        EXPECT_TRUE(validate_session_id(id).ok()) << id;
    // Together with the 129 characters in kBadIds this pins the upper bound: 128 is the longest id
    // that passes.
    EXPECT_TRUE(validate_session_id(std::string(128, 'Z')).ok());
}

TEST_F(StoreTest, BadIdsAreRefusedBeforeTheDiskOrTheDataFolder) {
    using Call = std::function<std::string(const AppDataDir&, const std::string&)>;
    // Each command that takes an id is paired with the text it must answer, so a new command of
    // this kind belongs in this table. The remaining arguments are valid, which leaves the id as
    // the sole reason to refuse.
    const std::vector<std::pair<Call, std::string>> calls = {
        {[](auto& d, auto& id) { return session_write_manifest(d, id, "{}").error_text(); },
         "invalid session id"},
        {[](auto& d, auto& id) {
             return session_chunk_write(d, id, 1, {1, 2}).error_text();
         },
         "invalid session id"},
        {[](auto& d, auto& id) { return session_chunk_delete(d, id, 1).error_text(); },
         "invalid session id"},
        {[](auto& d, auto& id) { return session_delete(d, id).error_text(); },
         "invalid session id"},
        {[](auto& d, auto& id) {
             return upload_spool::upload_spool_write(d, id, "{}", {1}).error_text();
         },
         "invalid note id"},
        {[](auto& d, auto& id) { return upload_spool::upload_spool_read(d, id).error_text(); },
         "invalid note id"},
        {[](auto& d, auto& id) { return upload_spool::upload_spool_delete(d, id).error_text(); },
         "invalid note id"},
    };
    // With data on disk, an escaping id such as ".." would find something to delete.
    ASSERT_TRUE(session_chunk_write(app_data(), "x", 0, {7}).ok());
    // The snapshot holds paths, not contents: it shows that no call created or removed anything
    // under the temporary folder.
    const auto before = tree();
    for (const auto& [call, expected] : calls) {
        for (const auto& id : kBadIds) {
            EXPECT_EQ(call(app_data(), id), expected) << id;
            // Without a data folder the answer must still be about the id. If a command resolved
            // the folder first, it would report the unknown path here instead.
            EXPECT_EQ(call(std::nullopt, id), expected) << id;
        }
    }
    EXPECT_EQ(tree(), before);
}

TEST(StoreLayout, UnresolvableDataFolder) {
    const std::string text = "no app data dir: unknown path";
    // The ids are valid on purpose, since a bad one would be refused before the missing folder is
    // noticed.
    EXPECT_EQ(session_dir(std::nullopt, "abc").error_text(), text);
    EXPECT_EQ(upload_spool_entry_dir(std::nullopt, "abc").error_text(), text);
    EXPECT_EQ(session_chunk_write(std::nullopt, "abc", 0, {}).error_text(), text);
    EXPECT_EQ(session_list(std::nullopt).error_text(), text);
    EXPECT_EQ(session_disk_usage(std::nullopt).error_text(), text);
    EXPECT_EQ(recordings_free_space(std::nullopt).error_text(), text);
    EXPECT_EQ(upload_spool::upload_spool_list(std::nullopt).error_text(), text);
}

TEST(StoreLayout, DataFolderFollowsXdgDataHome) {
    test_support::ScopedEnv home("HOME", "/home/someone");
    {
        // The inner scope restores XDG_DATA_HOME before the relative value is set further down, so
        // the two settings do not overlap. HOME stays in place for both.
        test_support::ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(platform::system::app_data_dir(),
                  fs::path("/srv/data/com.kestrova.norvane.desktop"));
        EXPECT_EQ(*session_dir(platform::system::app_data_dir(), "s-1"),
                  fs::path("/srv/data/com.kestrova.norvane.desktop/recordings/s-1"));
    }
    // A relative data home is invalid and falls back to the home folder.
    test_support::ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(platform::system::app_data_dir(),
              fs::path("/home/someone/.local/share/com.kestrova.norvane.desktop"));
}

TEST(ChunkNames, FormatAndParse) {
    const std::vector<std::pair<std::uint32_t, std::string>> names = {
        {0, "chunk-00000.webm"},       {7, "chunk-00007.webm"},
        {99999, "chunk-99999.webm"},   {100000, "chunk-100000.webm"},
        {123456, "chunk-123456.webm"}, {4294967295u, "chunk-4294967295.webm"},
    };
    // Names made by the writer must parse back to the same index. The last pair is the largest
    // 32-bit value, which takes ten digits.
    for (const auto& [index, name] : names) {
        EXPECT_EQ(ChunkFileName(index), name);
        EXPECT_EQ(parse_chunk_file_name(name), index) << name;
    }
    // The parser accepts more than the writer produces: one plus sign and any amount of zero
    // padding. What counts is the value, so the long run of zeros before 12 passes while
    // 4294967296, one above the 32-bit range, does not. Several file names can thus stand for one
    // index. Prefix and extension must match exactly, including case.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> parsed = {
        {"chunk-7.webm", 7},
        {"chunk-+7.webm", 7},
        {"chunk-0000000000000000000012.webm", 12},
        {"chunk-.webm", std::nullopt},
        {"chunk-+.webm", std::nullopt},
        {"chunk--7.webm", std::nullopt},
        {"chunk-++7.webm", std::nullopt},
        {"chunk- 7.webm", std::nullopt},
        {"chunk-7a.webm", std::nullopt},
        {"chunk-4294967296.webm", std::nullopt},
        {"chunk-99999999999999999999.webm", std::nullopt},
        {"chunk-00007.tmp", std::nullopt},
        {"chunk-00001.tmp", std::nullopt},
        {"Chunk-00007.webm", std::nullopt},
        {"chunk-00007.WEBM", std::nullopt},
        {"chunk.webm", std::nullopt},
        {"chunk-00007.webm.tmp", std::nullopt},
    };
    for (const auto& [name, index] : parsed)
        EXPECT_EQ(parse_chunk_file_name(name), index) << name;
}

TEST_F(StoreTest, DirSizeCountsEveryFileOnceAndZeroForMissing) {
    const fs::path root = temp_.path() / "tree";
    // A missing folder measures as zero, so callers need no check for existence first.
    EXPECT_EQ(dir_size_recursive(root), 0u);
    fs::create_directories(root / "sub");
    test_support::write_file(root / "ten", "0123456789");
    test_support::write_file(root / "sub" / "five", "abcde");
    EXPECT_EQ(dir_size_recursive(root), 15u);
    EXPECT_EQ(dir_size_recursive(root / "ten"), 0u); // a file is no folder to list

    // A link back to an ancestor must not walk without end nor count twice; a link to a
    // folder outside is followed.
    fs::create_directory_symlink(root, root / "sub" / "loop");
    fs::create_directories(temp_.path() / "outside");
    test_support::write_file(temp_.path() / "outside" / "three", "xyz");
    fs::create_directory_symlink(temp_.path() / "outside", root / "out");
    EXPECT_EQ(dir_size_recursive(root), 18u);
}

TEST_F(StoreTest, FreeSpaceMeasuresTheNearestExistingFolder) {
    // free_disk_bytes asks about exactly the path it is given, so a missing one is an error.
    // Finding an existing folder higher up is the work of recordings_free_space, tested next.
    EXPECT_EQ(free_disk_bytes(temp_.path() / "missing").error_text(),
              "GetDiskFreeSpaceExW failed: " + os_text(ENOENT));

    // Nothing of the data folder exists yet: the temporary folder's disk is measured.
    ASSERT_FALSE(fs::exists(app_dir()));
    auto answer = recordings_free_space(app_data());
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    struct statvfs info {};
    ASSERT_EQ(statvfs(temp_.path().c_str(), &info), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The product is
    // taken as double to match the number read from the answer.
    const double expected = static_cast<double>(info.f_bavail) * info.f_frsize;
    // Other writers on the machine move the figure a little between the two calls.
    EXPECT_NEAR(answer->get<double>(), expected, 64.0 * 1024 * 1024);
    // Measuring is read-only: asking for the free space must not create the data folder.
    EXPECT_FALSE(fs::exists(app_dir()));
}
