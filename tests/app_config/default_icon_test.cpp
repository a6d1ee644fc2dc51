/*
 * Checks the built-in window icon pixel by pixel: its size, its transparent edge, the soft ring
 * inside that edge and the opaque square with the mark. The tests go from the outside in, so
 * coordinates 0 and 15 are the edge, 1 and 14 the ring, and 2 to 13 the square.
 */
#include "app_config/assets/default_icon.h"

#include <gtest/gtest.h>

namespace app_config {
namespace {

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel at(const Image& image, std::uint32_t x, std::uint32_t y) {
    // Pixels lie row by row, 4 bytes each: x 7, y 8 starts at byte (8 * 16 + 7) * 4 = 540.
    const auto px = image.rgba().subspan((y * image.width + x) * 4, 4);
    return {px[0], px[1], px[2], px[3]};
}

TEST(DefaultWindowIcon, IsASixteenPixelSquareOfConstantData) {
    const Image icon = default_window_icon();
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    EXPECT_EQ(icon.rgba().size(), 1024u);
    EXPECT_FALSE(icon.owns_pixels());
    // A second call gives the same address, so no call builds its own pixels.
    EXPECT_EQ(default_window_icon().rgba().data(), icon.rgba().data());
}

TEST(DefaultWindowIcon, EdgeFadesOutAndCornersAreTransparent) {
    const Image icon = default_window_icon();
    for (const auto& [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 15u}, {15u, 15u}}) {
        EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
    }
    for (std::uint32_t i = 0; i < 16; ++i) {
        for (const auto& [x, y] : {std::pair{i, 0u}, {i, 15u}, {0u, i}, {15u, i}}) {
            EXPECT_LE(at(icon, x, y).a, 2) << x << "," << y;
        }
    }
    // The ring between the edge and the square is partly transparent all round.
    for (std::uint32_t i = 1; i < 15; ++i) {
        for (const auto& [x, y] : {std::pair{i, 1u}, {i, 14u}, {1u, i}, {14u, i}}) {
            const auto a = at(icon, x, y).a;
            EXPECT_TRUE(a > 2 && a < 255) << x << "," << y << " alpha " << int(a);
        }
    }
}

TEST(DefaultWindowIcon, OpaqueBlueVioletSquareWithAWhiteMark) {
    const Image icon = default_window_icon();
    int blue = 0;
    int white = 0;
    for (std::uint32_t y = 2; y < 14; ++y) {
        for (std::uint32_t x = 2; x < 14; ++x) {
            const Pixel p = at(icon, x, y);
            // Each comparison adds 0 or 1. The square has 12 * 12 = 144 pixels, so more than 72
            // must be blue-violet.
            blue += p.r == 0x52 && p.g == 0x53 && p.b == 0xFF && p.a == 0xFF;
            white += p.r == 0xFF && p.g == 0xFF && p.b == 0xFF && p.a == 0xFF;
        }
    }
    EXPECT_GT(blue, 144 / 2) << "most of the square is blue-violet";
    EXPECT_GT(white, 20);
    // The stroke of the mark rises from the middle, two pixels wide.
    for (std::uint32_t y = 8; y <= 10; ++y) {
        // Red alone tells the mark from its background, which has 0x52 there.
        EXPECT_EQ(at(icon, 7, y).r, 0xFF) << y;
        EXPECT_EQ(at(icon, 8, y).r, 0xFF) << y;
    }
}

} // namespace
} // namespace app_config
