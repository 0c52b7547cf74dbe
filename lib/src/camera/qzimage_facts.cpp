// Capture facts from EXIF: make and model from IFD0, capture time and body serial from the Exif
// IFD, and the serial from Nikon or Canon maker notes when the Exif IFD has none. CR3 files keep
// these in their CMT boxes. Texts are returned exactly as stored.
#include <string>

#include "camera/qzimage_container.h"
#include "camera/qzimage_cr3.h"
#include "camera/qzimage_exif.h"

namespace qz {
namespace {

void readExifIfd(const TiffStream& tiff, uint64_t ifd, ImageCaptureFacts& facts) {
    facts.dateTimeOriginal = tiffReadAscii(tiff.bytes, ifd, tiff.littleEndian, TAG_DATE_TIME_ORIGINAL);
    facts.subSecTimeOriginal = tiffReadAscii(tiff.bytes, ifd, tiff.littleEndian, TAG_SUB_SEC_TIME_ORIGINAL);
    facts.offsetTimeOriginal = tiffReadAscii(tiff.bytes, ifd, tiff.littleEndian, TAG_OFFSET_TIME_ORIGINAL);
    facts.serial = tiffReadAscii(tiff.bytes, ifd, tiff.littleEndian, TAG_BODY_SERIAL_NUMBER);
}

// Canon keeps the body serial as one LONG, tag 12 of its maker-note IFD.
std::string canonSerialAt(const TiffStream& tiff, uint64_t ifd) {
    const auto entry = tiffFindTag(tiff.bytes, ifd, tiff.littleEndian, TAG_CANON_SERIAL);
    if (!entry || entry->type != TIFF_LONG || entry->count != 1) return {};
    return std::to_string(entry->value);
}

ImageCaptureFacts readTiffFacts(const TiffStream& tiff) {
    ImageCaptureFacts facts;
    facts.make = tiffReadAscii(tiff.bytes, tiff.ifd0, tiff.littleEndian, TAG_MAKE);
    facts.model = tiffReadAscii(tiff.bytes, tiff.ifd0, tiff.littleEndian, TAG_MODEL);
    const auto exifPointer = tiffFindTag(tiff.bytes, tiff.ifd0, tiff.littleEndian, TAG_EXIF_IFD);
    if (!exifPointer) return facts;
    readExifIfd(tiff, exifPointer->value, facts);
    if (!facts.serial.empty()) return facts;
    const auto note = tiffFindMakerNote(tiff, exifPointer->value);
    if (!note) return facts;
    if (const auto nikon = tiffNikonMakerNote(tiff, *note)) {
        facts.serial = tiffReadAscii(nikon->bytes, nikon->ifd0, nikon->littleEndian, TAG_NIKON_SERIAL);
    }
    if (facts.serial.empty() && facts.make.starts_with("Canon")) facts.serial = canonSerialAt(tiff, note->value);
    return facts;
}

std::optional<ImageCaptureFacts> readCr3Facts(ByteSpan bytes) {
    const Cr3Exif exif = cr3FindExif(bytes);
    const auto cmt1 = tiffOpen(exif.cmt1);
    if (!cmt1) return std::nullopt;
    ImageCaptureFacts facts;
    facts.make = tiffReadAscii(cmt1->bytes, cmt1->ifd0, cmt1->littleEndian, TAG_MAKE);
    facts.model = tiffReadAscii(cmt1->bytes, cmt1->ifd0, cmt1->littleEndian, TAG_MODEL);
    if (const auto cmt2 = tiffOpen(exif.cmt2)) readExifIfd(*cmt2, cmt2->ifd0, facts);
    if (const auto cmt3 = tiffOpen(exif.cmt3); cmt3 && facts.serial.empty()) facts.serial = canonSerialAt(*cmt3, cmt3->ifd0);
    return facts;
}

}  // namespace

std::optional<ImageCaptureFacts> imageReadCaptureFacts(ByteSpan bytes) {
    const ByteSpan stream = tiffFindExif(bytes);
    if (!stream.empty()) {
        const auto tiff = tiffOpen(stream);
        if (!tiff) return std::nullopt;
        return readTiffFacts(*tiff);
    }
    return readCr3Facts(bytes);
}

}  // namespace qz
