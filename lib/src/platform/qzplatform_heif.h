// HEIF decoding through libheif, in place of the system image source: a file's primary picture
// (index 0) and the thumbnails stored for it, each drawn on request as the file shows it (its
// turns, mirrors and cuts applied, grids and overlays composed) into 8-bit sRGB. The caller's
// bytes are read in place and must outlive the source; nothing beyond the decode bound is drawn.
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
    // None when libheif cannot read the bytes as HEIF or finds no primary picture.
    static std::unique_ptr<PlatformHeifSource> open(std::span<const uint8_t> bytes);
    ~PlatformHeifSource();
    PlatformHeifSource(const PlatformHeifSource&) = delete;
    PlatformHeifSource& operator=(const PlatformHeifSource&) = delete;

    // The primary and its stored thumbnails; index 0 is the primary.
    size_t count() const;
    // The size picture i shows; 0 x 0 for none.
    ImageDimensions size(size_t index) const;
    // Picture i as 8-bit sRGB; none when it does not decode or exceeds the decode bound.
    std::optional<DecodedRgb> draw(size_t index) const;

private:
    PlatformHeifSource() = default;
    ::heif_context* m_context = nullptr;
    std::vector<::heif_image_handle*> m_pictures;
};

// Whether libheif has a decoder for HEVC-coded pictures.
bool platformHeifAvailable();

}  // namespace qz
