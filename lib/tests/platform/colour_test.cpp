// Colour conversion to sRGB: Display P3 pictures, described by an ICC profile or by coded
// primaries, come out as the sRGB colours the published P3-to-sRGB matrix gives; sRGB pictures
// and pictures without a description are left exactly as they are.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/qzplatform_colour.h"
#include "support/heif_fixtures.h"

namespace qz {
namespace {

using Rgb = std::array<int, 3>;

// Fills in both the codes and the chromaticities of the primaries, because the
// unusable-description test starts from this value and spoils one chromaticity.
ColourDescription codedP3() {
    ColourDescription colour;
    colour.coded = true;
    colour.primariesCode = 12;
    colour.transferCode = 13;
    colour.red[0] = 0.680f, colour.red[1] = 0.320f;
    colour.green[0] = 0.265f, colour.green[1] = 0.690f;
    colour.blue[0] = 0.150f, colour.blue[1] = 0.060f;
    colour.white[0] = 0.3127f, colour.white[1] = 0.3290f;
    return colour;
}

// Packs the colours as three bytes a pixel with no row padding, so channel c of pixel i lies at i
// * 3 + c. The casts keep only the low eight bits, so components must be within 0 to 255.
std::vector<uint8_t> picture(const std::vector<Rgb>& colours) {
    std::vector<uint8_t> pixels;
    for (const Rgb& c : colours) pixels.insert(pixels.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
    return pixels;
}

TEST(ColourConversion, DisplayP3BecomesTheSrgbColourOfTheSameLight) {
    const std::vector<Rgb> colours = {{200, 120, 60}, {90, 160, 220}, {128, 128, 128}, {255, 255, 255}, {0, 0, 0}};
    ColourDescription icc;
    icc.icc = test::displayP3Profile();
    for (const ColourDescription& colour : {icc, codedP3()}) {
        // The conversion works in place, so each description needs a fresh picture.
        std::vector<uint8_t> pixels = picture(colours);
        ASSERT_TRUE(colourConvertToSrgb(pixels, uint32_t(colours.size()), 1, colour));
        for (size_t i = 0; i < colours.size(); ++i) {
            // The two descriptions must agree with the same matrix result; two steps a channel are
            // allowed for rounding.
            const Rgb expected = test::displayP3ToSrgb(colours[i][0], colours[i][1], colours[i][2]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels[i * 3 + c], expected[c], 2) << "colour " << i << " channel " << c;
        }
    }
}

TEST(ColourConversion, SrgbAndUndescribedPicturesAreUnchanged) {
    const std::vector<uint8_t> original = picture({{200, 120, 60}, {1, 2, 3}, {250, 5, 128}});
    // Only the codes are set here; the chromaticities keep their defaults.
    ColourDescription codedSrgb;
    codedSrgb.coded = true;
    codedSrgb.primariesCode = 1;
    codedSrgb.transferCode = 13;
    for (const ColourDescription& colour : {ColourDescription{}, codedSrgb}) {
        std::vector<uint8_t> pixels = original;
        // Having nothing to convert counts as success, so the result is true although no byte
        // changes.
        EXPECT_TRUE(colourConvertToSrgb(pixels, 3, 1, colour));
        EXPECT_EQ(pixels, original);
    }
}

TEST(ColourConversion, UnusableDescriptionsLeaveThePictureAlone) {
    const std::vector<uint8_t> original = picture({{200, 120, 60}, {1, 2, 3}});
    ColourDescription garbage;
    garbage.icc = {1, 2, 3, 4, 5, 6, 7, 8};
    ColourDescription impossible = codedP3();
    impossible.red[0] = 0;
    for (const ColourDescription& colour : {garbage, impossible}) {
        std::vector<uint8_t> pixels = original;
        // A refusal must come before any pixel is written, so the bytes are compared as well as
        // the result.
        EXPECT_FALSE(colourConvertToSrgb(pixels, 2, 1, colour));
        EXPECT_EQ(pixels, original);
    }
    // The pixel count must match the size given.
    std::vector<uint8_t> pixels = original;
    // Two pixels are 6 bytes, while 3 by 1 needs 9. The description is a usable one, so the size
    // alone causes the refusal.
    EXPECT_FALSE(colourConvertToSrgb(pixels, 3, 1, codedP3()));
}

}  // namespace
}  // namespace qz
