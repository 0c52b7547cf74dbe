// PTP buffer locking, the sticky-failure reader and the appending writer. Every read checks the
// bytes left before it touches them; a failed read leaves the position where it was.
#include "ptp/qzptp_buffer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"

namespace qz {

namespace {

constexpr size_t GROWTH_STEP_BYTES = 512;
// Used in both directions: for lone surrogates on the way to UTF-8, and for bytes that
// ptpStringUnits cannot take as the start of a sequence.
constexpr uint16_t REPLACEMENT_UNIT = 0xFFFD;
constexpr size_t MAX_STRING_UNITS = 254;  // besides the terminator: the count byte holds 255

// A code point above 0xFFFF takes two units, a high surrogate followed at once by a low one.
// Either half without its partner stands for no character.
bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string utf16ToUtf8(std::span<const uint16_t> units) {
    std::string out;
    // Only a starting size: ASCII needs one byte per unit, other characters need more and the
    // string grows for them.
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t unit = units[i];
        // The bound on i + 1 comes before the partner is read, so a high surrogate in the last
        // place falls through to the replacement branch.
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            // Each half carries ten bits above the 0x10000 base: 0xD83D 0xDE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            appendUtf8(out, REPLACEMENT_UNIT);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace

// Decodes one UTF-8 sequence per pass, choosing its length from the lead byte's top bits, and
// appends one unit, or two for a surrogate pair. The limit is enforced after the loop, because the
// last pass can overshoot by one or two units.
PtpStringUnits ptpStringUnits(std::string_view text) {
    PtpStringUnits result;
    auto& units = result.units;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    // One unit past the limit is enough to know the text does not fit.
    while (i < n && units.size() <= MAX_STRING_UNITS) {
        const uint32_t lead = bytes[i];
        // Bytes left behind the lead. Each multi-byte branch tests it first, so a sequence broken
        // off by the end of the text is never read past that end.
        const size_t after = n - i - 1;
        if (lead < 0x80) {
            units.push_back(static_cast<uint16_t>(lead));
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && after >= 1) {
            // Two bytes carry 5 + 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0x00E9.
            units.push_back(static_cast<uint16_t>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && after >= 2) {
            // Three bytes carry 4 + 6 + 6 bits: E2 82 AC gives 0x2000 | 0x0080 | 0x002C = 0x20AC.
            units.push_back(static_cast<uint16_t>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) |
                                                  (bytes[i + 2] & 0x3F)));
            i += 3;
        } else if ((lead & 0xF8) == 0xF0 && after >= 3) {
            const uint32_t cp = ((lead & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) |
                                ((bytes[i + 2] & 0x3F) << 6) | (bytes[i + 3] & 0x3F);
            if (cp > 0xFFFF) {
                // For 0x1F600 the high half is 0xD800 + (0xF600 >> 10) = 0xD83D and the low half
                // 0xDC00 + 0x200 = 0xDE00. The low half can mask cp directly because 0x10000 has
                // no bits in the lowest ten.
                units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                // Values up to 0xFFFF must take this path: subtracting 0x10000 from them would
                // wrap around.
                units.push_back(static_cast<uint16_t>(cp));
            }
            i += 4;
        } else {
            // Advancing a single byte lets decoding pick up again at the next possible lead. A
            // text ending in E2 82 yields two replacement units, one for each byte.
            units.push_back(REPLACEMENT_UNIT);
            i += 1;
        }
    }
    if (units.size() > MAX_STRING_UNITS) {
        // With 253 units in place, a surrogate pair brings the total to 255. Cutting to 254 leaves
        // its high half last, and the check below drops that too, so 253 units remain and cut is
        // set.
        units.resize(MAX_STRING_UNITS);
        result.cut = true;
    }
    // A high surrogate whose partner was cut off (or never came) cannot stand at the end.
    if (!units.empty() && isHighSurrogate(units.back()))
        units.pop_back();
    return result;
}

// ---- PtpBuffer

std::span<uint8_t> PtpBuffer::lock(size_t bytes, LockSpan span) {
    // One lock at a time: a second could move the storage under the span already handed out. reset
    // asserts the same, which is why m_locked is set only near the end.
    QZ_ASSERT(m_locked == false);
    if (span == LockSpan::Container)
        reset();
    // Makes room for the header slot in an unused buffer before start is taken, so a payload
    // region begins at byte 12 or later.
    if (m_data.size() < HEADER_BYTES)
        m_data.resize(HEADER_BYTES, 0);
    const size_t start = span == LockSpan::Container ? 0 : m_data.size();
    const size_t target = span == LockSpan::Container ? HEADER_BYTES + bytes : m_data.size() + bytes;
    m_lockStart = start;
    if (m_data.capacity() < target) {
        // Whole 512-byte steps, at least doubling: a dataset written field by field seldom moves.
        size_t grown = std::max(target, m_data.capacity() * 2);
        grown = (grown + GROWTH_STEP_BYTES - 1) / GROWTH_STEP_BYTES * GROWTH_STEP_BYTES;
        m_data.reserve(grown);
    }
    // Newly added bytes start as zeros, while a container lock keeps the old header bytes until
    // the caller overwrites them. Growth may have moved the storage, so spans taken before this
    // lock must not be used afterwards.
    m_data.resize(target, 0);
    m_locked = true;
    m_span = span;
    if (span == LockSpan::Container)
        return {m_data.data(), m_data.size()};
    return {m_data.data() + start, bytes};
}

void PtpBuffer::unlock(size_t bytes) {
    QZ_ASSERT(m_locked);
    size_t target;
    if (m_span == LockSpan::Container) {
        // A container receive that brought only 5 bytes still leaves 12, so the header slot stays
        // whole.
        target = std::max(bytes, HEADER_BYTES);
        QZ_ASSERT(target <= m_data.size());
    } else {
        // With the region starting at 12, locking 100 bytes and unlocking 40 leaves a size of 52.
        // unlock(0) takes the whole region back.
        target = m_lockStart + bytes;
        QZ_ASSERT(m_lockStart + bytes <= m_data.size());
    }
    m_data.resize(target, 0);
    m_locked = false;
}

void PtpBuffer::reset() {
    QZ_ASSERT(m_locked == false);
    // Shrinking a vector keeps its capacity, so a reused buffer need not allocate again until it
    // outgrows its earlier size.
    if (m_data.size() > HEADER_BYTES)
        m_data.resize(HEADER_BYTES);
    m_lockStart = HEADER_BYTES;
}

// The span points into the vector, so a later lock that grows the buffer invalidates it. Fetch the
// slot again after appending instead of keeping it.
std::span<uint8_t> PtpBuffer::headerSlot() {
    if (m_data.size() < HEADER_BYTES)
        m_data.resize(HEADER_BYTES, 0);
    return {m_data.data(), HEADER_BYTES};
}

std::span<const uint8_t> PtpBuffer::payload() const {
    if (m_data.size() <= HEADER_BYTES)
        return {};
    return {m_data.data() + HEADER_BYTES, m_data.size() - HEADER_BYTES};
}

// ---- Reader

template <typename T>
T PtpBuffer::Reader::readLittle() {
    // Once m_ok is false even a read that would fit returns zero, so values after a failure never
    // come from misaligned bytes.
    if (!m_ok || remaining() < sizeof(T)) {
        m_ok = false;
        return T{};
    }
    // Bytes are gathered in the unsigned type so that no sign bit gets in the way: 34 12 becomes
    // 0x1234, and FE FF read as int16_t becomes 0xFFFE, which is -2. The cast before the shift
    // matters for 64 bits, where shifting a promoted int by 32 or more would be undefined.
    std::make_unsigned_t<T> value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<std::make_unsigned_t<T>>(m_data[m_pos + i]) << (8 * i);
    m_pos += sizeof(T);
    return static_cast<T>(value);
}

uint8_t PtpBuffer::Reader::readUint8() { return readLittle<uint8_t>(); }
int8_t PtpBuffer::Reader::readInt8() { return readLittle<int8_t>(); }
uint16_t PtpBuffer::Reader::readUint16() { return readLittle<uint16_t>(); }
int16_t PtpBuffer::Reader::readInt16() { return readLittle<int16_t>(); }
uint32_t PtpBuffer::Reader::readUint32() { return readLittle<uint32_t>(); }
int32_t PtpBuffer::Reader::readInt32() { return readLittle<int32_t>(); }
uint64_t PtpBuffer::Reader::readUint64() { return readLittle<uint64_t>(); }
int64_t PtpBuffer::Reader::readInt64() { return readLittle<int64_t>(); }

PtpUint128 PtpBuffer::Reader::readUint128() {
    PtpUint128 value;
    value.low = readUint64();
    value.high = readUint64();
    return value;
}

PtpInt128 PtpBuffer::Reader::readInt128() {
    PtpInt128 value;
    value.low = readUint64();
    // Only the high half is signed, since it holds the sign bit of the whole: -1 arrives as a low
    // half of all ones and a high half of -1.
    value.high = readInt64();
    return value;
}

String PtpBuffer::Reader::readString() {
    const uint8_t count = readUint8();
    if (!m_ok || count == 0)
        return String();
    // Sized for the largest value of the count byte, so the loop needs no further bound. On a
    // short string readUint16 stores zeros for the rest, and the position stays behind the last
    // whole unit read.
    uint16_t units[255];
    for (size_t i = 0; i < count; ++i)
        units[i] = readUint16();
    if (!m_ok)
        return String();
    // The last unit is the terminator's place, dropped whatever it holds.
    return String(utf16ToUtf8(std::span<const uint16_t>(units, count - 1u)));
}

bool PtpBuffer::Reader::countOverruns(uint64_t count, size_t minElementBytes) {
    QZ_ASSERT(minElementBytes > 0U);
    const size_t left = remaining();
    // Dividing instead of multiplying avoids overflow with a huge count. With 10 bytes left and 4
    // per element, 10 / 4 = 2, so a count of 3 is refused and 2 passes. The zero case keeps the
    // division from being reached with a zero divisor.
    const bool overruns = minElementBytes == 0 ? count > 0 : left / minElementBytes < count;
    if (!overruns)
        return false;
    logPrintf(QZ_LOG_WARNING, "ptp: element count {} ({}B/element min) exceeds {} remaining bytes; aborting read",
              count, minElementBytes, left);
    m_ok = false;
    return true;
}

// A result of 0 can be a genuine empty list or a failure; ok() tells them apart. For elements of
// varying length the check is only a lower bound, so reading them can still fail.
uint32_t PtpBuffer::Reader::readArrayCount(size_t minElementBytes) {
    const uint32_t count = readUint32();
    if (!m_ok || countOverruns(count, minElementBytes))
        return 0;
    return count;
}

// width must equal the bytes readOne consumes. The check then guarantees that each element read
// succeeds, and keeps the reserve in proportion to the bytes actually present.
template <typename T, typename ReadOne>
std::vector<T> PtpBuffer::Reader::readArray(size_t width, ReadOne readOne) {
    const uint32_t count = readUint32();
    if (!m_ok || countOverruns(count, width))
        return {};
    std::vector<T> values;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        values.push_back((this->*readOne)());
    return values;
}

std::vector<uint8_t> PtpBuffer::Reader::readArrayUint8() { return readArray<uint8_t>(1, &Reader::readUint8); }
std::vector<int8_t> PtpBuffer::Reader::readArrayInt8() { return readArray<int8_t>(1, &Reader::readInt8); }
std::vector<uint16_t> PtpBuffer::Reader::readArrayUint16() { return readArray<uint16_t>(2, &Reader::readUint16); }
std::vector<int16_t> PtpBuffer::Reader::readArrayInt16() { return readArray<int16_t>(2, &Reader::readInt16); }
std::vector<uint32_t> PtpBuffer::Reader::readArrayUint32() { return readArray<uint32_t>(4, &Reader::readUint32); }
std::vector<int32_t> PtpBuffer::Reader::readArrayInt32() { return readArray<int32_t>(4, &Reader::readInt32); }
std::vector<uint64_t> PtpBuffer::Reader::readArrayUint64() { return readArray<uint64_t>(8, &Reader::readUint64); }
std::vector<int64_t> PtpBuffer::Reader::readArrayInt64() { return readArray<int64_t>(8, &Reader::readInt64); }
std::vector<PtpInt128> PtpBuffer::Reader::readArrayInt128() {
    return readArray<PtpInt128>(16, &Reader::readInt128);
}
std::vector<PtpUint128> PtpBuffer::Reader::readArrayUint128() {
    return readArray<PtpUint128>(16, &Reader::readUint128);
}

std::vector<uint8_t> PtpBuffer::Reader::readRaw(size_t n) {
    const uint8_t* bytes = take(n);
    if (!bytes)
        return {};
    return std::vector<uint8_t>(bytes, bytes + n);
}

const uint8_t* PtpBuffer::Reader::take(size_t n) {
    // Comparing with remaining() avoids adding n to the position, which could overflow. For n of 0
    // a reader without data returns null while ok() stays true.
    if (!m_ok || remaining() < n) {
        m_ok = false;
        return nullptr;
    }
    const uint8_t* bytes = m_data + m_pos;
    m_pos += n;
    return bytes;
}

// ---- Writer

template <typename T>
void PtpBuffer::Writer::writeLittle(T value) {
    // Negative values go out as two's complement: int16_t -2 becomes 0xFFFE and is written FE FF.
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    // Each value is a complete lock and unlock, so nothing can be written while the caller holds a
    // lock on the same buffer.
    std::span<uint8_t> region = m_buffer.lock(sizeof(T), LockSpan::Payload);
    for (size_t i = 0; i < sizeof(T); ++i)
        region[i] = static_cast<uint8_t>(bits >> (8 * i));
    m_buffer.unlock(sizeof(T));
}

void PtpBuffer::Writer::writeUint8(uint8_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeInt8(int8_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeUint16(uint16_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeInt16(int16_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeUint32(uint32_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeInt32(int32_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeUint64(uint64_t value) { writeLittle(value); }
void PtpBuffer::Writer::writeInt64(int64_t value) { writeLittle(value); }

void PtpBuffer::Writer::writeUint128(const PtpUint128& value) {
    writeUint64(value.low);
    writeUint64(value.high);
}

void PtpBuffer::Writer::writeInt128(const PtpInt128& value) {
    writeUint64(value.low);
    writeInt64(value.high);
}

void PtpBuffer::Writer::writeString(std::string_view text) {
    if (text.empty()) {
        // Empty text is the single byte 0, without a terminator; readString takes a zero count as
        // empty.
        writeUint8(0);
        return;
    }
    const PtpStringUnits kept = ptpStringUnits(text);
    if (kept.cut)
        m_ok = false;
    // The count includes the terminator, so the limit of 254 units gives 255, the most a byte
    // holds. "Hi" is written as 03 48 00 69 00 00 00. A cut string is still well formed, so the
    // fields after it stay aligned.
    writeUint8(static_cast<uint8_t>(kept.units.size() + 1));
    for (uint16_t unit : kept.units)
        writeUint16(unit);
    writeUint16(0);
}

void PtpBuffer::Writer::writeRaw(std::span<const uint8_t> bytes) {
    // The source must not lie in this same buffer, because the lock may move the storage before
    // the copy.
    std::span<uint8_t> region = m_buffer.lock(bytes.size(), LockSpan::Payload);
    std::copy(bytes.begin(), bytes.end(), region.begin());
    m_buffer.unlock(bytes.size());
}

template <typename T>
void PtpBuffer::Writer::writeArray(std::span<const T> values) {
    // The count field holds 32 bits; never write more elements than it announces.
    const size_t count = std::min<size_t>(values.size(), std::numeric_limits<uint32_t>::max());
    // The count goes first and is written even for an empty array: uint16_t values 1 and 2 become
    // 02 00 00 00 01 00 02 00.
    writeUint32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        // The 128-bit types are structs that writeLittle cannot convert to an unsigned integer, so
        // they go through their two-half writers.
        if constexpr (std::is_same_v<T, PtpInt128>)
            writeInt128(values[i]);
        else if constexpr (std::is_same_v<T, PtpUint128>)
            writeUint128(values[i]);
        else
            writeLittle(values[i]);
    }
}

void PtpBuffer::Writer::writeArrayUint8(std::span<const uint8_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayInt8(std::span<const int8_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayUint16(std::span<const uint16_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayInt16(std::span<const int16_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayUint32(std::span<const uint32_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayInt32(std::span<const int32_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayUint64(std::span<const uint64_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayInt64(std::span<const int64_t> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayInt128(std::span<const PtpInt128> values) { writeArray(values); }
void PtpBuffer::Writer::writeArrayUint128(std::span<const PtpUint128> values) { writeArray(values); }

PtpBuffer ptpBufferHolding(std::span<const uint8_t> bytes) {
    PtpBuffer data;
    // Even for no bytes the lock creates the zeroed header slot, so the result has a size of 12
    // and an empty payload.
    PtpBuffer::Writer(data).writeRaw(bytes);
    return data;
}

}  // namespace qz
