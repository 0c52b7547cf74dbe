// Pixel sizes, embedded pictures and capture facts of JPEG, HEIF and TIFF-based files: real
// files made by cjpeg, exiftool and heif-enc, and small built files for the choosing rules.
#include <gtest/gtest.h>

#include "camera/qzimage_container.h"
#include "camera/qzimage_exif.h"
#include "camera/qzimage_heif_items.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;
using test::headerOnlyJpeg;
using test::TiffField;
using test::TiffWriter;

constexpr auto kThumbnail = EmbeddedImageKind::Thumbnail;
constexpr auto kDisplay = EmbeddedImageKind::Display;
constexpr auto kFullSize = EmbeddedImageKind::FullSize;

std::optional<ImageDimensions> embeddedSize(const ByteList& bytes, EmbeddedImageKind kind) {
    const auto picture = imageExtractEmbedded(bytes, kind);
    // No picture of that kind gives nullopt, so a test can expect "none" as plainly as a size.
    if (!picture) return std::nullopt;
    return ImageDimensions{picture->width, picture->height};
}

// A TIFF-based raw whose IFD0 chains one IFD per JPEG (tags 513/514), in the order given.
ByteList rawWithJpegs(const std::vector<ByteList>& jpegs) {
    TiffWriter tiff(false);
    // 0 ends a chain. The IFDs are written from the last to the first because each one stores the
    // offset of its successor, which must already be known.
    uint32_t next = 0;
    for (auto jpeg = jpegs.rbegin(); jpeg != jpegs.rend(); ++jpeg) {
        const uint32_t at = tiff.data(*jpeg);
        // Each field is tag, type, count and value; type 4 is a 32-bit LONG.
        next = tiff.ifd({{513, 4, 1, at}, {514, 4, 1, uint32_t(jpeg->size())}}, next);
    }
    tiff.setIfd0(next);
    return tiff.bytes();
}

// An IFD holding an uncompressed RGB strip of width x height with the stated byte count.
uint32_t addRgbStrip(TiffWriter& tiff, uint32_t width, uint32_t height, uint32_t stripBytes, uint32_t next) {
    // The data always has width * height * 3 bytes; stripBytes is just what tag 279 claims, so a
    // test can state a wrong count.
    const uint32_t at = tiff.data(ByteList(width * height * 3, 0x7F));
    return tiff.ifd({{256, 3, 1, width}, {257, 3, 1, height}, {259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, at},
                     {277, 3, 1, 3}, {279, 4, 1, stripBytes}},
                    next);
}

ByteList isoWithIspe(const std::vector<ImageDimensions>& sizes) {
    ByteList ipco;
    for (const ImageDimensions& size : sizes) {
        ByteList ispe;
        test::put32(ispe, size.width);
        test::put32(ispe, size.height);
        test::putBytes(ipco, test::isoFullBox("ispe", 0, ispe));
    }
    ByteList ftyp;
    test::putText(ftyp, "heic");
    test::put32(ftyp, 0);
    test::putText(ftyp, "mif1heic");
    // The meta box has no "pitm", the box that names the primary item, so the reader has to fall
    // back on the declared sizes.
    return test::concat({test::isoBox("ftyp", ftyp),
                         test::isoFullBox("meta", 0, test::isoBox("iprp", test::isoBox("ipco", ipco)))});
}

TEST(ImageDimensions, RealFilesAnswerTheirPixelSize) {
    const struct {
        const char* name;
        ImageDimensions size;
    } cases[] = {
        {"plain.jpg", {64, 48}},         {"exif.jpg", {320, 240}},        {"photo.heic", {320, 240}},
        {"grid.heic", {255, 255}},  // the primary grid, not its larger tile
        {"raw-canon.cr2", {6000, 4000}},  // the Exif pixel size
        {"raw-nikon.nef", {2048, 1360}},  // no Exif pixel size: the full-size embedded JPEG
    };
    // The file name goes with each failure, since the loop would otherwise not tell which file it
    // was.
    for (const auto& c : cases) EXPECT_EQ(imageReadDimensions(fixture(c.name)), c.size) << c.name;
}

TEST(ImageDimensions, JpegNeedsMarkersFromTheStart) {
    EXPECT_FALSE(imageReadDimensions(ByteList{0xFF, 0xD8, 0xFF}).has_value());
    // A zero stands where the next marker's FF belongs. The bytes after it would read as a frame
    // header of 20 x 10, so a reader that searched ahead for one would wrongly answer.
    EXPECT_FALSE(imageReadDimensions(ByteList{0xFF, 0xD8, 0x00, 0xC0, 0, 17, 8, 0, 10, 0, 20}).has_value());
    // The frame header alone is enough; no picture data is needed.
    EXPECT_EQ(imageReadDimensions(headerOnlyJpeg(640, 480)), (ImageDimensions{640, 480}));
    EXPECT_FALSE(imageReadDimensions(ByteList{}).has_value());
}

// Without a primary picture to ask, the largest usable declared size answers.
TEST(ImageDimensions, IsoMediaWithoutPrimaryAnswersTheLargestUsableDeclaredSize) {
    // The largest stands in the middle, so neither the first nor the last entry can be right by
    // chance.
    EXPECT_EQ(imageReadDimensions(isoWithIspe({{100, 50}, {400, 300}, {200, 100}})), (ImageDimensions{400, 300}));
    // Both have an area of 5000; on a tie the later one answers.
    EXPECT_EQ(imageReadDimensions(isoWithIspe({{100, 50}, {50, 100}})), (ImageDimensions{50, 100}));
    // The second size has no width and the third is implausibly wide, so both are passed over
    // although their numbers are large.
    EXPECT_EQ(imageReadDimensions(isoWithIspe({{100, 50}, {0, 4294967103u}, {15273920, 3024}})),
              (ImageDimensions{100, 50}));
    EXPECT_FALSE(imageReadDimensions(isoWithIspe({{0, 0}})).has_value());
    // No ispe and no CMT1: none, even though a JPEG follows.
    ByteList noSizes = isoWithIspe({});
    // The JPEG inside "mdat" would answer 10 x 10 if the reader went looking for one.
    test::putBytes(noSizes, test::isoBox("mdat", headerOnlyJpeg(10, 10)));
    EXPECT_FALSE(imageReadDimensions(noSizes).has_value());
}

TEST(ImageDimensions, DeclaredSizesListEveryIspeInOrder) {
    const std::vector<ImageDimensions> sizes = imageDeclaredSizes(fixture("photo.heic"));
    // The 96 x 72 is listed as well: this function reports what the file declares, without
    // choosing.
    EXPECT_EQ(sizes, (std::vector<ImageDimensions>{{320, 240}, {96, 72}}));
    EXPECT_TRUE(imageDeclaredSizes(fixture("exif.jpg")).empty());
}

TEST(EmbeddedImage, RealFilesAnswerTheirPreviewsByKind) {
    // The NEF holds three pictures and fills all three kinds. The CR2 has a single usable one,
    // which serves as the thumbnail and leaves the others empty. The HEIC's own 96 x 72 item does
    // not count as an embedded picture.
    const struct {
        const char* name;
        std::optional<ImageDimensions> thumbnail, display, fullSize;
    } cases[] = {
        {"plain.jpg", std::nullopt, std::nullopt, std::nullopt},
        {"exif.jpg", ImageDimensions{160, 120}, std::nullopt, std::nullopt},
        {"raw-nikon.nef", ImageDimensions{80, 60}, ImageDimensions{1024, 680}, ImageDimensions{2048, 1360}},
        {"raw-canon.cr2", ImageDimensions{160, 120}, std::nullopt, std::nullopt},
        {"photo.heic", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ByteList bytes = fixture(c.name);
        EXPECT_EQ(embeddedSize(bytes, kThumbnail), c.thumbnail) << c.name;
        EXPECT_EQ(embeddedSize(bytes, kDisplay), c.display) << c.name;
        EXPECT_EQ(embeddedSize(bytes, kFullSize), c.fullSize) << c.name;
    }
}

TEST(EmbeddedImage, AnswersJpegStreamsAndRgbPixelsInsideTheBuffer) {
    const ByteList exifJpeg = fixture("exif.jpg");
    const auto thumbnail = imageExtractEmbedded(exifJpeg, kThumbnail);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_FALSE(thumbnail->rgb);
    // The extracted bytes are a complete JPEG that can be read by itself.
    EXPECT_EQ(imageReadDimensions(thumbnail->data), (ImageDimensions{160, 120}));
    // D9 is the second byte of the end-of-image marker, so nothing trails behind the stream.
    EXPECT_EQ(thumbnail->data.back(), 0xD9);

    const ByteList raw = fixture("raw-nikon.nef");
    const auto strip = imageExtractEmbedded(raw, kThumbnail);
    ASSERT_TRUE(strip.has_value());
    EXPECT_TRUE(strip->rgb);
    // 80 * 60 * 3 = 14400 bytes: three per pixel, with no row padding.
    ASSERT_EQ(strip->data.size(), 80u * 60 * 3);
    // The gradient the fixture was drawn with: red across, green down, blue 128.
    EXPECT_EQ(ByteList(strip->data.begin(), strip->data.begin() + 3), (ByteList{0, 0, 128}));
    EXPECT_EQ(ByteList(strip->data.end() - 3, strip->data.end()), (ByteList{255, 255, 128}));
}

TEST(EmbeddedImage, ChoosesSmallestDisplaySizedAndLargest) {
    // Neither the largest nor the smallest picture stands where a choice by position would look
    // for the other: the order is large, small, middle.
    const ByteList three = rawWithJpegs({headerOnlyJpeg(6000, 4000), headerOnlyJpeg(160, 120), headerOnlyJpeg(1616, 1080)});
    EXPECT_EQ(embeddedSize(three, kThumbnail), (ImageDimensions{160, 120}));
    EXPECT_EQ(embeddedSize(three, kDisplay), (ImageDimensions{1616, 1080}));
    EXPECT_EQ(embeddedSize(three, kFullSize), (ImageDimensions{6000, 4000}));
    // Without an Exif pixel size, the full-size JPEG also gives the size of the raw.
    EXPECT_EQ(imageReadDimensions(three), (ImageDimensions{6000, 4000}));

    const ByteList one = rawWithJpegs({headerOnlyJpeg(1616, 1080)});
    // A lone picture is the smallest there is, so it answers as the thumbnail, whatever its size.
    EXPECT_EQ(embeddedSize(one, kThumbnail), (ImageDimensions{1616, 1080}));
    EXPECT_FALSE(embeddedSize(one, kDisplay).has_value());
    // It is not larger than the thumbnail, so it cannot be the full size as well; the raw then has
    // no size to report either.
    EXPECT_FALSE(embeddedSize(one, kFullSize).has_value());
    EXPECT_FALSE(imageReadDimensions(one).has_value());
}

TEST(EmbeddedImage, RgbStripIsTheThumbnailOnlyWithExactByteCount) {
    for (const bool exact : {true, false}) {
        TiffWriter tiff(true);
        const uint32_t jpegAt = tiff.data(headerOnlyJpeg(320, 240));
        const uint32_t jpegIfd = tiff.ifd({{513, 4, 1, jpegAt}, {514, 4, 1, uint32_t(headerOnlyJpeg(320, 240).size())}});
        // 160 * 120 * 3 = 57600. One byte more and the strip no longer counts, although its pixels
        // are all there.
        tiff.setIfd0(addRgbStrip(tiff, 160, 120, exact ? 57600 : 57601, jpegIfd));
        const auto thumbnail = imageExtractEmbedded(tiff.bytes(), kThumbnail);
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->rgb, exact);
        // Without the strip the JPEG is the smallest picture left, so the thumbnail becomes 320
        // wide.
        EXPECT_EQ(thumbnail->width, exact ? 160u : 320u);
        // With the strip the JPEG is larger than the smallest picture, so it is the full size.
        EXPECT_EQ(embeddedSize(tiff.bytes(), kFullSize).has_value(), exact);
    }
}

TEST(EmbeddedImage, IfdChainsThatLoopOrRunLongAreBounded) {
    TiffWriter looping(false);
    const uint32_t first = looping.data(headerOnlyJpeg(100, 100));
    const uint32_t second = looping.data(headerOnlyJpeg(200, 200));
    const uint32_t ifd1 = looping.ifd({{513, 4, 1, second}, {514, 4, 1, 21}});
    const uint32_t ifd0 = looping.ifd({{513, 4, 1, first}, {514, 4, 1, 21}}, ifd1);
    // The link back is set afterwards, because ifd1 is written before the offset of ifd0 is known.
    // The chain now runs ifd0, ifd1, ifd0 and so on.
    looping.setNext(ifd1, ifd0);
    looping.setIfd0(ifd0);
    // Both pictures are found and the walk still ends.
    EXPECT_EQ(embeddedSize(looping.bytes(), kThumbnail), (ImageDimensions{100, 100}));
    EXPECT_EQ(embeddedSize(looping.bytes(), kFullSize), (ImageDimensions{200, 200}));

    // 70 IFDs in a chain, each with a JPEG one pixel wider: only the first 64 are read.
    std::vector<ByteList> jpegs;
    for (uint16_t i = 0; i < 70; ++i) jpegs.push_back(headerOnlyJpeg(100 + i, 100));
    // Picture i is 100 + i wide, so the 64th, i = 63, is 163. Reading one IFD more would give 164,
    // and the whole chain 169.
    EXPECT_EQ(embeddedSize(rawWithJpegs(jpegs), kFullSize), (ImageDimensions{163, 100}));
}

TEST(EmbeddedImage, PointersPastTheEndAreIgnored) {
    TiffWriter tiff(true);
    const uint32_t jpegAt = tiff.data(headerOnlyJpeg(300, 200));
    const uint32_t inside = tiff.ifd({{513, 4, 1, jpegAt}, {514, 4, 1, 21}});
    // 0xFFFFFFF0 + 100 wraps round to 84 in 32 bits and would look like a place inside the file,
    // so the bounds check must not overflow. The link to the next IFD is good and must still be
    // followed.
    const uint32_t past = tiff.ifd({{513, 4, 1, 0xFFFFFFF0}, {514, 4, 1, 100}, {330, 4, 3, 0xFFFFFF00}}, inside);
    // The first IFD has bad Exif and strip pointers too, so the one good JPEG is reached only past
    // two IFDs of bad ones.
    tiff.setIfd0(tiff.ifd({{34665, 4, 1, 0x7FFFFFFF}, {273, 4, 1, 9999}, {279, 4, 1, 57600}}, past));
    EXPECT_EQ(embeddedSize(tiff.bytes(), kThumbnail), (ImageDimensions{300, 200}));
}

TEST(EmbeddedImage, JpegAnswersItsMultiPictureForDisplay) {
    // A JPEG with an Exif segment and an MPF index whose second entry is a 1920 x 1280 picture.
    TiffWriter exif(false);
    exif.setIfd0(exif.ifd({exif.ascii(271, "Maker")}));
    ByteList app1{'E', 'x', 'i', 'f', 0, 0};
    test::putBytes(app1, exif.bytes());
    const ByteList second = headerOnlyJpeg(1920, 1280);
    ByteList file{0xFF, 0xD8, 0xFF, 0xE1};
    // A JPEG segment's length counts its own two bytes but not the marker.
    test::put16(file, uint32_t(app1.size() + 2));
    test::putBytes(file, app1);
    const size_t app2At = file.size();
    const size_t mpfHeader = app2At + 8;  // FF E2, length, "MPF" 00
    TiffWriter mpf(false);
    // Two entries of 16 bytes each; the first one stays zero.
    ByteList entries(32, 0);
    const uint32_t entriesAt = mpf.data(entries);
    mpf.setIfd0(mpf.ifd({{0xB002, 7, 32, entriesAt}}));
    // A copy, so that the second entry can be filled in once the place of the second picture is
    // known.
    ByteList index = mpf.bytes();
    // The index, 4 bytes of "MPF" with its zero, and 2 for the length field itself.
    const size_t mpfLength = index.size() + 4 + 2;
    const size_t secondAt = app2At + 2 + mpfLength + 4;  // after the SOS-less end: FF D9 then padding
    // Second entry: size at +4, offset at +8, relative to the MPF TIFF header.
    auto put32At = [&](size_t at, uint32_t value) {
        // Most significant byte first, the byte order that TiffWriter(false) writes.
        for (int i = 0; i < 4; ++i) index[at + i] = uint8_t(value >> (24 - 8 * i));
    };
    put32At(entriesAt + 16 + 4, uint32_t(second.size()));
    // MPF offsets count from its own TIFF header, so the header's place in the file is taken off
    // the absolute position.
    put32At(entriesAt + 16 + 8, uint32_t(secondAt - mpfHeader));
    file.insert(file.end(), {0xFF, 0xE2});
    test::put16(file, uint32_t(mpfLength));
    // The length 4 is given explicitly because a plain C string would stop before the zero byte
    // that belongs to the identifier.
    test::putText(file, std::string_view("MPF\0", 4));
    test::putBytes(file, index);
    file.insert(file.end(), {0xFF, 0xD9, 0, 0});
    // Checks the arithmetic above: the second picture must start exactly where the index says.
    ASSERT_EQ(file.size(), secondAt);
    test::putBytes(file, second);
    // The linked picture serves for display but is not offered as the full size.
    EXPECT_EQ(embeddedSize(file, kDisplay), (ImageDimensions{1920, 1280}));
    EXPECT_FALSE(embeddedSize(file, kFullSize).has_value());
}

TEST(CaptureFacts, RealFilesReadBackWhatExiftoolWrote) {
    // The texts come back as stored: "042" keeps its leading zero, the times are not converted,
    // and a fact the file does not hold is an empty text. The Canon serial number, stored as an
    // integer, is given in decimal.
    const struct {
        const char* name;
        ImageCaptureFacts facts;
    } cases[] = {
        {"exif.jpg", {"Tambri Test", "TB-1", "SN12345", "2024:05:17 14:03:22", "042", "+02:00"}},
        {"photo.heic", {"Tambri Test", "TB-1", "SN12345", "2024:05:17 14:03:22", "042", "+02:00"}},
        {"nikon.jpg", {"NIKON CORPORATION", "NIKON Z 6", "3004567", "2023:11:02 09:15:40", "", ""}},
        {"raw-nikon.nef", {"NIKON CORPORATION", "NIKON Z 6", "3004567", "2023:11:02 09:15:40", "5", ""}},
        {"canon.jpg", {"Canon", "Canon EOS R7", "2130706433", "", "", ""}},
        {"raw-canon.cr2", {"Canon", "Canon EOS R7", "2130706433", "2024:01:20 18:45:00", "", "-05:00"}},
    };
    for (const auto& c : cases) {
        const auto facts = imageReadCaptureFacts(fixture(c.name));
        ASSERT_TRUE(facts.has_value()) << c.name;
        EXPECT_EQ(facts->make, c.facts.make) << c.name;
        EXPECT_EQ(facts->model, c.facts.model) << c.name;
        EXPECT_EQ(facts->serial, c.facts.serial) << c.name;
        EXPECT_EQ(facts->dateTimeOriginal, c.facts.dateTimeOriginal) << c.name;
        EXPECT_EQ(facts->subSecTimeOriginal, c.facts.subSecTimeOriginal) << c.name;
        EXPECT_EQ(facts->offsetTimeOriginal, c.facts.offsetTimeOriginal) << c.name;
    }
    // Files without any Exif data give nullopt rather than a set of empty texts.
    EXPECT_FALSE(imageReadCaptureFacts(fixture("plain.jpg")).has_value());
    EXPECT_FALSE(imageReadCaptureFacts(fixture("grid.heic")).has_value());
}

TEST(CaptureFacts, MissingTagsGiveEmptyTexts) {
    TiffWriter tiff(true);
    tiff.setIfd0(tiff.ifd({tiff.ascii(272, "Model Only")}));
    const auto facts = imageReadCaptureFacts(tiff.bytes());
    // One tag is enough for an answer, so callers must check each text for being empty.
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->make, "");
    EXPECT_EQ(facts->model, "Model Only");
    EXPECT_EQ(facts->dateTimeOriginal, "");
}

TEST(CaptureFacts, CanonSerialNeedsALongTag) {
    for (const uint16_t type : {uint16_t(TIFF_LONG), uint16_t(TIFF_SHORT)}) {
        TiffWriter tiff(true);
        // 4242 fits in a SHORT as well as in a LONG, so the outcome depends on the tag's type and
        // not on its value.
        const uint32_t note = tiff.ifd({{12, type, 1, 4242}});
        // The maker note is given as 18 bytes, the size of an IFD with one entry: 2 for the count,
        // 12 for the entry and 4 for the next link.
        const uint32_t exif = tiff.ifd({{37500, 7, 18, note}});
        // The make has to say "Canon", since the layout of a maker note depends on its maker.
        tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Canon"), {34665, 4, 1, exif}}));
        const auto facts = imageReadCaptureFacts(tiff.bytes());
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->serial, type == TIFF_LONG ? "4242" : "");
    }
}

}  // namespace
}  // namespace qz
