// The decode of a baseline JPEG at an eighth of its size from its DC coefficients: over every
// layout it takes (made here with libjpeg) it gives libjpeg-turbo's own 1/8 picture byte for byte,
// and every other stream it leaves to libjpeg, which decodes the sound ones as before and refuses
// the damaged ones, so a shrunk decode gives nothing for them still.
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_scale.h"
#include "support/libjpeg_eighth.h"
#include "support/libjpeg_writer.h"

namespace qz {
namespace {

using ByteList = std::vector<uint8_t>;

// How a test JPEG is coded.
struct Coding {
    const char* name;
    J_COLOR_SPACE colourSpace = JCS_YCbCr;  // JCS_GRAYSCALE, JCS_YCbCr, JCS_RGB (Adobe) or JCS_CMYK
    int lumaWide = 1;
    int lumaHigh = 1;
    uint32_t width = 997;  // no multiple of any MCU
    uint32_t height = 611;
    unsigned restartInterval = 0;  // in MCUs; 0 for none
    int quality = 90;
    bool optimized = false;  // Huffman tables made for the picture rather than the standard ones
    bool progressive = false;
    bool arithmetic = false;
};

// Broad gradients, a hard-edged square, fine noise and patches of pure black and white, so that
// coefficients run from none to the largest and samples clamp at both ends.
ByteList testPicture(uint32_t width, uint32_t height) {
    ByteList pixels(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const int grain = int(noise >> 16 & 63) - 32;
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
            const bool square = x % 200 >= 60 && x % 200 < 140 && y % 150 >= 40 && y % 150 < 100;
            const bool extreme = (x / 37 + y / 29) % 7 == 0;
            for (int channel = 0; channel < 3; ++channel) {
                int value = int(40 + 170 * (channel == 0 ? x : channel == 1 ? y : x + y) / (width + height));
                if (square) value = channel == 1 ? 230 : 15;
                if (x % 50 < 25) value += grain;
                if (extreme) value = (x / 37) % 2 ? 255 : 0;
                p[channel] = uint8_t(std::clamp(value, 0, 255));
            }
        }
    return pixels;
}

ByteList encode(const Coding& coding) {
    const ByteList rgb = testPicture(coding.width, coding.height);
    const bool ink = coding.colourSpace == JCS_CMYK;
    ByteList input;
    if (ink) {  // no ink where the picture is white, full black everywhere else faded by it
        for (size_t i = 0; i < rgb.size(); i += 3) {
            for (int channel = 0; channel < 3; ++channel) input.push_back(uint8_t(255 - rgb[i + size_t(channel)]));
            input.push_back(200);
        }
    } else {
        input = rgb;
    }
    test::LibjpegWriter writer;
    jpeg_compress_struct& info = writer.info;
    info.image_width = coding.width;
    info.image_height = coding.height;
    info.input_components = ink ? 4 : 3;
    info.in_color_space = ink ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, coding.colourSpace);
    jpeg_set_quality(&info, coding.quality, TRUE);
    info.comp_info[0].h_samp_factor = coding.lumaWide;
    info.comp_info[0].v_samp_factor = coding.lumaHigh;
    info.optimize_coding = coding.optimized ? TRUE : FALSE;
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    if (coding.progressive) jpeg_simple_progression(&info);
    info.restart_interval = coding.restartInterval;
    return writer.writeRows(input);
}

using test::libjpegEighth;  // libjpeg-turbo's own 1/8 decode, any warning a failure as ours takes it

ImageDimensions eighthOf(const Coding& coding) { return jpegScaledSize({coding.width, coding.height}, 1); }

// Where two pictures first differ (where the shorter ends, for two sizes); none when they are the same.
std::optional<size_t> firstDifference(ByteSpan a, ByteSpan b) {
    const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (left == a.end() && right == b.end()) return std::nullopt;
    return size_t(left - a.begin());
}

const Coding kTaken[] = {
    {"grey", JCS_GRAYSCALE},
    {"grey with restarts every 7 blocks", JCS_GRAYSCALE, 1, 1, 997, 611, 7},
    {"grey coded 2x2", JCS_GRAYSCALE, 2, 2},
    {"4:4:4", JCS_YCbCr},
    {"4:2:2", JCS_YCbCr, 2, 1},
    {"4:2:0", JCS_YCbCr, 2, 2},
    {"4:4:0", JCS_YCbCr, 1, 2},
    {"4:2:0 with restarts every 5 MCUs (not dividing 2457)", JCS_YCbCr, 2, 2, 997, 611, 5},
    {"4:2:2 with restarts every MCU", JCS_YCbCr, 2, 1, 997, 611, 1},
    {"4:4:0 with restarts every 64 MCUs", JCS_YCbCr, 1, 2, 997, 611, 64},
    {"4:2:0 at quality 100 with optimised tables", JCS_YCbCr, 2, 2, 997, 611, 0, 100, true},
    {"4:4:4 at quality 100", JCS_YCbCr, 1, 1, 997, 611, 0, 100},
    {"4:2:2 at quality 20 with optimised tables", JCS_YCbCr, 2, 1, 997, 611, 0, 20, true},
    {"4:2:0 of 33 x 17", JCS_YCbCr, 2, 2, 33, 17},
    {"4:2:0 of 16 x 16", JCS_YCbCr, 2, 2, 16, 16},
    {"4:2:0 of 1 x 1", JCS_YCbCr, 2, 2, 1, 1},
    {"4:4:4 of 1 x 1", JCS_YCbCr, 1, 1, 1, 1},
    {"grey of 1 x 1", JCS_GRAYSCALE, 1, 1, 1, 1},
    {"4:4:0 of 9 x 23 with restarts every 2 MCUs", JCS_YCbCr, 1, 2, 9, 23, 2},
};

TEST(JpegEighth, EveryLayoutItTakesGivesLibjpegsPictureExactly) {
    for (const Coding& coding : kTaken) {
        SCOPED_TRACE(coding.name);
        const ByteList jpeg = encode(coding);
        const std::optional<ByteList> expected = libjpegEighth(jpeg);
        ASSERT_TRUE(expected);
        const std::optional<JpegPixels> ours = jpegDecodeEighth(jpeg);
        ASSERT_TRUE(ours);
        EXPECT_EQ((ImageDimensions{ours->width, ours->height}), eighthOf(coding));
        const std::optional<size_t> differs = firstDifference(ours->pixels.span(), *expected);
        EXPECT_FALSE(differs) << "first difference at pixel " << *differs / 3 << " of " << ours->width << " x "
                              << ours->height;
    }
}

// A JPEG (grey, or YCbCr 4:4:4) whose blocks hold only the DC coefficient dc(component, column,
// row), every quantiser `quant`: libjpeg codes the coefficients as given, so the test picks each
// block's sample, and with it every colour and every value out of range.
ByteList dcOnlyJpeg(uint32_t blocksWide, uint32_t blocksHigh, int components, unsigned quant,
                    int (*dc)(int component, uint32_t column, uint32_t row)) {
    test::LibjpegWriter writer;
    jpeg_compress_struct& info = writer.info;
    info.image_width = blocksWide * 8;
    info.image_height = blocksHigh * 8;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&info);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    unsigned table[64];
    std::fill_n(table, 64, quant);
    jpeg_add_quant_table(&info, 0, table, 100, FALSE);
    jpeg_add_quant_table(&info, 1, table, 100, FALSE);
    jvirt_barray_ptr arrays[3] = {};
    for (int c = 0; c < components; ++c)
        arrays[c] = info.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE,
                                                  blocksWide, blocksHigh, 1);
    jpeg_write_coefficients(&info, arrays);
    for (int c = 0; c < components; ++c)
        for (uint32_t row = 0; row < blocksHigh; ++row) {
            JBLOCKARRAY blocks =
                info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, TRUE);
            for (uint32_t column = 0; column < blocksWide; ++column) {
                std::fill_n(blocks[0][column], DCTSIZE2, JCOEF(0));
                blocks[0][column][0] = JCOEF(dc(c, column, row));
            }
        }
    return writer.finish();
}

// Every pair of chroma samples with luma that varies across them, and luma DC values over their
// whole range at a coarse quantiser, where libjpeg's sample limit wraps.
TEST(JpegEighth, EveryColourAndEveryDcValueComesOutAsLibjpegGivesIt) {
    const ByteList colours = dcOnlyJpeg(256, 256, 3, 8, [](int component, uint32_t column, uint32_t row) {
        const uint32_t sample = component == 0 ? (column * 3 + row * 5) & 255 : component == 1 ? column : row;
        return int(sample) - 128;  // a quantiser of 8 makes the sample the DC value plus 128
    });
    const ByteList extremes = dcOnlyJpeg(64, 64, 1, 16, [](int, uint32_t column, uint32_t row) {
        return std::min(int(row * 64 + column) - 2047, 2047);  // a step of one block to the next
    });
    for (const ByteList* jpeg : {&colours, &extremes}) {
        const std::optional<ByteList> expected = libjpegEighth(*jpeg);
        ASSERT_TRUE(expected);
        const std::optional<JpegPixels> ours = jpegDecodeEighth(*jpeg);
        ASSERT_TRUE(ours);
        const std::optional<size_t> differs = firstDifference(ours->pixels.span(), *expected);
        EXPECT_FALSE(differs) << "first difference at pixel " << *differs / 3;
    }
}

// A shrunk decode that lands on an eighth takes this path, and gives libjpeg's picture, shrunk to
// the wanted size as it shrank libjpeg's rows before.
TEST(JpegEighth, AShrunkDecodeAtAnEighthIsLibjpegsPictureShrunk) {
    const Coding coding = kTaken[5];
    const ByteList jpeg = encode(coding);
    const std::optional<ByteList> expected = libjpegEighth(jpeg);
    ASSERT_TRUE(expected);
    const ImageDimensions eighth = eighthOf(coding);
    for (const ImageDimensions wanted : {eighth, ImageDimensions{100, 61}, ImageDimensions{1, 1}}) {
        SCOPED_TRACE(testing::Message() << wanted.width << " x " << wanted.height);
        ASSERT_EQ(jpegScaleEighths({coding.width, coding.height}, wanted), 1u);
        const std::optional<JpegPixels> shrunk = jpegDecodeShrunk(jpeg, wanted);
        ASSERT_TRUE(shrunk);
        ASSERT_EQ((ImageDimensions{shrunk->width, shrunk->height}), wanted);
        const ByteList fromLibjpeg = shrinkRgb(*expected, eighth.width, eighth.height, wanted.width, wanted.height);
        EXPECT_TRUE(std::equal(fromLibjpeg.begin(), fromLibjpeg.end(), shrunk->pixels.data(),
                               shrunk->pixels.data() + shrunk->pixels.size()));
    }
}

// The stream without its Huffman table segments, as Motion-JPEG frames come: libjpeg decodes it
// with the standard tables, which this decoder leaves to it.
ByteList withoutHuffmanTables(const ByteList& jpeg) {
    ByteList out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t end = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(end));
        at = end;
    }
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
    return out;
}

TEST(JpegEighth, OtherCodingsAreLeftToLibjpegWhichDecodesThemAsBefore) {
    const struct {
        const char* name;
        ByteList jpeg;
    } cases[] = {
        {"progressive", encode({"", JCS_YCbCr, 2, 2, 997, 611, 0, 90, false, true})},
        {"arithmetic", encode({"", JCS_YCbCr, 2, 2, 997, 611, 0, 90, false, false, true})},
        {"CMYK", encode({"", JCS_CMYK})},
        {"Adobe RGB", encode({"", JCS_RGB})},
        {"4:1:1", encode({"", JCS_YCbCr, 4, 1})},
        {"standard Huffman tables left out", withoutHuffmanTables(encode({"", JCS_YCbCr, 2, 2}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpegDecodeEighth(c.jpeg));
        const std::optional<JpegPixels> shrunk = jpegDecodeShrunk(c.jpeg, {125, 77});
        ASSERT_TRUE(shrunk);
        ASSERT_EQ((ImageDimensions{shrunk->width, shrunk->height}), (ImageDimensions{125, 77}));
        // libjpeg gives CMYK no RGB of its own; the decoder turns its ink into RGB.
        if (std::string_view(c.name) == "CMYK") continue;
        const std::optional<ByteList> expected = libjpegEighth(c.jpeg);
        ASSERT_TRUE(expected);
        EXPECT_FALSE(firstDifference(shrunk->pixels.span(), *expected));
    }
}

// The first marker FF code at or after from.
size_t findMarker(const ByteList& jpeg, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return jpeg.size();
}

ByteList cut(const ByteList& jpeg, size_t size) { return ByteList(jpeg.begin(), jpeg.begin() + ptrdiff_t(size)); }

ByteList inserted(const ByteList& jpeg, size_t at, const ByteList& bytes) {
    ByteList out = jpeg;
    out.insert(out.begin() + ptrdiff_t(at), bytes.begin(), bytes.end());
    return out;
}

TEST(JpegEighth, DamagedStreamsGiveNothingHereOrFromLibjpeg) {
    const ByteList plain = encode(kTaken[5]);
    const ByteList restarts = encode(kTaken[7]);
    const size_t end = plain.size() - 2;  // the end marker

    ByteList renumbered = restarts;  // the first restart marker says it is the fourth
    renumbered[findMarker(restarts, 0xD0) + 1] = 0xD3;
    ByteList badCodes = plain;  // a run of one-bits, which no Huffman code is
    for (size_t i = plain.size() / 2; i < plain.size() / 2 + 64; i += 2) {
        badCodes[i] = 0xFF;
        badCodes[i + 1] = 0x00;
    }
    ByteList twelveBits = plain;  // the frame header says 12-bit samples
    twelveBits[findMarker(plain, 0xC0) + 4] = 12;
    const struct {
        const char* name;
        ByteList jpeg;
    } cases[] = {
        {"cut in half", cut(plain, plain.size() / 2)},
        {"cut just before its end marker", cut(plain, end)},
        {"a run of bad Huffman codes", badCodes},
        {"restart markers out of order", renumbered},
        {"a marker in the middle of the data", inserted(plain, plain.size() / 2, {0xFF, 0xD4})},
        {"garbage between the data and the end marker", inserted(plain, end, ByteList(40, 0x55))},
        {"12-bit samples", twelveBits},
    };
    ASSERT_TRUE(jpegDecodeEighth(plain));
    ASSERT_TRUE(jpegDecodeEighth(restarts));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpegDecodeEighth(c.jpeg));
        EXPECT_FALSE(libjpegEighth(c.jpeg));
        EXPECT_FALSE(jpegDecodeShrunk(c.jpeg, {125, 77}));
        EXPECT_FALSE(jpegDecodeShrunk(c.jpeg, {100, 61}));
    }
}

}  // namespace
}  // namespace qz
