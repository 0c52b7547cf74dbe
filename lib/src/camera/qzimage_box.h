// Boxes of the ISO base media file format (HEIF/HEIC and Canon CR3): headers, the search for a
// box, the plausible-box test and the first sample of a track. Integers are big-endian; every
// range is clamped to the buffer, and a box that does not fit its range ends that walk.
#pragma once

#include <cstdint>
#include <optional>

#include "camera/qzimage_types.h"

namespace qz {

// Which size forms a walk accepts: all (32-bit, 64-bit "1" and to-the-end "0"), or 32-bit only.
enum class BoxForms { All, Sizes32 };

struct Box {
    uint64_t start = 0;
    uint64_t payload = 0;  // first byte after the header
    uint64_t end = 0;      // one past the last byte
    char type[4] = {};

    bool is(const char* fourcc) const;
};

// The box at position inside a range ending at end; none when its header or body does not fit.
std::optional<Box> readBox(ByteSpan bytes, uint64_t position, uint64_t end, BoxForms forms);

// Calls visit(box) for each box of [from, to) in order until visit returns false or a box does
// not fit. to is clamped to the buffer.
template <class Visit>
void forEachBox(ByteSpan bytes, uint64_t from, uint64_t to, BoxForms forms, Visit&& visit) {
    if (to > bytes.size()) to = bytes.size();
    for (auto box = readBox(bytes, from, to, forms); box; box = readBox(bytes, box->end, to, forms)) {
        if (!visit(*box)) return;
    }
}

// The payload of the first box of that type in [from, to), searching "mdia", "minf" and "stbl"
// on the way down to depth 6; empty when none (an empty payload counts as none).
ByteSpan findBoxIn(ByteSpan bytes, uint64_t from, uint64_t to, const char* type, int depth = 0);

// Where a span found in bytes starts, as an offset into bytes.
inline uint64_t offsetIn(ByteSpan bytes, ByteSpan part) { return uint64_t(part.data() - bytes.data()); }

// A 32-bit-sized box of at least 8 bytes at position that ends by end, with a printable type.
bool isPlausibleBox(ByteSpan bytes, uint64_t position, uint64_t end);

// Where the children of a CR3 "uuid" box start: 16 bytes into its payload, or 24 when 8 further
// bytes come first; none when no plausible box starts at either place.
std::optional<uint64_t> uuidContentStart(ByteSpan bytes, const Box& uuid);

// Walks a CR3 file's boxes of [from, to) down to depth 4, entering "moov" and "uuid" boxes (by
// uuidContentStart) after visiting them; visit(box) returns false to stop the whole walk.
// Answers false when stopped.
template <class Visit>
bool walkCr3Boxes(ByteSpan bytes, uint64_t from, uint64_t to, int depth, Visit&& visit) {
    bool going = true;
    if (depth > 4) return going;
    forEachBox(bytes, from, to, BoxForms::All, [&](const Box& box) {
        going = visit(box);
        if (going && box.is("moov")) going = walkCr3Boxes(bytes, box.payload, box.end, depth + 1, visit);
        if (going && box.is("uuid")) {
            if (const auto start = uuidContentStart(bytes, box)) {
                going = walkCr3Boxes(bytes, *start, box.end, depth + 1, visit);
            }
        }
        return going;
    });
    return going;
}

// True for a CR3 THMB or PRVW box that holds HEVC rather than JPEG: a small CISZ box opens its
// payload after 16 bytes.
bool cr3PreviewHoldsHevc(ByteSpan bytes, const Box& box);

// The first sample of a track (payload range of a "trak"), from its stsz and co64 or stco
// tables; offset and size are as stored, not yet checked against the buffer.
struct TrackSample {
    uint64_t offset = 0;
    uint64_t size = 0;
};
std::optional<TrackSample> trackFirstSample(ByteSpan bytes, uint64_t from, uint64_t to);

}  // namespace qz
