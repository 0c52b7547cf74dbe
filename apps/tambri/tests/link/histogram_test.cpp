// The stored histogram read into its value, its peak and its clipped channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/histogram.h"

namespace tambri {
namespace {

// The stored block with the given counts at (list, level): list 0-2 red, green, blue, 3 luma.
std::vector<uint8_t> block(const std::vector<std::tuple<int, int, uint32_t>>& counts) {
    // Four lists of 256 levels with four bytes for each count: 4 * 256 * 4 = 4096.
    std::vector<uint8_t> bytes(4096, 0);
    // A count is written lowest byte first at 4 * (list * 256 + level). Luma at level 255 starts
    // at 4 * 1023 = 4092 and so fills the last four bytes.
    for (const auto& [list, level, count] : counts)
        for (int i = 0; i < 4; ++i)
            bytes[static_cast<size_t>(4 * (list * 256 + level) + i)] = static_cast<uint8_t>(count >> (8 * i));
    return bytes;
}

std::vector<uint8_t> text(const std::string& t) { return {t.begin(), t.end()}; }

TEST(Histograms, OnlyAWholeBlockMakesOne) {
    // One byte too few or too many is refused like a missing block, so a reader of the lists can
    // rely on 256 levels in each.
    EXPECT_EQ(Histogram::fromRow({}), std::nullopt);
    EXPECT_EQ(Histogram::fromRow({text("10")}), std::nullopt);
    EXPECT_EQ(Histogram::fromRow({text("10"), std::vector<uint8_t>(4095)}), std::nullopt);
    EXPECT_EQ(Histogram::fromRow({text("10"), std::vector<uint8_t>(4097)}), std::nullopt);
    EXPECT_EQ(Histogram::fromRow({text("10"), {}}), std::nullopt);

    // List, level and count differ in each entry, so swapped lists or a shifted level would be
    // noticed.
    std::vector<uint8_t> counts = block({{0, 3, 7}, {1, 4, 8}, {2, 5, 9}, {3, 6, 10}});
    // Red at level 255 gets the largest 32-bit count, 4294967295. Read through a signed 32-bit
    // number it would come out as -1.
    counts[4 * 255] = counts[4 * 255 + 1] = counts[4 * 255 + 2] = counts[4 * 255 + 3] = 0xFF;
    const std::optional<Histogram> read = Histogram::fromRow({text("1000000"), counts});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->total, 1000000);
    EXPECT_EQ(read->channels[0][3], 7);
    EXPECT_EQ(read->channels[1][4], 8);
    EXPECT_EQ(read->channels[2][5], 9);
    EXPECT_EQ(read->luma[6], 10);
    EXPECT_EQ(read->channels[0][255], 4294967295);
    // An unreadable total doesn't cost the histogram: with a whole block it is still made, with a
    // total of 0.
    EXPECT_EQ(Histogram::fromRow({text("not a number"), block({})})->total, 0);
    EXPECT_EQ(Histogram::fromRow({{0xC3, 0x28}, block({})})->total, 0);  // not UTF-8
}

TEST(Histograms, PeakLeavesTheEndsOutUnlessThereIsNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, uint32_t>> counts;
        int64_t peak;
    };
    // Levels 1 to 254 are the inside. The 500 there wins over 9000 at an end, and the ends count
    // when the inside is all zero. The result is at least 1, even for an empty block.
    const std::vector<Case> cases = {
        {"all zeros", {}, 1},
        {"only the ends", {{0, 0, 30}, {3, 255, 70}}, 70},
        {"only the ends, one pixel", {{1, 255, 1}}, 1},
        {"the inside wins over the ends", {{0, 128, 500}, {3, 255, 9000}}, 500},
        {"the tallest of four lists", {{0, 1, 5}, {1, 254, 6}, {2, 100, 4}, {3, 50, 3}}, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Histogram::fromRow({text("100"), block(c.counts)})->peak(), c.peak) << c.name;
}

TEST(Histograms, ClippedAboveAThousandthOfTheTotal) {
    // The threshold is 1000000 / 1000 = 1000, and a count must be above it: 1000 in red is not
    // clipped, 1001 in blue is.
    const Histogram at = *Histogram::fromRow({text("1000000"), block({{0, 255, 1000}, {2, 255, 1001}, {3, 255, 5000}})});
    EXPECT_EQ(at.clipped(255), (std::vector<int>{2}));  // red equals the threshold; luma is not looked at
    const Histogram above = *Histogram::fromRow({text("1000000"), block({{0, 255, 1001}, {1, 0, 2000}})});
    EXPECT_EQ(above.clipped(255), (std::vector<int>{0}));
    EXPECT_EQ(above.clipped(0), (std::vector<int>{1}));
    // An empty total reads as 0 and makes the threshold 0, so a single pixel is enough. Green has
    // none and stays out.
    const Histogram noTotal = *Histogram::fromRow({text(""), block({{0, 0, 1}, {2, 0, 1}})});
    EXPECT_EQ(noTotal.clipped(0), (std::vector<int>{0, 2}));
    // Level 300 lies outside the lists and must give no channels instead of a read past their end.
    EXPECT_TRUE(noTotal.clipped(300).empty());
}

}  // namespace
}  // namespace tambri
