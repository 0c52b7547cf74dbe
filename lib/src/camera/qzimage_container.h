// What the core asks of any image buffer before decoding it: its pixel size, the smaller
// pictures it already carries, and the EXIF facts of its capture. JPEG, TIFF-based raw, HEIF and
// CR3 files are read without a decoder; foreign, damaged or cut data gives an empty result.
#pragma once

#include <optional>

#include "camera/qzimage_types.h"

namespace qz {

// The pixel size of a JPEG, HEIF, CR3 or TIFF-based file, else of its embedded full-size picture.
std::optional<ImageDimensions> imageReadDimensions(ByteSpan bytes);

// The embedded picture for kind: the smallest as thumbnail, the smallest of at least 1024
// pixels on its longer side as display, the largest as full size. A plain JPEG has no full
// size; a display picture that is also the largest one is not answered for display.
std::optional<EmbeddedImage> imageExtractEmbedded(ByteSpan bytes, EmbeddedImageKind kind);

// Make, model, serial and capture time from the EXIF of a TIFF, JPEG, HEIF or CR3 file; a
// record (possibly of empty texts) whenever the file has an EXIF stream.
std::optional<ImageCaptureFacts> imageReadCaptureFacts(ByteSpan bytes);

}  // namespace qz
