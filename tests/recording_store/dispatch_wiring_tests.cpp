// The store's commands reached through the dispatcher, as a page calls them: arguments in
// the bodies' order, the data folder from the host, raw bytes for the spool read.
#include "dispatch/args_text.h"
#include "recording_store/inline_host.h"
#include "recording_store/store_fixture.h"

using namespace store_test;
using Kind = Answer::Kind;

TEST_F(StoreTest, StoreCommandsThroughTheDispatcher) {
    InlineApp app(app_data());
    auto answer = invoke_with_text(app, "session_chunk_write",
                                   R"({"sessionId":"s1","index":3,"bytes":[0,255,7]})");
    EXPECT_EQ(answer.text, "null");
    // Index 3 is padded to five digits in the file name. The expected text needs its explicit
    // length 3, since a plain C string would end at the leading zero byte.
    EXPECT_EQ(test_support::read_file(recordings() / "s1" / "chunk-00003.webm"),
              std::string("\x00\xFF\x07", 3));
    EXPECT_EQ(
        invoke_with_text(app, "session_write_manifest", R"({"sessionId":"s1","json":"{}"})").text,
        "null");
    EXPECT_EQ(invoke_with_text(app, "session_list", "{}").text,
              R"([{"chunkIndices":[3],"manifest":"{}","sessionId":"s1"}])");
    // The usage is the sum of what the two writes above left on disk: 3 chunk bytes plus the 2
    // bytes of the manifest text {} make 5.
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
    // This is the one command here whose answer arrives as raw bytes instead of JSON text, so the
    // kind is checked as well as the content.
    answer = invoke_with_text(app, "upload_spool_read", R"({"noteId":"n1"})");
    EXPECT_EQ(answer.kind, Kind::bytes);
    EXPECT_EQ(answer.bytes, (platform::host::Bytes{1, 2, 3}));
    EXPECT_EQ(invoke_with_text(app, "upload_spool_list", "{}").text,
              R"([{"meta":"m","noteId":"n1"}])");

    // The deletes run in this order on purpose: removing the chunk leaves the session folder with
    // its manifest, so session_delete still has something to remove before both lists must come
    // back empty.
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
    // The data folder is missing here too, yet the answer names the id: the id check comes before
    // the folder is looked at.
    EXPECT_EQ(invoke_with_text(app, "session_delete", R"({"sessionId":"../x"})").text,
              "invalid session id");
}

// The page's byte arrays are read in blocks of characters; a number may sit anywhere in a
// block or across two, and every malformed one must still be refused.
TEST(ByteArrayReader, EveryPlacementOfGoodAndBadNumbers) {
    // Builds what the reader sees after the opening bracket: the numbers joined by commas, then
    // the array's end and the object's end. The numbers 1 and 2 give 1,2]} here.
    auto run_of = [](const std::vector<std::string>& numbers) {
        std::string text;
        for (std::size_t i = 0; i < numbers.size(); ++i)
            text += (i ? "," : "") + numbers[i];
        return text + "]}";
    };
    std::vector<std::string> numbers;
    platform::host::Bytes expected;
    for (int i = 0; i < 700; ++i) {
        // Mixes numbers of one, two and three digits in a repeatable order: i = 0, 1, 2, 3 gives
        // 0, 97, 194 and 292 % 256 = 36.
        int value = (i * 97 + i / 3) % 256;
        numbers.push_back(std::to_string(value));
        expected.push_back(static_cast<std::uint8_t>(value));
    }
    // Dropping numbers from the front moves all the later ones to other positions within a block:
    // skip 1 removes "0," (two characters), skip 2 removes "0,97," (five).
    for (std::size_t skip = 0; skip < 40; ++skip) {
        const std::vector<std::string> shifted(numbers.begin() + skip, numbers.end());
        const std::string text = run_of(shifted);
        platform::host::Bytes out;
        const char* after = norvane_lib::read_byte_run(text.data(), text.data() + text.size(), out);
        // On success the reader stops just behind the closing bracket, which here is the last
        // character, the closing brace.
        ASSERT_EQ(after, text.data() + text.size() - 1) << skip;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + skip, expected.end()))
            << skip;
    }
    // Each entry breaks one rule of the format: above 255, a leading zero, a sign, nothing between
    // commas, a fraction, a space, or a letter after the digit. One such entry among 700 good
    // numbers must turn the whole answer into null.
    for (const char* bad : {"256", "999", "1000", "01", "00", "007", "-1", "", "1.5", " 1", "2x"}) {
        for (std::size_t at = 0; at < 120; ++at) {
            auto broken = numbers;
            broken[at] = bad;
            const std::string text = run_of(broken);
            platform::host::Bytes out;
            EXPECT_EQ(norvane_lib::read_byte_run(text.data(), text.data() + text.size(), out),
                      nullptr)
                << '"' << bad << "\" at " << at;
        }
    }
}
