// One command call from a page, as the host hands it to the command handler.
#pragma once

#include "platform/host/channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::host {

using Bytes = std::vector<std::uint8_t>;

// The JSON text of a call's arguments, in memory of whatever origin, handed on as it is: a
// host takes over the buffer its web engine made (freed by the engine's own function) rather
// than copying a payload of megabytes on its main thread.
class ArgsText {
  public:
    ArgsText(std::string text) : owned_(std::move(text)) {}
    // A text whose raw markers name byte arrays that came after it, one after another.
    ArgsText(std::string text, std::vector<std::uint8_t> attached)
        : owned_(std::move(text)), attached_(std::move(attached)) {}
    ArgsText(const char* text) : owned_(text) {}
    // Takes data (size bytes, not NUL-terminated); release(data) frees it.
    ArgsText(char* data, std::size_t size, void (*release)(void*))
        : adopted_(data, release), size_(size) {}

    std::string_view view() const {
        return adopted_ ? std::string_view(adopted_.get(), size_) : std::string_view(owned_);
    }
    bool empty() const { return view().empty(); }
    // The bytes that came after the text (empty for a text alone). Taken out by the reader.
    std::vector<std::uint8_t>& attached() { return attached_; }

  private:
    std::string owned_;
    std::vector<std::uint8_t> attached_;
    std::unique_ptr<char, void (*)(void*)> adopted_{nullptr, nullptr};
    std::size_t size_ = 0;
};

// The one answer to the page's waiting call. Exactly one of the three is called, once,
// from any thread; the host finishes the request on its own thread.
class Reply {
  public:
    virtual ~Reply() = default;
    virtual void resolve_json(std::string json_text) = 0;
    virtual void resolve_bytes(Bytes bytes) = 0;
    // The page's call fails with this text as a JSON string.
    virtual void reject(std::string text) = 0;
};

class App;

struct Invocation {
    std::string command;
    // A JSON object of arguments, or a raw byte body.
    std::variant<nlohmann::json, Bytes> args;
    // The arguments as the JSON text the page sent, for a host that hands the text on instead
    // of parsing it: `args` then holds a null JSON value, and the dispatcher reads the text
    // itself (byte arrays straight into one buffer, not a JSON node per byte). A raw byte
    // body in `args` comes first.
    std::optional<ArgsText> args_text;
    // Label of the calling window, from the host's own knowledge of the webview.
    std::string window_label;
    // Whether the call came from one of the application's own pages, shown as the top
    // document of its window (the embedded front end; in a development build also the
    // development server). The host decides this from what the web engine knows about the
    // calling document, never from anything the request says. The real host takes calls from
    // nothing else, so on its path this is always true; a permission check still reads it.
    bool from_local_page = false;
    std::shared_ptr<Reply> reply;
    // The running application (windows, state objects, events, runtime).
    App* app = nullptr;
    // Turns a channel argument (the value the page's channel object is sent as) into a
    // channel that delivers to the calling page only; null when the value is no channel.
    std::function<ChannelPtr(const nlohmann::json&)> resolve_channel;
};

// The handler that the shell installs; answers true when it took the call.
using CommandHandler = std::function<bool(Invocation&)>;

} // namespace platform::host
