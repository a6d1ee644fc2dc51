#include "platform/host/channel.h"

#include <charconv>
#include <cmath>

namespace platform::host {

namespace {

void append_sample(std::string& out, float sample) {
    if (!std::isfinite(sample)) {
        out += "null";
        return;
    }
    char text[32];
    // Without a format, to_chars gives the shortest text that reads back as the same float.
    const auto [end, error] = std::to_chars(text, text + sizeof text, sample);
    (void)error; // 32 bytes hold any float
    const std::string_view written(text, static_cast<std::size_t>(end - text));
    out += written;
    // A whole number keeps a fractional part, so the text reads as a float, not an integer.
    if (written.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

} // namespace

std::string sample_array_json(std::span<const float> samples) {
    std::string out;
    out.reserve(2 + samples.size() * 12);
    out += '[';
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i != 0)
            out += ',';
        append_sample(out, samples[i]);
    }
    out += ']';
    return out;
}

} // namespace platform::host
