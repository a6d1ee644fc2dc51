// Base64 (the standard alphabet, with its padding) read back into bytes: how the pages'
// bridge carries byte arrays, since a page's messages to the host carry text only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace support {

// Appends the bytes of text to out. False for anything but whole groups of four characters
// of the alphabet, padded with one or two '=' at the very end (out is then unspecified).
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace support
