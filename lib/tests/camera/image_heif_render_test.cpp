// Thumbnails and display copies of HEIF files laid out as phones write them: each shows the
// primary photo upright and whole (its fingerprint matches libheif's own decode of the primary),
// at the size expected, and the file's recorded size is the primary's as shown. Display P3
// pictures come out in sRGB; sRGB pictures come out unchanged.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "camera/qzimage_container.h"
#include "camera/qzimage_render.h"
#include "support/heif_fixtures.h"

namespace qz {
namespace {

using test::ByteList;
using test::Picture;

// JPEG at quality 85, HEVC at 90 and a small thumbnail whose quadrant edges straddle blocks move a
// block's mean by up to about 25 levels; a turn, a cut, another photo or a grey gain map move it
// by 90 or more.
constexpr int kFingerprintTolerance = 32;

struct Rendered {
    ImageDimensions size;
    Picture pixels;
};

std::optional<Rendered> render(const ByteList& file, EmbeddedImageKind kind) {
    const std::optional<RenderedJpeg> jpeg = imageRenderJpeg(file, kind, 85);
    if (!jpeg) return std::nullopt;
    const std::optional<Picture> pixels = test::jpegPixels(ByteList(jpeg->jpeg.span().begin(), jpeg->jpeg.span().end()));
    if (!pixels) return std::nullopt;
    return Rendered{{jpeg->width, jpeg->height}, *pixels};
}

int distanceToPrimary(const Picture& rendered, const Picture& primary) {
    return test::fingerprintDistance(test::fingerprint(rendered.pixels, rendered.width, rendered.height),
                                     test::fingerprint(primary.pixels, primary.width, primary.height));
}

TEST(HeifRenditions, ShowThePrimaryUprightAndWholeForEveryLayout) {
    const struct {
        const char* layout;
        ByteList file;
        ImageDimensions primary;
        ImageDimensions thumbnail;
    } cases[] = {
        // The display copies are the primary itself: no stored thumbnail is display-sized, and
        // none of the primaries exceeds the display bound.
        {"turned a quarter, with a turned thumbnail", test::heifRotated(), {48, 64}, {24, 32}},
        {"grid of four tiles, cut at the edges", test::heifGrid(), {120, 100}, {36, 30}},
        {"overlay without a thumbnail", test::heifOverlay(), {120, 80}, {120, 80}},
        {"with an alpha plane", test::heifWithAlpha(), {64, 48}, {32, 24}},
        {"with an HDR gain map larger than its thumbnail", test::heifWithGainMap(), {64, 48}, {32, 24}},
        {"collection whose second photo is the primary", test::heifCollection(), {64, 48}, {32, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_FALSE(c.file.empty());
        const std::optional<Picture> primary = test::heifPrimaryPixels(c.file);
        ASSERT_TRUE(primary);
        EXPECT_EQ(imageReadDimensions(c.file), c.primary);

        const std::optional<Rendered> thumbnail = render(c.file, EmbeddedImageKind::Thumbnail);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size, c.thumbnail);
        EXPECT_LE(distanceToPrimary(thumbnail->pixels, *primary), kFingerprintTolerance);

        for (const EmbeddedImageKind kind : {EmbeddedImageKind::Display, EmbeddedImageKind::FullSize}) {
            const std::optional<Rendered> picture = render(c.file, kind);
            ASSERT_TRUE(picture) << "kind " << int(kind);
            EXPECT_EQ(picture->size, c.primary) << "kind " << int(kind);
            EXPECT_LE(distanceToPrimary(picture->pixels, *primary), kFingerprintTolerance) << "kind " << int(kind);
        }
    }
}

TEST(HeifRenditions, DisplayCopyOfALargePrimaryIsShrunkToTheDisplayBound) {
    const ByteList file = test::heifEncode(test::quadrantPicture(2000, 160));
    ASSERT_FALSE(file.empty());
    const std::optional<Rendered> display = render(file, EmbeddedImageKind::Display);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->size, (ImageDimensions{1620, 130}));
    EXPECT_LE(distanceToPrimary(display->pixels, *test::heifPrimaryPixels(file)), kFingerprintTolerance);
    // Full size stays full size.
    EXPECT_EQ(render(file, EmbeddedImageKind::FullSize)->size, (ImageDimensions{2000, 160}));
}

// The middle pixel of a rendered picture of one colour.
std::array<int, 3> middleColour(const Rendered& rendered) {
    const Picture& p = rendered.pixels;
    const size_t at = (size_t(p.height / 2) * size_t(p.width) + size_t(p.width / 2)) * 3;
    return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

TEST(HeifRenditions, WideGamutColourComesOutInSrgbAndSrgbStaysAsItIs) {
    const std::array<int, 3> p3{200, 120, 60};
    const std::array<int, 3> expected = test::displayP3ToSrgb(p3[0], p3[1], p3[2]);
    for (const test::ColourTag tag : {test::ColourTag::displayP3Profile, test::ColourTag::displayP3Nclx}) {
        const std::optional<Rendered> display =
            render(test::heifPureColour(uint8_t(p3[0]), uint8_t(p3[1]), uint8_t(p3[2]), tag), EmbeddedImageKind::Display);
        ASSERT_TRUE(display) << int(tag);
        const std::array<int, 3> colour = middleColour(*display);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], expected[c], 4) << "tag " << int(tag) << " channel " << c;
    }

    // An untagged picture is sRGB: the display copy has the colour libheif decodes.
    const ByteList untagged = test::heifPureColour(uint8_t(p3[0]), uint8_t(p3[1]), uint8_t(p3[2]), test::ColourTag::untagged);
    const std::optional<Rendered> display = render(untagged, EmbeddedImageKind::Display);
    const std::optional<Picture> decoded = test::heifPrimaryPixels(untagged);
    ASSERT_TRUE(display && decoded);
    const std::array<int, 3> colour = middleColour(*display);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], decoded->pixels[size_t(c)], 2) << "channel " << c;
}

}  // namespace
}  // namespace qz
