// The store's commands reached through the dispatcher, as a page calls them: arguments in
// the bodies' order, the data folder from the host, raw bytes for the spool read.
#include "recording_store/inline_host.h"
#include "recording_store/store_fixture.h"

using namespace store_test;
using Kind = KeptAnswer::Kind;

TEST_F(StoreTest, StoreCommandsThroughTheDispatcher) {
    InlineApp app(app_data());
    auto answer = invoke_with_text(app, "session_chunk_write",
                                   R"({"sessionId":"s1","index":3,"bytes":[0,255,7]})");
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(test_support::read_file(recordings() / "s1" / "chunk-00003.webm"),
              std::string("\x00\xFF\x07", 3));
    EXPECT_EQ(
        invoke_with_text(app, "session_write_manifest", R"({"sessionId":"s1","json":"{}"})").text,
        "null");
    EXPECT_EQ(invoke_with_text(app, "session_list", "{}").text,
              R"([{"chunkIndices":[3],"manifest":"{}","sessionId":"s1"}])");
    EXPECT_EQ(invoke_with_text(app, "session_disk_usage", "{}").text, "5");

    // The chunk exists, so the URL is what refuses the upload: the five keys are in place.
    answer = invoke_with_text(
        app, "upload_chunk_from_disk",
        R"({"url":"http://x/","contentType":"","maxBytes":1,"sessionId":"s1","index":3})");
    EXPECT_EQ(answer.kind, Kind::rejected);
    EXPECT_EQ(answer.text, "Refused to upload: only https is allowed");

    EXPECT_EQ(invoke_with_text(app, "upload_spool_write",
                               R"({"noteId":"n1","metaJson":"m","bytes":[1,2,3]})")
                  .text,
              "null");
    answer = invoke_with_text(app, "upload_spool_read", R"({"noteId":"n1"})");
    EXPECT_EQ(answer.kind, Kind::bytes);
    EXPECT_EQ(answer.bytes, (platform::host::Bytes{1, 2, 3}));
    EXPECT_EQ(invoke_with_text(app, "upload_spool_list", "{}").text,
              R"([{"meta":"m","noteId":"n1"}])");

    EXPECT_EQ(invoke_with_text(app, "session_chunk_delete", R"({"sessionId":"s1","index":3})").text,
              "null");
    EXPECT_EQ(invoke_with_text(app, "session_delete", R"({"sessionId":"s1"})").text, "null");
    EXPECT_EQ(invoke_with_text(app, "upload_spool_delete", R"({"noteId":"n1"})").text, "null");
    EXPECT_EQ(invoke_with_text(app, "session_list", "{}").text, "[]");
    EXPECT_EQ(invoke_with_text(app, "upload_spool_list", "{}").text, "[]");
    EXPECT_EQ(invoke_with_text(app, "recordings_free_space", "{}").kind, Kind::json);
}

TEST_F(StoreTest, DispatchedStoreCommandsWithoutADataFolder) {
    InlineApp app(std::nullopt);
    for (const char* command :
         {"session_list", "session_disk_usage", "recordings_free_space", "upload_spool_list"})
        EXPECT_EQ(invoke_with_text(app, command, "{}").text, "no app data dir: unknown path")
            << command;
    EXPECT_EQ(invoke_with_text(app, "session_delete", R"({"sessionId":"../x"})").text,
              "invalid session id");
}
