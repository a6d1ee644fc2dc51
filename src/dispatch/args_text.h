// Reads a command's arguments from the JSON text the page sent. The common shape, one object
// whose byte arrays are plain runs of "0".."255" separated by commas, is read in one pass with
// each byte array going straight into one buffer (a chunk of 1 MiB is a 3.7 MB text); any
// other text goes through the general JSON reader, so both give the same arguments. Values
// nested more than 128 deep are refused ("recursion limit exceeded").
#pragma once

#include "dispatch/arg_decode.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvane_lib {

struct TextArgs {
    enum class Shape { object, not_object, invalid };

    struct Entry {
        nlohmann::json value;           // the value, unless it was read as bytes
        std::optional<ByteArray> bytes; // a byte array kept as bytes
    };

    Shape shape = Shape::object;
    // For an invalid text: the JSON reader's message, and the top-level key in whose value
    // the reader failed (empty when the fault lies elsewhere).
    std::string error;
    std::string error_key;
    // One entry per key; a key given twice keeps its last value, as a JSON value would.
    std::map<std::string, Entry, std::less<>> entries;
    // True when the one-pass reader handled the whole text.
    bool fast = false;

    // The arguments as one JSON object (byte arrays as arrays of numbers); null when the text
    // was no object.
    nlohmann::json to_json() const;
};

TextArgs read_args_text(std::string_view text);
// The same for a text whose raw byte markers name the byte arrays in `attached`, one after
// another; they must be top-level values and take up all of it. The buffer is used up.
TextArgs read_args_text(std::string_view text, ByteArray& attached);

// Reads "d,d,...,d]" (each d a number 0..255 without sign, fraction or leading zero), the
// part of a byte array after its '['. Answers the position after the ']', or null when the
// text has any other shape (whitespace included), leaving out unspecified.
const char* read_byte_run(const char* begin, const char* end, ByteArray& out);

} // namespace norvane_lib
