// A stream of messages to one page, handed to a command as an argument.
#pragma once

#include <memory>
#include <string>

namespace platform::host {

class Channel {
  public:
    virtual ~Channel() = default;
    // Sends one message, a complete JSON text. Callable from any thread; messages from one
    // thread arrive in the order sent. A channel whose page is gone drops messages silently.
    virtual void send(std::string json_text) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

} // namespace platform::host
