// JPEG decoding over every layout a camera or editor writes (made here with libjpeg): whole and
// DCT-scaled decodes come out at the stated sizes and close to the coded picture, the DCT scale
// never falls below the wanted size, and truncated or corrupt streams give nothing at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_histogram.h"
#include "camera/qzimage_render.h"
#include "camera/qzimage_scale.h"
#include "support/image_builders.h"
#include "support/libjpeg_writer.h"
#include "support/process_memory.h"

namespace qz {
namespace {

using test::ByteList;

// Sizes that are no multiple of any MCU, so every layout has partial blocks at its edges.
constexpr uint32_t kWidth = 997;
constexpr uint32_t kHeight = 611;

// Gradients, a soft wave and a hard-edged square, every value in 20..200; grey repeats one value.
ByteList testPicture(bool grey) {
    ByteList pixels(size_t(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool inSquare = x >= 300 && x < 500 && y >= 200 && y < 400;
            const int wave = int(40 * std::sin(x * 0.05) * std::cos(y * 0.07));
            const uint8_t red = uint8_t(20 + 180 * x / kWidth);
            const uint8_t green = inSquare ? 190 : uint8_t(20 + 180 * y / kHeight);
            const uint8_t blue = uint8_t(110 + wave);
            uint8_t* p = pixels.data() + (size_t(y) * kWidth + x) * 3;
            p[0] = red;
            p[1] = green;
            p[2] = blue;
            if (grey) p[0] = p[1] = p[2] = uint8_t((red + green + blue) / 3);
        }
    return pixels;
}

// How a test JPEG is coded.
struct Layout {
    const char* name;
    J_COLOR_SPACE colourSpace;  // JCS_YCbCr, JCS_GRAYSCALE, JCS_CMYK or JCS_YCCK
    int lumaWidthFactor = 1;    // 2 halves the chroma's width
    int lumaHeightFactor = 1;   // 2 halves the chroma's height
    bool progressive = false;
    unsigned restartInterval = 0;  // in MCUs; 0 for none
};

// The picture as four ink channels, inverted as Adobe stores them (255 is no ink), with a black
// channel that varies across the picture so that it takes part: channel x black / 255 gives back
// the colour.
ByteList invertedCmyk(const ByteList& rgb) {
    ByteList cmyk;
    cmyk.reserve(rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const uint32_t black = 200 + uint32_t(i % kWidth) * 55 / kWidth;
        for (int channel = 0; channel < 3; ++channel)
            cmyk.push_back(uint8_t((rgb[i * 3 + channel] * 255 + black / 2) / black));
        cmyk.push_back(uint8_t(black));
    }
    return cmyk;
}

ByteList encode(const ByteList& rgb, const Layout& layout) {
    const bool ink = layout.colourSpace == JCS_CMYK || layout.colourSpace == JCS_YCCK;
    const ByteList input = ink ? invertedCmyk(rgb) : rgb;
    test::LibjpegWriter writer;
    jpeg_compress_struct& info = writer.info;
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = ink ? 4 : 3;
    info.in_color_space = ink ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, layout.colourSpace);
    jpeg_set_quality(&info, 95, TRUE);
    info.comp_info[0].h_samp_factor = layout.lumaWidthFactor;
    info.comp_info[0].v_samp_factor = layout.lumaHeightFactor;
    if (layout.colourSpace == JCS_YCCK) {  // black is detail, coded at the luma's resolution
        info.comp_info[3].h_samp_factor = layout.lumaWidthFactor;
        info.comp_info[3].v_samp_factor = layout.lumaHeightFactor;
    }
    if (layout.progressive) jpeg_simple_progression(&info);
    info.restart_interval = layout.restartInterval;
    return writer.writeRows(input);
}

const Layout kLayouts[] = {
    {"4:4:4", JCS_YCbCr},
    {"4:2:2", JCS_YCbCr, 2, 1},
    {"4:2:0", JCS_YCbCr, 2, 2},
    {"progressive 4:2:0", JCS_YCbCr, 2, 2, true},
    {"greyscale", JCS_GRAYSCALE},
    {"CMYK", JCS_CMYK},
    {"YCCK 4:2:0", JCS_YCCK, 2, 2},
    {"restart markers 4:2:0", JCS_YCbCr, 2, 2, false, 5},
    {"progressive with restart markers", JCS_YCbCr, 1, 1, true, 3},
};

double meanAbsoluteDifference(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    uint64_t total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += uint32_t(std::abs(int(a[i]) - int(b[i])));
    return double(total) / double(a.size());
}

// The display rule: the longer side becomes maxSide, the other floor(side x e + 0.5), at least 1.
ImageDimensions fittedSize(ImageDimensions full, uint32_t maxSide) {
    const double e = double(maxSide) / std::max(full.width, full.height);
    return {std::max(1u, uint32_t(std::floor(full.width * e + 0.5))),
            std::max(1u, uint32_t(std::floor(full.height * e + 0.5)))};
}

TEST(JpegDecode, EveryLayoutDecodesWholeAndScaledCloseToItsPicture) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const ByteList picture = testPicture(layout.colourSpace == JCS_GRAYSCALE);
        const ByteList jpeg = encode(picture, layout);
        ASSERT_EQ(jpegReadSize(jpeg), (ImageDimensions{kWidth, kHeight}));

        const std::optional<JpegPixels> whole = jpegDecodeRgb(jpeg);
        ASSERT_TRUE(whole);
        ASSERT_EQ((ImageDimensions{whole->width, whole->height}), (ImageDimensions{kWidth, kHeight}));
        EXPECT_LT(meanAbsoluteDifference(whole->pixels.span(), picture), 2.5);

        // 1/8, 2/8, 3/8 and 5/8 of the picture, then the last bit by area averaging; and the whole.
        for (const uint32_t maxSide : {120u, 160u, 333u, 620u, kWidth}) {
            SCOPED_TRACE(maxSide);
            const ImageDimensions wanted = fittedSize({kWidth, kHeight}, maxSide);
            const std::optional<JpegPixels> scaled = jpegDecodeShrunk(jpeg, wanted);
            ASSERT_TRUE(scaled);
            ASSERT_EQ((ImageDimensions{scaled->width, scaled->height}), wanted);
            const std::vector<uint8_t> fromWhole =
                shrinkRgb(whole->pixels.span(), kWidth, kHeight, wanted.width, wanted.height);
            // At 1/8 the decoder averages whole 8 x 8 blocks, which the shrink then splits: at most
            // two levels in 256 off on average.
            EXPECT_LT(meanAbsoluteDifference(scaled->pixels.span(), fromWhole), 2.0);
            const std::vector<uint8_t> fromPicture = shrinkRgb(picture, kWidth, kHeight, wanted.width, wanted.height);
            EXPECT_LT(meanAbsoluteDifference(scaled->pixels.span(), fromPicture), 2.5);
        }
    }
}

TEST(JpegDecode, ScaledRendersKeepTheDisplaySizes) {
    const ByteList jpeg = encode(testPicture(false), kLayouts[2]);
    const struct {
        uint32_t maxSide;
        ImageDimensions size;
    } cases[] = {{1620, {997, 611}}, {997, {997, 611}}, {996, {996, 610}}, {400, {400, 245}}, {160, {160, 98}},
                 {3, {3, 2}},        {1, {1, 1}}};
    for (const auto& c : cases) {
        const std::optional<RenderedJpeg> rendered = imageRenderJpegScaled(jpeg, c.maxSide, 85);
        ASSERT_TRUE(rendered) << c.maxSide;
        EXPECT_EQ((ImageDimensions{rendered->width, rendered->height}), c.size) << c.maxSide;
        const std::optional<JpegPixels> decoded = jpegDecodeRgb(rendered->jpeg.span());
        ASSERT_TRUE(decoded) << c.maxSide;
        EXPECT_EQ((ImageDimensions{decoded->width, decoded->height}), c.size) << c.maxSide;
    }
}

TEST(JpegDecode, TheDctScaleIsTheSmallestThatStillCoversTheWantedSize) {
    const struct {
        ImageDimensions full, wanted;
        uint32_t eighths;
        ImageDimensions scaled;
    } cases[] = {
        {{6000, 4000}, {1620, 1080}, 3, {2250, 1500}},
        {{6000, 4000}, {160, 107}, 1, {750, 500}},
        {{6000, 4000}, {751, 500}, 2, {1500, 1000}},
        {{997, 611}, {125, 77}, 1, {125, 77}},  // 1/8 rounds up: 124.6 x 76.4 decode as 125 x 77
        {{997, 611}, {997, 611}, 8, {997, 611}},
        {{1, 1}, {1, 1}, 1, {1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jpegScaleEighths(c.full, c.wanted), c.eighths) << c.full.width << " to " << c.wanted.width;
        EXPECT_EQ(jpegScaledSize(c.full, c.eighths), c.scaled) << c.full.width << " to " << c.wanted.width;
    }
    // Every longest side a render can ask of these pictures.
    for (const ImageDimensions full : {ImageDimensions{6000, 4000}, {4000, 6000}, {997, 611}, {17, 9}}) {
        for (uint32_t maxSide = 1; maxSide <= std::max(full.width, full.height); ++maxSide) {
            const ImageDimensions wanted = fittedSize(full, maxSide);
            const uint32_t eighths = jpegScaleEighths(full, wanted);
            const ImageDimensions scaled = jpegScaledSize(full, eighths);
            ASSERT_TRUE(scaled.width >= wanted.width && scaled.height >= wanted.height) << full.width << " " << maxSide;
            if (eighths == 1) continue;
            const ImageDimensions smaller = jpegScaledSize(full, eighths - 1);
            ASSERT_TRUE(smaller.width < wanted.width || smaller.height < wanted.height) << full.width << " " << maxSide;
        }
    }
}

// The first marker FF code at or after from.
size_t findMarker(const ByteList& jpeg, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return jpeg.size();
}

// Where the entropy-coded data of the first scan starts: just after the SOS segment.
size_t firstScanData(const ByteList& jpeg) {
    const size_t sos = findMarker(jpeg, 0xDA);
    return sos + 2 + (size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

ByteList cut(const ByteList& jpeg, size_t size) { return ByteList(jpeg.begin(), jpeg.begin() + ptrdiff_t(size)); }

TEST(JpegDecode, TruncatedAndCorruptStreamsGiveNothing) {
    const ByteList picture = testPicture(false);
    const ByteList baseline = encode(picture, kLayouts[2]);
    const ByteList progressive = encode(picture, kLayouts[3]);
    const ByteList restarts = encode(picture, kLayouts[7]);

    ByteList renumbered = restarts;  // the first restart marker says it is the fourth
    renumbered[findMarker(restarts, 0xD0) + 1] = 0xD3;
    ByteList badCodes = baseline;  // a run of one-bits, which no Huffman code is
    for (size_t i = baseline.size() / 2; i < baseline.size() / 2 + 64; i += 2) {
        badCodes[i] = 0xFF;
        badCodes[i + 1] = 0x00;
    }
    const struct {
        const char* name;
        ByteList bytes;
    } cases[] = {
        // A table whose 16 code counts add up to more than 256 values.
        {"huffman counts over 256", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x4B, 0x00, 0xD9, 0xD9}},
        {"headers only", cut(baseline, firstScanData(baseline))},
        {"baseline cut in half", cut(baseline, baseline.size() / 2)},
        {"baseline without its end marker", cut(baseline, baseline.size() - 2)},
        {"progressive cut at three quarters", cut(progressive, progressive.size() * 3 / 4)},
        {"progressive cut in its first scan", cut(progressive, firstScanData(progressive) + 100)},
        {"restart markers out of order", renumbered},
        {"bad huffman codes", badCodes},
    };
    for (const ByteList* intact : {&baseline, &progressive, &restarts}) ASSERT_TRUE(jpegDecodeRgb(*intact));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpegDecodeRgb(c.bytes));
        EXPECT_FALSE(jpegDecodeShrunk(c.bytes, {100, 61}));
        EXPECT_FALSE(imageRenderJpegScaled(c.bytes, 1620, 85));
        EXPECT_FALSE(imageRenderJpegScaled(c.bytes, 160, 85));
        EXPECT_FALSE(imageHistogram(c.bytes));
    }
}

TEST(JpegDecode, ShrinkingAsksNoMoreThanThePicture) {
    const ByteList jpeg = encode(testPicture(false), kLayouts[0]);
    EXPECT_FALSE(jpegDecodeShrunk(jpeg, {kWidth + 1, kHeight}));
    EXPECT_FALSE(jpegDecodeShrunk(jpeg, {kWidth, 0}));
    EXPECT_TRUE(jpegDecodeShrunk(jpeg, {kWidth, kHeight}));
}

// Scans cost their passes over the picture however small the file: 500 scans over 14000 x 14000
// grey (a 470 KB file whose coefficients are within their bound) are refused before anything is
// decoded, so the memory of the process hardly moves, while a file of as many block visits as
// the bound allows decodes. Many scans of a small picture are bounded by their count.
TEST(JpegDecode, AFileWhoseScansWouldVisitTooManyBlocksIsRefusedBeforeItsDecode) {
    const ByteList bomb = test::progressiveGreyJpeg(14'000, 500);
    ASSERT_TRUE(jpegReadSize(bomb));
    EXPECT_FALSE(imageTooLargeToDecode(14'000, 14'000));
    EXPECT_LT(uint64_t(1750) * 1750 * 64 * 2, kMaxDecodeCoefficientBytes);
    const uint64_t before = test::restartPeakResident();
    EXPECT_FALSE(jpegWithinDecodeBounds(bomb));
    EXPECT_FALSE(jpegDecodeShrunk(bomb, {160, 160}));
    EXPECT_FALSE(jpegDecodeRgb(bomb));
    EXPECT_FALSE(imageRenderJpegScaled(bomb, 1620, 85));
    if (test::memoryIsOurs()) {
        EXPECT_LT(test::peakResidentBytes() - before, uint64_t{64} << 20);
    }

    // 4096 x 4096 is 2^18 blocks: 256 scans visit 2^26.
    const struct {
        uint16_t side;
        uint32_t scans;
        bool decodes;
    } cases[] = {{4096, 256, true}, {4096, 257, false}, {16, 500, true}, {16, 501, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " x " << c.side << ", " << c.scans << " scans");
        const ByteList jpeg = test::progressiveGreyJpeg(c.side, c.scans);
        EXPECT_EQ(jpegWithinDecodeBounds(jpeg), c.decodes);
        const std::optional<JpegPixels> shrunk = jpegDecodeShrunk(jpeg, {8, 8});
        EXPECT_EQ(shrunk.has_value(), c.decodes);
        if (shrunk) {
            EXPECT_EQ(shrunk->width, 8u);
        }
    }
}

}  // namespace
}  // namespace qz
