// How a picture was shot: the EXIF orientation of a JPEG or a TIFF-based raw (tag 0x0112 of IFD0;
// a CR3 keeps its IFD0 in CMT1), and the turn or mirror that makes pixels upright. Pictures taken
// from such a file (its embedded thumbnail and previews, or its decoded picture) are stored as the
// sensor wrote them; every rendition is turned before it is kept, so nothing downstream needs the
// flag. A HEIF's own rotation and mirroring are applied by its decoder and never read here.
#pragma once

#include <cstdint>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_types.h"

namespace qz {

// 1 is upright; 2 to 8 are the EXIF mirrors and quarter turns.
using ImageOrientation = uint8_t;
constexpr ImageOrientation kUpright = 1;

// The orientation the file records; 1 when it records none, an out-of-range value or is no JPEG,
// TIFF or CR3.
ImageOrientation imageReadOrientation(ByteSpan bytes);

// True for 5 to 8: the upright picture's width is the stored picture's height.
inline bool imageOrientationSwapsSides(ImageOrientation orientation) { return orientation >= 5 && orientation <= 8; }

// The pixels turned and mirrored upright; unchanged for 1 and values outside 2..8.
DecodedRgb imageOrientRgb(const DecodedRgb& picture, ImageOrientation orientation);

}  // namespace qz
