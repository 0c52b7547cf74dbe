// Every image parser over damaged copies of every fixture: cut at many lengths, bits flipped,
// and 32-bit fields overwritten with hostile values (0, 1, past the end, all ones). Nothing may
// crash, and every span a parser answers must lie inside the buffer it was given.
#include <gtest/gtest.h>

#include <random>

#include "camera/qzimage_container.h"
#include "camera/qzimage_cr3.h"
#include "camera/qzimage_exif.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_hevc.h"
#include "support/image_builders.h"

namespace qz {
namespace {

using test::ByteList;

constexpr EmbeddedImageKind kKinds[] = {EmbeddedImageKind::Thumbnail, EmbeddedImageKind::FullSize,
                                        EmbeddedImageKind::Display};

class Inside {
public:
    explicit Inside(const ByteList& bytes) : m_bytes(bytes) {}
    void check(ByteSpan span, const char* what) {
        if (span.empty()) return;
        const bool inside = span.data() >= m_bytes.data() && span.data() + span.size() <= m_bytes.data() + m_bytes.size();
        EXPECT_TRUE(inside) << what;
    }

private:
    const ByteList& m_bytes;
};

// Runs every parser over the bytes (an exactly sized heap copy, so that a sanitizer sees any
// read past the end).
void parseEverything(const ByteList& bytes) {
    Inside inside(bytes);
    imageReadDimensions(bytes);
    imageDeclaredSizes(bytes);
    imageReadCaptureFacts(bytes);
    imageReadShutterCount(bytes);
    imageMayCarryShutterCount(bytes);
    inside.check(tiffFindExif(bytes), "tiffFindExif");
    inside.check(heifFindExifTiff(bytes), "heifFindExifTiff");
    const Cr3Exif exif = cr3FindExif(bytes);
    inside.check(exif.cmt1, "cmt1");
    inside.check(exif.cmt2, "cmt2");
    inside.check(exif.cmt3, "cmt3");
    inside.check(cr3FindCmt1(bytes), "cr3FindCmt1");
    for (const EmbeddedImageKind kind : kKinds) {
        if (const auto picture = imageExtractEmbedded(bytes, kind)) inside.check(picture->data, "embedded");
        for (const auto& image : {heifFindHevcItem(bytes, kind), cr3FindHevcImage(bytes, kind)}) {
            if (!image) continue;
            inside.check(image->config, "hevc config");
            inside.check(image->data, "hevc data");
            hevcCodedSize(image->config);
        }
    }
    if (const auto grid = cr3FindFullFrameHevc(bytes)) {
        inside.check(grid->config, "grid config");
        for (const ByteSpan tile : grid->tiles) inside.check(tile, "grid tile");
        EXPECT_EQ(grid->tiles.size(), size_t(grid->rows) * grid->columns);
    }
    hevcCodedSize(bytes);
}

std::vector<std::pair<std::string, ByteList>> samples() {
    std::vector<std::pair<std::string, ByteList>> all;
    for (const char* name : {"plain.jpg", "exif.jpg", "nikon.jpg", "canon.jpg", "photo.heic", "grid.heic",
                             "raw-nikon.nef", "raw-canon.cr2"}) {
        all.emplace_back(name, test::fixture(name));
    }
    // A CR3 with every kind of box: CMT metadata, JPEG THMB, HEVC PRVW, and a JPEG and a grid track.
    const ByteList photo = test::fixture("photo.heic");
    const auto primary = heifFindHevcItem(photo, EmbeddedImageKind::FullSize);
    const ByteList config(primary->config.begin(), primary->config.end());
    const ByteList data(primary->data.begin(), primary->data.end());
    test::TiffWriter cmt(true);
    cmt.setIfd0(cmt.ifd({cmt.ascii(271, "Canon"), {256, 4, 1, 640}, {257, 4, 1, 480}, {12, 4, 1, 7}}));
    test::Cr3Layout layout;
    layout.cmt1 = layout.cmt2 = layout.cmt3 = cmt.bytes();
    layout.thmb = test::cr3JpegThmb(160, 120, test::headerOnlyJpeg(160, 120));
    layout.prvw = test::cr3HevcPreview(false, 320, 240, config, data);
    layout.tracks = {{test::isoBox("CRAW", ByteList(70, 0)), test::headerOnlyJpeg(640, 480)},
                   {test::cr3GridEntry(640, 480, config, 1, 2), test::cr3TileSample({data, data})}};
    all.emplace_back("built.cr3", test::buildCr3(layout));
    const Bytes wrap = hevcWrapAsHeif(config, data, 320, 240);
    all.emplace_back("wrap.heic", ByteList(wrap.data(), wrap.data() + wrap.size()));
    return all;
}

TEST(ImageRobustness, CutFilesNeverCrashOrPointOutside) {
    for (const auto& [name, bytes] : samples()) {
        SCOPED_TRACE(name);
        for (size_t length = 0; length < bytes.size(); length += length < 1024 ? 1 : 61) {
            parseEverything(ByteList(bytes.begin(), bytes.begin() + length));
        }
    }
}

TEST(ImageRobustness, DamagedFilesNeverCrashOrPointOutside) {
    std::mt19937 random(9);
    const uint32_t hostile[] = {0, 1, 7, 8, 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0xFFF0};
    for (const auto& [name, original] : samples()) {
        SCOPED_TRACE(name);
        // Most structure lies in the first few KiB; aim most damage there.
        const size_t head = std::min<size_t>(original.size(), 4096);
        for (int round = 0; round < 2000; ++round) {
            ByteList bytes = original;
            const size_t span = round % 4 == 0 ? bytes.size() : head;
            const size_t position = random() % span;
            if (round % 2 == 0) {
                for (int flips = 1 + int(random() % 3); flips > 0; --flips) {
                    bytes[(position + random() % 16) % bytes.size()] ^= uint8_t(1u << (random() % 8));
                }
            } else {
                const uint32_t value = round % 3 == 0 ? uint32_t(bytes.size() + random() % 64)
                                                      : hostile[random() % std::size(hostile)];
                for (size_t i = 0; i < 4 && position + i < bytes.size(); ++i) {
                    bytes[position + i] = uint8_t(value >> (8 * (round % 5 == 0 ? i : 3 - i)));
                }
            }
            parseEverything(bytes);
        }
    }
}

ByteList heifHead() {
    ByteList ftyp;
    test::putText(ftyp, "heic");
    test::put32(ftyp, 0);
    return test::isoBox("ftyp", ftyp);
}

// Counts that multiply: each case would take billions of steps if the readers looped over them
// naively (the suite's time-out would then fail it).
TEST(ImageRobustness, HostileCountsStayCheap) {
    // 20,000 iloc items of 65,535 extents each, all fields zero-sized.
    ByteList iloc{1, 0, 0, 0, 0x00, 0x00};
    test::put16(iloc, 20000);
    for (int i = 0; i < 20000; ++i) {
        for (const uint32_t field : {uint32_t(i), 1u, 0u, 0xFFFFu}) test::put16(iloc, field);
    }
    const ByteList extents = test::concat({heifHead(), test::isoFullBox("iloc", 1, ByteList(iloc.begin() + 4, iloc.end()))});
    EXPECT_FALSE(imageExtractEmbedded(extents, EmbeddedImageKind::Thumbnail).has_value());

    // 20,000 items, each associated 50 times with a property, and named 20,000 times as tiles.
    ByteList iinf;
    test::put16(iinf, 20000);
    ByteList ipma;
    test::put32(ipma, 20000);
    ByteList dimg{0, 1};
    test::put16(dimg, 20000);
    for (uint32_t id = 1; id <= 20000; ++id) {
        ByteList infe;
        test::put16(infe, id);
        test::put16(infe, 0);
        test::putText(infe, "hvc1");
        test::putBytes(iinf, test::isoFullBox("infe", 2, infe));
        test::put16(ipma, id);
        ipma.push_back(50);
        ipma.insert(ipma.end(), 50, 1);
        test::put16(dimg, id);
    }
    const ByteList iprp = test::isoBox("iprp", test::concat({test::isoBox("ipco", test::isoBox("hvcC", ByteList(23, 0))),
                                                             test::isoFullBox("ipma", 0, ipma)}));
    const ByteList meta = test::isoFullBox(
        "meta", 0,
        test::concat({test::isoFullBox("iinf", 0, iinf), iprp, test::isoFullBox("iref", 0, test::isoBox("dimg", dimg))}));
    EXPECT_FALSE(heifFindHevcItem(test::concat({heifHead(), meta}), EmbeddedImageKind::Thumbnail).has_value());
}

}  // namespace
}  // namespace qz
