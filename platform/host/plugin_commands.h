// The host's own commands ("plugin:<group>|<command>", such as "plugin:window|set_position"):
// the body that runs for each granted key once the permission check has let a call through,
// and the one path every invocation of a page takes in both backends:
//
//   the check decides -> refused: "Command <name> not allowed by ACL" (a JSON string)
//                     -> one of our own commands from a local page: the shell's handler
//                     -> a host command: its body here, or a clear text while it has none.
#pragma once

#include "platform/host/channel.h"
#include "platform/host/invocation.h"

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {
class RuntimeAuthority;
}

namespace platform::host {

class App;
class Window;

// One call of a host command that the check allowed. `args` and `bytes` live only while the
// body runs: a body that answers later copies what it needs.
struct PluginCall {
    App& app;
    // The calling window, from the host's own record of the webview (never from the message).
    Window& window;
    // The arguments object the page sent ({} when it sent none; null when it sent raw bytes).
    const nlohmann::json& args;
    // The raw byte body when the page sent one instead of JSON; empty otherwise.
    const Bytes& bytes;
    // Answer exactly once, now or later, from any thread. Errors are plain texts.
    std::shared_ptr<Reply> reply;
    // Turns a channel argument into a channel to the calling page; null when it is none.
    std::function<ChannelPtr(const nlohmann::json&)> resolve_channel;
    // The JSON text that `args` was read from, when the page's call came as text: a body that
    // must see a key the page repeated (which a JSON value keeps only once) reads it here.
    std::optional<std::string_view> args_text = std::nullopt;
};

using PluginBody = std::function<void(PluginCall& call)>;

// The bodies of one backend, by key. Filled while the host is built, read-only after.
class PluginCommands {
  public:
    // False (and nothing changes) when the key has a body already.
    bool add(std::string key, PluginBody body);
    const PluginBody* find(std::string_view key) const;
    std::vector<std::string> keys() const;

  private:
    std::map<std::string, PluginBody, std::less<>> bodies_;
};

// Who is calling: the window the host found for the webview (null when it found none) and
// whether the request came from a top-level page of our own front end.
struct Caller {
    Window* window = nullptr;
    bool local = false;
};

// Decides and runs one invocation. Answers false only for one of our own commands that the
// shell's handler did not take; the backend then answers "Command <name> not found".
bool route_invocation(const app_config::RuntimeAuthority& authority, const PluginCommands& bodies,
                      const CommandHandler& handler, const Caller& caller, Invocation& invocation);

} // namespace platform::host
