// Area-averaging shrink against hand-worked cases, and its row-fed form against the whole-picture
// one.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(ImageScale, RowsHandedOverInOrderShrinkToTheSameBytes) {
    constexpr uint32_t W = 37, H = 29;
    std::vector<uint8_t> source(W * H * 3);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7919 % 251);
    // Uneven ratios both ways, whole factors, and one side kept.
    const struct {
        uint32_t w, h;
    } cases[] = {{36, 28}, {10, 7}, {1, 1}, {37, 5}, {4, 29}, {37, 29}};
    for (const auto& c : cases) {
        std::vector<uint32_t> asked;
        std::vector<uint8_t> latest(W * 3);
        const auto row = [&](uint32_t j) -> const uint8_t* {
            asked.push_back(j);
            std::copy_n(source.data() + j * W * 3, W * 3, latest.data());  // only the latest row is kept
            return latest.data();
        };
        EXPECT_EQ(shrinkRgbRows(row, W, H, c.w, c.h), shrinkRgb(source, W, H, c.w, c.h)) << c.w << "x" << c.h;
        EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end())) << c.w << "x" << c.h;
        EXPECT_EQ(asked.back(), H - 1) << c.w << "x" << c.h;
    }
}

TEST(ImageScale, ARowThatCannotBeHadStopsTheShrink) {
    const std::vector<uint8_t> line(30 * 3, 100);
    uint32_t asked = 0;
    const auto failsAtRow5 = [&](uint32_t j) -> const uint8_t* {
        asked = j;
        return j < 5 ? line.data() : nullptr;
    };
    EXPECT_TRUE(shrinkRgbRows(failsAtRow5, 30, 20, 10, 10).empty());
    EXPECT_EQ(asked, 5u);
}

}  // namespace
}  // namespace qz
