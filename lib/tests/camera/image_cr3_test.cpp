// Canon CR3 files built from the CR3 box layout: metadata in CMT boxes, JPEG or HEVC previews in
// THMB and PRVW, and picture tracks (a JPEG, or HEVC tiles in a grid). The HEVC pictures are
// real ones taken from a file made by heif-enc, and libheif decodes what the finders answer.
#include <gtest/gtest.h>

#include "camera/qzimage_container.h"
#include "camera/qzimage_cr3.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_hevc.h"
#include "support/heif_decode.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::Cr3Layout;
using test::headerOnlyJpeg;
using test::TiffWriter;

// The arguments become IFD0 of a little-endian TIFF stream, the whole content of a CMT1 box. Tags
// 256 and 257 are the width and height, each one LONG (type 4, count 1), so the number stands in
// the entry itself.
ByteList cmt1(const char* make, const char* model, uint32_t width, uint32_t height) {
    TiffWriter tiff(true);
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, make), tiff.ascii(272, model), {256, 4, 1, width}, {257, 4, 1, height}}));
    return tiff.bytes();
}

ByteList cmt2(const char* dateTime, const char* subSec, const char* offset) {
    TiffWriter tiff(true);
    // DateTimeOriginal, OffsetTimeOriginal and SubSecTimeOriginal stand directly in IFD0 of this
    // stream. There is no Exif IFD pointer (34665) to follow, as there would be in a JPEG's EXIF.
    tiff.setIfd0(tiff.ifd({tiff.ascii(36867, dateTime), tiff.ascii(36881, offset), tiff.ascii(37521, subSec)}));
    return tiff.bytes();
}

ByteList cmt3(uint32_t serial) {
    TiffWriter tiff(true);
    // The serial is a LONG under tag 12, again directly in IFD0, while the capture facts give it
    // as text.
    tiff.setIfd0(tiff.ifd({{12, 4, 1, serial}}));
    return tiff.bytes();
}

// The body is 70 zero bytes, so a track with this entry has no HEVC configuration to offer and
// counts by its JPEG sample alone.
ByteList plainEntry() { return test::isoBox("CRAW", ByteList(70, 0)); }

// Each picture has a size of its own (160 x 120, 1620 x 1080, 6000 x 4000), so the size of an
// answer tells which box or track it came from. Keep them distinct when changing the layout.
Cr3Layout jpegCr3() {
    Cr3Layout layout;
    layout.cmt1 = cmt1("Canon", "Canon EOS R7", 6000, 4000);
    layout.cmt2 = cmt2("2024:03:01 10:00:00", "12", "+09:00");
    layout.cmt3 = cmt3(123456);
    layout.thmb = test::cr3JpegThmb(160, 120, headerOnlyJpeg(160, 120));
    layout.prvw = test::cr3JpegPrvw(1620, 1080, headerOnlyJpeg(1620, 1080));
    layout.tracks = {{plainEntry(), headerOnlyJpeg(6000, 4000)}};
    return layout;
}

// Copies the bytes, so that EXPECT_EQ compares contents and not where they lie.
ByteList toList(ByteSpan span) { return ByteList(span.begin(), span.end()); }

// Real HEVC pictures: the 320 x 240 primary and the 96 x 72 thumbnail of photo.heic.
struct RealHevc {
    // Members are initialised in the order of declaration, so the file's bytes must stay above the
    // two pictures found in them.
    ByteList photo = test::fixture("photo.heic");
    Cr3HevcImage primary = *heifFindHevcItem(photo, EmbeddedImageKind::FullSize);
    Cr3HevcImage thumbnail = *heifFindHevcItem(photo, EmbeddedImageKind::Thumbnail);
};

// HEVC in both preview boxes and in the second track, with a JPEG in the first track, so one file
// serves the JPEG finder and the HEVC finders. Tests replace tracks[1].sample, so the grid has to
// stay second.
Cr3Layout hevcCr3(const RealHevc& hevc) {
    Cr3Layout layout;
    layout.cmt1 = cmt1("Canon", "Canon EOS R50", 600, 440);
    layout.thmb = test::cr3HevcPreview(true, 96, 72, toList(hevc.thumbnail.config), toList(hevc.thumbnail.data));
    layout.prvw = test::cr3HevcPreview(false, 320, 240, toList(hevc.primary.config), toList(hevc.primary.data));
    const ByteList tile = toList(hevc.primary.data);
    // Two by two tiles of 320 x 240 cover 640 x 480, while the grid states 600 x 440: the last
    // column and the last row reach 40 pixels beyond the picture.
    layout.tracks = {{plainEntry(), headerOnlyJpeg(600, 440)},
                   {test::cr3GridEntry(600, 440, toList(hevc.primary.config), 2, 2), test::cr3TileSample({tile, tile, tile, tile})}};
    return layout;
}

// Wraps bare HEVC data in a HEIF file, because libheif decodes files and not loose samples. A
// right size shows that the configuration and the data found belong together, which comparing
// bytes alone would not.
std::optional<std::pair<int, int>> decodeWrapped(ByteSpan config, ByteSpan data, uint32_t width, uint32_t height) {
    const Bytes wrap = hevcWrapAsHeif(config, data, width, height);
    return test::heifDecodedSize(ByteList(wrap.data(), wrap.data() + wrap.size()));
}

// Reduces an extracted picture to its size. No picture gives an empty optional, which equals no
// size, so a single EXPECT_EQ checks both that a picture was found and which one.
std::optional<ImageDimensions> embeddedSize(const ByteList& bytes, EmbeddedImageKind kind) {
    const auto picture = imageExtractEmbedded(bytes, kind);
    if (!picture) return std::nullopt;
    return ImageDimensions{picture->width, picture->height};
}

TEST(Cr3File, SizeComesFromCmt1) {
    Cr3Layout layout = jpegCr3();
    EXPECT_EQ(imageReadDimensions(test::buildCr3(layout)), (ImageDimensions{6000, 4000}));
    // A width of zero makes the whole size unknown; it is neither answered as 0 x 4000 nor
    // replaced by the 6000 x 4000 of the JPEG track, which is still in the file.
    layout.cmt1 = cmt1("Canon", "Canon EOS R7", 0, 4000);
    EXPECT_FALSE(imageReadDimensions(test::buildCr3(layout)).has_value());
    layout.cmt1.clear();
    EXPECT_FALSE(imageReadDimensions(test::buildCr3(layout)).has_value());
}

TEST(Cr3File, CaptureFactsComeFromTheCmtBoxes) {
    const ByteList file = test::buildCr3(jpegCr3());
    // Checks the finder by itself first, so a failure further down points to reading the streams
    // and not to finding the boxes.
    const Cr3Exif exif = cr3FindExif(file);
    EXPECT_FALSE(exif.cmt1.empty());
    EXPECT_FALSE(exif.cmt2.empty());
    EXPECT_FALSE(exif.cmt3.empty());
    const auto facts = imageReadCaptureFacts(file);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->make, "Canon");
    EXPECT_EQ(facts->model, "Canon EOS R7");
    EXPECT_EQ(facts->dateTimeOriginal, "2024:03:01 10:00:00");
    EXPECT_EQ(facts->subSecTimeOriginal, "12");
    EXPECT_EQ(facts->offsetTimeOriginal, "+09:00");
    EXPECT_EQ(facts->serial, "123456");

    Cr3Layout noMetadata = jpegCr3();
    // CMT2 and CMT3 are still filled here, yet without CMT1 there are no facts at all, not a
    // partial set.
    noMetadata.cmt1.clear();
    EXPECT_FALSE(imageReadCaptureFacts(test::buildCr3(noMetadata)).has_value());
}

TEST(Cr3File, JpegPreviewsAnswerEachKind) {
    const ByteList file = test::buildCr3(jpegCr3());
    EXPECT_EQ(embeddedSize(file, EmbeddedImageKind::Thumbnail), (ImageDimensions{160, 120}));
    EXPECT_EQ(embeddedSize(file, EmbeddedImageKind::Display), (ImageDimensions{1620, 1080}));
    EXPECT_EQ(embeddedSize(file, EmbeddedImageKind::FullSize), (ImageDimensions{6000, 4000}));
    // The same boxes asked through the HEVC finders: a JPEG preview or a JPEG track must not be
    // answered as HEVC.
    EXPECT_FALSE(cr3FindHevcImage(file, EmbeddedImageKind::Thumbnail).has_value());
    EXPECT_FALSE(cr3FindHevcImage(file, EmbeddedImageKind::Display).has_value());
    EXPECT_FALSE(cr3FindFullFrameHevc(file).has_value());
}

TEST(Cr3File, ThumbnailWithoutStatedLengthRunsToTheEndOfItsBox) {
    Cr3Layout layout = jpegCr3();
    for (const bool stated : {true, false}) {
        layout.thmb = test::cr3JpegThmb(160, 120, headerOnlyJpeg(160, 120), stated);
        // Four bytes after the JPEG tell the two cases apart. A stated length ends the picture
        // before them; without one the data runs to the end of the box and comes out 4 bytes
        // longer.
        layout.thmb.insert(layout.thmb.end(), 4, 0xEE);
        const ByteList file = test::buildCr3(layout);
        const auto thumbnail = imageExtractEmbedded(file, EmbeddedImageKind::Thumbnail);
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->data.size(), headerOnlyJpeg(160, 120).size() + (stated ? 0 : 4));
    }
}

TEST(Cr3File, HevcPreviewsAreFoundAndDecode) {
    const RealHevc hevc;
    const ByteList file = test::buildCr3(hevcCr3(hevc));
    const auto thumbnail = cr3FindHevcImage(file, EmbeddedImageKind::Thumbnail);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->width, 96u);
    EXPECT_EQ(thumbnail->height, 72u);
    EXPECT_EQ(toList(thumbnail->data), toList(hevc.thumbnail.data));
    EXPECT_EQ(toList(thumbnail->config), toList(hevc.thumbnail.config));
    const auto preview = cr3FindHevcImage(file, EmbeddedImageKind::Display);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->width, 320u);
    // The preview is checked by decoding it, the thumbnail above by comparing its bytes with the
    // source.
    EXPECT_EQ(decodeWrapped(preview->config, preview->data, preview->width, preview->height), std::pair(320, 240));
    // HEVC previews are no JPEG candidates; the JPEG track still is.
    EXPECT_EQ(embeddedSize(file, EmbeddedImageKind::Thumbnail), (ImageDimensions{600, 440}));
}

TEST(Cr3File, TiledTrackGivesItsTilesInOrder) {
    const RealHevc hevc;
    const ByteList file = test::buildCr3(hevcCr3(hevc));
    const auto grid = cr3FindFullFrameHevc(file);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->rows, 2u);
    EXPECT_EQ(grid->columns, 2u);
    // The size is the picture's own, 600 x 440, not the 640 x 480 that the tiles cover together.
    EXPECT_EQ(grid->width, 600u);
    EXPECT_EQ(grid->height, 440u);
    ASSERT_EQ(grid->tiles.size(), 4u);
    // The grid gives no tile size, so it is read from the one configuration that all tiles share.
    // Wrapping a tile below needs that size, not the grid's.
    const auto tileSize = hevcCodedSize(grid->config);
    ASSERT_TRUE(tileSize.has_value());
    EXPECT_EQ(*tileSize, (ImageDimensions{320, 240}));
    for (const ByteSpan tile : grid->tiles) {
        EXPECT_EQ(toList(tile), toList(hevc.primary.data));
        EXPECT_EQ(decodeWrapped(grid->config, tile, tileSize->width, tileSize->height), std::pair(320, 240));
    }
}

TEST(Cr3File, TrackNeedsExactlyTheGridsTileCount) {
    const RealHevc hevc;
    const ByteList tile = toList(hevc.primary.data);
    // The grid is 2 x 2 and needs 4 parts. One too few and one too many both rule out the track;
    // spare parts are not dropped to make it fit.
    for (const size_t parts : {3u, 5u}) {
        Cr3Layout layout = hevcCr3(hevc);
        layout.tracks[1].sample = test::cr3TileSample(std::vector<ByteList>(parts, tile));
        EXPECT_FALSE(cr3FindFullFrameHevc(test::buildCr3(layout)).has_value()) << parts;
    }
}

TEST(Cr3File, LargestGridWinsAndTheFirstOfEquals) {
    const RealHevc hevc;
    const ByteList a = toList(hevc.primary.data);
    const ByteList b = toList(hevc.thumbnail.data);
    const ByteList config = toList(hevc.primary.config);
    // Both tracks state a height of 440. At 600 the sizes are equal and the first track stays; at
    // 601 the second is larger by a single column and takes its place.
    for (const uint16_t secondWidth : {600, 601}) {
        Cr3Layout layout = hevcCr3(hevc);
        // The two tracks hold different data, since at equal sizes nothing else could show which
        // one was chosen. The sizes compared are those the grid entries state: b is the smaller
        // coded picture and still wins at 601.
        layout.tracks = {{test::cr3GridEntry(600, 440, config, 1, 1), test::cr3TileSample({a})},
                       {test::cr3GridEntry(secondWidth, 440, config, 1, 1), test::cr3TileSample({b})}};
        const ByteList file = test::buildCr3(layout);
        const auto grid = cr3FindFullFrameHevc(file);
        ASSERT_TRUE(grid.has_value());
        EXPECT_EQ(toList(grid->tiles[0]), secondWidth == 600 ? a : b);
    }
}

}  // namespace
}  // namespace qz
