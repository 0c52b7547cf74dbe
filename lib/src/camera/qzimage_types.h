// The records the image parsers answer with. Every span in them points into the caller's buffer
// and lives as long as it; only the texts of capture facts and the tile list of a grid are owned.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

using ByteSpan = std::span<const uint8_t>;

struct ImageDimensions {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const ImageDimensions&, const ImageDimensions&) = default;
};

// A picture whose longer side reaches this may serve as a display copy; smaller ones are
// thumbnails.
constexpr uint32_t kDisplayMinSide = 1024;
// The longer side of a display copy made by shrinking a larger picture.
constexpr uint32_t kDisplayLongestSide = 1620;
// The longer side of a thumbnail at most: larger pictures are shrunk to it.
constexpr uint32_t kThumbnailLongestSide = 320;

// Which embedded picture a caller wants.
enum class EmbeddedImageKind : uint8_t { Thumbnail = 0, FullSize = 1, Display = 2 };

// A complete JPEG stream, or with rgb set width x height x 3 bytes of 8-bit RGB in row order.
struct EmbeddedImage {
    ByteSpan data;
    uint32_t width = 0;
    uint32_t height = 0;
    bool rgb = false;
};

// EXIF texts exactly as stored (no trimming), each empty when absent. offsetTimeOriginal is the
// zone of dateTimeOriginal ("+02:00"); without it the capture time is local wall-clock time.
struct ImageCaptureFacts {
    std::string make;
    std::string model;
    std::string serial;
    std::string dateTimeOriginal;
    std::string subSecTimeOriginal;
    std::string offsetTimeOriginal;
};

// One HEVC picture: config is a whole hvcC box (size, "hvcC", then the decoder configuration
// record), data the picture's coded bytes.
struct Cr3HevcImage {
    ByteSpan config;
    ByteSpan data;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A tiled HEVC picture: tile i lies in row i / columns and column i % columns.
struct Cr3HevcGrid {
    ByteSpan config;
    std::vector<ByteSpan> tiles;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace qz
