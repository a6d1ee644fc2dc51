/*
 * Checks UTF-8 one sequence at a time and writes raw bytes as readable ASCII. is_utf8 moves ahead
 * by the length utf8_step answers and stops at the first broken sequence, while escaped_bytes goes
 * byte by byte and decodes nothing.
 */
#include "support/json_text.h"

namespace support {

// The caller must pass a position inside the text, since the lead byte is read without a bounds
// check.
Utf8Step utf8_step(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    // The ranges of the second byte that rule out overlong forms and surrogates.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the last branch, as
    // do stray continuation bytes and leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t end = at + 1;
    for (std::size_t k = 1; k < length && end < text.size(); ++k, ++end) {
        const unsigned char c = byte(end);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            break;
    }
    // For E2 82 41 the loop stops at 41 and answers length 2, invalid, so reading resumes at the
    // 'A'. Text that ends inside a sequence is invalid in the same way.
    return {end - at, end - at == length};
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

std::string escaped_bytes(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a \x in the output always comes from this function
        // and not from the input.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
            continue;
        }
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

} // namespace support
