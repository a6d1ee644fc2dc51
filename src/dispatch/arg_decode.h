// Typed decoding of one command argument from its JSON value, with the reasons the front end
// sees when a value does not fit ("invalid type: string \"yes\", expected a boolean",
// "invalid value: integer `-1`, expected u32").
//
// A decoder is ValueDecoder<T>::read(value, out): it fills out and answers nothing, or
// answers the reason. Subsystems add specializations for their own argument records.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norvane_lib {

// A byte array argument: a JSON array of numbers 0..255 from the page, or the bytes of a
// typed array, which the pages' bridge sends as one string: kBytesMarker and the bytes in
// base64 (a third of the length of the numbers, and read without a value per byte).
using ByteArray = std::vector<std::uint8_t>;
inline constexpr std::string_view kBytesMarker = "__BYTES__:";
// A long call, handed over in shared memory, may carry its byte arrays as raw bytes after the
// text: the text then holds kRawBytesMarker and the array's length in its place.
inline constexpr std::string_view kRawBytesMarker = "__BYTES_RAW__:";

// The found value as the reasons name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// A number as "floating point `{}`" shows it: the shortest digits that read back as the same
// double, written out without an exponent, with ".0" when there is no fraction.
std::string format_float(double value);

// Reason of a missing required key and of a raw byte body, and the wrapper the page sees.
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

template <class T> struct ValueDecoder; // no decoder: a compile error at the wiring

using DecodeFailure = std::optional<std::string>;

template <> struct ValueDecoder<bool> {
    static DecodeFailure read(const nlohmann::json& value, bool& out);
};

template <> struct ValueDecoder<std::string> {
    static DecodeFailure read(const nlohmann::json& value, std::string& out);
};

template <> struct ValueDecoder<double> {
    static DecodeFailure read(const nlohmann::json& value, double& out);
};

// Any JSON value, taken as it is (records that a later decoder reads field by field).
template <> struct ValueDecoder<nlohmann::json> {
    static DecodeFailure read(const nlohmann::json& value, nlohmann::json& out) {
        out = value;
        return std::nullopt;
    }
};

template <class T> constexpr std::string_view integer_type_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else
        return "i64";
}

// Integers: a fraction (or a number beyond 64 bits, which the reader keeps as a double) is of
// the wrong type; a whole number outside T's range is of the wrong value.
template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct ValueDecoder<T> {
    static DecodeFailure read(const nlohmann::json& value, T& out) {
        constexpr std::string_view name = integer_type_name<T>();
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return invalid_value(value, name);
            out = static_cast<T>(n);
            return std::nullopt;
        }
        if (value.is_number_integer()) {
            auto n = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                    return invalid_value(value, name);
            } else {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                    return invalid_value(value, name);
            }
            out = static_cast<T>(n);
            return std::nullopt;
        }
        return invalid_type(value, name);
    }
};

// Byte arrays (also reached through std::vector<T> below, kept apart for the fast path).
template <> struct ValueDecoder<ByteArray> {
    static DecodeFailure read(const nlohmann::json& value, ByteArray& out);
};

// Sequences: the first element that does not fit gives the reason.
template <class T> struct ValueDecoder<std::vector<T>> {
    static DecodeFailure read(const nlohmann::json& value, std::vector<T>& out) {
        if (!value.is_array())
            return invalid_type(value, "a sequence");
        out.clear();
        out.reserve(value.size());
        for (const auto& element : value) {
            T item{};
            if (auto failure = ValueDecoder<T>::read(element, item))
                return failure;
            out.push_back(std::move(item));
        }
        return std::nullopt;
    }
};

// An optional value inside a record or a sequence: null is absent. (Arguments themselves
// treat a missing key and null alike before they reach a decoder.)
template <class T> struct ValueDecoder<std::optional<T>> {
    static DecodeFailure read(const nlohmann::json& value, std::optional<T>& out) {
        if (value.is_null()) {
            out.reset();
            return std::nullopt;
        }
        T item{};
        if (auto failure = ValueDecoder<T>::read(value, item))
            return failure;
        out = std::move(item);
        return std::nullopt;
    }
};

} // namespace norvane_lib
