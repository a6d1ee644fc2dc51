/*
 * Sends commands by name through the dispatcher and checks who takes them, on which thread they
 * answer and with what text. Most tests go through the fixture's invoke, which builds an
 * invocation with a recording reply, dispatches it, waits for the answer if the name was taken and
 * returns what was recorded. Arguments can travel as a parsed value, as JSON text or as raw bytes,
 * and the tests of bad arguments expect the same words from the first two. The flag tests look at
 * a state object that the fixture shares with the app.
 */
#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "dispatch/command_call.h"
#include "shell/state.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using nlohmann::json;
using norvane_lib::CommandKind;
using platform::host::Bytes;
using test_support::Answer;

// What came of one invocation. When handled is false the dispatcher left the name alone and
// answers is expected to be empty.
struct Outcome {
    bool handled = false;
    std::vector<Answer> answers;
    // Returns the first answer without checking that it is the only one; tests that care compare
    // the count themselves. With no answer at() throws, which fails the test instead of reading
    // past the end.
    const Answer& only() const { return answers.at(0); }
};

// How the arguments reach the dispatcher: parsed by the host, or as the page's text.
enum class Path { json_value, json_text };

class Dispatch : public ::testing::Test {
  protected:
    // The flag commands need this state, so it is in the app before the first invoke.
    void SetUp() override { app_.states().manage(flags_); }

    // Runs one command to its end and returns everything the reply recorded. A raw byte body has
    // no text form, so it goes in as args whichever path is asked for.
    Outcome invoke(const std::string& name, std::variant<json, Bytes> args,
                   Path path = Path::json_value) {
        auto reply = std::make_shared<test_support::RecordingReply>();
        auto invocation = test_support::make_invocation(name, reply, &app_);
        if (path == Path::json_text && std::holds_alternative<json>(args)) {
            // The parsed value is emptied, so on this path the arguments can come from the text
            // alone.
            invocation.args = json();
            // dump writes the text anew from the parsed value. Repeated keys are already merged by
            // then and the text is valid JSON, so tests about repeated keys or broken text build
            // their invocation by hand.
            invocation.args_text = std::get<json>(args).dump();
        } else {
            invocation.args = std::move(args);
        }
        Outcome outcome;
        outcome.handled = norvane_lib::dispatch_invoke(invocation);
        if (outcome.handled) {
            // Commands of the task kinds answer from another thread, possibly after
            // dispatch_invoke has returned, so the answers are read after this wait. A name that
            // was not taken gets no answer, and waiting for one would be pointless.
            EXPECT_TRUE(reply->wait()) << name << " gave no answer";
        }
        outcome.answers = reply->answers();
        return outcome;
    }

    test_support::ThreadedApp app_;
    // The app's states and the fixture share this object, so a test can set a flag before a
    // command and read it afterwards.
    std::shared_ptr<norvane_lib::CallDetectionState> flags_ =
        std::make_shared<norvane_lib::CallDetectionState>();
};

// A name must match exactly, in case, blanks and length. The explicit length of 9 keeps the NUL
// after the 8 letters of open_url; a comparison that stopped at the NUL would take it for the real
// command.
TEST_F(Dispatch, NamesOutsideTheTableAreLeftToTheHost) {
    const std::string near_misses[] = {
        "Open_url",  // a capital letter
        "open_url ", // a trailing blank
        " open_url", // a leading blank
        std::string("open_url\0", 9),
        "open_ur", // 7 bytes
        "openurl", // 7 bytes
        std::string(32, 'a'),
        "request_system_audio_permission_", // 32 bytes
        "",
        "plugin:dialog|message",
        "session_chunk_writ",
    };
    for (const auto& name : near_misses) {
        auto outcome = invoke(name, json::object());
        EXPECT_FALSE(outcome.handled) << name;
        // A refused name must also leave the reply untouched, since the host still has to answer
        // the call.
        EXPECT_TRUE(outcome.answers.empty()) << name;
    }
    // The text for an unknown command repeats the name as it was sent, capital letter included.
    EXPECT_EQ(norvane_lib::command_not_found_text("Open_url"), "Command Open_url not found");
}

// Every name the front end may invoke, with where it runs: the ninety of the shell's command
// table, then the ranges of picked, opened and dropped files, the dropped files' hand-over,
// and what the window shows beyond the echo canceller's stats and the microphone's activity.
constexpr CommandKind direct = CommandKind::direct;
constexpr CommandKind task = CommandKind::task;
constexpr CommandKind task_blocking = CommandKind::task_blocking;
const std::pair<std::string_view, CommandKind> kCommands[] = {
    {"clear_relaunch_to_tray", direct},
    {"prepare_relaunch_to_tray", direct},
    {"quit_completely", direct},
    {"set_update_pending", direct},
    {"show_main_window", direct},
    {"soft_quit", direct},
    {"set_tray_recording", direct},
    {"set_tray_title", direct},
    {"set_dock_menu", direct},
    {"set_tray_menu", direct},
    {"elevate_window", direct},
    {"enter_compact_recording", direct},
    {"exit_compact_recording", direct},
    {"mouse_buttons_down", direct},
    {"overlay_set_band", direct},
    {"recordbar_set_band", direct},
    {"set_nonactivating_panels", direct},
    {"set_screen_share_visible", direct},
    {"set_theme", direct},
    {"get_autostart", direct},
    {"set_autostart", direct},
    {"set_sleep_assertion", direct},
    {"velmora_installed", direct},
    {"macos_version", direct},
    {"open_settings_pane", direct},
    {"open_url", direct},
    {"os_locale", task},
    {"windows_version", direct},
    {"handoff_clear_activity", direct},
    {"handoff_set_activity", direct},
    {"handoff_take_pending_open", direct},
    {"handoff_update_title", direct},
    {"install_health", direct},
    {"main_thread_probe", direct},
    {"move_to_applications", direct},
    {"pause_media_players", direct},
    {"play_system_sound", direct},
    {"tcc_reset", direct},
    {"universal_link_take_pending", direct},
    {"recordbar_release_key", direct},
    {"recordbar_take_key", direct},
    {"set_call_detection_active", direct},
    {"set_recording_watch_active", direct},
    {"start_mic_capture", task_blocking},
    {"start_system_audio", task_blocking},
    {"stop_mic_capture", task_blocking},
    {"stop_system_audio", task_blocking},
    {"mic_permission_status", direct},
    {"request_mic_permission", task_blocking},
    {"request_system_audio_permission", task_blocking},
    {"system_audio_permission_status", direct},
    {"default_input_device", direct},
    {"list_input_devices", direct},
    {"system_audio_render_peaks", direct},
    {"start_default_input_watch", direct},
    {"start_default_output_watch", direct},
    {"stop_default_input_watch", direct},
    {"stop_default_output_watch", direct},
    {"output_audio_state", direct},
    {"output_route_kind", direct},
    {"system_tap_input_rate", direct},
    {"echo_cancel_stats", direct},
    {"start_echo_cancel", direct},
    {"stop_echo_cancel", direct},
    {"browser_meeting_url", task},
    {"slack_huddle_info", task},
    {"recordings_free_space", task},
    {"session_chunk_delete", task},
    {"session_chunk_write", task},
    {"session_delete", task},
    {"session_disk_usage", task},
    {"session_list", task},
    {"session_write_manifest", task},
    {"upload_spool_delete", task},
    {"upload_spool_list", task},
    {"upload_spool_read", task},
    {"upload_spool_write", task},
    {"upload_chunk_from_disk", task},
    {"pick_upload_file", task_blocking},
    {"pick_upload_files", task_blocking},
    {"read_picked_file", direct},
    {"read_picked_file_at", direct},
    {"opened_file_read", direct},
    {"opened_file_take_pending", direct},
    {"download_file", task_blocking},
    {"save_file", task_blocking},
    {"spotlight_clear", task},
    {"spotlight_index_notes", task},
    {"spotlight_remove_notes", task},
    {"spotlight_take_pending_open", direct},
    {"read_picked_file_range", task},
    {"opened_file_read_range", task},
    {"dropped_files_take", direct},
    {"read_dropped_file_range", task},
    {"echo_cancel_measures", direct},
    {"mic_activity_names", task},
};

// Compares the table with the list above in both directions and runs each entry once. Adding,
// removing or moving a command therefore means changing the list as well.
TEST_F(Dispatch, EveryNameOfTheTableIsTakenAndAnsweredOnceWhereItsKindSays) {
    const std::map<std::string_view, CommandKind> expected(std::begin(kCommands),
                                                           std::end(kCommands));
    // A map keeps one entry per name, so a name listed twice makes it smaller than the array.
    ASSERT_EQ(expected.size(), std::size(kCommands)) << "a name is listed twice";
    std::map<std::string_view, CommandKind> table;
    for (const auto& entry : norvane_lib::command_table()) {
        // emplace reports false when the name is already there, which finds a duplicate in the
        // table itself.
        EXPECT_TRUE(table.emplace(entry.name, entry.kind).second) << entry.name << " twice";
        // With an empty object, commands that require arguments answer with a rejection and the
        // others do their work. Both count as the one answer expected here.
        auto outcome = invoke(std::string(entry.name), json::object());
        ASSERT_TRUE(outcome.handled) << entry.name;
        ASSERT_EQ(outcome.answers.size(), 1u) << entry.name;
        // The reply records the thread that answered. A direct command must answer on the calling
        // thread and the two task kinds on another one.
        bool on_caller = outcome.only().thread == std::this_thread::get_id();
        EXPECT_EQ(on_caller, entry.kind == CommandKind::direct) << entry.name;
    }
    // The thread check cannot tell task from task_blocking, so the kind itself is compared here.
    for (const auto& [name, kind] : expected) {
        const auto found = table.find(name);
        if (found == table.end())
            ADD_FAILURE() << name << " is not in the table";
        else
            EXPECT_EQ(found->second, kind) << name << " runs elsewhere";
    }
    // The other direction: a command added to the table but not to the list is reported by name.
    for (const auto& [name, kind] : table)
        EXPECT_TRUE(expected.contains(name)) << name << " is in the table, not in the list";
}

// One refused call: the command, its arguments as JSON text, and the complete answer, which is
// compared word for word.
struct BadArgs {
    const char* command;
    const char* args;
    const char* text;
};

// Each case runs on both paths: arguments parsed by the host, and the page's JSON text.
TEST_F(Dispatch, BadArgumentsAreRejectedWithTheReadersReason) {
    // A number of the wrong kind is an invalid type, one out of range an invalid value: 1.5 and
    // 1.0 are floating point, while -1 and 4294967296, one more than a u32 holds, are integers.
    // 18446744073709551616 is one more than a u64 holds, so the JSON parser turns it into a double
    // and it is reported as floating point. With several bad arguments, the first one decoded is
    // named.
    const BadArgs cases[] = {
        {"set_update_pending", "{}",
         "invalid args `pending` for command `set_update_pending`: command set_update_pending "
         "missing required key pending"},
        {"set_recording_watch_active", R"({"active":"yes"})",
         "invalid args `active` for command `set_recording_watch_active`: invalid type: string "
         "\"yes\", expected a boolean"},
        {"set_autostart", R"({"enabled":null})",
         "invalid args `enabled` for command `set_autostart`: invalid type: null, expected a "
         "boolean"},
        {"set_call_detection_active", R"({"active":{}})",
         "invalid args `active` for command `set_call_detection_active`: invalid type: map, "
         "expected a boolean"},
        {"set_call_detection_active", R"({"active":[true]})",
         "invalid args `active` for command `set_call_detection_active`: invalid type: "
         "sequence, expected a boolean"},
        {"set_call_detection_active", R"({"active":1})",
         "invalid args `active` for command `set_call_detection_active`: invalid type: integer "
         "`1`, expected a boolean"},
        {"overlay_set_band", R"({"x":1.5,"y":0,"w":0,"h":0})",
         "invalid args `x` for command `overlay_set_band`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"overlay_set_band", R"({"x":1.0,"y":0,"w":0,"h":0})",
         "invalid args `x` for command `overlay_set_band`: invalid type: floating point `1.0`, "
         "expected u32"},
        {"overlay_set_band", R"({"x":1e3,"y":0,"w":0,"h":0})",
         "invalid args `x` for command `overlay_set_band`: invalid type: floating point "
         "`1000.0`, expected u32"},
        {"overlay_set_band", R"({"x":-1,"y":0,"w":0,"h":0})",
         "invalid args `x` for command `overlay_set_band`: invalid value: integer `-1`, "
         "expected u32"},
        {"overlay_set_band", R"({"x":4294967296,"y":0,"w":0,"h":0})",
         "invalid args `x` for command `overlay_set_band`: invalid value: integer "
         "`4294967296`, expected u32"},
        // In decoding order: y fails before w is looked at.
        {"recordbar_set_band", R"({"x":4294967295,"y":"0","w":-1})",
         "invalid args `y` for command `recordbar_set_band`: invalid type: string \"0\", "
         "expected u32"},
        {"stop_mic_capture", R"({"generation":-1})",
         "invalid args `generation` for command `stop_mic_capture`: invalid value: integer "
         "`-1`, expected u64"},
        {"stop_echo_cancel", R"({"generation":18446744073709551616})",
         "invalid args `generation` for command `stop_echo_cancel`: invalid type: floating "
         "point `18446744073709552000.0`, expected u64"},
        {"read_picked_file_at", R"({"index":0.000015})",
         "invalid args `index` for command `read_picked_file_at`: invalid type: floating point "
         "`0.000015`, expected u64"},
        {"session_chunk_write", R"({"sessionId":"s","index":0,"bytes":[0,255,256]})",
         "invalid args `bytes` for command `session_chunk_write`: invalid value: integer "
         "`256`, expected u8"},
        {"session_chunk_write", R"({"sessionId":"s","index":0,"bytes":"abc"})",
         "invalid args `bytes` for command `session_chunk_write`: invalid type: string "
         "\"abc\", expected a sequence"},
        {"session_chunk_write", R"({"sessionId":"s","index":0,"bytes":[1,-2]})",
         "invalid args `bytes` for command `session_chunk_write`: invalid value: integer `-2`, "
         "expected u8"},
        {"session_chunk_write", R"({"sessionId":7,"bytes":[]})",
         "invalid args `sessionId` for command `session_chunk_write`: invalid type: integer "
         "`7`, expected a string"},
        {"session_chunk_write", R"({"sessionId":"s","bytes":[]})",
         "invalid args `index` for command `session_chunk_write`: command session_chunk_write "
         "missing required key index"},
        {"set_theme", R"({"mode":true})",
         "invalid args `mode` for command `set_theme`: invalid type: boolean `true`, expected "
         "a string"},
        {"open_url", R"({"url":null})",
         "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        {"set_tray_title", R"({"title":["x"]})",
         "invalid args `title` for command `set_tray_title`: invalid type: sequence, expected "
         "a string"},
        {"pick_upload_file", R"({"filterName":"Audio","extensions":["webm",3]})",
         "invalid args `extensions` for command `pick_upload_file`: invalid type: integer `3`, "
         "expected a string"},
        {"set_tray_menu", R"({"entries":"x"})",
         "invalid args `entries` for command `set_tray_menu`: invalid type: string \"x\", "
         "expected a sequence"},
        {"start_echo_cancel", R"({"cleanChannel":5})",
         "invalid args `cleanChannel` for command `start_echo_cancel`: invalid value: integer "
         "`5`, expected a channel"},
        {"start_mic_capture", R"({"channel":"__CHANNEL__:1","deviceUid":""})",
         "invalid args `eventChannel` for command `start_mic_capture`: command "
         "start_mic_capture missing required key eventChannel"},
        // Quotes, backslashes and control characters in the value found.
        {"set_call_detection_active", R"({"active":"a\"b\\c\n\u0001\u00e9"})",
         "invalid args `active` for command `set_call_detection_active`: invalid type: string "
         "\"a\\\"b\\\\c\\n\\u{1}\xC3\xA9\", expected a boolean"},
        // Arguments that are no object: every key is missing.
        {"set_update_pending", "[true]",
         "invalid args `pending` for command `set_update_pending`: command set_update_pending "
         "missing required key pending"},
    };
    for (const auto& c : cases) {
        for (Path path : {Path::json_value, Path::json_text}) {
            // On the text path the value parsed here is written out again, so both paths see the
            // same number: 1e3 arrives as 1000.0, which is how the expected text shows it.
            auto outcome = invoke(c.command, json::parse(c.args), path);
            // A rejection still counts as handled: the name was found, and the command gave the
            // answer itself.
            ASSERT_TRUE(outcome.handled);
            ASSERT_EQ(outcome.answers.size(), 1u);
            EXPECT_EQ(outcome.only().kind, Answer::Kind::rejected) << c.command << " " << c.args;
            // The word printed on failure tells which of the two paths gave the wrong text.
            EXPECT_EQ(outcome.only().text, c.text)
                << (path == Path::json_text ? "text " : "value ");
        }
    }
}

// The third case passes a real number, so the test also shows that a present value is accepted and
// does not change the answer.
TEST_F(Dispatch, NullAndMissingBothMeanAbsentForAnOptionalArgument) {
    for (const char* args : {R"({})", R"({"generation":null})", R"({"generation":7})"}) {
        auto outcome = invoke("stop_echo_cancel", json::parse(args));
        EXPECT_EQ(outcome.only().kind, Answer::Kind::json) << args;
        EXPECT_EQ(outcome.only().text, "null") << args;
    }
}

// A byte body has no keys, so the error names the first argument the command reads: for
// session_chunk_write that is sessionId, and index and bytes are not reached.
TEST_F(Dispatch, ARawByteBodyFailsTheFirstArgumentRead) {
    const Bytes body{1, 2, 3};
    struct Case {
        const char* command;
        const char* text;
    } cases[] = {
        {"set_update_pending",
         "invalid args `pending` for command `set_update_pending`: command set_update_pending "
         "expected a value for key pending but the IPC call used a bytes payload"},
        {"session_chunk_write",
         "invalid args `sessionId` for command `session_chunk_write`: command "
         "session_chunk_write expected a value for key sessionId but the IPC call used a bytes "
         "payload"},
        // Optional arguments are read too.
        {"stop_echo_cancel",
         "invalid args `generation` for command `stop_echo_cancel`: command stop_echo_cancel "
         "expected a value for key generation but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        // The body is passed as Bytes, which selects the other alternative of the variant that
        // invoke takes.
        auto outcome = invoke(c.command, body);
        EXPECT_EQ(outcome.only().kind, Answer::Kind::rejected);
        EXPECT_EQ(outcome.only().text, c.text);
    }
}

// The two flags are switched separately, and both are checked after a change, so a command that
// stored into the wrong flag would be noticed.
TEST_F(Dispatch, FlagCommandsStoreTheirFlagAndAnswerNull) {
    auto first = invoke("set_call_detection_active", json{{"active", true}});
    EXPECT_EQ(first.only().kind, Answer::Kind::json);
    EXPECT_EQ(first.only().text, "null");
    EXPECT_TRUE(flags_->call_detection_active->load());
    EXPECT_FALSE(flags_->recording_watch_active->load());
    // The same value again changes nothing and answers null again.
    EXPECT_EQ(invoke("set_call_detection_active", json{{"active", true}}).only().text, "null");
    EXPECT_TRUE(flags_->call_detection_active->load());

    EXPECT_EQ(invoke("set_recording_watch_active", json{{"active", true}}).only().text, "null");
    EXPECT_TRUE(flags_->recording_watch_active->load());
    // Switching off goes through the JSON text, so storing a flag is covered on both paths.
    EXPECT_EQ(
        invoke("set_call_detection_active", json{{"active", false}}, Path::json_text).only().text,
        "null");
    EXPECT_FALSE(flags_->call_detection_active->load());
    // Still true from the earlier command: switching off one flag leaves the other alone.
    EXPECT_TRUE(flags_->recording_watch_active->load());
}

// Both flags start as true because the bad inputs below look like false: the text "false", a
// missing key and a zero byte. A reader that guessed or filled in a default would clear a flag.
TEST_F(Dispatch, ARejectedFlagCommandLeavesItsFlag) {
    *flags_->recording_watch_active = true;
    *flags_->call_detection_active = true;
    EXPECT_EQ(invoke("set_recording_watch_active", json{{"active", "false"}}).only().kind,
              Answer::Kind::rejected);
    EXPECT_EQ(invoke("set_call_detection_active", json::object()).only().kind,
              Answer::Kind::rejected);
    EXPECT_EQ(invoke("set_call_detection_active", Bytes{0}).only().kind, Answer::Kind::rejected);
    // The flags are read after the three rejections, so a command that stored first and then
    // refused would fail here.
    EXPECT_TRUE(flags_->recording_watch_active->load());
    EXPECT_TRUE(flags_->call_detection_active->load());
}

// Keys named like the things a command is given by the host must not replace them. The state sent
// along says false and active says true, so a result of true shows which of the two was used.
TEST_F(Dispatch, InjectedKeysInTheArgumentsAreIgnored) {
    json args = {{"state", {{"call_detection_active", false}}},
                 {"app", 1},
                 {"appHandle", "x"},
                 {"window", "overlay"},
                 {"active", true}};
    EXPECT_EQ(invoke("set_call_detection_active", args).only().text, "null");
    EXPECT_TRUE(flags_->call_detection_active->load());
}

// The body is looked at when an argument is read. These commands read none, so null, unknown keys
// and even raw bytes do not fail them, unlike the commands in the raw byte test above.
TEST_F(Dispatch, CommandsWithoutArgumentsAnswerNullWhateverIsSent) {
    for (const char* command : {"recordbar_take_key", "recordbar_release_key", "main_thread_probe",
                                "pause_media_players"}) {
        // Each value is wrapped in the variant by hand, because the elements of a braced list in a
        // for loop must share one type.
        for (std::variant<json, Bytes> args :
             {std::variant<json, Bytes>(json::object()), std::variant<json, Bytes>(json()),
              std::variant<json, Bytes>(json{{"appHandle", 3}, {"x", 1}}),
              std::variant<json, Bytes>(Bytes{9, 9})}) {
            auto outcome = invoke(command, args);
            EXPECT_EQ(outcome.only().kind, Answer::Kind::json) << command;
            EXPECT_EQ(outcome.only().text, "null") << command;
        }
    }
}

// The first value, "no", would be rejected as a string and the last one is valid, so an answer of
// null shows that the last one counted.
TEST_F(Dispatch, ARepeatedKeyKeepsItsLastValue) {
    for (Path path : {Path::json_value, Path::json_text}) {
        *flags_->call_detection_active = false;
        // The invocation is built here and not by invoke, which takes a parsed value and would
        // have lost the repeated key before the text path saw it.
        auto reply = std::make_shared<test_support::RecordingReply>();
        auto invocation = test_support::make_invocation("set_call_detection_active", reply, &app_);
        const char* text = R"({"active":"no","active":true})";
        if (path == Path::json_text) {
            invocation.args_text = text;
        } else {
            // The parser itself keeps the last of the repeated keys, and the text path has to
            // agree with it.
            invocation.args = json::parse(text);
        }
        ASSERT_TRUE(norvane_lib::dispatch_invoke(invocation));
        // Read without waiting: the command is of the direct kind and has answered on this thread
        // by the time dispatch_invoke returns.
        EXPECT_EQ(reply->answers().at(0).text, "null");
        // The flag is cleared at the start of each round, so the second path cannot pass on what
        // the first one stored.
        EXPECT_TRUE(flags_->call_detection_active->load());
    }
}

// The text breaks off inside the word true, so no value can be read from it. The call is still
// taken, and the rejection names the argument whose value was broken.
TEST_F(Dispatch, ArgumentTextThatIsNoJsonIsRejectedWithTheReadersMessage) {
    auto reply = std::make_shared<test_support::RecordingReply>();
    auto invocation = test_support::make_invocation("set_call_detection_active", reply, &app_);
    invocation.args_text = R"({"active":tru})";
    ASSERT_TRUE(norvane_lib::dispatch_invoke(invocation));
    auto text = reply->answers().at(0).text;
    // Only the beginning is compared, up to the words parse error; the parser's own description
    // follows and is not fixed here.
    EXPECT_EQ(
        text.rfind("invalid args `active` for command `set_call_detection_active`: parse error", 0),
        0u)
        << text;
    // The flag keeps its initial false, so the broken tru was not taken for true.
    EXPECT_FALSE(flags_->call_detection_active->load());
}

} // namespace
