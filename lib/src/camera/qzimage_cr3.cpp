// CR3 metadata boxes. cr3FindExif reads the fixed levels top, moov and uuid with 32-bit sizes
// only; cr3FindCmt1 uses the general CR3 walk. Both stay inside each box they enter.
#include "camera/qzimage_cr3.h"

#include "camera/qzimage_box.h"
#include "camera/qzimage_read.h"

namespace qz {

Cr3Exif cr3FindExif(ByteSpan bytes) {
    Cr3Exif exif;
    if (bytes.size() < 8) return exif;
    auto payloadOf = [&](const Box& box) { return bytes.subspan(box.payload, box.end - box.payload); };
    forEachBox(bytes, 0, bytes.size(), BoxForms::Sizes32, [&](const Box& moov) {
        if (!moov.is("moov") || moov.end - moov.start < 16) return true;
        forEachBox(bytes, moov.payload, moov.end, BoxForms::Sizes32, [&](const Box& uuid) {
            if (!uuid.is("uuid") || uuid.end - uuid.start < 32 || !isPlausibleBox(bytes, uuid.payload + 16, uuid.end)) {
                return true;
            }
            forEachBox(bytes, uuid.payload + 16, uuid.end, BoxForms::Sizes32, [&](const Box& box) {
                if (box.is("CMT1")) exif.cmt1 = payloadOf(box);
                if (box.is("CMT2")) exif.cmt2 = payloadOf(box);
                if (box.is("CMT3")) exif.cmt3 = payloadOf(box);
                return true;
            });
            return true;
        });
        return true;
    });
    return exif;
}

ByteSpan cr3FindCmt1(ByteSpan bytes) {
    ByteSpan cmt1;
    walkCr3Boxes(bytes, 0, bytes.size(), 0, [&](const Box& box) {
        if (!box.is("CMT1")) return true;
        cmt1 = bytes.subspan(box.payload, box.end - box.payload);
        return false;
    });
    return cmt1;
}

}  // namespace qz
