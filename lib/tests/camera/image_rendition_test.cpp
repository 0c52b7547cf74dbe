// Thumbnails and display copies as the rendition worker makes them from an original: upright for
// every EXIF orientation, decoded from the picture when the file embeds none, and bounded in size.
// Each rendition is compared with a reference turned here, by the colours of its four quadrants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_orientation.h"
#include "camera/qzimage_render.h"
#include "support/camera_jpeg.h"
#include "support/heif_fixtures.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::Picture;

Picture mirrored(const Picture& picture) {
    Picture out = picture;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            std::copy_n(&picture.pixels[(size_t(y) * picture.width + (picture.width - 1 - x)) * 3], 3,
                        &out.pixels[(size_t(y) * picture.width + x) * 3]);
    return out;
}

// What a viewer shows for a picture stored with that orientation: EXIF's 2 to 8 are a mirror left
// to right (2, 4, 5, 7) followed by clockwise quarter turns.
Picture shownAs(const Picture& stored, uint16_t orientation) {
    static const int turns[9] = {0, 0, 0, 2, 2, 3, 1, 1, 3};
    const bool mirror = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
    return test::turnedClockwise(mirror ? mirrored(stored) : stored, turns[orientation]);
}

Bytes jpegOfPicture(const Picture& picture) {
    return jpegEncodeRgb(picture.pixels, uint32_t(picture.width), uint32_t(picture.height), 90);
}

// The mean colour around the centre of each quadrant, top left, top right, bottom left, bottom right.
std::vector<std::array<int, 3>> quadrantColours(ByteSpan rgb, uint32_t width, uint32_t height) {
    std::vector<std::array<int, 3>> colours;
    for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
        const uint32_t cx = width * fx / 4, cy = height * fy / 4;
        std::array<int, 3> sum{};
        int count = 0;
        for (uint32_t y = cy - std::min(cy, 2u); y <= std::min(height - 1, cy + 2); ++y)
            for (uint32_t x = cx - std::min(cx, 2u); x <= std::min(width - 1, cx + 2); ++x, ++count)
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[(size_t(y) * width + x) * 3 + c];
        for (int& channel : sum)
            channel /= count;
        colours.push_back(sum);
    }
    return colours;
}

// The rendition decodes to the reference's size and quadrant colours.
void expectShows(const std::optional<RenderedJpeg>& rendition, const Picture& reference, uint32_t width,
                 uint32_t height) {
    ASSERT_TRUE(rendition);
    EXPECT_EQ(rendition->width, width);
    EXPECT_EQ(rendition->height, height);
    const std::optional<JpegPixels> decoded = jpegDecodeRgb(rendition->jpeg.span());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    const auto got = quadrantColours(decoded->pixels.span(), width, height);
    const auto want = quadrantColours(reference.pixels, uint32_t(reference.width), uint32_t(reference.height));
    for (size_t q = 0; q < 4; ++q)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[q][c], want[q][c], 30) << "quadrant " << q << " channel " << c;
}

TEST(ImageRendition, EveryExifOrientationGivesUprightThumbnailAndDisplayCopy) {
    // The sensor's picture, 1200 x 800, with its 160 x 120 Exif thumbnail stored the same way.
    const Picture stored = test::quadrantPicture(1200, 800);
    const Bytes thumbnail = jpegOfPicture(test::quadrantPicture(160, 120));
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Bytes file = test::exifJpeg(stored.pixels, 1200, 800, orientation, thumbnail);
        EXPECT_EQ(imageReadOrientation(file.span()), orientation);
        const bool swaps = orientation >= 5;
        const Picture upright = shownAs(stored, orientation);
        // The thumbnail is the embedded one, turned; the display copy is the picture itself, turned.
        expectShows(imageRenderRendition(file.span(), EmbeddedImageKind::Thumbnail, 85), upright, swaps ? 120 : 160,
                    swaps ? 160 : 120);
        expectShows(imageRenderRendition(file.span(), EmbeddedImageKind::Display, 85), upright, swaps ? 800 : 1200,
                    swaps ? 1200 : 800);
    }
}

// A TIFF-based raw: IFD0 with its orientation and a 160 x 120 JPEG, IFD1 a 1600 x 1200 preview, a
// sub-IFD the full picture's header.
Bytes rawWith(uint16_t orientation, const Picture& preview, const Picture& small) {
    const Bytes smallJpeg = jpegOfPicture(small);
    const Bytes previewJpeg = jpegOfPicture(preview);
    const ByteList full = test::headerOnlyJpeg(6000, 4000);
    test::TiffWriter tiff(true);
    const uint32_t smallAt = tiff.data(ByteList(smallJpeg.data(), smallJpeg.data() + smallJpeg.size()));
    const uint32_t previewAt = tiff.data(ByteList(previewJpeg.data(), previewJpeg.data() + previewJpeg.size()));
    const uint32_t fullAt = tiff.data(full);
    const uint32_t sub = tiff.ifd({{513, 4, 1, fullAt}, {514, 4, 1, uint32_t(full.size())}});
    const uint32_t ifd1 = tiff.ifd({{513, 4, 1, previewAt}, {514, 4, 1, uint32_t(previewJpeg.size())}});
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Maker"),
                           {274, 3, 1, orientation},
                           {330, 4, 1, sub},
                           {513, 4, 1, smallAt},
                           {514, 4, 1, uint32_t(smallJpeg.size())}},
                          ifd1));
    return Bytes(ByteList(tiff.bytes()));
}

TEST(ImageRendition, PicturesWithoutAUsableEmbeddedOneAreDecodedAndBounded) {
    const Picture camera = test::quadrantPicture(2048, 1536);
    const Picture phone = test::quadrantPicture(640, 480);
    const struct {
        const char* name;
        Bytes file;
        Picture reference;  // as shown
        ImageDimensions thumbnail, display;
    } cases[] = {
        // A camera JPEG without any embedded picture: both copies decoded from it, shrunk.
        {"plain camera JPEG", jpegOfPicture(camera), camera, {320, 240}, {1620, 1215}},
        // The same shot upright on its side: the copies are turned.
        {"portrait JPEG", test::exifJpeg(camera.pixels, 2048, 1536, 6, {}), shownAs(camera, 6), {240, 320},
         {1215, 1620}},
        // A raw on its side: its embedded pictures, turned; its 1600 x 1200 preview is the display copy.
        {"raw, orientation 6", rawWith(6, test::quadrantPicture(1600, 1200), test::quadrantPicture(160, 120)),
         shownAs(test::quadrantPicture(1600, 1200), 6), {120, 160}, {1200, 1600}},
        // A HEIF without a stored thumbnail: its primary, shrunk for the thumbnail.
        {"HEIF without thumbnail", Bytes(test::heifEncode(phone)), phone, {320, 240}, {640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        expectShows(imageRenderRendition(c.file.span(), EmbeddedImageKind::Thumbnail, 85), c.reference,
                    c.thumbnail.width, c.thumbnail.height);
        expectShows(imageRenderRendition(c.file.span(), EmbeddedImageKind::Display, 85), c.reference, c.display.width,
                    c.display.height);
    }
}

TEST(ImageRendition, AnEmbeddedThumbnailLargerThanTheBoundIsShrunk) {
    // A raw whose smallest picture is 1616 x 1080 (no small thumbnail).
    const Picture preview = test::quadrantPicture(1616, 1080);
    const Bytes previewJpeg = jpegOfPicture(preview);
    test::TiffWriter tiff(true);
    const uint32_t at = tiff.data(ByteList(previewJpeg.data(), previewJpeg.data() + previewJpeg.size()));
    tiff.setIfd0(tiff.ifd({{513, 4, 1, at}, {514, 4, 1, uint32_t(previewJpeg.size())}}));
    const Bytes raw(ByteList(tiff.bytes()));
    expectShows(imageRenderRendition(raw.span(), EmbeddedImageKind::Thumbnail, 85), preview, 320, 214);
}

TEST(ImageRendition, OrientationIsReadOnlyFromAValidFlag) {
    const Picture stored = test::quadrantPicture(64, 48);
    const struct {
        uint16_t stored;
        ImageOrientation read;
    } cases[] = {{0, 1}, {1, 1}, {6, 6}, {8, 8}, {9, 1}, {0xFFFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(imageReadOrientation(test::exifJpeg(stored.pixels, 64, 48, c.stored, {}).span()), c.read)
            << c.stored;
    EXPECT_EQ(imageReadOrientation(jpegOfPicture(stored).span()), kUpright);
    EXPECT_EQ(imageReadOrientation(ByteSpan()), kUpright);
}

TEST(ImageRendition, AFileThatDoesNotDecodeGivesNone) {
    const Picture stored = test::quadrantPicture(640, 480);
    Bytes file = test::exifJpeg(stored.pixels, 640, 480, 6, {});
    const Bytes cut(file.span().first(file.size() / 2));
    EXPECT_FALSE(imageRenderRendition(cut.span(), EmbeddedImageKind::Thumbnail, 85));
    EXPECT_FALSE(imageRenderRendition(cut.span(), EmbeddedImageKind::Display, 85));
}

// The fuzz harnesses' CR3 seeds: the full picture in HEVC tiles of 64 x 64 on a grid, cut at its
// right and bottom edges, with HEVC thumbnail (48 x 36) and preview (96 x 72), and the orientation
// in CMT1. Every copy is assembled or decoded, then turned upright.
TEST(ImageRendition, Cr3SeedsOfTiledHevcAreAssembledAndTurnedUpright) {
    const struct {
        const char* file;
        uint16_t orientation;
        int width, height;  // as stored
        size_t tiles;
    } seeds[] = {{"cr3-grid-2x2-orientation-1.cr3", 1, 120, 100, 4}, {"cr3-grid-2x2-orientation-3.cr3", 3, 120, 100, 4},
                 {"cr3-grid-2x2-orientation-6.cr3", 6, 120, 100, 4}, {"cr3-grid-2x2-orientation-8.cr3", 8, 120, 100, 4},
                 {"cr3-grid-1x3-orientation-5.cr3", 5, 150, 60, 3}};
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const Bytes file(test::readBytes(std::filesystem::path(QZ_TEST_DATA_DIR) / "../../fuzz/seeds/images" / seed.file));
        ASSERT_FALSE(file.empty());
        const std::optional<Cr3HevcGrid> grid = cr3FindFullFrameHevc(file.span());
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->tiles.size(), seed.tiles);
        EXPECT_EQ(imageReadOrientation(file.span()), seed.orientation);
        const bool swaps = seed.orientation >= 5;
        const auto shown = [&](int width, int height) { return shownAs(test::quadrantPicture(width, height), seed.orientation); };
        const auto side = [&](int width, int height, bool first) { return uint32_t(first != swaps ? width : height); };
        expectShows(imageRenderRendition(file.span(), EmbeddedImageKind::FullSize, 85), shown(seed.width, seed.height),
                    side(seed.width, seed.height, true), side(seed.width, seed.height, false));
        expectShows(imageRenderRendition(file.span(), EmbeddedImageKind::Display, 85), shown(96, 72), side(96, 72, true),
                    side(96, 72, false));
        expectShows(imageRenderRendition(file.span(), EmbeddedImageKind::Thumbnail, 85), shown(48, 36),
                    side(48, 36, true), side(48, 36, false));
    }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A file's embedded picture with a side of 0, larger than its kind's bound, or damaged, at
// orientations 1 and 6: the copy always decodes at the size it states, within the bound, from the main picture when
// the embedded one cannot serve.
TEST(ImageRendition, AnEmbeddedPictureWithASideOfZeroOrTooLargeNeverBecomesTheCopy) {
    const Bytes main = test::jpegOf(1600, 1200, 2);
    for (const test::EmbeddedFault& c : test::embeddedFaults())
        for (const uint16_t orientation : {1, 6}) {
            const EmbeddedImageKind kind = c.inThumbnail ? EmbeddedImageKind::Thumbnail : EmbeddedImageKind::Display;
            SCOPED_TRACE(std::string(c.what) + ", orientation " + std::to_string(orientation));
            const Bytes file = test::cameraJpegOf(c.thumbnail, main, c.preview, orientation);
            const std::optional<RenderedJpeg> copy = imageRenderRendition(file.span(), kind, 85);
            ASSERT_TRUE(copy);
            const uint32_t bound = c.inThumbnail ? kThumbnailLongestSide : kDisplayLongestSide;
            EXPECT_GT(copy->width, 0u);
            EXPECT_GT(copy->height, 0u);
            EXPECT_LE(std::max(copy->width, copy->height), bound);
            const std::optional<ImageDimensions> stated = jpegReadSize(copy->jpeg.span());
            ASSERT_TRUE(stated);
            EXPECT_EQ(stated->width, copy->width);
            EXPECT_EQ(stated->height, copy->height);
            const std::optional<JpegPixels> decoded = jpegDecodeShrunk(copy->jpeg.span(), *stated);
            ASSERT_TRUE(decoded) << "the copy does not decode";
            EXPECT_EQ(decoded->width, copy->width);
            // Upright: a quarter turn makes the landscape main picture portrait.
            EXPECT_EQ(copy->height > copy->width, orientation == 6) << copy->width << "x" << copy->height << " source " << int(copy->source);
        }
}

}  // namespace
}  // namespace qz
