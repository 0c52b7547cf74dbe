// Embedded pictures: the JPEG streams and uncompressed RGB strips a file already carries,
// gathered from HEIF item extents, CR3 boxes and tracks, TIFF IFDs and the JPEG Multi-Picture
// index, then chosen by kind. Offsets are 32-bit and relative to a base; every candidate is
// checked to lie inside the buffer before it is measured or answered.
#include <algorithm>
#include <vector>

#include "camera/qzimage_box.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_exif.h"
#include "camera/qzimage_heif_items.h"
#include "camera/qzimage_read.h"

namespace qz {
namespace {

constexpr size_t kMaxIfds = 64;
constexpr uint32_t kMaxSubIfds = 64;
// Bounds on hostile files: each JPEG candidate is measured by a walk over its segments, and each
// IFD may name many others. Real files stay far below both.
constexpr size_t kMaxJpegCandidates = 128;
constexpr size_t kMaxPendingIfds = 4096;

// A JPEG stream inside the file, relative to the base of the search.
struct JpegRef {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// An uncompressed 8-bit RGB image of one IFD, relative to the TIFF header.
struct RgbStrip {
    uint32_t offset = 0;
    uint32_t bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Candidates {
    uint64_t base = 0;
    uint64_t room = 0;
    bool jpegFile = false;
    std::vector<JpegRef> jpegs;
    std::vector<RgbStrip> strips;

    // Pictures beyond 32-bit offsets and lengths are outside the data model.
    void addJpeg(uint64_t offset, uint64_t length) {
        if (offset <= UINT32_MAX && length <= UINT32_MAX && jpegs.size() < kMaxJpegCandidates) {
            jpegs.push_back({uint32_t(offset), uint32_t(length)});
        }
    }
};

void pushIfd(std::vector<uint64_t>& pending, uint64_t offset) {
    if (pending.size() < kMaxPendingIfds) pending.push_back(offset);
}

// The first iloc extent holding a whole JPEG stream, cut after its first FF D9.
void gatherHeifExtentJpeg(ByteSpan bytes, Candidates& found) {
    for (const HeifExtent& extent : heifCollectItems(bytes)) {
        if (extent.length < 4 || !fits(bytes, extent.offset, extent.length)) continue;
        const ByteSpan data = bytes.subspan(extent.offset, extent.length);
        if (!startsJpeg(data)) continue;
        for (uint64_t i = 2; i + 1 < data.size(); ++i) {
            if (data[i] != 0xFF || data[i + 1] != 0xD9) continue;
            found.addJpeg(extent.offset, i + 2);
            return;
        }
    }
}

void gatherCr3Jpegs(ByteSpan bytes, Candidates& found) {
    walkCr3Boxes(bytes, 0, bytes.size(), 0, [&](const Box& box) {
        const bool thumbnail = box.is("THMB");
        if ((thumbnail || box.is("PRVW")) && box.payload + 16 < box.end && !cr3PreviewHoldsHevc(bytes, box)) {
            const uint64_t start = box.payload + 16;
            const uint64_t rest = box.end - start;
            uint64_t length = be32(bytes, box.payload + (thumbnail ? 8 : 12));
            if (length == 0 || length > rest) length = rest;
            found.addJpeg(start, length);
        } else if (box.is("trak")) {
            const auto sample = trackFirstSample(bytes, box.payload, box.end);
            if (sample && sample->size >= 4 && fits(bytes, sample->offset, sample->size) &&
                startsJpeg(bytes.subspan(sample->offset))) {
                found.addJpeg(sample->offset, sample->size);
            }
        }
        return true;
    });
}

// Calls visit(position of FF, code, length) for each segment of a JPEG from position 2, without
// fill bytes or stand-alone markers, until visit returns true. False when the walk fails first.
template <class Visit>
bool walkJpegSegments(ByteSpan bytes, Visit&& visit) {
    uint64_t position = 2;
    while (fits(bytes, position, 4)) {
        const uint8_t code = bytes[position + 1];
        const uint64_t length = be16(bytes, position + 2);
        if (bytes[position] != 0xFF || code == 0xD9 || code == 0xDA || length < 2 ||
            !fits(bytes, position + 2, length)) {
            return false;
        }
        if (visit(position, code, length)) return true;
        position += 2 + length;
    }
    return false;
}

// The position of the Exif TIFF header of a JPEG; none when its segment walk does not reach one.
std::optional<uint64_t> jpegExifBase(ByteSpan bytes) {
    std::optional<uint64_t> base;
    walkJpegSegments(bytes, [&](uint64_t position, uint8_t code, uint64_t length) {
        if (code != 0xE1 || length - 2 < 6 || !hasText(bytes, position + 4, "Exif") ||
            byteAt(bytes, position + 8) != 0 || byteAt(bytes, position + 9) != 0) {
            return false;
        }
        base = position + 10;
        return true;
    });
    return base;
}

// The IFD tags an IFD contributes to the candidates.
struct IfdFacts {
    uint32_t width = 0, height = 0, compression = 0, photometric = 0, samplesPerPixel = 0;
    uint32_t stripBytes = 0, stripOffset = 0, stripCount = 0, jpegOffset = 0, jpegLength = 0;
    bool hasStrip = false, hasJpegOffset = false, hasJpegLength = false;
};

// Reads the IFD at offset of the TIFF stream, adding its pictures to found and the IFDs it
// points to onto pending (sub-IFDs and Exif IFD first, the next IFD last, so it is read first).
void readIfd(ByteSpan tiff, bool le, uint64_t offset, Candidates& found, std::vector<uint64_t>& pending) {
    const uint64_t count = tiffReadU16(tiff, offset, le);
    if (!fits(tiff, offset + 2, 12 * count + 4)) return;
    IfdFacts facts;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = offset + 2 + 12 * i;
        const uint16_t tag = tiffReadU16(tiff, entry, le);
        const uint16_t type = tiffReadU16(tiff, entry + 2, le);
        const uint32_t entryCount = tiffReadU32(tiff, entry + 4, le);
        const uint32_t field = tiffReadU32(tiff, entry + 8, le);
        const uint32_t value = type == TIFF_SHORT ? tiffReadU16(tiff, entry + 8, le) : field;
        switch (tag) {
            case TAG_IMAGE_WIDTH: facts.width = value; break;
            case TAG_IMAGE_LENGTH: facts.height = value; break;
            case TAG_COMPRESSION: facts.compression = value; break;
            case TAG_PHOTOMETRIC: facts.photometric = value; break;
            case TAG_SAMPLES_PER_PIXEL: facts.samplesPerPixel = value; break;
            case TAG_STRIP_BYTE_COUNTS: facts.stripBytes = value; break;
            case TAG_STRIP_OFFSETS:
                facts.stripOffset = value;
                facts.stripCount = entryCount;
                facts.hasStrip = true;
                break;
            case TAG_JPEG_OFFSET:
                facts.jpegOffset = field;
                facts.hasJpegOffset = true;
                break;
            case TAG_JPEG_LENGTH:
                facts.jpegLength = field;
                facts.hasJpegLength = true;
                break;
            case TAG_SUB_IFDS:
                if (entryCount < 2) {
                    pushIfd(pending, value);
                    break;
                }
                for (uint64_t k = 0; k < std::min(entryCount, kMaxSubIfds); ++k) {
                    if (fits(tiff, uint64_t(value) + 4 * k, 4)) pushIfd(pending, tiffReadU32(tiff, value + 4 * k, le));
                }
                break;
            case TAG_EXIF_IFD: pushIfd(pending, value); break;
            default: break;
        }
    }
    if (facts.hasJpegOffset && facts.hasJpegLength && facts.jpegLength != 0) {
        found.addJpeg(facts.jpegOffset, facts.jpegLength);
    }
    if (facts.hasStrip && facts.compression == 1 && facts.photometric == 2 && facts.samplesPerPixel == 3 &&
        facts.width != 0 && facts.height != 0) {
        if (uint64_t(facts.width) * facts.height * 3 == facts.stripBytes) {
            found.strips.push_back({facts.stripOffset, facts.stripBytes, facts.width, facts.height});
        }
    } else if (facts.hasStrip && facts.stripCount == 1 && facts.stripBytes != 0 &&
               (facts.compression == 6 || facts.compression == 7) &&
               (facts.photometric == 2 || facts.photometric == 6)) {
        found.addJpeg(facts.stripOffset, facts.stripBytes);
    }
    const uint32_t next = tiffReadU32(tiff, offset + 2 + 12 * count, le);
    if (next != 0) pushIfd(pending, next);
}

// Visits at most 64 IFDs, each once, from IFD0 through next-IFD, sub-IFD and Exif IFD links.
void gatherTiff(ByteSpan tiff, Candidates& found) {
    if (tiff.size() < 8) return;
    const bool le = tiff[0] == 'I';
    if (tiffReadU16(tiff, 2, le) != 42) return;
    std::vector<uint64_t> pending{tiffReadU32(tiff, 4, le)};
    std::vector<uint64_t> visited;
    while (!pending.empty() && visited.size() < kMaxIfds) {
        const uint64_t offset = pending.back();
        pending.pop_back();
        if (offset == 0 || !fits(tiff, offset, 2) || std::find(visited.begin(), visited.end(), offset) != visited.end()) {
            continue;
        }
        visited.push_back(offset);
        readIfd(tiff, le, offset, found, pending);
    }
}

// The further pictures of a JPEG's Multi-Picture index (APP2 "MPF"), relative to the base.
void gatherMultiPicture(ByteSpan bytes, Candidates& found) {
    walkJpegSegments(bytes, [&](uint64_t position, uint8_t code, uint64_t length) {
        if (code != 0xE2 || length - 2 < 9 || !hasText(bytes, position + 4, "MPF") || byteAt(bytes, position + 7) != 0) {
            return false;
        }
        const uint64_t m = position + 8;
        const ByteSpan index = bytes.subspan(m);
        if (index.size() < 8) return true;
        const bool le = index[0] == 'I';
        if (tiffReadU16(index, 2, le) != 42) return true;
        const uint64_t ifd = tiffReadU32(index, 4, le);
        if (!fits(index, ifd, 2)) return true;
        const uint64_t count = tiffReadU16(index, ifd, le);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = ifd + 2 + 12 * i;
            if (!fits(index, entry, 12)) return true;
            const uint32_t entryCount = tiffReadU32(index, entry + 4, le);
            if (tiffReadU16(index, entry, le) != 0xB002 || entryCount < 16) continue;
            const uint64_t v = tiffReadU32(index, entry + 8, le);
            for (uint64_t k = 0; 16 * (k + 1) <= entryCount; ++k) {
                const uint64_t mpEntry = v + 16 * k;
                if (!fits(index, mpEntry, 16)) return true;
                const uint64_t size = tiffReadU32(index, mpEntry + 4, le);
                const uint64_t offset = tiffReadU32(index, mpEntry + 8, le);
                if (offset == 0 || size == 0 || offset + size > index.size() || m + offset < found.base) continue;
                found.addJpeg(m + offset - found.base, size);
            }
        }
        return true;
    });
}

Candidates gather(ByteSpan bytes) {
    Candidates found;
    if (isIsoMedia(bytes)) {
        found.room = bytes.size();
        gatherHeifExtentJpeg(bytes, found);
        if (found.jpegs.empty()) gatherCr3Jpegs(bytes, found);
        return found;
    }
    if (bytes.size() < 2) return found;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        if (bytes.size() < 6) return found;
        const auto base = jpegExifBase(bytes);
        if (!base) return found;
        found.jpegFile = true;
        found.base = *base;
    } else if (bytes.size() < 4 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))) {
        return found;
    }
    found.room = bytes.size() - found.base;
    gatherTiff(bytes.subspan(found.base), found);
    if (found.jpegFile) gatherMultiPicture(bytes, found);
    return found;
}

struct Picture {
    ByteSpan data;
    uint32_t width = 0;
    uint32_t height = 0;
    bool rgb = false;
    uint64_t area() const { return uint64_t(width) * height; }
};

}  // namespace

std::optional<EmbeddedImage> imageExtractEmbedded(ByteSpan bytes, EmbeddedImageKind kind) {
    const Candidates found = gather(bytes);
    const ByteSpan room = bytes.subspan(found.base, found.room);
    std::optional<Picture> smallest, largest, display;
    for (const JpegRef& ref : found.jpegs) {
        if (ref.length < 3 || !fits(room, ref.offset, ref.length)) continue;
        const ByteSpan data = room.subspan(ref.offset, ref.length);
        if (!startsJpeg(data)) continue;
        const auto size = imageReadDimensions(data);
        // A side of 0 is no picture: it is passed over for the next candidate, or the main picture.
        if (!size || size->width == 0 || size->height == 0) continue;
        const Picture picture{data, size->width, size->height, false};
        if (!smallest || picture.area() < smallest->area()) smallest = picture;
        if (!largest || picture.area() > largest->area()) largest = picture;
        if (std::max(picture.width, picture.height) >= kDisplayMinSide && (!display || picture.area() < display->area())) {
            display = picture;
        }
    }
    for (const RgbStrip& strip : found.strips) {
        if (!fits(room, strip.offset, strip.bytes) || strip.width == 0 || strip.height == 0) continue;
        const Picture picture{room.subspan(strip.offset, strip.bytes), strip.width, strip.height, true};
        if (!smallest || picture.area() < smallest->area()) smallest = picture;
    }
    std::optional<Picture> answer;
    switch (kind) {
        case EmbeddedImageKind::Thumbnail: answer = smallest; break;
        case EmbeddedImageKind::Display:
            if (display && (found.jpegFile || display->area() != largest->area())) answer = display;
            break;
        default:
            if (!found.jpegFile && largest && largest->area() > smallest->area()) answer = largest;
            break;
    }
    if (!answer) return std::nullopt;
    return EmbeddedImage{answer->data, answer->width, answer->height, answer->rgb};
}

}  // namespace qz
