// Pixel sizes without decoding: the JPEG frame header, the size a HEIF file's primary picture
// shows, the image size in a CR3's CMT1, the Exif pixel size of a TIFF. ISO base media files
// never fall back to embedded pictures; other data falls back to the full-size embedded picture.
#include <algorithm>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_cr3.h"
#include "camera/qzimage_exif.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_heif_properties.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

// The single value of a tag: the first 16-bit value of a SHORT, else the 32-bit value field.
// None when the IFD does not fit whole or lacks the tag.
std::optional<uint32_t> tagValue(const TiffStream& tiff, uint64_t ifd, uint16_t tag) {
    if (!fits(tiff.bytes, ifd, 2)) return std::nullopt;
    const uint64_t count = tiffReadU16(tiff.bytes, ifd, tiff.littleEndian);
    if (count == 0 || !fits(tiff.bytes, ifd + 2, 12 * count)) return std::nullopt;
    const auto entry = tiffFindTag(tiff.bytes, ifd, tiff.littleEndian, tag);
    if (!entry) return std::nullopt;
    if (entry->type == TIFF_SHORT) return tiffReadU16(tiff.bytes, entry->valuePos, tiff.littleEndian);
    return entry->value;
}

// Both tags present and non-zero in the IFD.
std::optional<ImageDimensions> tagSize(const TiffStream& tiff, uint64_t ifd, uint16_t widthTag, uint16_t heightTag) {
    const auto width = tagValue(tiff, ifd, widthTag);
    const auto height = tagValue(tiff, ifd, heightTag);
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return ImageDimensions{*width, *height};
}

std::optional<ImageDimensions> jpegFrameSize(ByteSpan bytes) {
    if (bytes.size() < 4) return std::nullopt;
    uint64_t position = 2;
    while (true) {
        if (position >= bytes.size() || bytes[position] != 0xFF) return std::nullopt;
        uint64_t marker = position + 1;
        while (marker < bytes.size() && bytes[marker] == 0xFF) ++marker;
        if (marker >= bytes.size()) return std::nullopt;
        const uint8_t code = bytes[marker];
        if (code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            position = marker + 1;
        } else {
            if (marker + 2 >= bytes.size()) return std::nullopt;
            const uint64_t length = be16(bytes, marker + 1);
            if (length < 2) return std::nullopt;
            const bool startOfFrame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
            if (startOfFrame) {
                if (marker + 8 > bytes.size()) return std::nullopt;
                return ImageDimensions{be16(bytes, marker + 6), be16(bytes, marker + 4)};
            }
            position = marker + 1 + length;
        }
        if (position > bytes.size() || bytes.size() - position < 2) return std::nullopt;
    }
}

// A HEIF file that names its primary picture answers the size that picture shows (or none when
// that size is unknown); other ISO base media files answer their largest usable declared size,
// else a CR3's CMT1 image size.
std::optional<ImageDimensions> isoMediaSize(ByteSpan bytes) {
    if (const auto meta = heifFindMeta(bytes); meta && heifPrimaryItemId(bytes, *meta) != 0) return heifPrimarySize(bytes);
    const std::vector<ImageDimensions> sizes = imageDeclaredSizes(bytes);
    const ImageDimensions* largest = nullptr;
    for (const ImageDimensions& size : sizes) {
        // A side of 0 or a picture beyond the decode bound is no size at all; a later entry wins a tie.
        if (size.width == 0 || size.height == 0 || imageTooLargeToDecode(size.width, size.height)) continue;
        if (!largest || uint64_t(size.width) * size.height >= uint64_t(largest->width) * largest->height) largest = &size;
    }
    if (largest) return *largest;
    if (!sizes.empty()) return std::nullopt;
    const auto cmt1 = tiffOpen(cr3FindCmt1(bytes));
    if (!cmt1) return std::nullopt;
    return tagSize(*cmt1, cmt1->ifd0, TAG_IMAGE_WIDTH, TAG_IMAGE_LENGTH);
}

std::optional<ImageDimensions> tiffExifSize(const TiffStream& tiff) {
    const auto exifIfd = tagValue(tiff, tiff.ifd0, TAG_EXIF_IFD);
    if (!exifIfd) return std::nullopt;
    return tagSize(tiff, *exifIfd, TAG_PIXEL_X_DIMENSION, TAG_PIXEL_Y_DIMENSION);
}

std::optional<ImageDimensions> embeddedFullSize(ByteSpan bytes) {
    const auto picture = imageExtractEmbedded(bytes, EmbeddedImageKind::FullSize);
    if (!picture) return std::nullopt;
    return ImageDimensions{picture->width, picture->height};
}

}  // namespace

std::optional<ImageDimensions> imageReadDimensions(ByteSpan bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpegFrameSize(bytes);
    if (isIsoMedia(bytes)) return isoMediaSize(bytes);
    if (const auto tiff = tiffOpen(bytes)) {
        if (const auto size = tiffExifSize(*tiff)) return size;
    }
    return embeddedFullSize(bytes);
}

}  // namespace qz
