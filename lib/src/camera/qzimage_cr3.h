// The EXIF of Canon CR3 files: the CMT1 (IFD0), CMT2 (Exif IFD) and CMT3 (maker notes) boxes,
// each a complete TIFF stream with its own header, found inside moov/uuid.
#pragma once

#include "camera/qzimage_types.h"

namespace qz {

struct Cr3Exif {
    ByteSpan cmt1;
    ByteSpan cmt2;
    ByteSpan cmt3;
};

// The three payloads, each empty when missing; a later box of a type replaces an earlier one.
Cr3Exif cr3FindExif(ByteSpan bytes);

// The payload of the first CMT1 box met in the CR3 walk; empty when none.
ByteSpan cr3FindCmt1(ByteSpan bytes);

}  // namespace qz
