// Fuzz target: the TIFF readers, the EXIF finder and the maker-note shutter counts.
#include "camera/qzimage_exif.h"
#include "fuzz_check.h"

// Follows the path from finding the EXIF block to reading tags in its directories, then runs the
// shutter count readers on the whole input, whether or not EXIF was found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    const qz::ByteSpan exif = qz::tiffFindExif(bytes);
    qz::fuzz::requireInside(bytes, exif);
    if (const auto tiff = qz::tiffOpen(exif)) {
        qz::tiffReadAscii(tiff->bytes, tiff->ifd0, tiff->littleEndian, qz::TAG_MAKE);
        // The directory offset comes straight from the input, so the reader is tried with offsets
        // far outside the block.
        if (const auto pointer = qz::tiffFindTag(tiff->bytes, tiff->ifd0, tiff->littleEndian, qz::TAG_EXIF_IFD)) {
            qz::tiffReadAscii(tiff->bytes, pointer->value, tiff->littleEndian, qz::TAG_DATE_TIME_ORIGINAL);
        }
    }
    qz::imageReadShutterCount(bytes);
    qz::imageMayCarryShutterCount(bytes);
    return 0;
}
