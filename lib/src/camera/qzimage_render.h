// Turning any image file the core keeps into a JPEG: the embedded picture where the file has one,
// else a decoded and re-encoded picture (HEIF, HEVC inside CR3), and decoded JPEGs shrunk to a
// longest side. Pure functions; the caller logs what gives nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "camera/qzimage_orientation.h"
#include "camera/qzimage_types.h"
#include "core/qzcore_string.h"

namespace qz {

enum class RenderSource : uint8_t { EmbeddedJpeg = 0, EncodedFromPixels = 1, DecodedAndReencoded = 2 };

struct RenderedJpeg {
    Bytes jpeg;
    uint32_t width = 0;
    uint32_t height = 0;
    RenderSource source = RenderSource::EmbeddedJpeg;
};

// A JPEG for the wanted kind: an embedded JPEG as stored, an embedded RGB strip encoded, else a
// HEIF or CR3 picture decoded and encoded. A plain JPEG gives only its embedded pictures.
std::optional<RenderedJpeg> imageRenderJpeg(ByteSpan bytes, EmbeddedImageKind kind, int quality);

// A JPEG decoded and, when its longer side exceeds maxSide, shrunk to it; none for maxSide 0,
// input that is not a JPEG of under 2^31 bytes, or a picture beyond the decode bound.
std::optional<RenderedJpeg> imageRenderJpegScaled(ByteSpan bytes, uint32_t maxSide, int quality);

// A thumbnail or display copy of a photo from its original's bytes, upright: the picture of that
// kind as imageRenderJpeg gives it (a thumbnail larger than kThumbnailLongestSide shrunk to it),
// else, for a JPEG without one, its own picture decoded at that bound (kDisplayLongestSide for a
// display copy); then turned by the original's orientation. None when nothing decodes.
std::optional<RenderedJpeg> imageRenderRendition(ByteSpan original, EmbeddedImageKind kind, int quality);

// The longest side a copy of the kind may have: kThumbnailLongestSide for a thumbnail, else
// kDisplayLongestSide.
uint32_t imageCopyBound(EmbeddedImageKind kind);

// Whether both sides are within (0, bound].
bool imageSidesWithin(uint32_t width, uint32_t height, uint32_t bound);

// Whether a file's embedded picture can be kept as a copy within bound as it is (but for turning
// it upright): both sides within (0, bound] and, for a JPEG, a stream that decodes whole.
bool imageEmbeddedServes(const EmbeddedImage& picture, uint32_t bound);

// A JPEG's own picture decoded at most maxSide on its longer side and turned upright by its
// orientation; none when it is no JPEG or does not decode.
std::optional<DecodedRgb> imageDecodeUpright(ByteSpan jpeg, uint32_t maxSide);

// The picture shrunk to at most maxSide on its longer side (unchanged when it fits), as a JPEG.
std::optional<RenderedJpeg> imageEncodeFitted(const DecodedRgb& picture, uint32_t maxSide, int quality);

// A JPEG picture taken from a file of that orientation, made fit to keep: turned upright and
// shrunk to at most maxSide on its longer side, decoding no more than that. Returned as it is when
// neither applies; none when it must change and does not decode (always for maxSide 0).
std::optional<RenderedJpeg> imageFitRendition(RenderedJpeg picture, ImageOrientation orientation, uint32_t maxSide,
                                              int quality);

}  // namespace qz
