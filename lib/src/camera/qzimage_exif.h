// Small readers of TIFF streams (the form EXIF takes), the finder of the EXIF stream inside TIFF,
// JPEG and HEIF files, and the Nikon and Canon maker-note shutter counts. Positions count from
// the first byte of the TIFF header; every read outside the span answers 0, empty or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "camera/qzimage_types.h"

namespace qz {

enum TiffType : uint16_t { TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_UNDEFINED = 7 };

enum TiffTag : uint16_t {
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_MAKE = 271,
    TAG_MODEL = 272,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_SUB_IFDS = 330,
    TAG_JPEG_OFFSET = 513,
    TAG_JPEG_LENGTH = 514,
    TAG_EXIF_IFD = 34665,
    TAG_DATE_TIME_ORIGINAL = 36867,
    TAG_OFFSET_TIME_ORIGINAL = 36881,
    TAG_MAKER_NOTE = 37500,
    TAG_SUB_SEC_TIME_ORIGINAL = 37521,
    TAG_PIXEL_X_DIMENSION = 40962,
    TAG_PIXEL_Y_DIMENSION = 40963,
    TAG_BODY_SERIAL_NUMBER = 42033,
    TAG_NIKON_SERIAL = 29,
    TAG_NIKON_SHUTTER_COUNT = 0x00A7,
    TAG_CANON_SERIAL = 12,
    TAG_CANON_CAMERA_INFO = 0x000D,
};

// One IFD entry. value is the 4-byte value field as one integer in the stream's byte order (the
// value itself for one LONG, else usually an offset); valuePos is where that field lies.
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    uint64_t valuePos = 0;
    bool found = false;
};

// A TIFF stream whose header passed tiffLooksLike: its byte order ("II" is little-endian) and
// the offset of IFD0.
struct TiffStream {
    ByteSpan bytes;
    bool littleEndian = false;
    uint32_t ifd0 = 0;
};

std::optional<TiffStream> tiffOpen(ByteSpan bytes);

uint16_t tiffReadU16(ByteSpan bytes, uint64_t position, bool littleEndian);
uint32_t tiffReadU32(ByteSpan bytes, uint64_t position, bool littleEndian);

// At least 8 bytes starting "II" with 42 little-endian, or "MM" with 42 big-endian.
bool tiffLooksLike(ByteSpan bytes);

// The EXIF TIFF stream of a TIFF file (the file itself), a HEIF file (its Exif item) or a JPEG
// (its APP1 Exif segment), as a span into bytes; empty when there is none.
ByteSpan tiffFindExif(ByteSpan bytes);

// The first entry with that tag in the IFD at ifdOffset; none when absent or the IFD is cut.
std::optional<TiffEntry> tiffFindTag(ByteSpan bytes, uint64_t ifdOffset, bool littleEndian, uint16_t tag);

// The ASCII text of a tag up to its first NUL; empty when absent, not ASCII or out of range.
std::string tiffReadAscii(ByteSpan bytes, uint64_t ifdOffset, bool littleEndian, uint16_t tag);

// The maker note (tag 37500) of an Exif IFD, with a count of at least 5 that ends in the stream.
std::optional<TiffEntry> tiffFindMakerNote(const TiffStream& tiff, uint64_t exifIfd);

// The TIFF stream a Nikon maker note ("Nikon" 00, at least 18 bytes) holds from its byte 10.
std::optional<TiffStream> tiffNikonMakerNote(const TiffStream& tiff, const TiffEntry& note);

// The shutter count that Nikon (tag 0xA7) or Canon (CameraInfo block) maker notes record.
std::optional<uint32_t> imageReadShutterCount(ByteSpan bytes);

// True when the file has an EXIF stream, so that a shutter count may be read from it.
bool imageMayCarryShutterCount(ByteSpan bytes);

}  // namespace qz
