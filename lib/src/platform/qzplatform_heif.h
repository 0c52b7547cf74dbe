// HEIF decoding through libheif, in place of the system image source: a file's images, the
// primary at index 0 and the other top-level images after it, each with its first stored
// thumbnail, drawn on request into 8-bit RGB. The caller's bytes are read in place and must
// outlive the source; no drawing is done beyond the decode bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "camera/qzimage_codecs.h"

struct heif_context;
struct heif_image_handle;

namespace qz {

class PlatformHeifSource {
public:
    // None when libheif cannot read the bytes as HEIF.
    static std::unique_ptr<PlatformHeifSource> open(std::span<const uint8_t> bytes);
    ~PlatformHeifSource();
    PlatformHeifSource(const PlatformHeifSource&) = delete;
    PlatformHeifSource& operator=(const PlatformHeifSource&) = delete;

    size_t count() const;
    // Sizes of image i and of its stored thumbnail; 0 x 0 for none.
    ImageDimensions imageSize(size_t index) const;
    ImageDimensions thumbnailSize(size_t index) const;
    // Image i (or its thumbnail) as 8-bit RGB; none when it does not decode or exceeds the bound.
    std::optional<DecodedRgb> draw(size_t index, bool thumbnail) const;

private:
    struct Image {
        ::heif_image_handle* image = nullptr;
        ::heif_image_handle* thumbnail = nullptr;
    };
    PlatformHeifSource() = default;
    ::heif_context* m_context = nullptr;
    std::vector<Image> m_images;
};

// Whether libheif has a decoder for HEVC-coded pictures.
bool platformHeifAvailable();

}  // namespace qz
