// TIFF readers, the EXIF finder and maker-note shutter counts, on files written by exiftool and
// on small TIFF streams that isolate one rule each.
#include <gtest/gtest.h>

#include "camera/qzimage_exif.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;
using test::fixture;
using test::TiffField;
using test::TiffWriter;

// A JPEG: SOI, the given segments (code and data), then an SOS.
ByteList jpegWithSegments(const std::vector<std::pair<uint8_t, ByteList>>& segments, bool fillByte = false) {
    ByteList out{0xFF, 0xD8};
    for (const auto& [code, data] : segments) {
        // JPEG allows extra 0xFF bytes before a marker code, so the segment then begins FF FF E1
        // instead of FF E1.
        if (fillByte) out.push_back(0xFF);
        out.insert(out.end(), {0xFF, code});
        // A segment's length counts its own two bytes but not the marker: 14 bytes of data are
        // stated as 16.
        test::put16(out, uint32_t(data.size() + 2));
        test::putBytes(out, data);
    }
    out.insert(out.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
    return out;
}

// Six identifier bytes come before the TIFF stream. Offsets in the stream count from its own first
// byte, so a finder has to answer the span that starts after them.
ByteList exifPayload(const ByteList& tiff) {
    ByteList out{'E', 'x', 'i', 'f', 0, 0};
    test::putBytes(out, tiff);
    return out;
}

// "Abc" with its closing zero is 4 bytes, just enough to lie inside the entry. IFD0 starts at 8,
// right after the header, which is the offset the tests pass.
ByteList smallTiff() {
    TiffWriter tiff(true);
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Abc")}));
    return tiff.bytes();
}

// A Nikon-like stream: IFD0 points to an Exif IFD whose maker note holds tag 0xA7.
ByteList nikonStream(uint16_t countType, uint16_t exifPointerType) {
    TiffWriter inner(false);
    inner.setIfd0(inner.ifd({{0x00A7, countType, 1, 48213}}));
    // A 10-byte maker-note header, followed by a complete TIFF stream whose offsets count from its
    // own header, not from the outer file's.
    ByteList note{'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    test::putBytes(note, inner.bytes());
    TiffWriter tiff(false);
    // The stream is built from the inside out, because an entry can only be written once the
    // offset it points to is known.
    const uint32_t noteAt = tiff.data(note);
    const uint32_t exif = tiff.ifd({{37500, 7, uint32_t(note.size()), noteAt}});
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "NIKON CORPORATION"), {34665, exifPointerType, 1, exif}}));
    return tiff.bytes();
}

// A Canon-like stream whose CameraInfo block of infoSize bytes holds value at 3219.
ByteList canonStream(const char* model, uint32_t infoSize, uint32_t value) {
    TiffWriter tiff(true);
    ByteList info(infoSize, 0);
    // Writes the value little-endian into bytes 3219 to 3222. The bound leaves a block shorter
    // than 3223 bytes all zero instead of writing past its end.
    for (int i = 0; i < 4 && 3219u + 4 <= infoSize; ++i) info[3219 + i] = uint8_t(value >> (8 * i));
    const uint32_t infoAt = tiff.data(info);
    const uint32_t note = tiff.ifd({{13, 7, infoSize, infoAt}});
    // The Canon note is a bare IFD without a header: 2 bytes of entry count, one entry of 12 and 4
    // for the next IFD make 18. Its offsets count from the start of the outer stream, unlike the
    // Nikon note's.
    const uint32_t exif = tiff.ifd({{37500, 7, 18, note}});
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Canon"), tiff.ascii(272, model), {34665, 4, 1, exif}}));
    return tiff.bytes();
}

TEST(TiffReaders, ReadsOutsideTheSpanAnswerZero) {
    const ByteList bytes{0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(tiffReadU16(bytes, 0, true), 0x3412);
    EXPECT_EQ(tiffReadU16(bytes, 2, false), 0x5678);
    EXPECT_EQ(tiffReadU32(bytes, 0, false), 0x12345678u);
    EXPECT_EQ(tiffReadU16(bytes, 3, true), 0);
    EXPECT_EQ(tiffReadU32(bytes, 1, true), 0u);
    // Adding 4 to this offset wraps round to 2, which would look as if it lay inside the 4 bytes.
    // The bounds check must hold without such a sum.
    EXPECT_EQ(tiffReadU32(bytes, UINT64_MAX - 1, true), 0u);
}

TEST(TiffReaders, HeaderNeedsByteOrderAndMagic) {
    EXPECT_TRUE(tiffLooksLike(ByteList{'I', 'I', 42, 0, 8, 0, 0, 0}));
    EXPECT_TRUE(tiffLooksLike(ByteList{'M', 'M', 0, 42, 0, 0, 0, 8}));
    // The magic number 42 must be in the byte order the first two letters announce; here it is in
    // the other one.
    EXPECT_FALSE(tiffLooksLike(ByteList{'I', 'I', 0, 42, 8, 0, 0, 0}));
    EXPECT_FALSE(tiffLooksLike(ByteList{'I', 'M', 42, 0, 8, 0, 0, 0}));
    // One byte short of the 8-byte header.
    EXPECT_FALSE(tiffLooksLike(ByteList{'I', 'I', 42, 0, 8, 0, 0}));
}

TEST(TiffReaders, AsciiLiesInlineUpToFourBytesElseAtItsOffset) {
    const ByteList tiff = smallTiff();
    const auto entry = tiffFindTag(tiff, 8, true, 271);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->count, 4u);
    EXPECT_EQ(tiffReadAscii(tiff, 8, true, 271), "Abc");
    EXPECT_EQ(tiffReadAscii(tiff, 8, true, 272), "");

    TiffWriter far(true);
    // 20 characters do not fit in the entry, so 5000 is taken as an offset, and it lies far beyond
    // the end of the stream.
    far.setIfd0(far.ifd({{271, 2, 20, 5000}}));
    EXPECT_EQ(tiffReadAscii(far.bytes(), 8, true, 271), "");
    TiffWriter wrongType(true);
    // These are the bytes of "Abc" and its zero, as in the readable case above; only type 7 in
    // place of 2 makes the answer empty.
    wrongType.setIfd0(wrongType.ifd({{271, 7, 4, 0x00636241}}));
    EXPECT_EQ(tiffReadAscii(wrongType.bytes(), 8, true, 271), "");
}

TEST(TiffReaders, FindTagStopsAtACutIfd) {
    ByteList tiff = smallTiff();
    EXPECT_TRUE(tiffFindTag(tiff, 8, true, 271).has_value());
    // Keeps the header, the entry count and 11 of the entry's 12 bytes. The tag number is still
    // there, but an entry that is not whole does not count.
    tiff.resize(8 + 2 + 11);
    EXPECT_FALSE(tiffFindTag(tiff, 8, true, 271).has_value());
    EXPECT_FALSE(tiffFindTag(tiff, 1000, true, 271).has_value());
}

TEST(ExifFinder, FindsTheExifSegmentOfAJpeg) {
    const ByteList tiff = smallTiff();
    // Kept in a variable because the span found points into these bytes. The APP0 in front has to
    // be stepped over by its length.
    const ByteList afterApp0 = jpegWithSegments({{0xE0, ByteList(14, 'J')}, {0xE1, exifPayload(tiff)}});
    const ByteSpan found = tiffFindExif(afterApp0);
    ASSERT_EQ(found.size(), tiff.size());
    EXPECT_TRUE(std::equal(found.begin(), found.end(), tiff.begin()));
    EXPECT_EQ(tiffFindExif(jpegWithSegments({{0xE1, exifPayload(tiff)}}, true)).size(), tiff.size());

    // The search ends at SOS, where the image data begins, even though a complete JPEG with EXIF
    // follows.
    ByteList sosFirst{0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
    test::putBytes(sosFirst, jpegWithSegments({{0xE1, exifPayload(tiff)}}));
    EXPECT_TRUE(tiffFindExif(sosFirst).empty());
    // XMP uses the same APP1 marker, so the identifier decides and not the marker code.
    ByteList xmp{'h', 't', 't', 'p', ':', '/', '/'};
    EXPECT_TRUE(tiffFindExif(jpegWithSegments({{0xE1, xmp}})).empty());
    EXPECT_TRUE(tiffFindExif(ByteList{0xFF, 0xD8, 0xFF}).empty());
}

TEST(ExifFinder, FindsTheStreamOfRealFiles) {
    for (const char* name : {"exif.jpg", "nikon.jpg", "canon.jpg", "photo.heic", "raw-nikon.nef", "raw-canon.cr2"}) {
        const ByteList bytes = fixture(name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(tiffLooksLike(tiffFindExif(bytes))) << name;
        // This only says that a count is possible: it holds for exif.jpg and photo.heic too, which
        // turn out to have none.
        EXPECT_TRUE(imageMayCarryShutterCount(bytes)) << name;
    }
    for (const char* name : {"plain.jpg", "grid.heic"}) {
        EXPECT_TRUE(tiffFindExif(fixture(name)).empty()) << name;
        EXPECT_FALSE(imageMayCarryShutterCount(fixture(name))) << name;
    }
}

TEST(ShutterCount, ReadsNikonAndCanonMakerNotesWrittenByExiftool) {
    const struct {
        const char* name;
        std::optional<uint32_t> count;
    } cases[] = {
        {"nikon.jpg", 48213}, {"raw-nikon.nef", 48213}, {"canon.jpg", 73100}, {"raw-canon.cr2", 73100},
        {"exif.jpg", std::nullopt}, {"plain.jpg", std::nullopt}, {"photo.heic", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(imageReadShutterCount(fixture(c.name)), c.count) << c.name;
}

TEST(ShutterCount, NikonNeedsLongCountAndLongExifPointer) {
    EXPECT_EQ(imageReadShutterCount(nikonStream(TIFF_LONG, TIFF_LONG)), 48213u);
    // 48213 would fit in 16 bits, so it is the type that is refused and not the value.
    EXPECT_FALSE(imageReadShutterCount(nikonStream(TIFF_SHORT, TIFF_LONG)).has_value());
    EXPECT_FALSE(imageReadShutterCount(nikonStream(TIFF_LONG, TIFF_UNDEFINED)).has_value());
}

TEST(ShutterCount, CanonNeedsAKnownBodyAndBlockSize) {
    EXPECT_EQ(imageReadShutterCount(canonStream("Canon EOS R7", 4608, 5555)), 5555u);
    // A block of 4000 bytes still holds 5555 at 3219, so the refusal comes from the block's size,
    // not from a value out of reach.
    EXPECT_FALSE(imageReadShutterCount(canonStream("Canon EOS R7", 4000, 5555)).has_value());
    EXPECT_FALSE(imageReadShutterCount(canonStream("Canon EOS R5", 4608, 5555)).has_value());
    // A stored zero is answered as no count.
    EXPECT_FALSE(imageReadShutterCount(canonStream("Canon EOS R7", 4608, 0)).has_value());
    // The model is compared whole: one trailing space makes it an unknown body.
    EXPECT_FALSE(imageReadShutterCount(canonStream("Canon EOS R7 ", 4608, 5555)).has_value());
}

}  // namespace
}  // namespace qz
