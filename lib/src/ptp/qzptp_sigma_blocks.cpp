// Sigma blocks on the wire. Every parser checks the bytes it is about to read against the span (or
// the IFD region) first, so a hostile block can only be refused, never read past; every length is
// computed in 64 bits so that no count or offset can wrap.
#include "ptp/qzptp_sigma_blocks.h"

#include <algorithm>

#include "core/qzcore_log.h"

namespace qz {

namespace {

// Data group 2 carries sixteen one-byte fields.
constexpr PtpSigmaLayout DATA_GROUP2_LAYOUT = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// `width` bytes at `at` as an unsigned little-endian number; the caller has checked the bounds.
uint64_t littleEndian(std::span<const uint8_t> bytes, uint64_t at, uint32_t width) {
    // Width may be at most 8, since each byte is shifted by 8 * i into 64 bits. The cast comes
    // before the shift because a plain int could not hold the fifth byte onwards. The bytes CD FF
    // at width 2 give 0xFFCD.
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value |= uint64_t(bytes[at + i]) << (8 * i);
    return value;
}

}  // namespace

const PtpSigmaLayout& ptpSigmaDataGroupLayout(PtpSigmaDataGroupId id) {
    switch (id) {
    case PtpSigmaDataGroupId::Group2:
        return DATA_GROUP2_LAYOUT;
    case PtpSigmaDataGroupId::Group3:
        return SIGMA_DATA_GROUP3_LAYOUT;
    case PtpSigmaDataGroupId::Group4:
        return SIGMA_DATA_GROUP4_LAYOUT;
    case PtpSigmaDataGroupId::Group5:
        return SIGMA_DATA_GROUP5_LAYOUT;
    // Group1 has no case of its own and arrives here together with ids outside the enum, so the
    // reference returned is valid for any input.
    default:
        return SIGMA_DATA_GROUP1_LAYOUT;
    }
}

uint32_t ptpSigmaIfdElementSize(uint16_t type) {
    switch (type) {
    case PtpSigmaIfdType::BYTE:
    case PtpSigmaIfdType::ASCII:
    case PtpSigmaIfdType::SBYTE:
    case PtpSigmaIfdType::UNDEFINED:
        return 1;
    case PtpSigmaIfdType::SHORT:
    case PtpSigmaIfdType::SSHORT:
        return 2;
    case PtpSigmaIfdType::LONG:
    case PtpSigmaIfdType::SLONG:
    case PtpSigmaIfdType::FLOAT:
        return 4;
    // A rational is a pair of 32-bit numbers, hence as wide as a double.
    case PtpSigmaIfdType::RATIONAL:
    case PtpSigmaIfdType::SRATIONAL:
    case PtpSigmaIfdType::DOUBLE:
        return 8;
    // Zero doubles as the mark of an unknown type: parseIfdBody skips such an entry, while
    // ptpSigmaEncodeIfd refuses the whole block.
    default:
        return 0;
    }
}

uint8_t ptpSigmaChecksum(std::span<const uint8_t> bytes) {
    // The cast back to eight bits on every step does the modulo: 200 + 100 leaves 44. An empty
    // span sums to 0.
    uint8_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint8_t(sum + b);
    return sum;
}

namespace sigma_internal {

std::optional<std::span<const uint8_t>> fixedPayload(std::span<const uint8_t> block, const char* name) {
    // The size test must come first, because block[0] cannot be read from an empty block. The 2
    // stands for the length byte and the checksum byte, which the length itself does not count.
    if (block.size() < 2 || block.size() < size_t(block[0]) + 2) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} block of {} bytes is shorter than its length", name, block.size());
        return std::nullopt;
    }
    const size_t n = block[0];
    // The length byte is part of the sum. For the block 2, 5, 6, 13 the length is 2, the sum over
    // the first three bytes is 13, and that matches the fourth. Bytes after the checksum are
    // ignored.
    if (ptpSigmaChecksum(block.first(n + 1)) != block[n + 1]) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} checksum mismatch", name);
        return std::nullopt;
    }
    // This is a view into the caller's block, not a copy, so the block has to outlive it. A block
    // of 0, 0 passes and yields an empty payload.
    return block.subspan(1, n);
}

std::optional<PtpSigmaIfd> parseIfdBody(std::span<const uint8_t> block, uint64_t region) {
    // Twelve bytes are the least an IFD takes: length, entry count and the closing offset, four
    // each. Offsets count from the start of the block, so the region includes the length field.
    if (region < 12 || region > block.size()) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: IFD region of {} bytes is too short", region);
        return std::nullopt;
    }
    const uint64_t n = littleEndian(block, 4, 4);
    // Dividing the space left by the 12-byte entry size bounds n before anything is reserved or
    // read. A region of 36 bytes admits at most two entries, and every entry read below then lies
    // inside the region.
    if (n > (region - 12) / 12) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: IFD claims {} entries in {} bytes", n, region);
        return std::nullopt;
    }
    PtpSigmaIfd ifd;
    ifd.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t at = 8 + 12 * i;
        PtpSigmaIfdEntry entry;
        entry.tag = uint16_t(littleEndian(block, at, 2));
        entry.type = uint16_t(littleEndian(block, at + 2, 2));
        entry.count = uint32_t(littleEndian(block, at + 4, 4));
        const uint32_t elementSize = ptpSigmaIfdElementSize(entry.type);
        // The skip comes before the value is located, so an unknown type with an unusable offset
        // does not fail the block. The result can therefore hold fewer entries than the count
        // field claims.
        if (elementSize == 0)
            continue;
        const uint64_t size = uint64_t(elementSize) * entry.count;
        uint64_t from = at + 8;
        // Values of up to four bytes sit in the entry's own last four bytes. From five bytes on,
        // those four bytes hold an offset to the value instead.
        if (size >= 5) {
            from = littleEndian(block, at + 8, 4);
            // The offset is compared first so that region - from cannot wrap below zero. With a
            // region of 40, an offset of 36 and a size of 6, only 4 bytes remain and the block is
            // refused.
            if (from > region || region - from < size) {
                logPrintf(QZ_LOG_WARNING, "ptp/sigma: IFD tag 0x{:04X} value of {} bytes at {} runs past {}",
                          entry.tag, size, from, region);
                return std::nullopt;
            }
        }
        entry.data.assign(block.begin() + from, block.begin() + from + size);
        ifd.push_back(std::move(entry));
    }
    return ifd;
}

}  // namespace sigma_internal

bool ptpSigmaEncodeFixed(std::span<const uint8_t> payload, PtpBuffer& buffer) {
    buffer.reset();
    // The length is a single byte, so 255 is the longest payload it can state.
    if (payload.size() > 255)
        return false;
    PtpBuffer::Writer writer(buffer);
    writer.writeUint8(uint8_t(payload.size()));
    for (uint8_t b : payload)
        writer.writeUint8(b);
    // This has to be the last write: the sum covers the length byte and the payload already in the
    // buffer, the same bytes fixedPayload adds up.
    writer.writeUint8(ptpSigmaChecksum(buffer.payload()));
    return true;
}

std::optional<PtpSigmaDataGroup> ptpParseSigmaDataGroup(std::span<const uint8_t> block, const PtpSigmaLayout& layout) {
    const std::optional<std::span<const uint8_t>> payload = sigma_internal::fixedPayload(block, "DataGroup");
    if (!payload)
        return std::nullopt;
    if (payload->size() < 2) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: DataGroup of {} bytes has no FieldsPresent", payload->size());
        return std::nullopt;
    }
    PtpSigmaDataGroup group;
    group.fieldsPresent = uint16_t(littleEndian(*payload, 0, 2));
    // The fields are packed in bit order right after the mask, and an absent field takes no bytes.
    // With data group 1's layout a mask of 0x0201 reads one byte for bit 0 and two for bit 9, so p
    // goes 2, 3, 5.
    size_t p = 2;
    for (int i = 0; i < 16; ++i) {
        if (!(group.fieldsPresent & (1u << i)))
            continue;
        const uint32_t width = layout[i];
        // A width above 8 would not fit the 64-bit value, and a width of 0 has no field to read.
        if (width == 0 || width > 8 || p + width > payload->size()) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: DataGroup FieldsPresent 0x{:04X} needs more than its {} bytes",
                      group.fieldsPresent, payload->size());
            return std::nullopt;
        }
        group.values[i] = littleEndian(*payload, p, width);
        p += width;
    }
    // Leftover bytes mean that the mask or the layout does not describe this block, so the values
    // already read cannot be relied on.
    if (p != payload->size()) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: DataGroup FieldsPresent 0x{:04X} accounts for {} of its {} bytes",
                  group.fieldsPresent, p, payload->size());
        return std::nullopt;
    }
    return group;
}

void ptpSigmaEncodeDataGroup(const PtpSigmaDataGroup& group, const PtpSigmaLayout& layout, PtpBuffer& buffer) {
    buffer.reset();
    // Starts at 2 for the mask itself. The length byte precedes the fields, so their widths are
    // summed in a pass of their own.
    unsigned length = 2;
    for (int i = 0; i < 16; ++i)
        if (group.fieldsPresent & (1u << i))
            length += layout[i];
    PtpBuffer::Writer writer(buffer);
    writer.writeUint8(uint8_t(length % 256));
    writer.writeUint16(group.fieldsPresent);
    for (int i = 0; i < 16; ++i) {
        if (!(group.fieldsPresent & (1u << i)))
            continue;
        // Writes exactly the width counted above, low byte first. Beyond the eighth byte the
        // 64-bit value has nothing left and zeros keep the byte count in step with the length.
        for (unsigned b = 0; b < layout[i]; ++b)
            writer.writeUint8(b < 8 ? uint8_t(group.values[i] >> (8 * b)) : 0);
    }
    writer.writeUint8(ptpSigmaChecksum(buffer.payload()));
}

std::optional<PtpSigmaIfd> ptpParseSigmaIfd(std::span<const uint8_t> block) {
    if (block.size() <= 12) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: IFD block of {} bytes is too short", block.size());
        return std::nullopt;
    }
    const uint64_t length = littleEndian(block, 0, 4);
    // The length leaves out its own four bytes and the checksum, hence 5. The size check above
    // keeps the subtraction from wrapping.
    if (length > block.size() - 5) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: IFD length {} exceeds its {} bytes", length, block.size());
        return std::nullopt;
    }
    if (ptpSigmaChecksum(block.first(length + 4)) != block[length + 4]) {
        logPrint(QZ_LOG_WARNING, "ptp/sigma: IFD checksum mismatch");
        return std::nullopt;
    }
    // The region ends just before the checksum, so no value can reach into it. A length below 8
    // gives a region under 12, which parseIfdBody refuses.
    return sigma_internal::parseIfdBody(block, length + 4);
}

bool ptpSigmaEncodeIfd(const PtpSigmaIfd& ifd, PtpBuffer& buffer) {
    // The first pass validates and measures everything before the buffer is reset, because the
    // length is written ahead of the entries.
    uint64_t outOfLine = 0;
    for (const PtpSigmaIfdEntry& entry : ifd) {
        const uint32_t elementSize = ptpSigmaIfdElementSize(entry.type);
        if (elementSize == 0 || entry.data.size() != uint64_t(elementSize) * entry.count)
            return false;
        if (entry.data.size() > 4)
            outOfLine += entry.data.size();
    }
    // One entry with a 6-byte value gives 12 + 8 + 6 = 26. Its value starts at offset 24, and the
    // whole block is 31 bytes with the length field and checksum.
    const uint64_t length = 12 * uint64_t(ifd.size()) + 8 + outOfLine;
    if (length > UINT32_MAX - 5)
        return false;  // no 32-bit length or offset could describe it
    buffer.reset();
    PtpBuffer::Writer writer(buffer);
    writer.writeUint32(uint32_t(length));
    writer.writeUint32(uint32_t(ifd.size()));
    // Out-of-line values begin after the 12-byte header and footer total plus the entries. Each
    // long value moves this on by its size.
    uint64_t start = 12 * uint64_t(ifd.size()) + 12;
    for (const PtpSigmaIfdEntry& entry : ifd) {
        writer.writeUint16(entry.tag);
        writer.writeUint16(entry.type);
        writer.writeUint32(entry.count);
        if (entry.data.size() > 4) {
            writer.writeUint32(uint32_t(start));
            start += entry.data.size();
        } else {
            // Short values are padded with zeros to four bytes, so that every entry stays 12 bytes
            // long.
            for (size_t i = 0; i < 4; ++i)
                writer.writeUint8(i < entry.data.size() ? entry.data[i] : 0);
        }
    }
    // The closing offset of the entry table, zero because no further IFD follows.
    writer.writeUint32(0);
    // Values must follow in the same order as the offsets were handed out above, with no gaps, or
    // the entries would point at the wrong bytes.
    for (const PtpSigmaIfdEntry& entry : ifd)
        if (entry.data.size() > 4)
            for (uint8_t b : entry.data)
                writer.writeUint8(b);
    writer.writeUint8(ptpSigmaChecksum(buffer.payload()));
    return true;
}

const PtpSigmaIfdEntry* ptpSigmaIfdFind(const PtpSigmaIfd& ifd, uint16_t tag) {
    const auto found = std::find_if(ifd.begin(), ifd.end(), [tag](const PtpSigmaIfdEntry& e) { return e.tag == tag; });
    // The pointer refers into the caller's vector and is no longer valid once that vector is
    // changed or destroyed.
    return found == ifd.end() ? nullptr : &*found;
}

std::vector<int64_t> ptpSigmaIfdIntegers(const PtpSigmaIfdEntry& entry) {
    uint32_t width = 0;
    bool isSigned = false;
    switch (entry.type) {
    case PtpSigmaIfdType::BYTE:
    case PtpSigmaIfdType::SHORT:
    case PtpSigmaIfdType::LONG:
        width = ptpSigmaIfdElementSize(entry.type);
        break;
    case PtpSigmaIfdType::SBYTE:
    case PtpSigmaIfdType::SSHORT:
    case PtpSigmaIfdType::SLONG:
        width = ptpSigmaIfdElementSize(entry.type);
        isSigned = true;
        break;
    default:
        return {};
    }
    std::vector<int64_t> values;
    values.reserve(entry.data.size() / width);
    // A trailing partial element is dropped: five bytes of SHORT give two values.
    for (size_t at = 0; at + width <= entry.data.size(); at += width) {
        const uint64_t raw = littleEndian(entry.data, at, width);
        const unsigned unused = 64 - 8 * width;
        // Moving the element's sign bit up to bit 63 and shifting back as a signed number copies
        // it into the upper bits. For SSHORT 0xFFCD the shift is 48 and the result is -51.
        values.push_back(isSigned ? int64_t(raw << unused) >> unused : int64_t(raw));
    }
    return values;
}

String ptpSigmaIfdString(const PtpSigmaIfdEntry& entry) {
    if (entry.type != PtpSigmaIfdType::ASCII)
        return String();
    // Without a NUL the search ends at the end of the data, and the whole value becomes the text.
    const auto end = std::find(entry.data.begin(), entry.data.end(), uint8_t(0));
    return String(std::string_view(reinterpret_cast<const char*>(entry.data.data()), size_t(end - entry.data.begin())));
}

}  // namespace qz
