// Box headers and walks of the ISO base media file format. A box always ends after its start
// (sizes below the header are refused), so every walk moves forward and ends.
#include "camera/qzimage_box.h"

#include <cstring>

#include "camera/qzimage_read.h"

namespace qz {

bool Box::is(const char* fourcc) const { return std::memcmp(type, fourcc, 4) == 0; }

std::optional<Box> readBox(ByteSpan bytes, uint64_t position, uint64_t end, BoxForms forms) {
    // The order of tests matters: position > end is ruled out first, so the unsigned end -
    // position cannot wrap.
    if (end > bytes.size() || position > end || end - position < 8) return std::nullopt;
    const uint64_t size32 = be32(bytes, position);
    Box box;
    box.start = position;
    std::memcpy(box.type, bytes.data() + position + 4, 4);
    uint64_t size = size32;
    // Under Sizes32 the special sizes 0 and 1 fall in here and are refused with 2 to 7; under All
    // they reach the branches below.
    if (forms == BoxForms::Sizes32 || size32 >= 8) {
        if (size32 < 8) return std::nullopt;
        box.payload = position + 8;
    } else if (size32 == 1) {
        if (end - position < 16) return std::nullopt;
        // The 64-bit size counts its own 16-byte header: at position 100 a size of 24 gives
        // payload 116 and end 124.
        size = beU64(bytes, position + 8);
        if (size < 16) return std::nullopt;
        box.payload = position + 16;
    } else if (size32 == 0) {
        // A size of 0 reaches to the end of the range passed in, which for a nested box is its
        // parent's end.
        size = end - position;
        box.payload = position + 8;
    } else {
        return std::nullopt;
    }
    // Compared with the room left, because position + size could wrap for a huge 64-bit size.
    if (size > end - position) return std::nullopt;
    box.end = position + size;
    return box;
}

ByteSpan findBoxIn(ByteSpan bytes, uint64_t from, uint64_t to, const char* type, int depth) {
    ByteSpan found;
    if (depth > 6) return found;
    forEachBox(bytes, from, to, BoxForms::All, [&](const Box& box) {
        if (box.is(type)) {
            // An empty match leaves found empty, so the walk goes on to the next box.
            if (box.end > box.payload) found = bytes.subspan(box.payload, box.end - box.payload);
        } else if (box.is("mdia") || box.is("minf") || box.is("stbl")) {
            found = findBoxIn(bytes, box.payload, box.end, type, depth + 1);
        }
        return found.empty();
    });
    return found;
}

bool isPlausibleBox(ByteSpan bytes, uint64_t position, uint64_t end) {
    if (end > bytes.size() || position > end || end - position < 8) return false;
    const uint64_t size = be32(bytes, position);
    if (size < 8 || size > end - position) return false;
    for (int i = 4; i < 8; ++i) {
        if (bytes[position + i] < 0x20 || bytes[position + i] > 0x7E) return false;
    }
    return true;
}

std::optional<uint64_t> uuidContentStart(ByteSpan bytes, const Box& uuid) {
    const uint64_t q = uuid.payload;
    // 24 is the 16 bytes skipped plus the 8 of a child's header.
    if (q + 24 <= uuid.end && isPlausibleBox(bytes, q + 16, uuid.end)) return q + 16;
    if (q + 32 <= uuid.end && isPlausibleBox(bytes, q + 24, uuid.end)) return q + 24;
    return std::nullopt;
}

bool cr3PreviewHoldsHevc(ByteSpan bytes, const Box& box) {
    const uint64_t q = box.payload;
    // Three zero bytes at the top of the big-endian size keep that box under 256 bytes; its type
    // follows at q + 20.
    return q + 24 <= box.end && byteAt(bytes, q + 16) == 0 && byteAt(bytes, q + 17) == 0 &&
           byteAt(bytes, q + 18) == 0 && hasText(bytes, q + 20, "CISZ");
}

std::optional<TrackSample> trackFirstSample(ByteSpan bytes, uint64_t from, uint64_t to) {
    const ByteSpan stsz = findBoxIn(bytes, from, to, "stsz");
    if (stsz.size() < 12 || be32(stsz, 8) == 0) return std::nullopt;
    TrackSample sample;
    sample.size = be32(stsz, 4);
    // A common size of 0 means each sample has its own, in a table from byte 12 whose first entry
    // is taken.
    if (sample.size == 0) {
        if (stsz.size() < 16 || be32(stsz, 12) == 0) return std::nullopt;
        sample.size = be32(stsz, 12);
    }
    const ByteSpan co64 = findBoxIn(bytes, from, to, "co64");
    // The count is at byte 4 and the first chunk's offset at 8; the first sample opens that chunk.
    // An empty co64 falls through to stco.
    if (co64.size() >= 16 && be32(co64, 4) != 0) {
        sample.offset = beU64(co64, 8);
        return sample;
    }
    const ByteSpan stco = findBoxIn(bytes, from, to, "stco");
    if (stco.size() >= 12 && be32(stco, 4) != 0) {
        sample.offset = be32(stco, 8);
        return sample;
    }
    return std::nullopt;
}

}  // namespace qz
