// Colour conversion to sRGB: Display P3 pictures, described by an ICC profile or by coded
// primaries, come out as the sRGB colours the published P3-to-sRGB matrix gives; sRGB pictures
// and pictures without a description are left exactly as they are.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <vector>

#include "platform/qzplatform_colour.h"

namespace qz {
namespace {

using Rgb = std::array<int, 3>;

double toLinear(int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int fromLinear(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return int(std::lround(encoded * 255));
}

// Display P3 (sRGB curve, D65) to sRGB through the linear-light matrix between the two.
Rgb p3ToSrgb(const Rgb& p3) {
    const double r = toLinear(p3[0]), g = toLinear(p3[1]), b = toLinear(p3[2]);
    return {fromLinear(1.2249401 * r - 0.2249404 * g), fromLinear(-0.0420569 * r + 1.0420571 * g),
            fromLinear(-0.0196376 * r - 0.0786361 * g + 1.0982735 * b)};
}

// A Display P3 ICC profile: P3 primaries, D65 white, the sRGB tone curve.
std::vector<uint8_t> displayP3Profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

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

std::vector<uint8_t> picture(const std::vector<Rgb>& colours) {
    std::vector<uint8_t> pixels;
    for (const Rgb& c : colours) pixels.insert(pixels.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
    return pixels;
}

TEST(ColourConversion, DisplayP3BecomesTheSrgbColourOfTheSameLight) {
    const std::vector<Rgb> colours = {{200, 120, 60}, {90, 160, 220}, {128, 128, 128}, {255, 255, 255}, {0, 0, 0}};
    ColourDescription icc;
    icc.icc = displayP3Profile();
    for (const ColourDescription& colour : {icc, codedP3()}) {
        std::vector<uint8_t> pixels = picture(colours);
        ASSERT_TRUE(colourConvertToSrgb(pixels, uint32_t(colours.size()), 1, colour));
        for (size_t i = 0; i < colours.size(); ++i) {
            const Rgb expected = p3ToSrgb(colours[i]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels[i * 3 + c], expected[c], 2) << "colour " << i << " channel " << c;
        }
    }
}

TEST(ColourConversion, SrgbAndUndescribedPicturesAreUnchanged) {
    const std::vector<uint8_t> original = picture({{200, 120, 60}, {1, 2, 3}, {250, 5, 128}});
    ColourDescription codedSrgb;
    codedSrgb.coded = true;
    codedSrgb.primariesCode = 1;
    codedSrgb.transferCode = 13;
    for (const ColourDescription& colour : {ColourDescription{}, codedSrgb}) {
        std::vector<uint8_t> pixels = original;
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
        EXPECT_FALSE(colourConvertToSrgb(pixels, 2, 1, colour));
        EXPECT_EQ(pixels, original);
    }
    // The pixel count must match the size given.
    std::vector<uint8_t> pixels = original;
    EXPECT_FALSE(colourConvertToSrgb(pixels, 3, 1, codedP3()));
}

}  // namespace
}  // namespace qz
