// PTP wire bytes: a growable buffer whose first 12 bytes are the container-header slot, a
// little-endian reader whose failure is sticky (a read past the end yields zero or empty and marks
// the reader failed for good, so a parser checks once at the end), and a little-endian writer that
// appends after the header slot. Nothing here throws or reads beyond the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/qzcore_string.h"

namespace qz {

// A 128-bit integer as two 64-bit halves, low half first; the signed form reads the whole as
// two's complement.
struct PtpInt128 {
    uint64_t low = 0;
    int64_t high = 0;
    bool operator==(const PtpInt128&) const = default;
};

struct PtpUint128 {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const PtpUint128&) const = default;
};

class PtpBuffer {
public:
    static constexpr size_t HEADER_BYTES = 12;

    enum class LockSpan : uint8_t {
        Payload = 0,    // a region appended after the current end, never before byte 12
        Container = 1,  // the whole container from byte 0, header slot included
    };

    class Reader;
    class Writer;

    // Hands out a writable region; the caller fills it and calls unlock. Payload: `bytes` long at
    // the current end. Container: the buffer is first cut to its header slot and the region is
    // bytes 0 to 12 + `bytes`, so a transport can receive a whole container in one piece.
    std::span<uint8_t> lock(size_t bytes, LockSpan span);

    // Ends the lock and cuts the buffer to what was written: for a payload lock `bytes` counts
    // from the region's start; for a container lock from byte 0, and at least 12.
    void unlock(size_t bytes);

    // Keeps only the header slot (its bytes unchanged), so the buffer can be filled again.
    void reset();

    // The 12 bytes of the header slot, created as zeros when the buffer is shorter.
    std::span<uint8_t> headerSlot();

    // Everything, header slot included; an unused buffer holds nothing at all.
    std::span<const uint8_t> bytes() const { return m_data; }
    size_t size() const { return m_data.size(); }
    size_t capacity() const { return m_data.capacity(); }
    // The bytes after the header slot; empty when the buffer holds 12 bytes or fewer.
    std::span<const uint8_t> payload() const;

private:
    std::vector<uint8_t> m_data;
    uint64_t m_lockStart = HEADER_BYTES;
    LockSpan m_span = LockSpan::Payload;
    bool m_locked = false;
};

class PtpBuffer::Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(size ? data : nullptr), m_size(data ? size : 0) {}
    explicit Reader(std::span<const uint8_t> bytes) : Reader(bytes.data(), bytes.size()) {}
    // Over the payload of a buffer (the bytes after its header slot).
    explicit Reader(const PtpBuffer& buffer) : Reader(buffer.payload()) {}

    bool ok() const { return m_ok; }
    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    // Marks the reader failed for good; parsers call it when bytes that did fit make no sense.
    void fail() { m_ok = false; }

    uint8_t readUint8();
    int8_t readInt8();
    uint16_t readUint16();
    int16_t readInt16();
    uint32_t readUint32();
    int32_t readInt32();
    uint64_t readUint64();
    int64_t readInt64();
    // Two 64-bit reads, low half first: a failure after the low half keeps it and zeroes the high.
    PtpUint128 readUint128();
    PtpInt128 readInt128();

    // A PTP string (count byte of UTF-16 units with the terminator, then the units) as UTF-8.
    // Empty on failure; a lone surrogate becomes U+FFFD and the terminator's place is dropped
    // whatever it holds.
    String readString();

    // PTP arrays: a 32-bit count, then the elements. Empty on failure, and a count that cannot fit
    // in what is left is refused (with a warning) before anything is allocated.
    std::vector<uint8_t> readArrayUint8();
    std::vector<int8_t> readArrayInt8();
    std::vector<uint16_t> readArrayUint16();
    std::vector<int16_t> readArrayInt16();
    std::vector<uint32_t> readArrayUint32();
    std::vector<int32_t> readArrayInt32();
    std::vector<uint64_t> readArrayUint64();
    std::vector<int64_t> readArrayInt64();
    std::vector<PtpInt128> readArrayInt128();
    std::vector<PtpUint128> readArrayUint128();

    // A copy of the next n bytes; empty and failed when fewer remain.
    std::vector<uint8_t> readRaw(size_t n);
    // The next n bytes in place (valid while the bytes read are); null and failed when fewer remain.
    const uint8_t* take(size_t n);

    // True (with a WARNING, and the reader failed) when `count` elements of at least
    // `minElementBytes` each cannot fit in the bytes left. Call before reading a counted list.
    bool countOverruns(uint64_t count, size_t minElementBytes);
    // A 32-bit element count checked with countOverruns; 0 when it is missing or overruns.
    uint32_t readArrayCount(size_t minElementBytes);

private:
    template <typename T>
    T readLittle();
    template <typename T, typename ReadOne>
    std::vector<T> readArray(size_t width, ReadOne readOne);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

class PtpBuffer::Writer {
public:
    explicit Writer(PtpBuffer& buffer) : m_buffer(buffer) {}

    // False once a string had to be cut to fit a PTP string; writing goes on regardless.
    bool ok() const { return m_ok; }

    void writeUint8(uint8_t value);
    void writeInt8(int8_t value);
    void writeUint16(uint16_t value);
    void writeInt16(int16_t value);
    void writeUint32(uint32_t value);
    void writeInt32(int32_t value);
    void writeUint64(uint64_t value);
    void writeInt64(int64_t value);
    void writeUint128(const PtpUint128& value);
    void writeInt128(const PtpInt128& value);

    // A PTP string; text beyond 254 UTF-16 units is cut (and ok cleared).
    void writeString(std::string_view text);
    // The bytes as they are, without a count.
    void writeRaw(std::span<const uint8_t> bytes);

    void writeArrayUint8(std::span<const uint8_t> values);
    void writeArrayInt8(std::span<const int8_t> values);
    void writeArrayUint16(std::span<const uint16_t> values);
    void writeArrayInt16(std::span<const int16_t> values);
    void writeArrayUint32(std::span<const uint32_t> values);
    void writeArrayInt32(std::span<const int32_t> values);
    void writeArrayUint64(std::span<const uint64_t> values);
    void writeArrayInt64(std::span<const int64_t> values);
    void writeArrayInt128(std::span<const PtpInt128> values);
    void writeArrayUint128(std::span<const PtpUint128> values);

private:
    template <typename T>
    void writeLittle(T value);
    template <typename T>
    void writeArray(std::span<const T> values);

    PtpBuffer& m_buffer;
    bool m_ok = true;
};

// A fresh buffer whose payload is the bytes.
PtpBuffer ptpBufferHolding(std::span<const uint8_t> bytes);

// The UTF-16 units a PTP string holds for a UTF-8 text, terminator excluded: at most 254, never
// ending in a high surrogate. `cut` tells whether the text did not fit. Malformed bytes become
// U+FFFD one byte at a time. Shared by the writer and the size of a serialised value, so the two
// always agree.
struct PtpStringUnits {
    std::vector<uint16_t> units;
    bool cut = false;
};
PtpStringUnits ptpStringUnits(std::string_view text);

}  // namespace qz
