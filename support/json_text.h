// JSON text of a value that may hold outside bytes (file names, device and process names,
// links from the command line, the environment). A string that is not valid UTF-8 is written
// with replacement characters: serialising must never throw, since it happens on the main
// loop and in callbacks where an exception ends the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

template <class Json> std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One step through UTF-8 text: the sequence that starts at a byte, well-formed (no overlong
// form, no surrogate, nothing above U+10FFFF) or not. A broken one covers its lead byte and the
// continuation bytes that fit it (at least one byte), so that reading goes on after it.
struct Utf8Step {
    std::size_t length;
    bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t at);

// Whether `text` is well-formed UTF-8 from end to end.
bool is_utf8(std::string_view text);

// The bytes as a line of printable ASCII for a diagnostic: others written as \xNN.
std::string escaped_bytes(std::string_view bytes);

} // namespace support
