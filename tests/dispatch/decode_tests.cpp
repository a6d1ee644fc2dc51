#include "dispatch/args_text.h"
#include "dispatch/command_call.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>
#include <random>

namespace {

using nlohmann::json;
using norvane_lib::ByteArray;

std::string byte_array_text(const ByteArray& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

ByteArray random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    ByteArray bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// The one-pass reader and the general reader must agree on every text; "fast" says which
// of them is expected to have read it.
TEST(ArgsText, ReadsTheSameArgumentsAsTheGeneralReader) {
    const std::string long_run = byte_array_text(random_bytes(1000, 1));
    struct Case {
        std::string text;
        bool fast;
    } cases[] = {
        {R"({"sessionId":"a-1","index":3,"bytes":[0,9,10,99,100,255]})", true},
        {R"({})", true},
        {" \n{ \"a\" : [ ] , \"b\":null }\t", true},
        {R"({"bytes":[]})", true},
        {"{\"bytes\":" + long_run + ",\"index\":1}", true},
        {R"({"nested":{"bytes":[1,2],"s":"]}\""},"x":[[1],[2]]})", true},
        {R"({"k\u0065y":[1],"key":[2]})", true}, // an escaped key equal to a later one
        {R"({"a":1,"a":[5]})", true},
        {R"({"bytes":[1, 2]})", true},  // whitespace: the general reader takes the value
        {R"({"bytes":[01,2]})", false}, // leading zero: no JSON
        {R"({"bytes":[256,-1,1.5,1e2]})", true},
        {R"({"bytes":[1,2,]})", false},
        {R"({"bytes":[1,2})", false},
        {R"({"bytes":[1,2]]})", false},
        {R"({"a":tru})", false},
        {R"({"a":"\x"})", false},
        {"{\"a\":\"\xff\"}", false}, // not UTF-8
        {R"([1,2,3])", false},
        {R"("text")", false},
        {R"()", false},
        {R"({"a":1} x)", false},
        {R"({"a":1,})", false},
        {std::string("{\"x\":508\0\0}", 11), false}, // NUL after a number
        {std::string("{\"a\0\":1}", 8), false},      // NUL in a key
    };
    for (const auto& c : cases) {
        auto args = norvane_lib::read_args_text(c.text);
        EXPECT_EQ(args.fast, c.fast) << c.text;
        auto expected = json::parse(c.text, nullptr, false);
        if (expected.is_discarded()) {
            EXPECT_EQ(args.shape, norvane_lib::TextArgs::Shape::invalid) << c.text;
            EXPECT_FALSE(args.error.empty());
        } else if (!expected.is_object()) {
            EXPECT_EQ(args.shape, norvane_lib::TextArgs::Shape::not_object) << c.text;
        } else {
            EXPECT_EQ(args.to_json(), expected) << c.text;
        }
    }
}

TEST(ArgsText, NestingDeeperThan128IsRefused) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    auto ok = norvane_lib::read_args_text("{\"a\":" + nested(128) + "}");
    EXPECT_EQ(ok.shape, norvane_lib::TextArgs::Shape::object);
    for (const auto& text : {"{\"a\":" + nested(129) + "}", nested(130), nested(100000)}) {
        auto refused = norvane_lib::read_args_text(text);
        EXPECT_EQ(refused.shape, norvane_lib::TextArgs::Shape::invalid);
        EXPECT_EQ(refused.error, "recursion limit exceeded");
    }
}

TEST(ArgsText, ByteRunsOfEveryLengthAndBoundaryAreReadExactly) {
    // Lengths around the 64-character blocks, all three digit counts, and the tail.
    for (std::size_t count : {1u, 2u, 15u, 16u, 17u, 21u, 22u, 23u, 64u, 65u, 300u, 4099u}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            auto bytes = random_bytes(count, seed);
            auto text = byte_array_text(bytes) + "}";
            ByteArray out;
            const char* end =
                norvane_lib::read_byte_run(text.data() + 1, text.data() + text.size(), out);
            ASSERT_NE(end, nullptr) << count;
            EXPECT_EQ(*end, '}');
            EXPECT_EQ(out, bytes) << count << " " << seed;
        }
    }
}

TEST(ArgsText, AByteRunOfAnyOtherShapeIsLeftToTheGeneralReader) {
    std::string prefix(200, '1');
    for (std::size_t i = 1; i < prefix.size(); i += 2)
        prefix[i] = ',';
    const std::string bad[] = {"256]", "1000]", "01]", "-1]", "1.0]", "1e2]", ",1]", "1,,2]",
                               "1 ]",  "1",     "",    "1,",  "a]",   "00]",  "1]"};
    for (const auto& tail : bad) {
        // Alone and behind a long run, so both the block loop and the tail loop see it.
        for (const std::string& text : {tail, prefix + tail}) {
            ByteArray out;
            const char* end =
                norvane_lib::read_byte_run(text.data(), text.data() + text.size(), out);
            if (tail == "1]") {
                EXPECT_NE(end, nullptr);
            } else {
                EXPECT_EQ(end, nullptr) << text;
            }
        }
    }
}

// A call of some_command with the arguments as the page's text, or as a parsed value.
platform::host::Invocation invocation_with(const std::string& text, bool as_text,
                                           std::shared_ptr<test_support::RecordingReply> reply) {
    auto invocation = test_support::make_invocation("some_command", std::move(reply));
    if (as_text)
        invocation.args_text = text;
    else
        invocation.args = json::parse(text);
    return invocation;
}

std::string base64_of(const ByteArray& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = bytes[i] << 16;
        if (i + 1 < bytes.size())
            group |= bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            group |= bytes[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return out;
}

// A typed array of the page comes as "__BYTES__:" and its base64: read as the byte array
// from the page's text (in one pass where the string is plain) and from a parsed value
// alike; a marked string that is no base64 is refused.
TEST(CommandCallArgs, ByteArraysMarkedAsBase64) {
    const ByteArray big = random_bytes(100001, 3);
    struct Case {
        std::string value; // the JSON text of the value
        std::optional<ByteArray> bytes;
    } cases[] = {
        {R"("__BYTES__:")", ByteArray{}},
        {R"("__BYTES__:AQ==")", ByteArray{1}},
        {R"("__BYTES__:AQI=")", ByteArray{1, 2}},
        {R"("__BYTES__:AP//")", ByteArray{0, 255, 255}},
        {"\"__BYTES__:" + base64_of(big) + "\"", big},
        {R"("__BYTES__:AQ\u003d=")", ByteArray{1}}, // an escape: the general reader's
        {R"("__BYTES__:AQ=")", std::nullopt},
        {R"("__BYTES__:A===")", std::nullopt},
        {R"("__BYTES__:AQ==AQ==")", std::nullopt},
        {R"("__BYTES__:AQ*=")", std::nullopt},
        {R"("__BYTES__: AQ=")", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text = R"({"index":1,"bytes":)" + c.value + "}";
        for (bool as_text : {true, false}) {
            auto reply = std::make_shared<test_support::RecordingReply>();
            norvane_lib::CommandCall call(invocation_with(text, as_text, reply));
            auto decoded = call.arg<ByteArray>("bytes");
            if (c.bytes) {
                ASSERT_TRUE(decoded.has_value()) << c.value.substr(0, 40);
                EXPECT_EQ(*decoded, *c.bytes) << c.value.substr(0, 40);
            } else {
                EXPECT_FALSE(decoded.has_value()) << c.value;
                ASSERT_EQ(reply->answers().size(), 1u);
                EXPECT_EQ(reply->answers()[0].text,
                          "invalid args `bytes` for command `some_command`: invalid value: "
                          "string " +
                              json::parse(c.value).dump() + ", expected base64 bytes");
            }
        }
    }
    EXPECT_TRUE(norvane_lib::read_args_text(R"({"b":"__BYTES__:AQ=="})").fast);
}

// A long call's byte arrays may follow its text as raw bytes, each named in the text by
// "__BYTES_RAW__:" and its length: they are taken in order and must take up all that came;
// anything else about them refuses the call. Without bytes after it, such a string is a
// plain string.
TEST(CommandCallArgs, RawByteArraysAfterTheText) {
    const ByteArray big = random_bytes(1 << 20, 5);
    ByteArray two = big;
    two.push_back(7);
    struct Case {
        std::string text;
        ByteArray attached;
        std::optional<ByteArray> first, second; // "bytes", "more"; nothing: refused
    } cases[] = {
        {R"({"index":1,"bytes":"__BYTES_RAW__:1048576"})", big, big, std::nullopt},
        {R"({"bytes":"__BYTES_RAW__:1048576","more":"__BYTES_RAW__:1"})", two, big, ByteArray{7}},
        {R"({"bytes":"__BYTES_RAW__:0","more":"__BYTES_RAW__:2"})",
         {1, 2},
         ByteArray{},
         ByteArray{1, 2}},
        {R"({"bytes":"__BYTES_RAW__:2","more":"__BYTES_RAW__:0"})",
         {1, 2},
         ByteArray{1, 2},
         ByteArray{}},
        {R"({"bytes":"__BYTES_RAW__:2"})", {1, 2, 3}, std::nullopt, std::nullopt},
        {R"({"bytes":"__BYTES_RAW__:4"})", {1, 2, 3}, std::nullopt, std::nullopt},
        {R"({"bytes":"__BYTES_RAW__:x"})", {1}, std::nullopt, std::nullopt},
        {R"({"bytes":"__BYTES_RAW__:99999999999999999999"})", {1}, std::nullopt, std::nullopt},
        {R"({"bytes":["__BYTES_RAW__:1"]})", {1}, std::nullopt, std::nullopt},
        {R"({"bytes":[1,2]})", {1}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        auto invocation = test_support::make_invocation("some_command", reply);
        invocation.args_text.emplace(c.text, c.attached);
        norvane_lib::CommandCall call(std::move(invocation));
        auto bytes = call.arg<ByteArray>("bytes");
        if (!c.first) {
            EXPECT_FALSE(bytes.has_value()) << c.text;
            ASSERT_EQ(reply->answers().size(), 1u) << c.text;
            EXPECT_NE(reply->answers()[0].text.find("raw byte markers"), std::string::npos)
                << reply->answers()[0].text;
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << c.text;
        EXPECT_EQ(*bytes, *c.first) << c.text;
        if (c.second) {
            auto more = call.arg<ByteArray>("more");
            ASSERT_TRUE(more.has_value()) << c.text;
            EXPECT_EQ(*more, *c.second) << c.text;
        }
    }
    // Without bytes after the text, a marker is an ordinary string.
    auto reply = std::make_shared<test_support::RecordingReply>();
    norvane_lib::CommandCall call(invocation_with(R"({"title":"__BYTES_RAW__:3"})", true, reply));
    EXPECT_EQ(call.arg<std::string>("title"), std::optional<std::string>("__BYTES_RAW__:3"));
}

// The typed decoding as a wiring uses it, on both the parsed value and the page's text.
TEST(CommandCallArgs, DecodeTypedValuesFromEitherForm) {
    auto bytes = random_bytes(100000, 7);
    std::string text = R"({"sessionId":"s1","index":4294967295,"deviceUid":null,"bytes":)" +
                       byte_array_text(bytes) +
                       R"(,"extensions":["a","b"],"channel":"__CHANNEL__:2"})";
    for (bool as_text : {false, true}) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        norvane_lib::CommandCall call(invocation_with(text, as_text, reply));

        auto args = call.args<std::string, std::uint32_t, std::optional<std::string>, ByteArray,
                              std::vector<std::string>, platform::host::ChannelPtr,
                              std::optional<std::uint64_t>>(
            "sessionId", "index", "deviceUid", "bytes", "extensions", "channel", "generation");
        ASSERT_TRUE(args.has_value());
        auto& [session_id, index, device, decoded, extensions, channel, generation] = *args;
        EXPECT_EQ(session_id, "s1");
        EXPECT_EQ(index, 4294967295u);
        EXPECT_FALSE(device.has_value());
        EXPECT_EQ(decoded, bytes);
        EXPECT_EQ(extensions, (std::vector<std::string>{"a", "b"}));
        EXPECT_NE(channel, nullptr);
        EXPECT_FALSE(generation.has_value());
        EXPECT_FALSE(call.answered());
        EXPECT_TRUE(reply->answers().empty());
    }
}

// A text the JSON reader cannot read (a lone surrogate, a bad escape) is blamed on the
// argument whose value it broke in, not on the first one asked for.
TEST(CommandCallArgs, AnUnreadableTextNamesTheArgumentItBrokeIn) {
    struct Case {
        std::string text;
        std::string blamed;
    } cases[] = {
        {R"({"url":"https://x/","sessionId":"\ud800","index":1})", "sessionId"},
        {R"({"sessionId":"s","url":"https://x/\ud800","index":1})", "url"},
        {R"({"url":"https://x/","sessionId":"s","index":1,"other":"\ud800"})", "url"},
        {R"({"url":"a:b,{c}","sessionId":"s\"\u12","index":1})", "sessionId"},
        {R"({"url":"https://x/","sessionId":["\ud800"],"index":1})", "sessionId"},
    };
    for (const auto& c : cases) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        norvane_lib::CommandCall call(invocation_with(c.text, true, reply));
        EXPECT_FALSE(
            (call.args<std::string, std::string, std::uint32_t>("url", "sessionId", "index")));
        ASSERT_EQ(reply->answers().size(), 1u) << c.text;
        EXPECT_NE(reply->answers()[0].text.find("`" + c.blamed + "`"), std::string::npos)
            << c.text << " -> " << reply->answers()[0].text;
    }
}

TEST(CommandCallArgs, AnswersGoOutOnceAsJsonBytesOrRejection) {
    struct Case {
        std::function<void(norvane_lib::CommandCall&)> answer;
        test_support::Answer::Kind kind;
        std::string text;
    } cases[] = {
        {[](auto& call) {
             call.answer(support::Result<json>(json{{"b", 1}, {"a", "\xff"}}));
         },
         test_support::Answer::Kind::json, "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}"},
        {[](auto& call) {
             call.answer(support::Result<json>(support::make_error("invalid session id")));
         },
         test_support::Answer::Kind::rejected, "invalid session id"},
        {[](auto& call) {
             call.answer(support::Result<platform::host::Bytes>(platform::host::Bytes{1, 2}));
         },
         test_support::Answer::Kind::bytes, ""},
    };
    for (auto& c : cases) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        norvane_lib::CommandCall call(test_support::make_invocation("open_url", reply));
        c.answer(call);
        call.answer_null(); // a second answer is dropped
        ASSERT_EQ(reply->answers().size(), 1u);
        EXPECT_EQ(reply->answers()[0].kind, c.kind);
        EXPECT_EQ(reply->answers()[0].text, c.text);
        if (c.kind == test_support::Answer::Kind::bytes) {
            EXPECT_EQ(reply->answers()[0].bytes, (platform::host::Bytes{1, 2}));
        }
    }
}

} // namespace
