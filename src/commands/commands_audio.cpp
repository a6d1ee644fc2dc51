// Arms of the audio commands: captures, permissions, devices, default-device watchers,
// output state and the meeting-detection records.
#include "audio/capture_commands.h"
#include "audio/device_commands.h"
#include "audio/permission_commands.h"
#include "audio/watch_commands.h"
#include "call_detection/call_detection.h"
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "meeting_ax/meeting_ax.h"

#include <cstdint>
#include <optional>
#include <string>

namespace norvane_lib::commands {

using platform::host::ChannelPtr;
using OptionalGeneration = std::optional<std::uint64_t>;

// The capture commands (tasks; their bodies run on the blocking pool themselves). The
// arguments are decoded before the state object is looked up.

void start_mic_capture(CommandCall& call) {
    // The three arguments are decoded in one step, and the names must stand in the same order as
    // the types. Only deviceUid may be absent; it then reaches the body as an empty optional.
    auto args = call.args<ChannelPtr, std::optional<std::string>, ChannelPtr>(
        "channel", "deviceUid", "eventChannel");
    // When decoding fails the arm leaves without calling answer itself, and no capture is started.
    // The other arms here treat a failed decode or a missing state object the same way.
    if (!args)
        return;
    auto* state = call.state<audio::MicState>();
    if (!state)
        return;
    // The names refer into args rather than to copies, so the moves below empty args itself.
    // Nothing may read the three values after the call.
    auto& [channel, device_uid, event_channel] = *args;
    call.answer(audio::start_mic_capture(call.runtime(), *state, std::move(channel),
                                         std::move(device_uid), std::move(event_channel)));
}

void stop_mic_capture(CommandCall& call) {
    // Two optionals are nested here. The outer one is empty when decoding failed; the inner one is
    // empty when the page gave no generation.
    auto generation = call.arg<OptionalGeneration>("generation");
    // Tests the outer optional only. A generation of 7 goes on as 7, and an omitted one goes on as
    // an empty optional for the body to interpret, so it must not be rejected here.
    if (!generation)
        return;
    if (auto* state = call.state<audio::MicState>())
        call.answer(audio::stop_mic_capture(call.runtime(), *state, *generation));
}

void start_system_audio(CommandCall& call) {
    auto channel = call.arg<ChannelPtr>("channel");
    if (!channel)
        return;
    // Both system-audio arms look up AudioState, while the microphone arms use MicState; start and
    // stop must name the same type to act on the same capture.
    if (auto* state = call.state<audio::AudioState>())
        call.answer(audio::start_system_audio(call.runtime(), *state, std::move(*channel)));
}

void stop_system_audio(CommandCall& call) {
    auto generation = call.arg<OptionalGeneration>("generation");
    if (!generation)
        return;
    if (auto* state = call.state<audio::AudioState>())
        call.answer(audio::stop_system_audio(call.runtime(), *state, *generation));
}

void mic_permission_status(CommandCall& call) {
    // The body's value is turned into JSON and wrapped in a Result before it is answered, whereas
    // the capture arms pass on what their body returns unchanged.
    call.answer(support::Result<nlohmann::json>(audio::mic_permission_status()));
}
void request_mic_permission(CommandCall& call) {
    // The body is given the runtime, as the capture bodies are; the status query above needs none.
    call.answer(support::Result<nlohmann::json>(audio::request_mic_permission(call.runtime())));
}
void request_system_audio_permission(CommandCall& call) {
    call.answer(
        support::Result<nlohmann::json>(audio::request_system_audio_permission(call.runtime())));
}
void system_audio_permission_status(CommandCall& call) {
    call.answer(support::Result<nlohmann::json>(audio::system_audio_permission_status()));
}

void default_input_device(CommandCall& call) {
    // ordered_json keeps an object's keys in the order they were inserted, where plain json would
    // sort them. Changing the type here would change the order the page receives.
    call.answer(support::Result<nlohmann::ordered_json>(audio::default_input_device()));
}
void list_input_devices(CommandCall& call) {
    call.answer(support::Result<nlohmann::ordered_json>(audio::list_input_devices()));
}
void system_audio_render_peaks(CommandCall& call) {
    call.answer(support::Result<nlohmann::ordered_json>(audio::system_audio_render_peaks()));
}

// The default-device watchers (direct commands).

void start_default_input_watch(CommandCall& call) {
    // The watch arms look up the state before decoding the channel, the reverse of the capture
    // arms. If both are wrong, the missing state is therefore what ends the call, and the
    // arguments are not looked at.
    auto* state = call.state<audio::InputWatchState>();
    if (!state)
        return;
    auto channel = call.arg<ChannelPtr>("channel");
    if (!channel)
        return;
    call.answer(audio::start_default_input_watch(*state, std::move(*channel)));
}

void start_default_output_watch(CommandCall& call) {
    auto* state = call.state<audio::OutputWatchState>();
    if (!state)
        return;
    auto channel = call.arg<ChannelPtr>("channel");
    if (!channel)
        return;
    call.answer(audio::start_default_output_watch(*state, std::move(*channel)));
}

void stop_default_input_watch(CommandCall& call) {
    // No generation is read, so unlike stop_mic_capture the caller cannot say which start it
    // means; the body gets only the shared watch state.
    if (auto* state = call.state<audio::InputWatchState>())
        call.answer(audio::stop_default_input_watch(*state));
}

void stop_default_output_watch(CommandCall& call) {
    if (auto* state = call.state<audio::OutputWatchState>())
        call.answer(audio::stop_default_output_watch(*state));
}

void output_audio_state(CommandCall& call) {
    call.answer(audio::output_audio_state());
}
void output_route_kind(CommandCall& call) {
    call.answer(support::Result<nlohmann::json>(audio::output_route_kind()));
}
void system_tap_input_rate(CommandCall& call) {
    call.answer(support::Result<nlohmann::json>(audio::system_tap_input_rate()));
}

// The meeting records take no arguments; whatever the page sends is ignored.
void browser_meeting_url(CommandCall& call) {
    call.answer(support::Result<nlohmann::ordered_json>(meeting_ax::browser_meeting_url()));
}
void slack_huddle_info(CommandCall& call) {
    call.answer(support::Result<nlohmann::ordered_json>(meeting_ax::slack_huddle_info()));
}

// The names that the programs using the microphone give themselves, by the names
// "mic-activity" knows them by: {"pacat": "parecord"}. For the page to show; a task, since
// the sound server is asked.
void mic_activity_names(CommandCall& call) {
    // The map becomes a JSON object with one key per program. A std::map iterates in key order, so
    // the keys come out sorted even in an ordered_json, and with no names the answer is an empty
    // object, not null.
    call.answer(support::Result<nlohmann::ordered_json>(
        nlohmann::ordered_json(call_detection::microphone_app_display_names())));
}

} // namespace norvane_lib::commands
