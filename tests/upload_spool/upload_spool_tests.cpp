// The upload spool commands against a temporary data folder.
#include "recording_store/store_fixture.h"
#include "upload_spool/upload_spool.h"

#include <cerrno>

using namespace store_test;
using namespace upload_spool;
using nlohmann::json;

TEST_F(StoreTest, SpoolWriteThenReadGivesTheBytesBack) {
    // 512 elements hold each byte value exactly twice, since 7 shares no factor with 256. The
    // product wraps on the cast: index 37 gives 259, stored as 3. Zero, newline and 0xFF bytes
    // must therefore all survive the round trip.
    std::vector<std::uint8_t> every_value(512);
    for (std::size_t i = 0; i < every_value.size(); ++i)
        every_value[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(*upload_spool_write(app_data(), "n1", R"({"name":"a"})", every_value), json(nullptr));
    EXPECT_EQ(*upload_spool_read(app_data(), "n1"), every_value);
    EXPECT_EQ(*upload_spool_read(app_data(), "n1"), every_value); // reading does not consume

    // Writing to an id already in use replaces its entry. An empty payload still counts as
    // present, so the read succeeds with no bytes instead of failing with ENOENT, and the list
    // shows one entry whose meta is "" rather than null.
    ASSERT_TRUE(upload_spool_write(app_data(), "n1", "", {}).ok());
    auto empty = upload_spool_read(app_data(), "n1");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(upload_spool_list(app_data())->dump(), R"([{"meta":"","noteId":"n1"}])");
}

TEST_F(StoreTest, SpoolReadAndDeleteOfWhatIsNotThere) {
    EXPECT_EQ(upload_spool_read(app_data(), "never").error_text(),
              "read spooled file failed: " + os_text(ENOENT));
    // Deleting an absent id succeeds with the same null answer as a real delete, so callers can
    // repeat it.
    EXPECT_EQ(*upload_spool_delete(app_data(), "never"), json(nullptr));

    ASSERT_TRUE(upload_spool_write(app_data(), "n1", "{}", {1, 2, 3}).ok());
    // The second entry shows that the delete below removes only the id it names.
    ASSERT_TRUE(upload_spool_write(app_data(), "n2", "{}", {4}).ok());
    EXPECT_EQ(*upload_spool_delete(app_data(), "n1"), json(nullptr));
    EXPECT_EQ(upload_spool_list(app_data())->dump(), R"([{"meta":"{}","noteId":"n2"}])");
    EXPECT_EQ(upload_spool_read(app_data(), "n1").error_text(),
              "read spooled file failed: " + os_text(ENOENT));
}

TEST_F(StoreTest, SpoolListPassesOverWhatIsNoEntry) {
    EXPECT_EQ(*upload_spool_list(app_data()), json::array());
    // This folder is left out of the expected list, while the other three folders are listed even
    // though their metadata is missing or unusable.
    fs::create_directories(spool() / "not a note");
    fs::create_directories(spool() / "bare");
    test_support::write_file(spool() / "plainfile", "x");
    fs::create_directories(spool() / "badmeta");
    // These two bytes are not valid UTF-8, so they cannot become a JSON string; the entry is
    // listed with null meta and the listing as a whole still succeeds.
    test_support::write_file(spool() / "badmeta" / "meta.json", "\xFF\xFE");
    fs::create_directories(spool() / "foldermeta" / "meta.json");

    const auto answer = upload_spool_list(app_data());
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    // Keying by id makes the comparison independent of the order in which the entries are listed.
    std::map<std::string, json> listed;
    for (const auto& entry : *answer)
        listed[entry.at("noteId").get<std::string>()] = entry.at("meta");
    const std::map<std::string, json> expected = {
        {"bare", nullptr}, {"badmeta", nullptr}, {"foldermeta", nullptr}};
    EXPECT_EQ(listed, expected);
    // Being listed does not promise a payload: this id appears above, yet reading it fails.
    EXPECT_EQ(upload_spool_read(app_data(), "bare").error_text(),
              "read spooled file failed: " + os_text(ENOENT));
}

// The payload is written first; when the metadata then fails, the new payload stays beside
// the old metadata.
TEST_F(StoreTest, SpoolMetaFailureKeepsTheNewPayload) {
    ASSERT_TRUE(upload_spool_write(app_data(), "n1", "old meta", {1}).ok());
    fs::remove(spool() / "n1" / "meta.json");
    // A file cannot be renamed over a folder, which forces the metadata step to fail with EISDIR.
    // The old file has to be removed first, or the folder could not be created under its name.
    fs::create_directories(spool() / "n1" / "meta.json" / "blocker");
    EXPECT_EQ(upload_spool_write(app_data(), "n1", "new meta", {2, 2}).error_text(),
              "rename failed: " + os_text(EISDIR));
    EXPECT_EQ(*upload_spool_read(app_data(), "n1"), (std::vector<std::uint8_t>{2, 2}));

    // And a payload that cannot be written leaves the metadata alone.
    fs::remove_all(spool() / "n1" / "meta.json");
    ASSERT_TRUE(upload_spool_write(app_data(), "n1", "kept meta", {3}).ok());
    // A folder occupying the temporary name makes opening it for writing fail, so the command
    // stops before it reaches the metadata.
    fs::create_directories(spool() / "n1" / "file.tmp");
    EXPECT_EQ(upload_spool_write(app_data(), "n1", "lost meta", {4}).error_text(),
              "create tmp failed: " + os_text(EISDIR));
    EXPECT_EQ(test_support::read_file(spool() / "n1" / "meta.json"), "kept meta");
}
