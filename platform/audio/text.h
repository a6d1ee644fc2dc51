// UTF-8 and UTF-16 pieces shared by the audio layers: device ids and names cross the platform
// as UTF-16 (as Core Audio has them) and leave the native layer as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace platform::audio::text {

// The code point of the UTF-8 sequence at text[i] and its length; length 0 when the
// sequence is invalid (overlong, a surrogate, cut short, beyond U+10FFFF).
std::pair<std::uint32_t, std::size_t> decode_utf8(std::string_view text, std::size_t i);
void append_utf8(std::string& out, std::uint32_t code);
void append_utf16(std::u16string& out, std::uint32_t code);

// UTF-8 to UTF-16, each invalid sequence replaced by U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

} // namespace platform::audio::text
