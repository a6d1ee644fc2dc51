// The groups app, event and resources.
#include "platform/host/plugins/call.h"

#include <cstdlib>

namespace platform::host::plugins {

namespace {

// Answers with a field of the state's info record. Name, version and identifier come from there,
// while the host version is asked of the backend.
Answer app_name(Call& call) {
    return call.state.info.name;
}
Answer app_version(Call& call) {
    return call.state.info.version;
}
Answer app_identifier(Call& call) {
    return call.state.info.identifier;
}
Answer app_host_version(Call& call) {
    return call.state.backend.host_version();
}
// How the program was installed: an AppImage says so in its environment; a program run from
// anywhere else was not installed from a bundle.
Answer app_bundle_type(Call&) {
    // An APPIMAGE variable that is set but empty counts as not set, so both cases answer null.
    const char* appimage = std::getenv("APPIMAGE");
    return appimage && *appimage ? nlohmann::json("AppImage") : nlohmann::json(nullptr);
}
Answer app_supports_multiple_windows(Call&) {
    return true;
}

// A page's listener of application-level events, which arrive on its channel.
Answer app_register_listener(Call& call) {
    // Both arguments are read before an id is taken, so a refused call uses up no number.
    std::string event = call.string("event");
    ChannelPtr channel = channel_argument(call, "handler");
    // The counter is shared with event_listen, so an id belongs to one of the two listener maps,
    // not both. If this call gets 4, the next event_listen gets 5, and remove_listener with 5
    // finds nothing.
    std::uint64_t id = call.state.next_listener++;
    call.state.app_listeners.emplace(
        id, CorePlugins::State::Listener{call.caller.label(), event, std::move(channel)});
    return id;
}
Answer app_remove_listener(Call& call) {
    auto id = static_cast<std::uint64_t>(call.number("id"));
    // A listener can be removed only from the window whose label it was stored with. Another
    // window's id gets the same refusal as an unknown one.
    auto found = call.state.app_listeners.find(id);
    if (found == call.state.app_listeners.end() || found->second.label != call.caller.label())
        call.refuse("no listener with id " + std::to_string(id));
    call.state.app_listeners.erase(found);
    return nullptr;
}

// Reads and checks the "event" argument for the four event commands, so a name that can be
// listened to can also be emitted. "file:opened/2" passes, while "file opened" is refused at the
// space.
std::string event_name(Call& call) {
    std::string event = call.string("event");
    // The names a page listens to: letters, digits and "-", "/", ":", "_".
    if (event.empty())
        call.refuse(call.wrong("event", "a non-empty name"));
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // the bytes of non-ASCII text can have where char is signed.
    for (char c : event)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
              c == '_'))
            call.refuse("invalid event name '" + event +
                        "': only letters, digits and - / : _ are allowed");
    return event;
}

// The payload travels as JSON text: the string hi becomes "hi" with its quotes. A missing payload
// and an explicit null both give the text null, so the receiver can't tell them apart.
std::string payload_text(Call& call) {
    return call.args.contains("payload") ? call.args["payload"].dump() : std::string("null");
}

Answer event_listen(Call& call) {
    std::string event = event_name(call);
    std::uint64_t id = call.state.next_listener++;
    // The channel is null here, unlike for an app listener: only the label and the event name are
    // recorded.
    call.state.event_listeners.emplace(
        id, CorePlugins::State::Listener{call.caller.label(), std::move(event), nullptr});
    return id;
}
// Stopping a listener that is already gone is no error: the page's unlisten may run twice.
Answer event_unlisten(Call& call) {
    std::string event = event_name(call);
    auto id = static_cast<std::uint64_t>(call.number("eventId"));
    // The id, the window and the event name must all match. On a mismatch nothing is erased and
    // the answer is still null.
    auto found = call.state.event_listeners.find(id);
    if (found != call.state.event_listeners.end() && found->second.label == call.caller.label() &&
        found->second.event == event)
        call.state.event_listeners.erase(found);
    return nullptr;
}
Answer event_emit(Call& call) {
    std::string event = event_name(call);
    call.app.emit(event, payload_text(call));
    return nullptr;
}
Answer event_emit_to(Call& call) {
    std::string event = event_name(call);
    std::string target = call.string("target");
    // The window is looked up only to refuse an unknown label; delivery goes by the label itself.
    if (call.app.window(target) == nullptr)
        call.refuse("no window with label '" + target + "'");
    call.state.backend.emit_to(target, event, payload_text(call));
    return nullptr;
}

Answer resources_close(Call& call) {
    std::uint32_t rid = call.rid();
    auto found = call.state.resources.find(rid);
    if (found == call.state.resources.end())
        call.refuse("no resource with id " + std::to_string(rid));
    // A tray also exists in the backend, so it is removed there while its entry, which holds the
    // tray's id, can still be read.
    if (auto* tray = std::get_if<std::shared_ptr<TrayResource>>(&found->second.resource))
        call.state.backend.remove_tray((*tray)->tray.id);
    // This drops only the table's own reference. A menu that contains a closed entry holds a
    // shared pointer to it and keeps showing it, but the id can no longer be found.
    call.state.resources.erase(found);
    return nullptr;
}

} // namespace

// The functions above are local to this file, so this table is how they are reached from outside.
// A key is the plugin's name and the command's name joined by a bar.
void add_app_bodies(BodyTable& table) {
    table.insert({
        {"plugin:app|bundle_type", app_bundle_type},
        {"plugin:app|identifier", app_identifier},
        {"plugin:app|name", app_name},
        {"plugin:app|register_listener", app_register_listener},
        {"plugin:app|remove_listener", app_remove_listener},
        {"plugin:app|supports_multiple_windows", app_supports_multiple_windows},
        {"plugin:app|ui_host_version", app_host_version},
        {"plugin:app|version", app_version},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit_to},
        {"plugin:event|listen", event_listen},
        {"plugin:event|unlisten", event_unlisten},
        {"plugin:resources|close", resources_close},
    });
}

} // namespace platform::host::plugins
