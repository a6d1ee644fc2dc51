// Fuzzes the dispatcher's reading of arguments: any bytes as the page's argument text, as a
// raw byte body, or as a command name. It must never crash, every handled call must get
// exactly one answer, and the one-pass reader, the general reader and a host-parsed value
// must lead to the same answer.
#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "dispatch/args_text.h"
#include "dispatch/command_call.h"
#include "shell/state.h"
#include "support/fake_host.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>

namespace {

using nlohmann::json;
using norvane_lib::ByteArray;
using platform::host::ChannelPtr;
using test_support::make_invocation;
using Reply = test_support::RecordingReply;

void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// An answer as one text, to compare the two paths.
std::string answer_text(const test_support::Answer& answer) {
    switch (answer.kind) {
    case test_support::Answer::Kind::json:
        return "json:" + answer.text;
    case test_support::Answer::Kind::bytes:
        return "bytes:" + std::to_string(answer.bytes.size());
    case test_support::Answer::Kind::rejected:
        return "reject:" + answer.text;
    case test_support::Answer::Kind::none:
        break;
    }
    return "";
}

// Decoded values as one text, to compare the two paths.
template <class T> json shown(const T& value) {
    return value;
}
json shown(const ChannelPtr& channel) {
    return channel ? "channel" : "none";
}
template <class T> json shown(const std::optional<T>& value) {
    return value ? shown(*value) : json("absent");
}

// Argument shapes the arms use, each decoded as a wiring would.
using Decode = std::function<std::string(norvane_lib::CommandCall&)>;
template <class... T, class... Keys> Decode decoding(Keys... keys) {
    return [=](norvane_lib::CommandCall& call) -> std::string {
        auto args = call.args<T...>(keys...);
        if (!args)
            return "rejected";
        json out = json::array();
        std::apply([&](const auto&... value) { (out.push_back(shown(value)), ...); }, *args);
        return out.dump();
    };
}

const std::vector<Decode>& decodings() {
    static const std::vector<Decode> all = {
        decoding<std::string, std::uint32_t, ByteArray>("sessionId", "index", "bytes"),
        decoding<bool>("active"),
        decoding<std::optional<std::string>>("title"),
        decoding<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>("x", "y", "w", "h"),
        decoding<std::optional<std::uint64_t>, std::int32_t, std::uint8_t>("generation", "a", "b"),
        decoding<std::vector<std::string>, std::vector<json>, double>("extensions", "items", "d"),
        decoding<ChannelPtr, std::optional<std::string>, ChannelPtr>("channel", "deviceUid",
                                                                     "eventChannel"),
        decoding<std::vector<std::vector<std::uint32_t>>, std::optional<ByteArray>>("lists",
                                                                                    "bytes"),
    };
    return all;
}

std::string run_decoding(const Decode& decode, platform::host::Invocation invocation) {
    auto reply = std::static_pointer_cast<Reply>(invocation.reply);
    norvane_lib::CommandCall call(std::move(invocation));
    std::string decoded = decode(call);
    auto answers = reply->answers();
    if (answers.size() > 1)
        fail("more than one answer", decoded);
    return decoded + "|" + (answers.empty() ? "" : answer_text(answers[0]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static test_support::InlineApp app;
    static const bool managed = [] {
        app.states().manage(std::make_shared<norvane_lib::CallDetectionState>());
        return true;
    }();
    (void)managed;
    const std::uint8_t selector = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The one-pass reader against the general reader.
    auto read = norvane_lib::read_args_text(text);
    auto general = json::parse(text, nullptr, false);
    if (read.fast && general.is_discarded())
        fail("one-pass reader took a text that is no JSON", text);
    if (read.shape == norvane_lib::TextArgs::Shape::object && read.to_json() != general)
        fail("readers differ", text);

    // Typed decoding: the page's text against the value a host would have parsed.
    for (const auto& decode : decodings()) {
        auto by_text = make_invocation("fuzz_command", std::make_shared<Reply>(), &app);
        by_text.args_text = std::string(text);
        std::string from_text = run_decoding(decode, std::move(by_text));
        if (read.shape != norvane_lib::TextArgs::Shape::invalid) {
            auto by_value = make_invocation("fuzz_command", std::make_shared<Reply>(), &app);
            by_value.args = general;
            std::string from_value = run_decoding(decode, std::move(by_value));
            if (from_text != from_value)
                fail("text and value decode differently", from_text + " vs " + from_value);
        }
    }

    // Whole calls of the commands the dispatcher handles itself (the others reach bodies
    // that act on the system), with the text as arguments or as a raw body.
    static const char* const own[] = {"set_call_detection_active", "set_recording_watch_active",
                                      "recordbar_take_key",        "recordbar_release_key",
                                      "main_thread_probe",         "pause_media_players"};
    const char* command = own[selector % std::size(own)];
    auto reply = std::make_shared<Reply>();
    auto invocation = make_invocation(command, reply, &app);
    if (selector & 0x80)
        invocation.args = platform::host::Bytes(text.begin(), text.end());
    else
        invocation.args_text = std::string(text);
    if (!norvane_lib::dispatch_invoke(invocation) || reply->answers().size() != 1)
        fail("a command of the table was not answered once", command);

    // The text as a command name: anything but a name of the table is left to the host.
    if (!norvane_lib::find_command(text)) {
        auto by_name = std::make_shared<Reply>();
        auto named = make_invocation(std::string(text), by_name, &app);
        if (norvane_lib::dispatch_invoke(named) || !by_name->answers().empty())
            fail("name matching", text);
    }
    return 0;
}
