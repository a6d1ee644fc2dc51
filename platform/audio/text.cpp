/*
 * Turns UTF-8 bytes into code points and code points into UTF-8 or UTF-16. The string conversion
 * walks its input one code point at a time, decoding and then appending. Validity is checked only
 * while decoding; the two appenders encode whatever value they are given.
 */
#include "platform/audio/text.h"

namespace platform::audio::text {

// Reads text[i] unchecked, so i must be below text.size().
std::pair<std::uint32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length;
    std::uint32_t code;
    std::uint32_t minimum;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    // Must precede the loop, which reads the continuation bytes without a bounds check.
    if (i + length > text.size())
        return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {0, 0};
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 is overlong and F4 90 80 80 gives
    // 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, 0};
    return {code, length};
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void append_utf16(std::u16string& out, std::uint32_t code) {
    if (code >= 0x10000) {
        // 0x1F600 becomes 0xF600, giving the pair D83D DE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        out += static_cast<char16_t>(code);
    }
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto [code, length] = decode_utf8(text, i);
        if (length == 0) {
            code = 0xFFFD;
            // Skipping one byte keeps the loop moving and retries at the next, so a trailing E2 82
            // yields two U+FFFD.
            length = 1;
        }
        i += length;
        append_utf16(out, code);
    }
    return out;
}

} // namespace platform::audio::text
