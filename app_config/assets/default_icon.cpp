/*
 * Turns a character drawing into RGBA bytes at compile time and hands them out as an Image that
 * only borrows them. draw maps each character through colour_of, row by row, into kPixels, and
 * static assertions check the drawing's shape and the byte count. The Image methods read borrowed
 * and owned pixels alike through rgba.
 */
#include "app_config/assets/default_icon.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app_config {

namespace {

// The icon as drawn, one character a pixel:
//   '.' empty            ',' outer edge, all but invisible      ':' corner of the ring
//   '-' ring around the square, half transparent                'o' rounded corner of the square
//   'B' blue-violet      'W' white mark                          'g' faint glint
constexpr std::array<std::string_view, kDefaultIconSize> kDrawing = {
    ".,,,,,,,,,,,,,,.", //
    ",:------------:,", //
    ",-oBBBBBBBBBBo-,", //
    ",-BBBBBBBBBggB-,", //
    ",-BBBBBBBBBBgB-,", //
    ",-BBWWBBBBWWBB-,", //
    ",-BBWWBBBBWWBB-,", //
    ",-BBWWBBBBWWBB-,", //
    ",-BBWWBWWBWWBB-,", //
    ",-BBWWBWWBWWBB-,", //
    ",-BBWWWWWWWWBB-,", //
    ",-BBBWWWWWWBBB-,", //
    ",-BBBBBBBBBBBB-,", //
    ",-oBBBBBBBBBBo-,", //
    ",:------------:,", //
    ".,,,,,,,,,,,,,,.", //
};

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba kBlue{0x52, 0x53, 0xFF, 0xFF};

// Edge, ring and corner characters keep the blue and change only the alpha. A character not listed
// here, '.' included, becomes fully transparent instead of stopping the build.
constexpr Rgba colour_of(char c) {
    switch (c) {
    case ',':
        return {kBlue.r, kBlue.g, kBlue.b, 0x02};
    case ':':
        return {kBlue.r, kBlue.g, kBlue.b, 0x18};
    case '-':
        return {kBlue.r, kBlue.g, kBlue.b, 0x6A};
    case 'o':
        return {kBlue.r, kBlue.g, kBlue.b, 0xB4};
    case 'B':
        return kBlue;
    case 'W':
        return {0xFF, 0xFF, 0xFF, 0xFF};
    case 'g':
        return {0x9C, 0x9D, 0xFF, 0xFF};
    default:
        return {0, 0, 0, 0};
    }
}

constexpr std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4> draw() {
    std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4> px{};
    // Runs on across rows without a reset, so the pixel at row 1, column 2 starts at byte (1 * 16
    // + 2) * 4 = 72; this holds only while every row has 16 characters.
    std::size_t i = 0;
    for (const std::string_view row : kDrawing) {
        for (const char c : row) {
            const Rgba p = colour_of(c);
            px[i++] = p.r;
            px[i++] = p.g;
            px[i++] = p.b;
            px[i++] = p.a;
        }
    }
    return px;
}

constexpr bool drawing_is_square() {
    for (const std::string_view row : kDrawing) {
        if (row.size() != kDefaultIconSize) {
            return false;
        }
    }
    return true;
}
static_assert(drawing_is_square(), "every row of the icon drawing is 16 pixels");

constexpr auto kPixels = draw();
static_assert(kPixels.size() == 1024);

} // namespace

// For owned pixels the span points into this Image's vector, so it must not be used after the
// Image is destroyed or its pixels are replaced.
std::span<const std::uint8_t> Image::rgba() const {
    if (const auto* borrowed = std::get_if<std::span<const std::uint8_t>>(&pixels)) {
        return *borrowed;
    }
    return std::get<std::vector<std::uint8_t>>(pixels);
}

bool Image::operator==(const Image& other) const {
    const auto a = rgba();
    const auto b = other.rgba();
    // Giving std::equal both ends makes buffers of different length unequal instead of reading
    // past the shorter one.
    return width == other.width && height == other.height &&
           std::equal(a.begin(), a.end(), b.begin(), b.end());
}

Image default_window_icon() {
    return Image{std::span<const std::uint8_t>(kPixels), kDefaultIconSize, kDefaultIconSize};
}

} // namespace app_config
