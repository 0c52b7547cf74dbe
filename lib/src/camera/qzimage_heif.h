// Where the HEVC pictures of HEIF files and of CR3 files shot in HEIF mode lie: an item of a HEIF
// file, the HEVC thumbnail or preview of a CR3, and a CR3's full-resolution tiled picture. Every
// span answered points into the caller's buffer and has been checked to lie inside it.
#pragma once

#include <optional>

#include "camera/qzimage_types.h"

namespace qz {

// Among the primary HEVC item and the HEVC thumbnails stored for it: thumbnail, the smallest;
// display, the largest thumbnail whose longer side is at least 1024 pixels; full size, the
// primary itself. Grid tiles, auxiliary pictures and other photos of the file are never
// answered; other kinds answer none.
std::optional<Cr3HevcImage> heifFindHevcItem(ByteSpan bytes, EmbeddedImageKind kind);

// The HEVC THMB for thumbnail, the HEVC PRVW for any other kind.
std::optional<Cr3HevcImage> cr3FindHevcImage(ByteSpan bytes, EmbeddedImageKind kind);

// The tiled HEVC track with the largest picture; the first of equals.
std::optional<Cr3HevcGrid> cr3FindFullFrameHevc(ByteSpan bytes);

}  // namespace qz
