/*
 * Decodes base64 through a 256-entry table built at compile time. The output is first sized as if
 * every group were full, whole groups are decoded in one loop, and a padded last group is handled
 * separately before the surplus bytes are cut off.
 */
#include "support/base64.h"

#include <array>

namespace support {

namespace {

// Alphabet values end at 63, so only this marker has bit 0x80, which the checks on or-ed values
// rely on. '=' keeps the marker too, so padding before the end is refused.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kTable = make_table();

} // namespace

bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // The length is a multiple of four here, so text that is not empty has at least four
    // characters and size() - 2 is in range.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3);
    std::uint8_t* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Leaves a padded last group out of the loop, where its '=' would count as invalid.
    const auto* end = p + text.size() - (padding ? 4 : 0);
    // Whole groups: four characters, three bytes; an invalid character anywhere sets a high
    // bit in the or of the four.
    for (; p < end; p += 4) {
        std::uint32_t a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
        if ((a | b | c | d) & 0x80)
            return false;
        std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<std::uint8_t>(group >> 16);
        o[1] = static_cast<std::uint8_t>(group >> 8);
        o[2] = static_cast<std::uint8_t>(group);
        o += 3;
    }
    if (padding) {
        std::uint32_t a = kTable[p[0]], b = kTable[p[1]];
        std::uint32_t c = padding == 2 ? 0 : kTable[p[2]];
        if ((a | b | c) & 0x80)
            return false;
        // For "TWE=" the values 19, 22 and 4 give 0x4D6100: bytes 0x4D and 0x61 are kept, and the
        // resize below drops the third.
        std::uint32_t group = a << 18 | b << 12 | c << 6;
        o[0] = static_cast<std::uint8_t>(group >> 16);
        if (padding == 1)
            o[1] = static_cast<std::uint8_t>(group >> 8);
        out.resize(out.size() - padding);
    }
    return true;
}

} // namespace support
