// The recording-session commands against a temporary data folder.
#include "recording_store/sessions.h"
#include "recording_store/store_fixture.h"

#include <cerrno>

using namespace store_test;
using namespace recording_store;
using nlohmann::json;

namespace {

// The list answer as a map from session id to entry; the listing order is the file
// system's.
std::map<std::string, json> by_id(const json& list) {
    // Entries are keyed by their id, so tests can look them up in whatever order they were listed.
    // An entry without sessionId makes at() throw and fails the test.
    std::map<std::string, json> entries;
    for (const auto& entry : list)
        entries[entry.at("sessionId").get<std::string>()] = entry;
    return entries;
}

} // namespace

TEST_F(StoreTest, ChunkWriteNamesFilesByIndexAndReplaces) {
    ASSERT_EQ(*session_chunk_write(app_data(), "s1", 3, bytes_of("first")), json(nullptr));
    ASSERT_TRUE(session_chunk_write(app_data(), "s1", 3, bytes_of("2nd")).ok());
    // Five digits are the minimum width, not a limit: index 3 is padded to 00003, while 100000
    // keeps its six digits.
    ASSERT_TRUE(session_chunk_write(app_data(), "s1", 100000, bytes_of("big")).ok());
    EXPECT_EQ(test_support::read_file(recordings() / "s1" / "chunk-00003.webm"), "2nd");
    EXPECT_EQ(test_support::read_file(recordings() / "s1" / "chunk-100000.webm"), "big");

    // An empty manifest is still written as a file of length 0, which the listing can tell apart
    // from a session without any manifest.
    ASSERT_TRUE(session_write_manifest(app_data(), "s1", "").ok());
    EXPECT_TRUE(fs::exists(recordings() / "s1" / "manifest.json"));
    EXPECT_EQ(fs::file_size(recordings() / "s1" / "manifest.json"), 0u);
}

TEST_F(StoreTest, ChunkDelete) {
    // Nothing there: neither the chunk nor the session, nor "recordings" itself.
    EXPECT_EQ(*session_chunk_delete(app_data(), "nope", 1), json(nullptr));
    ASSERT_TRUE(session_chunk_write(app_data(), "s1", 1, bytes_of("a")).ok());
    ASSERT_TRUE(session_write_manifest(app_data(), "s1", "{}").ok());
    // The session exists but chunk 2 does not. Deleting what is absent counts as success, so a
    // caller may repeat a delete.
    EXPECT_EQ(*session_chunk_delete(app_data(), "s1", 2), json(nullptr));

    EXPECT_TRUE(session_chunk_delete(app_data(), "s1", 1).ok());
    EXPECT_FALSE(fs::exists(recordings() / "s1" / "chunk-00001.webm"));
    EXPECT_TRUE(fs::exists(recordings() / "s1" / "manifest.json"));

    // The delete removes files only. A folder that carries a chunk's name is left to the system's
    // error, and that error is reported rather than taken for a missing chunk.
    fs::create_directories(recordings() / "s1" / "chunk-00004.webm");
    EXPECT_EQ(session_chunk_delete(app_data(), "s1", 4).error_text(),
              "delete chunk failed: " + os_text(EISDIR));
}

TEST_F(StoreTest, SessionDeleteRemovesTheTreeButNotWhatLinksPointTo) {
    EXPECT_EQ(*session_delete(app_data(), "never"), json(nullptr));

    ASSERT_TRUE(session_chunk_write(app_data(), "gone", 0, bytes_of("a")).ok());
    ASSERT_TRUE(session_chunk_write(app_data(), "kept", 0, bytes_of("b")).ok());
    // Nested folders make sure the removal goes all the way down, while the link added below must
    // be removed as a link, without its target being entered.
    fs::create_directories(recordings() / "gone" / "deep" / "deeper");
    test_support::write_file(recordings() / "gone" / "deep" / "deeper" / "f", "x");
    const fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    test_support::write_file(outside / "precious", "keep me");
    fs::create_directory_symlink(outside, recordings() / "gone" / "link");

    EXPECT_EQ(*session_delete(app_data(), "gone"), json(nullptr));
    EXPECT_FALSE(fs::exists(recordings() / "gone"));
    EXPECT_EQ(test_support::read_file(outside / "precious"), "keep me");
    // The neighbouring session must survive the delete, both on disk and in the list.
    const auto listed = by_id(*session_list(app_data()));
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.count("kept"));

    // A plain file in a session folder's place is not a folder to delete.
    test_support::write_file(recordings() / "plain", "x");
    EXPECT_EQ(session_delete(app_data(), "plain").error_text(),
              "delete session failed: " + os_text(ENOTDIR));
}

TEST_F(StoreTest, ListWithoutRecordingsFolderIsEmpty) {
    EXPECT_EQ(*session_list(app_data()), json::array());
    // A plain file in the place of "recordings": nothing can be stored there either.
    fs::create_directories(app_dir());
    test_support::write_file(recordings(), "");
    EXPECT_EQ(*session_list(app_data()), json::array());
}

TEST_F(StoreTest, ListPassesOverWhatIsNoSessionAndReadsWhatIs) {
    const fs::path root = recordings();
    // Four entries of the root follow; the first two are folders whose names break the id rule,
    // one by a space and an exclamation mark, the other by being 129 characters long. The plain
    // file is passed over as well, whereas the empty folder is a session.
    fs::create_directories(root / "bad id!");
    fs::create_directories(root / std::string(129, 'a'));
    fs::create_directories(root / "empty");
    test_support::write_file(root / "plainfile", "x");

    const fs::path chunks = root / "chunks";
    fs::create_directories(chunks / "chunk-00005.webm"); // a folder with a chunk name counts
    // These names exercise the parser and the order: chunk-2 and chunk-00002 both mean index 2 and
    // are both kept, while the temporary file and the notes yield no index. With the folder for 5
    // the result is 2, 2, 5, 10, sorted by number.
    for (const char* name :
         {"chunk-00010.webm", "chunk-00002.webm", "chunk-2.webm", "chunk-00003.tmp", "notes.txt"})
        test_support::write_file(chunks / name, "x");
    test_support::write_file(chunks / "manifest.json", "{\"title\":\"caf\xC3\xA9\"}");

    fs::create_directories(root / "badutf8");
    // The bytes C0 80 are not valid UTF-8. Such a manifest is given as null, so one damaged file
    // does not make the whole listing fail.
    test_support::write_file(root / "badutf8" / "manifest.json", "{\"t\":\"\xC0\x80\"}");
    fs::create_directories(root / "emptymanifest");
    test_support::write_file(root / "emptymanifest" / "manifest.json", "");
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_directory_symlink(temp_.path() / "elsewhere", root / "linked");

    auto answer = session_list(app_data());
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    const auto listed = by_id(*answer);
    // The five are chunks, empty, badutf8, emptymanifest and linked; a link to a folder counts as
    // a session.
    EXPECT_EQ(listed.size(), 5u);
    EXPECT_EQ(
        listed.at("chunks").dump(),
        R"({"chunkIndices":[2,2,5,10],"manifest":"{\"title\":\"café\"}","sessionId":"chunks"})");
    EXPECT_EQ(listed.at("empty").dump(),
              R"({"chunkIndices":[],"manifest":null,"sessionId":"empty"})");
    EXPECT_EQ(listed.at("badutf8").at("manifest"), json(nullptr));
    // An empty manifest file stays an empty string. Null is reserved for a manifest that is absent
    // or unreadable as text, and callers can rely on the difference.
    EXPECT_EQ(listed.at("emptymanifest").at("manifest"), json(""));
    EXPECT_TRUE(listed.count("linked"));
}

TEST_F(StoreTest, DiskUsageCountsEverythingUnderRecordings) {
    // Nothing has been stored yet, so the missing recordings folder counts as zero bytes instead
    // of an error.
    EXPECT_EQ(*session_disk_usage(app_data()), json(0));
    ASSERT_TRUE(session_chunk_write(app_data(), "a", 0, std::vector<std::uint8_t>(1000)).ok());
    ASSERT_TRUE(session_write_manifest(app_data(), "b", "12345").ok());
    test_support::write_file(recordings() / "a" / "chunk-00001.tmp", "left over");
    // The sum covers the chunk of 1000 bytes, the manifest of 5 and the leftover temporary file of
    // 9, so files that the listing ignores still count as used space.
    EXPECT_EQ(*session_disk_usage(app_data()), json(1000 + 5 + 9));
}
