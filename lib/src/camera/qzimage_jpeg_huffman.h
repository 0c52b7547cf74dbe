// Huffman decoding of a baseline JPEG scan, for a decoder that needs few of the coefficients: a
// bit reader that removes stuffed bytes and stops at a marker, and tables that decode a code and
// its extra bits with one look-up, or pass over a run of short AC symbols with one. Every table
// entry and every move of the coefficient index is checked; a bad code is an entry of 0.
#pragma once

#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace qz::jpeg {

// A code of up to this many bits decodes with one table look-up, its extra bits taken from the bits
// in hand. DC codes come once a block, and most are short.
inline constexpr int kAcLookupBits = 12;
inline constexpr int kDcLookupBits = 9;
// Runs of whole AC symbols that fit in this many bits together are passed over with one look-up.
inline constexpr int kRunLookupBits = 13;
// The most bits one symbol takes: a code of 16 bits and 11 extra bits. Every look-up has them in hand.
inline constexpr int kMostSymbolBits = 27;
// A refill leaves at least this many bits in hand, unless the coded data ends.
inline constexpr int kRefilledBits = 56;  // 56 + count % 8 bits is count | 56: whole bytes
inline constexpr int kRunsPerRefill = kRefilledBits / kRunLookupBits;

// A symbol's entry: bits 0-4 the bits it takes (code and extra bits), 5-8 its extra bits, 9-16 how
// far the coefficient index moves. 0 is a code the table does not hold.
inline constexpr uint32_t kDropMask = 31;
inline constexpr int kSizeShift = 5;
inline constexpr uint32_t kSizeMask = 15;
inline constexpr int kAdvanceShift = 9;
inline constexpr uint32_t kAdvanceMask = 255;
// A run's entry: bits 0-5 the bits its symbols take, 6-13 how far they move the index.
inline constexpr uint32_t kRunDropMask = 63;
inline constexpr int kRunAdvanceShift = 6;
// A run's coefficients move the index by at most this; an end of block moves it by more than any
// run reaches (63 + 64), so that where the index lands tells the two apart. An index moved by the
// run of a code the run table does not hold lands past both.
inline constexpr int kMostRunAdvance = 64;
inline constexpr int kEndOfBlockAdvance = 128;
inline constexpr uint16_t kNoRun = 255 << kRunAdvanceShift;

// One Huffman table: an entry for every code of up to LookupBits bits, indexed by the bits that
// start with it, and the canonical code bounds of each length for longer ones.
template <int LookupBits>
struct HuffmanTable {
    std::array<uint32_t, size_t(1) << LookupBits> symbols{};
    std::array<int32_t, 17> maxCode{};     // the largest code of each length; -1 for none
    std::array<int32_t, 17> valueOffset{};  // a code of that length plus this is its value's index
    std::array<uint8_t, 256> values{};
    bool dc = false;
};
using DcTable = HuffmanTable<kDcLookupBits>;

// An AC table, with the runs of symbols that start with each kRunLookupBits bits.
struct AcTable : HuffmanTable<kAcLookupBits> {
    std::array<uint16_t, size_t(1) << kRunLookupBits> runs{};
};

// The entry of a symbol coded in codeLength bits; 0 for a symbol this decoder refuses: a DC
// category over 11, an AC category over 10, or an AC symbol of no coefficient that is neither an
// end of block nor a run of 16 zeros.
inline uint32_t symbolEntry(uint8_t symbol, int codeLength, bool dc) {
    int size = symbol;
    int advance = 0;
    if (!dc) {
        const int run = symbol >> 4;
        size = symbol & 15;
        if (size > 10) return 0;
        if (size > 0) advance = run + 1;
        else if (run == 0) advance = kEndOfBlockAdvance;
        else if (run == 15) advance = 16;
        else return 0;
    } else if (size > 11) {
        return 0;
    }
    return uint32_t(codeLength + size) | uint32_t(size) << kSizeShift | uint32_t(advance) << kAdvanceShift;
}

// Fills the run table: from each kRunLookupBits bits, the whole symbols they hold one after the
// other, up to an end of block or a move of the index past kMostRunAdvance. A first symbol longer
// than the bits is no run, and is decoded alone.
inline void addRuns(AcTable& table) {
    constexpr uint32_t mask = (uint32_t(1) << kRunLookupBits) - 1;
    const auto symbolAt = [&](uint32_t bits) { return table.symbols[bits >> (kRunLookupBits - kAcLookupBits)]; };
    for (uint32_t index = 0; index <= mask; ++index) {
        const uint32_t first = symbolAt(index);
        uint32_t drop = first & kDropMask;
        uint32_t advance = first >> kAdvanceShift & kAdvanceMask;
        if (first == 0 || drop > uint32_t(kRunLookupBits)) {
            table.runs[index] = kNoRun;
            continue;
        }
        while (drop < uint32_t(kRunLookupBits) && advance != uint32_t(kEndOfBlockAdvance)) {
            const uint32_t next = symbolAt((index << drop) & mask);
            const uint32_t nextDrop = next & kDropMask;
            const uint32_t nextAdvance = next >> kAdvanceShift & kAdvanceMask;
            if (next == 0 || drop + nextDrop > uint32_t(kRunLookupBits)) break;
            if (nextAdvance != uint32_t(kEndOfBlockAdvance) && advance + nextAdvance > uint32_t(kMostRunAdvance)) break;
            drop += nextDrop;
            advance += nextAdvance;
            if (nextAdvance == uint32_t(kEndOfBlockAdvance)) break;
        }
        table.runs[index] = uint16_t(drop | advance << kRunAdvanceShift);
    }
}

// Builds the table of libjpeg's counts and values. False where libjpeg would refuse the table (a
// code of all ones, counts past 256 values) and for a DC value over 11, which no 8-bit stream has.
template <int LookupBits>
bool buildTable(const JHUFF_TBL& source, bool dc, HuffmanTable<LookupBits>& table) {
    table.dc = dc;
    int index = 0;
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = source.bits[length];
        if (index + count > 256) return false;
        table.valueOffset[size_t(length)] = index - code;
        for (int i = 0; i < count; ++i, ++index, ++code) {
            const uint8_t symbol = source.huffval[index];
            if (dc && symbol > 11) return false;
            table.values[size_t(index)] = symbol;
            if (length > LookupBits) continue;
            const size_t first = size_t(code) << (LookupBits - length);
            std::fill_n(table.symbols.begin() + ptrdiff_t(first), size_t(1) << (LookupBits - length),
                        symbolEntry(symbol, length, dc));
        }
        table.maxCode[size_t(length)] = count > 0 ? code - 1 : -1;
        if (code >= (int32_t(1) << length)) return false;
        code <<= 1;
    }
    return true;
}

inline bool buildAcTable(const JHUFF_TBL& source, AcTable& table) {
    if (!buildTable(source, false, table)) return false;
    addRuns(table);
    return true;
}

// The entry of the code at the top of bits, searched length by length from the shortest (so that a
// short code of a refused symbol is found as such); 0 for no code or a refused symbol.
template <int LookupBits>
uint32_t resolveByLength(const HuffmanTable<LookupBits>& table, uint64_t bits) {
    for (int length = 1; length <= 16; ++length) {
        const int32_t code = int32_t(bits >> (64 - length));
        if (code <= table.maxCode[size_t(length)])
            return symbolEntry(table.values[size_t(code + table.valueOffset[size_t(length)])], length, table.dc);
    }
    return 0;
}

inline uint64_t loadBigEndian64(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap64(word);
}

// Whether any of the eight bytes is 0xFF.
inline bool hasByteFF(uint64_t word) {
    const uint64_t inverted = ~word;
    return ((inverted - 0x0101010101010101) & word & 0x8080808080808080) != 0;
}

// The coded data of a scan, bit by bit, most significant first, with stuffed zero bytes removed.
// At a marker or the end of the input no more bits come in and zeros are read instead, so `count`
// falls below 0 exactly when the decode asked for bits the segment does not have.
struct BitReader {
    const uint8_t* at;  // the next byte to load
    const uint8_t* end;
    uint64_t bits = 0;  // past `count`, zeros or the leading bits of *at
    int count = 0;

    // At least kRefilledBits in hand unless a marker or the end is near; near a 0xFF byte by byte,
    // a stuffed one being data and any other where the data ends.
    [[gnu::always_inline]] void refill() {
        if (size_t(end - at) >= 8 && count >= 0) [[likely]] {
            const uint64_t word = loadBigEndian64(at);
            if (!hasByteFF(word)) [[likely]] {
                // As many whole bytes as fit: count + 8 x bytes taken is 56 + count % 8.
                bits |= word >> count;
                at += (63 - count) >> 3;
                count |= kRefilledBits;
                return;
            }
        }
        while (count >= 0 && count < kRefilledBits && at < end) {
            const uint8_t byte = *at;
            if (byte == 0xFF) {
                if (at + 1 >= end || at[1] != 0x00) break;  // a marker, or a cut one
                at += 2;
            } else {
                ++at;
            }
            bits |= uint64_t(byte) << (56 - count);
            count += 8;
        }
    }

    void drop(uint32_t n) {
        bits <<= n;
        count -= int(n);
    }

    // Ends a restart interval or the scan: the bits left in the byte are padding ones, then come
    // 0xFF fill bytes, if any, and the marker. Bits start afresh after it.
    bool endSegment(uint8_t marker) {
        if (count < 0 || count >= 8) return false;
        if (count > 0 && (bits >> (64 - count)) != (uint64_t(1) << count) - 1) return false;
        if (at >= end || *at != 0xFF) return false;
        while (at + 1 < end && at[1] == 0xFF) ++at;
        if (at + 1 >= end || at[1] != marker) return false;
        at += 2;
        bits = 0;
        count = 0;
        return true;
    }
};

// The entry of the next code; 0 when the table has no such code or refuses its symbol.
template <int LookupBits>
inline uint32_t nextEntry(BitReader& reader, const HuffmanTable<LookupBits>& table) {
    // A code the look-up holds, and its extra bits (at most 11).
    if (reader.count < LookupBits + 11) reader.refill();
    const uint32_t entry = table.symbols[size_t(reader.bits >> (64 - LookupBits))];
    if (entry != 0) [[likely]]
        return entry;
    if (reader.count < kMostSymbolBits) reader.refill();
    return resolveByLength(table, reader.bits);
}

// The signed value of an entry's extra bits, which follow its code at the top of bits; 0 for none.
inline int32_t extraValue(uint64_t bits, uint32_t entry) {
    const uint32_t size = entry >> kSizeShift & kSizeMask;
    const int32_t raw = int32_t(bits >> (64 - (entry & kDropMask))) & ((int32_t(1) << size) - 1);
    return raw < ((int32_t(1) << size) >> 1) ? raw - (int32_t(1) << size) + 1 : raw;
}

// The next DC difference into difference; false on a bad code.
inline bool readDcDifference(BitReader& reader, const DcTable& table, int32_t& difference) {
    const uint32_t entry = nextEntry(reader, table);
    if (entry == 0) return false;
    difference = extraValue(reader.bits, entry);
    reader.drop(entry & kDropMask);
    return true;
}

// Whether an index that moved past 63 ended the block cleanly: on 64 exactly, or by an end of
// block that follows coefficients within the block.
inline bool endsBlock(int index) {
    return index == 64 || (index > kEndOfBlockAdvance && index < kEndOfBlockAdvance + 64);
}

// Passes over a block's AC coefficients, a run of symbols a look-up; false on a bad code or an
// index past 63. A refill holds the bits of kRunsPerRefill runs, so it needs no test of the count.
inline bool skipAc(BitReader& reader, const AcTable& table) {
    int index = 1;
    for (;;) {
        reader.refill();
        for (int step = 0; step < kRunsPerRefill; ++step) {
            const uint32_t run = table.runs[size_t(reader.bits >> (64 - kRunLookupBits))];
            const int runEnd = index + int(run >> kRunAdvanceShift);
            if (runEnd < 64) [[likely]] {
                reader.drop(run & kRunDropMask);
                index = runEnd;
                continue;
            }
            if (endsBlock(runEnd)) {
                reader.drop(run & kRunDropMask);
                return true;
            }
            // The block ends inside the run, the index passes 63, or the code is a long one: the
            // first symbol alone, then a refill.
            const uint32_t entry = nextEntry(reader, table);
            if (entry == 0) return false;
            reader.drop(entry & kDropMask);
            index += int(entry >> kAdvanceShift & kAdvanceMask);
            if (index >= 64) return endsBlock(index);
            break;
        }
    }
}

}  // namespace qz::jpeg
