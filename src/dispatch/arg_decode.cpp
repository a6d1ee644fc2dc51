/*
 * Turns JSON argument values into C++ values and words the reasons for those that do not fit. Each
 * decoder here checks the JSON type, then either fills its output and returns nullopt or returns a
 * reason built by invalid_type or invalid_value. Those two describe the value found through
 * describe_unexpected, which quotes strings and formats floats for display. invalid_args_text then
 * puts the key and the command in front of such a reason. The functions share no state, so they
 * can run on several workers at once.
 */
#include "dispatch/arg_decode.h"

#include "support/base64.h"

#include <charconv>
#include <cstdio>

namespace norvane_lib {

namespace {

// Decodes one UTF-8 sequence at text[i]; answers the code point and advances i, or answers
// U+FFFD for a byte that starts no valid sequence (a value built in memory may hold one).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
    // the range tests below.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Number of continuation bytes the lead byte calls for, such as 2 for 0xE2. Stray continuation
    // bytes, 0xC0, 0xC1 and anything from 0xF5 up get -1, as no valid sequence starts with them.
    int extra = lead >= 0xF0 && lead < 0xF5   ? 3
                : lead >= 0xE0 && lead < 0xF0 ? 2
                : lead >= 0xC2 && lead < 0xE0 ? 1
                                              : -1;
    // Must come before the continuation bytes are read, since a sequence may be cut off by the end
    // of the text. Only one byte is skipped on failure, so the next byte gets its own chance as a
    // lead.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes.
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by extra: the lowest code point that needs that length. It refuses overlong forms,
    // such as E0 80 80, which would decode to 0; surrogates and values above 0x10FFFF are refused
    // too.
    constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

// The reverse of next_code_point, which supplies only valid code points or U+FFFD, so the bytes
// added are valid UTF-8 even when the source text was not.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The string in double quotes with the usual escapes: \t \r \n \\ \" \0, and \u{..} for the
// other control characters.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // No increment here: next_code_point moves i forward by at least one byte on every path, which
    // is what ends the loop.
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = next_code_point(text, i);
        switch (cp) {
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
                out += buffer;
            } else {
                append_utf8(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

// Gets the shortest digits that read back as the same double, then lays them out without an
// exponent and always with a decimal point, so a whole float cannot be mistaken for an integer.
std::string format_float(double value) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        return "NaN";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // These texts have no exponent part, so they must leave before the search for 'e'.
    if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan")
        return text[0] == '-' ? "-inf" : std::string(text);

    std::string out;
    // The sign is set aside so that only digits are collected. Negative zero keeps it and comes
    // out as -0.0.
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is stepped over: "e+03" gives 3
    // and "e-04" gives -4.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);

    int count = static_cast<int>(digits.size());
    if (exponent < 0) {
        // 0.00015 arrives as 1.5e-04: digits "15" and exponent -4 give three zeros after the
        // point, then the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent >= count - 1) {
        // 1500 arrives as 1.5e+03: digits "15" and exponent 3 call for two zeros, giving 1500.0.
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: 12.5 arrives as 1.25e+01, and "125" is split after
        // two digits.
        out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

std::string describe_unexpected(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers are read at their own type, so values above the signed 64-bit
    // maximum print correctly.
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + format_float(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
        return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::binary:
        return "byte array";
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "null";
}

namespace {

// Joins the parts into a text such as: invalid type: integer `5`, expected a string.
std::string reader_reason(std::string_view kind, const nlohmann::json& found,
                          std::string_view expected) {
    std::string text(kind);
    text += describe_unexpected(found);
    text += ", expected ";
    text += expected;
    return text;
}

} // namespace

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return reader_reason("invalid type: ", found, expected);
}

// For a value whose JSON type is acceptable but whose content is not, such as a marked string with
// broken base64.
std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
    return reader_reason("invalid value: ", found, expected);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " expected a value for key ";
    text += key;
    text += " but the IPC call used a bytes payload";
    return text;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

// Nothing is coerced: 0, 1 and "true" are refused, and out is left untouched.
DecodeFailure ValueDecoder<bool>::read(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return std::nullopt;
}

DecodeFailure ValueDecoder<std::string>::read(const nlohmann::json& value, std::string& out) {
    if (!value.is_string())
        return invalid_type(value, "a string");
    out = value.get_ref<const std::string&>();
    return std::nullopt;
}

DecodeFailure ValueDecoder<double>::read(const nlohmann::json& value, double& out) {
    // Integers pass as well, so 3 is read as 3.0; beyond 2^53 an integer may be rounded.
    if (!value.is_number())
        return invalid_type(value, "f64");
    out = value.get<double>();
    return std::nullopt;
}

DecodeFailure ValueDecoder<ByteArray>::read(const nlohmann::json& value, ByteArray& out) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Tests for the prefix only, without searching the rest of a long string. A string without
        // the marker falls through and is refused as not being a sequence.
        if (text.rfind(kBytesMarker, 0) == 0) {
            out.clear();
            if (support::decode_base64(std::string_view(text).substr(kBytesMarker.size()), out))
                return std::nullopt;
            return invalid_value(value, "base64 bytes");
        }
    }
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    // Sized once, then decoded in place. The first bad element ends the loop with its reason,
    // leaving out partly filled, so the caller must not use it after a failure.
    out.resize(value.size());
    std::size_t i = 0;
    for (const auto& element : value) {
        if (auto failure = ValueDecoder<std::uint8_t>::read(element, out[i++]))
            return failure;
    }
    return std::nullopt;
}

} // namespace norvane_lib
