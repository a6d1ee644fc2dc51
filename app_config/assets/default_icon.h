// The image type of the application context, and the default window icon that every
// window without an icon of its own shows.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace app_config {

// 8-bit red, green, blue and alpha (not premultiplied), rows from top to bottom; the pixels
// either refer to constant data or are owned. Holds width x height x 4 bytes.
struct Image {
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::span<const std::uint8_t> rgba() const;
    bool owns_pixels() const { return pixels.index() == 1; }

    // Same size and the same bytes, wherever they are kept.
    bool operator==(const Image& other) const;
};

inline constexpr std::uint32_t kDefaultIconSize = 16;

// 16 x 16: a blue-violet rounded square with a white mark, on a transparent edge.
// The pixels are constant data; the image owns nothing.
Image default_window_icon();

} // namespace app_config
