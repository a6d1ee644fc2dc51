// The permission check on the path every page call takes (the host's router, here in the
// headless host with the shell's real handler): who may call the host's own commands, and
// that our own commands from our pages are never held up by it.
#include "app/setup.h"
#include "app_config/permissions/authority.h"
#include "platform/host/headless/headless.h"

#include <gtest/gtest.h>

using namespace platform::host;
using headless::Answer;
using headless::Call;
using headless::HeadlessApp;
using headless::HeadlessBuilder;

namespace {

// The shell on the headless host with its three windows and one more, "settings", as a
// window the front end could open at run time.
struct Shell {
    HeadlessBuilder builder;
    HeadlessApp* app = nullptr;

    // Everything is registered on the builder before build_with, and the app pointer is read only
    // after it. A failed build is noted with EXPECT, since gtest's ASSERT macros return from the
    // function and can't be used in a constructor.
    Shell() {
        norvane_lib::register_facilities(builder, "com.kestrova.norvane.desktop");
        norvane_lib::register_state_objects(builder);
        norvane_lib::install_handlers(builder, nullptr);
        auto windows = headless::default_window_definitions();
        // A real window whose label has no grant, so a refusal for it comes from the label and not
        // from the window being absent.
        windows.push_back({"settings", true, false});
        auto built = builder.build_with(windows);
        app = builder.app();
        EXPECT_TRUE(built.ok());
    }
};

// Body: the command's body ran and answered with JSON. Refused: the permission text came back and
// no body ran. Dispatcher: the call passed the check and the shell's own handler rejected it for
// another reason.
enum class Expect { Body, Refused, Dispatcher };

struct Case {
    const char* what;
    const char* label;
    // A std::string, unlike the two fields above, because the expected refusal text is built from
    // it with +.
    std::string command;
    // True for a call from one of our own pages, false for a page that isn't ours.
    bool local;
    Expect expect;
};

} // namespace

TEST(PermissionCheck, DecidesEveryKindOfCallOnThePagesPath) {
    const std::string version = "plugin:app|version";
    const Case cases[] = {
        {"granted key from main", "main", version, true, Expect::Body},
        {"granted key from overlay", "overlay", version, true, Expect::Body},
        {"granted key from recordbar", "recordbar", version, true, Expect::Body},
        {"window command from recordbar", "recordbar", "plugin:window|start_dragging", true,
         Expect::Body},
        {"another window's label", "settings", version, true, Expect::Refused},
        {"another label, even listen", "settings", "plugin:event|listen", true, Expect::Refused},
        {"a label that only begins like one", "main2", version, true, Expect::Refused},
        {"the group's catalogue key", "main", "plugin:core:app|version", true, Expect::Refused},
        {"letter case of the command", "main", "plugin:app|Version", true, Expect::Refused},
        {"letter case of the group", "main", "plugin:App|version", true, Expect::Refused},
        {"catalogue command without a key", "main", "plugin:app|set_app_theme", true,
         Expect::Refused},
        {"window command without a key", "main", "plugin:window|set_title", true, Expect::Refused},
        {"facility command without a key", "main", "plugin:process|exit", true, Expect::Refused},
        {"no such command", "main", "plugin:app|nothing", true, Expect::Refused},
        {"granted key from a page not ours", "main", version, false, Expect::Refused},
        {"menu key from a page not ours", "overlay", "plugin:menu|popup", false, Expect::Refused},
        {"own command from a page not ours", "main", "session_chunk_write", false, Expect::Refused},
        {"own command from main", "main", "session_chunk_write", true, Expect::Dispatcher},
        {"own command from another label", "settings", "session_chunk_write", true,
         Expect::Dispatcher},
        {"name outside every table", "settings", "zzz", true, Expect::Dispatcher},
        {"three records, from main", "main", "plugin:event|emit", true, Expect::Body},
        {"three records, from another label", "settings", "plugin:event|emit", true,
         Expect::Refused},
        {"three records, not ours", "recordbar", "plugin:window|outer_size", false,
         Expect::Refused},
    };
    for (const auto& c : cases) {
        // A new shell for each case, so the list of recorded calls starts empty and one case can't
        // satisfy or spoil the next.
        Shell shell;
        auto pending = shell.app->invoke(c.label, c.command, nlohmann::json::object(), c.local);
        Answer answer = pending.wait(std::chrono::seconds(5));
        // Compares the whole list, not just its last entry: a body that ran twice, or under
        // another label, counts as not run. The empty argument object is recorded as its text,
        // "{}".
        const bool body_ran = shell.app->calls() == std::vector<Call>{{c.label, c.command, "{}"}};
        switch (c.expect) {
        case Expect::Body:
            EXPECT_TRUE(body_ran) << c.what;
            EXPECT_EQ(answer.kind, Answer::Kind::Json) << c.what;
            break;
        case Expect::Refused:
            EXPECT_FALSE(body_ran) << c.what;
            // Stricter than the line before, which would also pass if some other command's body
            // had run.
            EXPECT_TRUE(shell.app->calls().empty()) << c.what;
            EXPECT_EQ(answer.kind, Answer::Kind::Rejected) << c.what;
            // The refusal repeats the command just as it was sent, so "plugin:app|Version" keeps
            // its capital letter in the answer.
            EXPECT_EQ(answer.text, "Command " + c.command + " not allowed by ACL") << c.what;
            break;
        case Expect::Dispatcher:
            // Reached the shell: answered by it (an argument error, or not found), never
            // refused by the tables.
            EXPECT_EQ(answer.kind, Answer::Kind::Rejected) << c.what;
            // A refusal and a handler's error are both Rejected, so only the text tells which side
            // answered.
            EXPECT_EQ(answer.text.find("not allowed by ACL"), std::string::npos) << c.what;
            EXPECT_TRUE(shell.app->calls().empty()) << c.what;
            break;
        }
    }
}

// Sent from a label without grants, and from both kinds of page. The answer "not found" rather
// than "not allowed by ACL" shows that the call got past the permission tables.
TEST(PermissionCheck, ChannelDeliveryIsNotChecked) {
    Shell shell;
    const std::string name(app_config::kChannelDeliveryCommand);
    for (bool local : {true, false}) {
        Answer answer = shell.app->invoke("settings", name, nlohmann::json::object(), local).wait();
        EXPECT_EQ(answer.text, "Command " + name + " not found") << local;
    }
}

TEST(PermissionCheck, AGrantedKeyRunsItsOwnBodyWithTheCallersWindowAndArguments) {
    HeadlessBuilder builder;
    // This body echoes the caller's label and x but leaves out y, so the answer shows that the
    // window and the arguments of this very call reached it.
    builder.plugin_commands().add("plugin:window|set_position", [](PluginCall& call) {
        call.reply->resolve_json(
            nlohmann::json{{"label", call.window.label()}, {"x", call.args.at("x")}}.dump());
    });
    ASSERT_TRUE(builder.build_with(headless::default_window_definitions()).ok());
    Answer answer =
        builder.app()
            ->invoke("overlay", "plugin:window|set_position", nlohmann::json{{"x", 12}, {"y", 3}})
            .wait();
    // The text can be compared as a whole because nlohmann::json keeps object keys sorted: "label"
    // comes before "x" whatever order they were set in.
    EXPECT_EQ(answer.text, R"({"label":"overlay","x":12})");
}

// Every granted key, from each window and each kind of page: the 133 keys stand for the
// whole table, so no group's decisions can drift from it unnoticed.
TEST(PermissionCheck, EveryGrantedKeyRunsFromTheThreeWindowsOfOurPagesAndFromNothingElse) {
    // One shell serves the whole loop, so recorded calls pile up. The checks below therefore look
    // at the last call or at the change in count, never at the full list.
    Shell shell;
    auto authority = app_config::build_runtime_authority();
    ASSERT_TRUE(authority.ok());
    std::size_t keys = 0;
    for (const auto& [key, grants] : authority->grants().allowed_commands) {
        ++keys;
        for (const char* label : {"main", "overlay", "recordbar"}) {
            Answer answer = shell.app->invoke(label, key).wait();
            EXPECT_EQ(answer.kind, Answer::Kind::Json) << key << " from " << label;
            EXPECT_EQ(shell.app->calls().back(), (Call{label, key, "{}"}));
        }
        // Taken after the three permitted calls of this key; the four refused calls that follow
        // must leave it unchanged.
        const std::size_t ran = shell.app->calls().size();
        // Each pair fails for one reason only: "settings" is on our page but has no grant, while
        // the other three have the grant but come from a page that isn't ours.
        for (auto [label, local] : {std::pair{"settings", true}, std::pair{"main", false},
                                    std::pair{"overlay", false}, std::pair{"recordbar", false}}) {
            Answer answer = shell.app->invoke(label, key, nlohmann::json::object(), local).wait();
            EXPECT_EQ(answer.text, "Command " + key + " not allowed by ACL")
                << key << " from " << label << (local ? "" : ", a page not ours");
        }
        EXPECT_EQ(shell.app->calls().size(), ran) << key << ": a refused call ran its body";
    }
    // Also keeps the test from passing on an empty table, where the loop would check nothing.
    // Granting or removing a key means changing this number.
    EXPECT_EQ(keys, 133u);
}
