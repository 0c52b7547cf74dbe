// JPEG decoding with stb_image, whose implementation is compiled here and only here, for JPEG
// alone. The frame header's size is checked against the decode bound before any pixel buffer is
// allocated, so a crafted size cannot make the process allocate gigabytes.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

#include <climits>

#include "camera/qzimage_codecs.h"

namespace qz {

std::optional<ImageDimensions> jpegReadSize(ByteSpan bytes) {
    if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return std::nullopt;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) || width <= 0 ||
        height <= 0)
        return std::nullopt;
    return ImageDimensions{uint32_t(width), uint32_t(height)};
}

std::optional<JpegPixels> jpegDecodeRgb(ByteSpan bytes, uint64_t maxPixels) {
    const std::optional<ImageDimensions> size = jpegReadSize(bytes);
    if (!size || uint64_t(size->width) * size->height > maxPixels || imageTooLargeToDecode(size->width, size->height))
        return std::nullopt;
    int width = 0, height = 0, channels = 0;
    JpegPixels decoded;
    decoded.pixels = {stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 3),
                      stbi_image_free};
    if (!decoded.pixels || uint32_t(width) != size->width || uint32_t(height) != size->height) return std::nullopt;
    decoded.width = size->width;
    decoded.height = size->height;
    return decoded;
}

}  // namespace qz
