// Area-averaging shrink against hand-worked cases.
#include <gtest/gtest.h>

#include "camera/qzimage_scale.h"

namespace qz {
namespace {

TEST(ImageScale, ThreeByThreeShrinksToTwoByTwoByCoveredArea) {
    // Red runs 0, 30, ... 240 in row order, green is 255 - red, blue a constant 7. Each
    // destination pixel covers 1.5 x 1.5 source pixels: a whole one, two halves and a quarter.
    std::vector<uint8_t> source;
    for (int v = 0; v <= 240; v += 30) source.insert(source.end(), {uint8_t(v), uint8_t(255 - v), 7});
    // (0,0): (0 + 0.5*30 + 0.5*90 + 0.25*120) / 2.25 = 40, and so on for the others.
    const std::vector<uint8_t> expected = {40, 215, 7, 80, 175, 7, 160, 95, 7, 200, 55, 7};
    EXPECT_EQ(shrinkRgb(source, 3, 3, 2, 2), expected);
}

TEST(ImageScale, UnevenRatiosWeighPartlyCoveredPixelsAndRoundToNearest) {
    const struct {
        std::vector<uint8_t> reds;
        uint32_t to;
        std::vector<uint8_t> expected;
    } cases[] = {
        // 2.5 source pixels per destination pixel: (10 + 20 + 0.5*30) / 2.5 = 18, (0.5*30 + 40 + 50) / 2.5 = 42.
        {{10, 20, 30, 40, 50}, 2, {18, 42}},
        // A mean of 0.5 rounds up; of 254.5 rounds up to 255.
        {{0, 1}, 1, {1}},
        {{254, 255}, 1, {255}},
        // Equal sizes copy.
        {{3, 9, 27}, 3, {3, 9, 27}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> source;
        for (const uint8_t red : c.reds) source.insert(source.end(), {red, 0, 0});
        const std::vector<uint8_t> shrunk = shrinkRgb(source, uint32_t(c.reds.size()), 1, c.to, 1);
        ASSERT_EQ(shrunk.size(), c.to * 3u);
        for (uint32_t i = 0; i < c.to; ++i) EXPECT_EQ(shrunk[i * 3], c.expected[i]) << c.reds.size() << " to " << c.to;
    }
}

}  // namespace
}  // namespace qz
