// The tray's two pictures, drawn from shapes: a blue-violet rounded square holding a white
// microphone (a capsule over a U-shaped stand) and a pale four-pointed star at its upper
// right; the recording picture adds a red dot with a white rim over the lower-right corner.
// Each pixel is the average of 8 x 8 samples, so edges are smooth.
#include "shell/tray.h"

#include <algorithm>
#include <cmath>

namespace norvane_lib {

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 8;

struct Colour {
    double r, g, b;
};

constexpr Colour kSquare{77, 78, 255};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kStar{214, 216, 255};
constexpr Colour kRecordRed{255, 59, 48};

// Distance from p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool in_rounded_square(double x, double y) {
    constexpr double half = 13, radius = 6, centre = 16;
    double qx = std::fabs(x - centre) - (half - radius);
    double qy = std::fabs(y - centre) - (half - radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) <=
           radius;
}

bool in_microphone(double x, double y) {
    constexpr double cx = 16, stroke = 0.95;
    // The capsule: a vertical segment with a round end at each side.
    if (segment_distance(x, y, cx, 9.5, cx, 15.5) <= 3.2)
        return true;
    // The U: the lower half of a ring around the capsule's lower end.
    if (y >= 15.5 && std::fabs(std::hypot(x - cx, y - 15.5) - 5.6) <= stroke)
        return true;
    // Its short upright parts, the stem and the foot.
    if (segment_distance(x, y, cx - 5.6, 13.8, cx - 5.6, 15.5) <= stroke ||
        segment_distance(x, y, cx + 5.6, 13.8, cx + 5.6, 15.5) <= stroke)
        return true;
    if (segment_distance(x, y, cx, 21.1, cx, 24.2) <= stroke)
        return true;
    return segment_distance(x, y, cx - 3.2, 24.4, cx + 3.2, 24.4) <= stroke;
}

bool in_star(double x, double y) {
    constexpr double cx = 23.2, cy = 8.6, reach = 3.4;
    // A four-pointed star: an astroid-like curve, sqrt|dx| + sqrt|dy| <= sqrt(reach).
    return std::sqrt(std::fabs(x - cx)) + std::sqrt(std::fabs(y - cy)) <= std::sqrt(reach);
}

struct Sample {
    Colour colour;
    bool opaque;
};

Sample sample(double x, double y, bool recording) {
    if (recording) {
        double d = std::hypot(x - 24.5, y - 24.5);
        if (d <= 5.5)
            return {kRecordRed, true};
        if (d <= 6.5)
            return {kWhite, true};
    }
    if (!in_rounded_square(x, y))
        return {{0, 0, 0}, false};
    if (in_microphone(x, y))
        return {kWhite, true};
    if (in_star(x, y))
        return {kStar, true};
    return {kSquare, true};
}

platform::host::Image draw(bool recording) {
    platform::host::Image image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
    for (int py = 0; py < kSize; ++py)
        for (int px = 0; px < kSize; ++px) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    Sample s =
                        sample(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples, recording);
                    if (!s.opaque)
                        continue;
                    ++covered;
                    r += s.colour.r;
                    g += s.colour.g;
                    b += s.colour.b;
                }
            auto* out = &image.rgba[static_cast<std::size_t>((py * kSize + px) * 4)];
            if (covered == 0)
                continue; // transparent black
            // Straight (not premultiplied) alpha: the colour of the covered part.
            out[0] = static_cast<std::uint8_t>(std::lround(r / covered));
            out[1] = static_cast<std::uint8_t>(std::lround(g / covered));
            out[2] = static_cast<std::uint8_t>(std::lround(b / covered));
            out[3] =
                static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    return image;
}

} // namespace

const platform::host::Image& tray_icon_idle() {
    static const platform::host::Image image = draw(false);
    return image;
}

const platform::host::Image& tray_icon_recording() {
    static const platform::host::Image image = draw(true);
    return image;
}

} // namespace norvane_lib
