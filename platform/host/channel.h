// A stream of messages to one page, handed to a command as an argument.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform::host {

// Audio samples as a JSON text: an array without spaces, each sample as the shortest decimal
// text that reads back as the same 32-bit float ("0.0" for zero, "1.0" for one), a sample that
// is not finite as null. For example [0.0,-0.25,null].
std::string sample_array_json(std::span<const float> samples);

class Channel {
  public:
    virtual ~Channel() = default;
    // Sends one message, a complete JSON text. Callable from any thread; messages from one
    // thread arrive in the order sent. A channel whose page is gone drops messages silently.
    virtual void send(std::string json_text) = 0;
    // Sends one packet of audio samples, in order with the channel's other messages.
    // `captured_ns` is when its first sample was captured, in nanoseconds on the one clock
    // that dates every capture's packets (CLOCK_MONOTONIC on Linux), 0 when unknown. The page
    // gets the samples as an array of numbers: a host that can carry bytes to its pages hands
    // over the 32-bit floats as a Float32Array with the date beside them (in microseconds);
    // otherwise they go as sample_array_json's text, without a date.
    virtual void send_samples(std::span<const float> samples, std::uint64_t captured_ns) {
        (void)captured_ns;
        send(sample_array_json(samples));
    }
    // False once the page that made the channel is gone (replaced, its window closed, its
    // web process ended): what still runs for it may be stopped. Callable from any thread.
    virtual bool is_open() const { return true; }
};

using ChannelPtr = std::shared_ptr<Channel>;

} // namespace platform::host
