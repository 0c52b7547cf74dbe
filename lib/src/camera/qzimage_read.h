// Bounded reads of big-endian integers and four-character codes from untrusted bytes. A read that
// does not fit inside the span answers 0 (or false), so callers check room once and stay safe
// even when they do not.
#pragma once

#include <cstdint>
#include <cstring>

#include "camera/qzimage_types.h"

namespace qz {

// True when count bytes starting at position lie inside the span.
inline bool fits(ByteSpan bytes, uint64_t position, uint64_t count) {
    return position <= bytes.size() && count <= bytes.size() - position;
}

// The count (0 to 8) bytes at position as one big-endian number; 0 when they do not fit.
inline uint64_t beN(ByteSpan bytes, uint64_t position, unsigned count) {
    if (count > 8 || !fits(bytes, position, count)) return 0;
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 8) | bytes[position + i];
    return value;
}

inline uint16_t be16(ByteSpan bytes, uint64_t position) { return uint16_t(beN(bytes, position, 2)); }
inline uint32_t be32(ByteSpan bytes, uint64_t position) { return uint32_t(beN(bytes, position, 4)); }
inline uint64_t beU64(ByteSpan bytes, uint64_t position) { return beN(bytes, position, 8); }

inline uint8_t byteAt(ByteSpan bytes, uint64_t position) {
    return position < bytes.size() ? bytes[position] : 0;
}

// True when the bytes at position equal the text (compared without its terminator).
inline bool hasText(ByteSpan bytes, uint64_t position, const char* text) {
    const size_t length = std::strlen(text);
    return fits(bytes, position, length) && std::memcmp(bytes.data() + position, text, length) == 0;
}

// True for an ISO base media file: at least 8 bytes with "ftyp" at bytes 4..7.
inline bool isIsoMedia(ByteSpan bytes) { return bytes.size() >= 8 && hasText(bytes, 4, "ftyp"); }

// True when the span starts FF D8 FF, the start of a JPEG stream.
inline bool startsJpeg(ByteSpan bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace qz
