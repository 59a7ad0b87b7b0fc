#include "definition/assets/tarnwell_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwell {
namespace {

struct Pixel {
    int red, green, blue, alpha;
};

Pixel pixel_at(const weft::RgbaImage& icon, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = icon.pixels.data() + (std::size_t{y} * icon.width + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

bool is_opaque_white(Pixel p) {
    return p.red == 255 && p.green == 255 && p.blue == 255 && p.alpha == 255;
}

TEST(DefaultWindowIcon, Is32By32StraightRgbaReferringToTheConstant) {
    const weft::RgbaImage icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    EXPECT_EQ(icon.pixels.size(), 4096u);
    EXPECT_EQ(icon.pixels.data(), default_icon_rgba.data());
}

TEST(DefaultWindowIcon, RoundedSquareWithTransparentCornersAndSoftEdges) {
    const weft::RgbaImage icon = default_window_icon();
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
        EXPECT_EQ(pixel_at(icon, x, y).alpha, 0) << x << "," << y;
    }
    // Along the curved edge some pixels are partly transparent; the middle of each side is opaque.
    int partial = 0;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            int alpha = pixel_at(icon, x, y).alpha;
            partial += alpha > 0 && alpha < 255;
        }
    }
    EXPECT_GT(partial, 0);
    for (auto [x, y] : {std::pair{16u, 0u}, {0u, 16u}, {31u, 16u}, {16u, 31u}}) {
        EXPECT_EQ(pixel_at(icon, x, y).alpha, 255) << x << "," << y;
    }
}

TEST(DefaultWindowIcon, DiagonalGradientFromBlueVioletToMauve) {
    const weft::RgbaImage icon = default_window_icon();
    auto near = [](Pixel p, int red, int green, int blue) {
        return std::abs(p.red - red) <= 10 && std::abs(p.green - green) <= 10 &&
               std::abs(p.blue - blue) <= 10 && p.alpha == 255;
    };
    EXPECT_TRUE(near(pixel_at(icon, 3, 3), 90, 69, 142));
    EXPECT_TRUE(near(pixel_at(icon, 28, 28), 137, 81, 135));
}

TEST(DefaultWindowIcon, TwoWhiteBarsWithLevelTops) {
    const weft::RgbaImage icon = default_window_icon();
    struct Bar {
        std::uint32_t left, top, right, bottom; // inclusive
    };
    for (const Bar bar : {Bar{7, 8, 12, 20}, Bar{19, 8, 24, 16}}) {
        for (std::uint32_t y = bar.top; y <= bar.bottom; ++y) {
            for (std::uint32_t x = bar.left; x <= bar.right; ++x) {
                bool corner = (x == bar.left || x == bar.right) && (y == bar.top || y == bar.bottom);
                Pixel p = pixel_at(icon, x, y);
                if (corner) {
                    // Slightly rounded: lighter than the fill, not fully white.
                    EXPECT_FALSE(is_opaque_white(p)) << x << "," << y;
                    EXPECT_GT(p.green, 150) << x << "," << y;
                } else {
                    EXPECT_TRUE(is_opaque_white(p)) << x << "," << y;
                }
            }
        }
        // The fill surrounds each bar.
        EXPECT_FALSE(is_opaque_white(pixel_at(icon, bar.left - 1, bar.top + 2)));
        EXPECT_FALSE(is_opaque_white(pixel_at(icon, bar.right + 1, bar.top + 2)));
        EXPECT_FALSE(is_opaque_white(pixel_at(icon, bar.left + 2, bar.top - 1)));
        EXPECT_FALSE(is_opaque_white(pixel_at(icon, bar.left + 2, bar.bottom + 1)));
    }
}

} // namespace
} // namespace tarnwell
