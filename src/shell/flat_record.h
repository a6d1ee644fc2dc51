// Reading of the shell's small state files: one JSON value, only white space (space, tab,
// line feed, carriage return) around it, that is either an object holding each expected key
// exactly once (other keys are skipped with their values) or an array of exactly as many
// elements, in the expected order. Numbers keep their text, so that a reader may accept
// integers wider than 64 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane_lib {

struct FlatValue {
    enum class Kind { Null, Boolean, Number, String, Nested };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;    // Number: its value as a 64-bit float
    std::string text;     // Number: its text as written; String: its value
    bool integer = false; // Number: digits only (no sign, fraction or exponent)
};

// The values of the expected keys in their order, or nothing when the text does not have
// that shape.
std::optional<std::vector<FlatValue>> read_flat_record(std::string_view text,
                                                       std::span<const std::string_view> keys);

} // namespace norvane_lib
