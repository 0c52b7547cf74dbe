// Fuzz target: HEIF items, the primary's shown size, and the HEVC pictures and metadata boxes of
// HEIF and CR3 files.
#include "camera/qzimage_codecs.h"
#include "camera/qzimage_cr3.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_heif_properties.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    qz::fuzz::requireInside(bytes, qz::heifFindExifTiff(bytes));
    const qz::Cr3Exif exif = qz::cr3FindExif(bytes);
    qz::fuzz::requireInside(bytes, exif.cmt1);
    qz::fuzz::requireInside(bytes, exif.cmt2);
    qz::fuzz::requireInside(bytes, exif.cmt3);
    for (const auto kind : {qz::EmbeddedImageKind::Thumbnail, qz::EmbeddedImageKind::FullSize, qz::EmbeddedImageKind::Display}) {
        for (const auto& image : {qz::heifFindHevcItem(bytes, kind), qz::cr3FindHevcImage(bytes, kind)}) {
            if (!image) continue;
            qz::fuzz::requireInside(bytes, image->config);
            qz::fuzz::requireInside(bytes, image->data);
        }
    }
    // A size answered for the primary is always one that can be decoded.
    if (const auto primary = qz::heifPrimarySize(bytes)) {
        if (primary->width == 0 || primary->height == 0 || qz::imageTooLargeToDecode(primary->width, primary->height))
            std::abort();
    }
    if (const auto grid = qz::cr3FindFullFrameHevc(bytes)) {
        if (grid->tiles.size() != size_t(grid->rows) * grid->columns) std::abort();
        for (const qz::ByteSpan tile : grid->tiles) qz::fuzz::requireInside(bytes, tile);
    }
    return 0;
}
