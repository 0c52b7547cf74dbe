// Camera-style JPEG files for the tests, built from encoded pictures and hand-written Exif and
// Multi-Picture segments.
#include "support/camera_jpeg.h"

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "camera/qzimage_codecs.h"
#include "support/image_builders.h"

namespace qz::test {

// Assembles JPEG files by splicing bytes: pictures come from the encoder, and hand-written
// comment, Exif and Multi-Picture segments go between a start marker and the rest of the main
// picture. The segment lengths count their own two bytes but not the marker, which explains the
// small constants added throughout. cameraJpegOf lays out the full camera file, while
// embeddedFaults pairs a sound copy with one spoiled by withFrameSide or withDamagedData, or made
// too large.
Bytes jpegOf(uint32_t width, uint32_t height, uint8_t seed) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    // The values climb by 7/3 a byte and wrap at 256, which gives the encoder detail to keep; the
    // seed shifts the whole pattern.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 / 3 + seed);
    return jpegEncodeRgb(pixels, width, height, 80);
}

void writeShoot(const std::filesystem::path& folder, size_t count) {
    std::filesystem::create_directories(folder);
    // The picture is encoded once, and only the comment and the file name differ from file to
    // file.
    const Bytes picture = jpegOf(64, 48);
    for (size_t i = 0; i < count; ++i) {
        const std::string comment = fmt::format("photo {:05}", i);
        std::string bytes(reinterpret_cast<const char*>(picture.data()), 2);
        // "photo 00000" has 11 characters, so the length field holds 13.
        const size_t length = comment.size() + 2;
        bytes += std::string{'\xFF', '\xFE', char(length >> 8), char(length & 0xFF)} + comment;
        bytes.append(reinterpret_cast<const char*>(picture.data()) + 2, picture.size() - 2);
        std::ofstream(folder / fmt::format("IMG_{:05}.JPG", i), std::ios::binary) << bytes;
    }
}

namespace {

// The Exif APP1 segment of a file: IFD0 with the fields, and IFD1 with the thumbnail when there is one.
ByteList exifSegment(const std::vector<TiffField>& ifd0, const Bytes& thumbnail) {
    TiffWriter exif(false);
    // An offset of 0 tells a TIFF reader that no further directory follows IFD0.
    uint32_t ifd1 = 0;
    if (!thumbnail.empty()) {
        // The thumbnail's bytes go in first because the directory has to record where they start.
        const uint32_t thumbnailAt = exif.data(ByteList(thumbnail.data(), thumbnail.data() + thumbnail.size()));
        ifd1 = exif.ifd({{513, 4, 1, thumbnailAt}, {514, 4, 1, uint32_t(thumbnail.size())}});
    }
    // IFD1 is written before IFD0, which needs its offset for the link.
    exif.setIfd0(exif.ifd(ifd0, ifd1));
    ByteList app1{'E', 'x', 'i', 'f', 0, 0};
    putBytes(app1, exif.bytes());
    ByteList segment{0xFF, 0xE1};
    put16(segment, uint32_t(app1.size() + 2));
    putBytes(segment, app1);
    return segment;
}

}  // namespace

Bytes exifJpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height, uint16_t orientation,
               const Bytes& thumbnail) {
    const Bytes main = jpegEncodeRgb(rgb, width, height, 90);
    std::vector<TiffField> ifd0;
    if (orientation != 0)
        ifd0.push_back({274, 3, 1, orientation});
    ByteList file{0xFF, 0xD8};
    putBytes(file, exifSegment(ifd0, thumbnail));
    // The start marker is already in the file, so the main picture's own two bytes are skipped.
    file.insert(file.end(), main.data() + 2, main.data() + main.size());
    return Bytes(std::move(file));
}

Bytes cameraJpeg() { return cameraJpegOf(jpegOf(160, 120, 1), jpegOf(1600, 1200, 2), jpegOf(1280, 960, 3), 0); }

Bytes cameraJpegOf(const Bytes& thumbnail, const Bytes& main, const Bytes& preview, uint16_t orientation) {
    TiffWriter exif(false);
    const uint32_t thumbnailAt = exif.data(ByteList(thumbnail.data(), thumbnail.data() + thumbnail.size()));
    const uint32_t ifd1 = exif.ifd({{513, 4, 1, thumbnailAt}, {514, 4, 1, uint32_t(thumbnail.size())}});
    std::vector<TiffField> ifd0{exif.ascii(271, "Maker")};
    if (orientation != 0)
        ifd0.push_back({274, 3, 1, orientation});
    exif.setIfd0(exif.ifd(ifd0, ifd1));
    ByteList app1{'E', 'x', 'i', 'f', 0, 0};
    putBytes(app1, exif.bytes());
    ByteList file{0xFF, 0xD8, 0xFF, 0xE1};
    put16(file, uint32_t(app1.size() + 2));
    putBytes(file, app1);

    // The Multi-Picture index: its second entry holds the preview's size and its offset from the
    // index's own TIFF header.
    TiffWriter mpf(false);
    // Room for two 16-byte entries, filled in below once the index's size, and with it the
    // preview's position, is known.
    const uint32_t entriesAt = mpf.data(ByteList(32, 0));
    mpf.setIfd0(mpf.ifd({{0xB002, 7, 32, entriesAt}}));
    ByteList index = mpf.bytes();
    const size_t mpfHeader = file.size() + 8;  // FF E2, length, "MPF" 0
    // Marker 2, length field and "MPF" tag 6, the index, then the main picture without its start
    // marker. With 1000 bytes so far, an index of 100 and a main picture of 5000, the preview
    // lands at 6106 and the header at 1008, so the stored offset is 5098.
    const size_t previewAt = file.size() + 2 + (index.size() + 6) + (main.size() - 2);
    const auto put32At = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            index[at + i] = uint8_t(value >> (24 - 8 * i));
    };
    // Skips the first entry, which stays zero, and patches the size at byte 4 and the offset at
    // byte 8 of the second, high byte first.
    put32At(entriesAt + 16 + 4, uint32_t(preview.size()));
    put32At(entriesAt + 16 + 8, uint32_t(previewAt - mpfHeader));
    file.insert(file.end(), {0xFF, 0xE2});
    put16(file, uint32_t(index.size() + 6));
    putText(file, std::string_view("MPF\0", 4));
    putBytes(file, index);
    file.insert(file.end(), main.data() + 2, main.data() + main.size());  // the main picture after its SOI
        // The preview is a picture of its own, so it keeps its start marker.
        file.insert(file.end(), preview.data(), preview.data() + preview.size());
    return Bytes(std::move(file));
}

Bytes withFrameSide(const Bytes& jpeg, bool height, uint16_t side) {
    std::vector<uint8_t> bytes(jpeg.data(), jpeg.data() + jpeg.size());
    // Searches for the first FF C0 pair, the baseline frame header, without walking the segments,
    // so it suits a plain JPEG with no thumbnail ahead of its frame. Without a match the copy
    // comes back unchanged.
    for (size_t i = 2; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            // Marker 2, length 2 and precision 1 put the height at 5 and the width at 7.
            const size_t at = i + (height ? 5 : 7);
            bytes[at] = uint8_t(side >> 8);
            bytes[at + 1] = uint8_t(side);
            break;
        }
    return Bytes(std::move(bytes));
}

Bytes withDamagedData(const Bytes& jpeg) {
    std::vector<uint8_t> bytes(jpeg.data(), jpeg.data() + jpeg.size());
    // Overwrites up to 64 bytes from the midpoint, so the file keeps its length. FF must be
    // followed by a stuffed 00 inside coded data, or a decoder would take it for a marker.
    for (size_t i = bytes.size() / 2; i + 1 < bytes.size() && i < bytes.size() / 2 + 64; i += 2) {
        bytes[i] = 0xFF;
        bytes[i + 1] = 0x00;
    }
    return Bytes(std::move(bytes));
}

std::vector<EmbeddedFault> embeddedFaults() {
    const Bytes thumbnail = jpegOf(160, 120, 1);
    const Bytes preview = jpegOf(1280, 960, 3);
    return {
        {"thumbnail of height 0", true, withFrameSide(thumbnail, true, 0), preview},
        {"thumbnail of width 0", true, withFrameSide(thumbnail, false, 0), preview},
        {"thumbnail over its bound", true, jpegOf(400, 300, 4), preview},
        {"thumbnail damaged", true, withDamagedData(thumbnail), preview},
        {"preview of height 0", false, thumbnail, withFrameSide(preview, true, 0)},
        {"preview of width 0", false, thumbnail, withFrameSide(preview, false, 0)},
        {"preview over its bound", false, thumbnail, jpegOf(2400, 1800, 5)},
        {"preview damaged", false, thumbnail, withDamagedData(preview)},
    };
}

}  // namespace qz::test
