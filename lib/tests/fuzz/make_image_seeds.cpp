// Writes the image seeds of the fuzz harnesses into the folder given: CR3 files whose full-size
// picture is a grid of HEVC tiles (with HEVC thumbnail and preview) at several orientations, and
// small JPEGs with an EXIF orientation, with and without a thumbnail. Run by hand when the builders
// change (`cmake --build build --target qzlib_make_image_seeds`, then the program with
// lib/fuzz/seeds/images); the seeds are kept in the tree, and ImageRendition tests read them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "camera/qzimage_codecs.h"
#include "support/camera_jpeg.h"
#include "support/heif_fixtures.h"
#include "support/image_builders.h"

namespace {

namespace fs = std::filesystem;
using namespace qz;
using test::ByteList;
using test::Picture;

// The part of the picture at (left, top), its last row and column repeated past its edges.
Picture region(const Picture& picture, int left, int top, int width, int height) {
    Picture out{width, height, 3, ByteList(size_t(width) * size_t(height) * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(left + x, picture.width - 1), sy = std::min(top + y, picture.height - 1);
            std::copy_n(&picture.pixels[(size_t(sy) * size_t(picture.width) + size_t(sx)) * 3], 3,
                        &out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]);
        }
    return out;
}

ByteList cmt1(uint32_t width, uint32_t height, uint16_t orientation) {
    test::TiffWriter tiff(true);
    tiff.setIfd0(tiff.ifd({tiff.ascii(271, "Canon"), tiff.ascii(272, "Canon EOS R50"), {256, 4, 1, width},
                           {257, 4, 1, height}, {274, 3, 1, orientation}}));
    return tiff.bytes();
}

// A CR3 of quadrantPicture(width, height) as rows x columns tiles of 64 x 64 (the right and bottom
// ones cut by the picture's size), a 48 x 36 HEVC thumbnail and a 96 x 72 HEVC preview.
ByteList cr3Grid(uint16_t width, uint16_t height, uint8_t rows, uint8_t columns, uint16_t orientation) {
    constexpr int kTile = 64;
    const Picture shown = test::quadrantPicture(width, height);
    std::vector<ByteList> tiles;
    ByteList config;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const auto stream = test::hevcStream(region(shown, column * kTile, row * kTile, kTile, kTile));
            if (!stream) return {};
            if (config.empty()) config = stream->config;
            tiles.push_back(stream->data);
        }
    const auto thumbnail = test::hevcStream(test::quadrantPicture(48, 36));
    const auto preview = test::hevcStream(test::quadrantPicture(96, 72));
    if (!thumbnail || !preview) return {};
    test::Cr3Layout layout;
    layout.cmt1 = cmt1(width, height, orientation);
    layout.thmb = test::cr3HevcPreview(true, 48, 36, thumbnail->config, thumbnail->data);
    layout.prvw = test::cr3HevcPreview(false, 96, 72, preview->config, preview->data);
    layout.tracks = {{test::cr3GridEntry(width, height, config, rows, columns), test::cr3TileSample(tiles)}};
    return test::buildCr3(layout);
}

bool write(const fs::path& path, const ByteList& bytes) {
    if (bytes.empty()) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
    return bool(out);
}

ByteList list(const Bytes& bytes) { return ByteList(bytes.data(), bytes.data() + bytes.size()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    bool ok = true;
    // 120 x 100 in 2 x 2 tiles upright, half a turn, and a quarter turn each way; 150 x 60 in 3 x 1
    // tiles mirrored along the main diagonal.
    for (const uint16_t orientation : {1, 3, 6, 8})
        ok = write(folder / ("cr3-grid-2x2-orientation-" + std::to_string(orientation) + ".cr3"),
                   cr3Grid(120, 100, 2, 2, orientation)) && ok;
    ok = write(folder / "cr3-grid-1x3-orientation-5.cr3", cr3Grid(150, 60, 1, 3, 5)) && ok;
    // JPEGs of 96 x 64 turned a quarter clockwise: with a 24 x 16 thumbnail, and without one.
    const Picture stored = test::quadrantPicture(96, 64);
    const Picture small = test::quadrantPicture(24, 16);
    const Bytes thumbnail = jpegEncodeRgb(small.pixels, 24, 16, 80);
    ok = write(folder / "jpeg-thumbnail-orientation-6.jpg", list(test::exifJpeg(stored.pixels, 96, 64, 6, thumbnail))) && ok;
    ok = write(folder / "jpeg-orientation-6.jpg", list(test::exifJpeg(stored.pixels, 96, 64, 6, Bytes()))) && ok;
    ok = write(folder / "jpeg-orientation-7.jpg", list(test::exifJpeg(stored.pixels, 96, 64, 7, Bytes()))) && ok;
    // Larger than a thumbnail, so that fitting a copy to a thumbnail's side shrinks it.
    const Picture wide = test::quadrantPicture(480, 320);
    ok = write(folder / "jpeg-480x320-orientation-6.jpg", list(test::exifJpeg(wide.pixels, 480, 320, 6, Bytes()))) && ok;
    return ok ? 0 : 1;
}
