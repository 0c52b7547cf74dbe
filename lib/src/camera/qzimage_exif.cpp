// TIFF and EXIF readers and maker-note shutter counts. Pure functions over untrusted bytes: every
// offset and count read from the file is checked against the span before it is used.
#include "camera/qzimage_exif.h"

#include <array>
#include <string_view>

#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

// Canon bodies whose CameraInfo block holds the shutter count: a further body needs one row.
struct CanonLayout {
    std::string_view model;
    uint32_t cameraInfoSize;
    // Counted from the first byte of the CameraInfo block. canonShutterCount checks only that the
    // whole block lies in the stream, so offset plus 4 must stay within cameraInfoSize, as 2400 +
    // 4 does within 2560.
    uint32_t shutterCountOffset;
};

// A row applies only when the whole model text and the block size both match, so "Canon EOS R10"
// never answers for "Canon EOS R100". The array length has to grow with each added row.
constexpr std::array<CanonLayout, 5> CANON_LAYOUTS = {{
    {"Canon EOS R7", 4608, 3219},
    {"Canon EOS R10", 4608, 3219},
    {"Canon EOS R50", 4608, 3369},
    {"Canon EOS R100", 4608, 2767},
    {"Canon EOS RP", 2560, 2400},
}};

// The JPEG walk to the APP1 Exif segment: fill bytes are skipped, stand-alone markers passed.
ByteSpan jpegExifSegment(ByteSpan bytes) {
    if (bytes.size() < 6) return {};
    uint64_t position = 2;
    while (position + 4 <= bytes.size()) {
        if (bytes[position] != 0xFF) return {};
        // Ends on the last FF's successor, the marker code, however many fill bytes come before
        // it.
        uint64_t marker = position + 1;
        while (marker < bytes.size() && bytes[marker] == 0xFF) ++marker;
        if (marker >= bytes.size()) return {};
        const uint8_t code = bytes[marker];
        // After start of scan come compressed image data rather than segments with lengths, so the
        // walk ends there, as it does at end of image.
        if (code == 0xD9 || code == 0xDA) return {};
        // These markers have no length field; reading one would take the following bytes for a
        // length and lose the segment chain.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            position = marker + 1;
            continue;
        }
        if (marker + 3 > bytes.size()) return {};
        const uint64_t length = be16(bytes, marker + 1);
        // The length counts its own two bytes, so a value below 2 is malformed.
        if (length < 2 || marker + 1 + length > bytes.size()) return {};
        if (code == 0xE1 && length - 2 >= 6 && hasText(bytes, marker + 3, "Exif") &&
            byteAt(bytes, marker + 7) == 0 && byteAt(bytes, marker + 8) == 0) {
            // The TIFF header follows two length bytes and the six bytes "Exif" 00 00, so a
            // segment length of 100 leaves 92 bytes. An APP1 segment with another signature is
            // stepped over instead.
            return bytes.subspan(marker + 9, length - 8);
        }
        position = marker + 1 + length;
    }
    return {};
}

std::optional<uint32_t> nikonShutterCount(const TiffStream& tiff, const TiffEntry& note) {
    const auto inner = tiffNikonMakerNote(tiff, note);
    if (!inner) return std::nullopt;
    const auto count = tiffFindTag(inner->bytes, inner->ifd0, inner->littleEndian, TAG_NIKON_SHUTTER_COUNT);
    // Only a single LONG holds the count in the value field itself; for other shapes the field
    // could be an offset.
    if (!count || count->type != TIFF_LONG || count->count != 1) return std::nullopt;
    return count->value;
}

std::optional<uint32_t> canonShutterCount(const TiffStream& tiff, const TiffEntry& note) {
    const std::string make = tiffReadAscii(tiff.bytes, tiff.ifd0, tiff.littleEndian, TAG_MAKE);
    const std::string model = tiffReadAscii(tiff.bytes, tiff.ifd0, tiff.littleEndian, TAG_MODEL);
    if (make.size() < 5 || make.compare(0, 5, "Canon") != 0 || model.empty()) return std::nullopt;
    // Canon's maker note is a bare IFD without a TIFF header, so note.value serves as the IFD
    // offset, and offsets inside it count from the outer stream.
    const auto info = tiffFindTag(tiff.bytes, note.value, tiff.littleEndian, TAG_CANON_CAMERA_INFO);
    if (!info || info->type != TIFF_UNDEFINED) return std::nullopt;
    for (const CanonLayout& layout : CANON_LAYOUTS) {
        if (layout.model != model || layout.cameraInfoSize != info->count) continue;
        // The sum is taken in 64 bits, because two 32-bit values could wrap and pass the check.
        if (uint64_t(info->value) + info->count > tiff.bytes.size()) return std::nullopt;
        const uint32_t count =
            tiffReadU32(tiff.bytes, uint64_t(info->value) + layout.shutterCountOffset, tiff.littleEndian);
        // A stored 0 is answered as no count.
        if (count == 0) return std::nullopt;
        return count;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TiffStream> tiffOpen(ByteSpan bytes) {
    if (!tiffLooksLike(bytes)) return std::nullopt;
    const bool littleEndian = bytes[0] == 'I';
    return TiffStream{bytes, littleEndian, tiffReadU32(bytes, 4, littleEndian)};
}

uint16_t tiffReadU16(ByteSpan bytes, uint64_t position, bool littleEndian) {
    // The 0 answered here looks like a stored 0, so callers that must tell them apart check the
    // range first.
    if (!fits(bytes, position, 2)) return 0;
    const uint8_t* p = bytes.data() + position;
    return littleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t tiffReadU32(ByteSpan bytes, uint64_t position, bool littleEndian) {
    if (!fits(bytes, position, 4)) return 0;
    const uint8_t* p = bytes.data() + position;
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as int
    // would reach the sign bit.
    return littleEndian ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                        : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool tiffLooksLike(ByteSpan bytes) {
    if (bytes.size() < 8) return false;
    if (bytes[0] == 'I' && bytes[1] == 'I') return tiffReadU16(bytes, 2, true) == 42;
    if (bytes[0] == 'M' && bytes[1] == 'M') return tiffReadU16(bytes, 2, false) == 42;
    return false;
}

ByteSpan tiffFindExif(ByteSpan bytes) {
    // A TIFF file is its own stream, so positions in it are also file positions.
    if (tiffLooksLike(bytes)) return bytes;
    if (isIsoMedia(bytes)) return heifFindExifTiff(bytes);
    if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) return jpegExifSegment(bytes);
    return {};
}

std::optional<TiffEntry> tiffFindTag(ByteSpan bytes, uint64_t ifdOffset, bool littleEndian, uint16_t tag) {
    if (!fits(bytes, ifdOffset, 2)) return std::nullopt;
    const uint16_t count = tiffReadU16(bytes, ifdOffset, littleEndian);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = ifdOffset + 2 + 12 * i;
        // Checked per entry, so a tag ahead of the cut in a truncated IFD is still found.
        if (!fits(bytes, entry, 12)) return std::nullopt;
        if (tiffReadU16(bytes, entry, littleEndian) != tag) continue;
        // The value field is read as 32 bits whatever the type: a big-endian SHORT of 3 arrives as
        // 0x00030000, so callers check the type or reread at valuePos.
        return TiffEntry{tag, tiffReadU16(bytes, entry + 2, littleEndian), tiffReadU32(bytes, entry + 4, littleEndian),
                         tiffReadU32(bytes, entry + 8, littleEndian), entry + 8, true};
    }
    return std::nullopt;
}

std::string tiffReadAscii(ByteSpan bytes, uint64_t ifdOffset, bool littleEndian, uint16_t tag) {
    const auto entry = tiffFindTag(bytes, ifdOffset, littleEndian, tag);
    if (!entry || entry->type != TIFF_ASCII || entry->count == 0) return {};
    // Text of up to 4 bytes, NUL included, sits in the value field itself; from 5 bytes on, the
    // field holds its offset.
    const uint64_t position = entry->count <= 4 ? entry->valuePos : entry->value;
    if (!fits(bytes, position, entry->count)) return {};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + position), entry->count);
    // Without a NUL, find answers npos and substr keeps the full count.
    return std::string(text.substr(0, text.find('\0')));
}

std::optional<TiffEntry> tiffFindMakerNote(const TiffStream& tiff, uint64_t exifIfd) {
    const auto note = tiffFindTag(tiff.bytes, exifIfd, tiff.littleEndian, TAG_MAKER_NOTE);
    // At 5 bytes or more the data cannot fit in the value field, so value is an offset.
    // tiffNikonMakerNote relies on this range check when it takes its subspan.
    if (!note || note->count < 5 || uint64_t(note->value) + note->count > tiff.bytes.size()) return std::nullopt;
    return note;
}

std::optional<TiffStream> tiffNikonMakerNote(const TiffStream& tiff, const TiffEntry& note) {
    const ByteSpan bytes = tiff.bytes.subspan(note.value, note.count);
    // 18 is the 10-byte prefix plus the 8-byte TIFF header.
    if (bytes.size() < 18 || !hasText(bytes, 0, "Nikon") || bytes[5] != 0) return std::nullopt;
    // The inner stream has its own byte order, and its offsets count from byte 10 of the note.
    return tiffOpen(bytes.subspan(10));
}

std::optional<uint32_t> imageReadShutterCount(ByteSpan bytes) {
    const auto tiff = tiffOpen(tiffFindExif(bytes));
    if (!tiff) return std::nullopt;
    // Only a single LONG Exif IFD pointer is trusted here.
    const auto exifPointer = tiffFindTag(tiff->bytes, tiff->ifd0, tiff->littleEndian, TAG_EXIF_IFD);
    if (!exifPointer || exifPointer->type != TIFF_LONG || exifPointer->count != 1) return std::nullopt;
    const auto note = tiffFindMakerNote(*tiff, exifPointer->value);
    if (!note) return std::nullopt;
    // Nikon notes are known by their signature, so they are tried first without reading the make;
    // a note without a usable Nikon count goes on to the Canon check.
    if (const auto count = nikonShutterCount(*tiff, *note)) return count;
    return canonShutterCount(*tiff, *note);
}

// Looks no further than the stream's presence, so imageReadShutterCount may still answer none.
bool imageMayCarryShutterCount(ByteSpan bytes) { return !tiffFindExif(bytes).empty(); }

}  // namespace qz
