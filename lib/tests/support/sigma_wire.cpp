// Sigma blocks laid out by hand, over WireBytes.
#include "support/sigma_wire.h"

#include "support/ptp_wire.h"

namespace qz::test {

uint8_t sigmaSum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return uint8_t(sum & 0xFF);
}

std::vector<uint8_t> sigmaFixedBlock(const std::vector<uint8_t>& payload) {
    // The length counts the payload alone, while the checksum covers the length byte too: payload
    // 01 02 becomes 02 01 02 05. One byte holds the length, so a payload must stay within 255
    // bytes.
    std::vector<uint8_t> block = WireBytes().u8(uint8_t(payload.size())).raw(payload);
    block.push_back(sigmaSum(block));
    return block;
}

std::vector<uint8_t> sigmaDataGroupBlock(uint16_t mask, const std::array<uint64_t, 16>& values,
                                         const std::array<uint8_t, 16>& widths) {
    WireBytes payload;
    payload.u16(mask);
    // Fields go out in rising bit order, with nothing in place of those the mask leaves out: mask
    // 0x0005 with 0x10 in one byte and 0x1234 in two gives the payload 05 00 10 34 12.
    for (int i = 0; i < 16; ++i)
        if (mask & (1u << i))
            for (unsigned b = 0; b < widths[i]; ++b)
                payload.u8(uint8_t(values[i] >> (8 * b)));
    return sigmaFixedBlock(payload);
}

std::vector<uint8_t> sigmaBytes16(const std::vector<uint16_t>& values) {
    WireBytes bytes;
    for (uint16_t v : values)
        bytes.u16(v);
    return bytes;
}

std::vector<uint8_t> sigmaBytes32(const std::vector<uint32_t>& values) {
    WireBytes bytes;
    for (uint32_t v : values)
        bytes.u32(v);
    return bytes;
}

SigmaWireEntry sigmaText(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> value(text.begin(), text.end());
    // The count includes this NUL, so "fp" has count 3 and stays inline, while four characters
    // already go out of line.
    value.push_back(0);
    return {tag, 2, uint32_t(value.size()), value};
}

std::vector<uint8_t> sigmaIfdRegion(const std::vector<SigmaWireEntry>& entries) {
    size_t outOfLine = 0;
    for (const SigmaWireEntry& e : entries)
        outOfLine += e.value.size() > 4 ? e.value.size() : 0;
    WireBytes region;
    // The length word leaves out its own four bytes: one entry with a 6-byte value says 12 + 8 + 6
    // = 26 in a region of 30.
    region.u32(uint32_t(12 * entries.size() + 8 + outOfLine)).u32(uint32_t(entries.size()));
    // Offsets count from the length word and start past the closing zero word, at 24 for a single
    // entry. The last loop must append the values in the same order and unpadded, or they point
    // elsewhere.
    uint32_t next = uint32_t(12 * entries.size() + 12);
    for (const SigmaWireEntry& e : entries) {
        region.u16(e.tag).u16(e.type).u32(e.count);
        if (e.value.size() > 4) {
            region.u32(next);
            next += uint32_t(e.value.size());
        } else {
            std::vector<uint8_t> inline4 = e.value;
            inline4.resize(4, 0);
            region.raw(inline4);
        }
    }
    region.u32(0);
    for (const SigmaWireEntry& e : entries)
        if (e.value.size() > 4)
            region.raw(e.value);
    return region;
}

std::vector<uint8_t> sigmaIfdBlock(const std::vector<SigmaWireEntry>& entries) {
    std::vector<uint8_t> block = sigmaIfdRegion(entries);
    block.push_back(sigmaSum(block));
    return block;
}

std::vector<uint8_t> sigmaCamStatus2(uint16_t cameraStatus, const std::vector<uint16_t>& changedOperations,
                                     const std::vector<uint16_t>& changedImageIds, bool checksum) {
    std::vector<SigmaWireEntry> entries;
    if (checksum)
        entries.push_back({1, 4, 1, sigmaBytes32({0})});  // the offset, filled in below
    entries.push_back({2, 3, 1, sigmaBytes16({cameraStatus})});
    entries.push_back({4, 3, uint32_t(changedOperations.size()), sigmaBytes16(changedOperations)});
    entries.push_back({5, 3, uint32_t(changedImageIds.size()), sigmaBytes16(changedImageIds)});
    std::vector<uint8_t> region = sigmaIfdRegion(entries);
    if (!checksum)
        return region;
    // The offset is known only once the region is laid out, so it is laid out twice. The
    // placeholder is as wide as the final value, so the size holds: 60 bytes when neither list has
    // more than two values, with the checksum at offset 60, summed after the offset is in.
    entries.front().value = sigmaBytes32({uint32_t(region.size())});
    region = sigmaIfdRegion(entries);
    region.push_back(sigmaSum(region));
    return region;
}

std::vector<uint8_t> sigmaPictFileInfo2(const std::vector<SigmaWireFile>& files, bool offsetsFromRecord) {
    const uint32_t headBytes = uint32_t(8 + 4 * files.size());
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> records;
    for (const SigmaWireFile& f : files) {
        // The offset table counts from the payload's start in both modes; only a record's string
        // offsets follow offsetsFromRecord. With two files the first record is at 16 and its first
        // text at 40, or 24 counted from the record.
        const uint32_t at = headBytes + uint32_t(records.size());
        offsets.push_back(at);
        const uint32_t base = offsetsFromRecord ? 0 : at;
        const uint32_t firstAt = base + 24;
        const uint32_t nameAt = firstAt + uint32_t(f.firstText.size()) + 1;
        std::vector<uint8_t> extension(f.extension.begin(), f.extension.end());
        extension.resize(4, 0);
        WireBytes record;
        record.u32(f.address).u32(f.size).u32(firstAt).u32(nameAt).raw(extension).u16(f.width).u16(f.height);
        record.raw(std::vector<uint8_t>(f.firstText.begin(), f.firstText.end())).u8(0);
        record.raw(std::vector<uint8_t>(f.name.begin(), f.name.end())).u8(0);
        records.insert(records.end(), record.bytes().begin(), record.bytes().end());
    }
    return WireBytes().u32(0).u32(uint32_t(files.size())).raw(sigmaBytes32(offsets)).raw(records);
}

std::vector<uint8_t> sigmaChunk(const std::vector<uint8_t>& bytes, uint8_t status1, uint8_t status2,
                                uint8_t padding, size_t trailing) {
    // The length covers the picture bytes alone: 3 of them with padding 2 and trailing 1 make a
    // chunk of 4 + 3 + 3 + 2 + 1 = 13 bytes.
    return WireBytes()
        .u32(uint32_t(bytes.size()))
        .raw(bytes)
        .u8(status1)
        .u8(status2)
        .u8(padding)
        .raw(std::vector<uint8_t>(padding, 0))
        .raw(std::vector<uint8_t>(trailing, 0));
}

}  // namespace qz::test
