// The note-search commands through the dispatcher, as a page sends them: the index commands
// check their argument in full and answer null; nothing is ever waiting to be opened.
#include "recording_store/inline_host.h"

#include <gtest/gtest.h>

using store_test::invoke_with_text;
using test_support::Answer;
using test_support::InlineApp;

namespace {

// Folds the kind of answer into its text, so that one string comparison checks both. A rejection
// gains the prefix "rejected: " and any other kind keeps its bare text, so a row that expects
// "null" fails if the command refuses.
std::string answer_text(InlineApp& app, const std::string& command, const std::string& args) {
    Answer answer = invoke_with_text(app, command, args);
    return answer.kind == Answer::Kind::rejected ? "rejected: " + answer.text : answer.text;
}

// Builds the whole refusal, with the prefix answer_text puts on, so the result compares directly
// with what that returns. The prefix must stay the same in both.
std::string refused(const std::string& key, const std::string& command, const std::string& reason) {
    return "rejected: invalid args `" + key + "` for command `" + command + "`: " + reason;
}

} // namespace

// An item may be an object or an array in the order id, domain, title, snippet. An object may
// leave out snippet or give null; an array must fill all four places, so ["n","d","t"] is refused
// with length 3 while ["n","d","t",null] passes.
TEST(Spotlight, IndexNotesDecodesEveryItemInBothForms) {
    const std::string good = R"({"id":"n1","domain":"notes","title":"T"})";
    std::string hundred = "[";
    // Item 57, counted from zero, lacks its domain, with 57 good items before it and 42 after. One
    // bad element deep in a long list must still refuse the whole call.
    for (int i = 0; i < 100; ++i)
        hundred += (i ? "," : "") + (i == 57 ? std::string(R"({"id":"x","title":"T"})") : good);
    hundred += "]";
    const std::string cmd = "spotlight_index_notes";
    // The items are kept as raw JSON text: parsing them here first would lose the repeated keys
    // that some rows are about.
    struct Case {
        std::string items;
        std::string expected;
    } cases[] = {
        {"[]", "null"},
        {"[" + good + "]", "null"},
        {R"([{"id":"n","domain":"d","title":"t","snippet":null}])", "null"},
        {R"([{"id":"n","domain":"d","title":"t","snippet":"s"}])", "null"},
        {R"([{"id":"n","domain":"d","title":"t","extra":{"deep":[1,2]}}])", "null"},
        {R"([["n","d","t",null]])", "null"},
        {R"([["n","d","t","s"]])", "null"},
        {R"([{"id":"n","title":"t"}])", refused("items", cmd, "missing field `domain`")},
        {R"([{"id":"n","domain":"d"}])", refused("items", cmd, "missing field `title`")},
        {R"([{}])", refused("items", cmd, "missing field `id`")},
        {R"([["n","d","t"]])",
         refused("items", cmd,
                 "invalid length 3, expected struct SpotlightNoteItem with 4 elements")},
        {R"([[]])", refused("items", cmd,
                            "invalid length 0, expected struct SpotlightNoteItem with 4 elements")},
        {R"([["n","d","t",null,5]])",
         refused("items", cmd, "invalid length 5, expected fewer elements in array")},
        {R"([{"id":"n","domain":"d","title":5}])",
         refused("items", cmd, "invalid type: integer `5`, expected a string")},
        {R"([{"id":"n","domain":"d","title":"t","snippet":true}])",
         refused("items", cmd, "invalid type: boolean `true`, expected a string")},
        {R"([["n",7,"t",null]])",
         refused("items", cmd, "invalid type: integer `7`, expected a string")},
        {R"(["note"])",
         refused("items", cmd, "invalid type: string \"note\", expected struct SpotlightNoteItem")},
        {R"([null])",
         refused("items", cmd, "invalid type: null, expected struct SpotlightNoteItem")},
        {R"(null)", refused("items", cmd, "invalid type: null, expected a sequence")},
        {R"({"id":"n"})", refused("items", cmd, "invalid type: map, expected a sequence")},
        {hundred, refused("items", cmd, "missing field `domain`")},
        // The first bad element is the one reported.
        {R"([["n","d"],{"id":1}])",
         refused("items", cmd,
                 "invalid length 2, expected struct SpotlightNoteItem with 4 elements")},
        // A field given twice, which a JSON value alone would not show.
        {R"([{"id":"a","domain":"d","title":"t","id":"b"}])",
         refused("items", cmd, "duplicate field `id`")},
        {R"([)" + good + R"(,{"id":"a","domain":"d","title":"t","snippet":null,"snippet":"s"}])",
         refused("items", cmd, "duplicate field `snippet`")},
        // Unrecognised keys may repeat; repeated keys inside other values do not count.
        {R"([{"id":"a","domain":"d","title":"t","x":1,"x":2,"y":{"id":1,"id":2}}])", "null"},
    };
    // One app answers every row in turn, so a refused call must not spoil the ones after it.
    InlineApp app;
    for (const auto& c : cases)
        EXPECT_EQ(answer_text(app, cmd, R"({"items":)" + c.items + "}"), c.expected) << c.items;
    // With no items key the reason names the missing key, unlike the null row above, where the key
    // is present and its value has the wrong type.
    EXPECT_EQ(answer_text(app, cmd, "{}"),
              refused("items", cmd, "command spotlight_index_notes missing required key items"));
}

TEST(Spotlight, RemoveClearAndTakePending) {
    // Here args is the whole argument object, not one value to be wrapped, because the commands
    // take different keys or none.
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    } cases[] = {
        {"spotlight_remove_notes", R"({"ids":[]})", "null"},
        {"spotlight_remove_notes", R"({"ids":["a","b"]})", "null"},
        {"spotlight_remove_notes", R"({"ids":["a",3]})",
         refused("ids", "spotlight_remove_notes", "invalid type: integer `3`, expected a string")},
        {"spotlight_remove_notes", R"({"ids":"a"})",
         refused("ids", "spotlight_remove_notes",
                 "invalid type: string \"a\", expected a sequence")},
        {"spotlight_clear", R"({"domain":"notes"})", "null"},
        {"spotlight_clear", R"({"domain":null})",
         refused("domain", "spotlight_clear", "invalid type: null, expected a string")},
        {"spotlight_take_pending_open", "{}", "null"},
        {"spotlight_take_pending_open", "{}", "null"},
    };
    // The rows share this app and run in order, so the second spotlight_take_pending_open shows
    // that asking once does not change the answer.
    InlineApp app;
    // A failure prints the command as well as its arguments, since the arguments alone do not say
    // which command was called.
    for (const auto& c : cases)
        EXPECT_EQ(answer_text(app, c.command, c.args), c.expected) << c.command << " " << c.args;
}
