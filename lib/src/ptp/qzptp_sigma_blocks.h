// Sigma Camera Control blocks: the 8-bit checksum, the fixed block (length, payload, checksum), the
// data group (a FieldsPresent mask and the fields it names, widths from a layout) and the IFD block
// (tagged entries with out-of-line values, then a checksum). Parsers never read outside the span
// they are given and return nothing, after one WARNING line, on any fault; encoders log nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"

namespace qz {

// The width in bytes (1 to 8) of each of the 16 fields of a data group.
using PtpSigmaLayout = std::array<uint8_t, 16>;

inline constexpr PtpSigmaLayout SIGMA_DATA_GROUP1_LAYOUT = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1};
inline constexpr PtpSigmaLayout SIGMA_DATA_GROUP3_LAYOUT = {1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr PtpSigmaLayout SIGMA_DATA_GROUP4_LAYOUT = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1};
inline constexpr PtpSigmaLayout SIGMA_DATA_GROUP5_LAYOUT = {6, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 4, 2, 1, 3, 1};

// Which data group: 0 to 4 for data groups 1 to 5; any other value reads as data group 1.
enum class PtpSigmaDataGroupId : uint8_t { Group1 = 0, Group2 = 1, Group3 = 2, Group4 = 3, Group5 = 4 };

// The layout of a data group (data group 1's for an unknown id).
const PtpSigmaLayout& ptpSigmaDataGroupLayout(PtpSigmaDataGroupId id);

struct PtpSigmaDataGroup {
    std::array<uint64_t, 16> values{};  // index i is the field of mask bit i; absent fields hold 0
    uint16_t fieldsPresent = 0;
    bool operator==(const PtpSigmaDataGroup&) const = default;
};

// TIFF field types an IFD entry may carry.
namespace PtpSigmaIfdType {
inline constexpr uint16_t BYTE = 1;
inline constexpr uint16_t ASCII = 2;
inline constexpr uint16_t SHORT = 3;
inline constexpr uint16_t LONG = 4;
inline constexpr uint16_t RATIONAL = 5;
inline constexpr uint16_t SBYTE = 6;
inline constexpr uint16_t UNDEFINED = 7;
inline constexpr uint16_t SSHORT = 8;
inline constexpr uint16_t SLONG = 9;
inline constexpr uint16_t SRATIONAL = 10;
inline constexpr uint16_t FLOAT = 11;
inline constexpr uint16_t DOUBLE = 12;
}  // namespace PtpSigmaIfdType

// Bytes per element of a field type; 0 outside 1 to 12.
uint32_t ptpSigmaIfdElementSize(uint16_t type);

struct PtpSigmaIfdEntry {
    std::vector<uint8_t> data;  // the value as on the wire: element size × count bytes
    uint32_t count = 0;
    uint16_t tag = 0;
    uint16_t type = 0;
    bool operator==(const PtpSigmaIfdEntry&) const = default;
};

// The entries in wire order; duplicate tags stay, and lookups take the first.
using PtpSigmaIfd = std::vector<PtpSigmaIfdEntry>;

// The sum of the bytes modulo 256.
uint8_t ptpSigmaChecksum(std::span<const uint8_t> bytes);

// Resets the buffer and writes the fixed block holding the payload; false (buffer left reset) when
// the payload is longer than 255 bytes.
bool ptpSigmaEncodeFixed(std::span<const uint8_t> payload, PtpBuffer& buffer);

// A data group block read with the layout.
std::optional<PtpSigmaDataGroup> ptpParseSigmaDataGroup(std::span<const uint8_t> block, const PtpSigmaLayout& layout);
// Resets the buffer and writes the group; each field keeps the layout's number of low bytes.
void ptpSigmaEncodeDataGroup(const PtpSigmaDataGroup& group, const PtpSigmaLayout& layout, PtpBuffer& buffer);

// An IFD block with its length and checksum checked. Entries of an unknown type are dropped.
std::optional<PtpSigmaIfd> ptpParseSigmaIfd(std::span<const uint8_t> block);
// Checks every entry (known type, data as long as count elements), then resets the buffer and
// writes the block; false, with the buffer untouched, when an entry is malformed.
bool ptpSigmaEncodeIfd(const PtpSigmaIfd& ifd, PtpBuffer& buffer);

// The first entry with the tag; null when there is none.
const PtpSigmaIfdEntry* ptpSigmaIfdFind(const PtpSigmaIfd& ifd, uint16_t tag);
// The whole elements of an integer-typed entry, widened (signed types sign-extended); empty for
// any other type.
std::vector<int64_t> ptpSigmaIfdIntegers(const PtpSigmaIfdEntry& entry);
// The text of an ASCII entry up to its first NUL; empty for any other type.
String ptpSigmaIfdString(const PtpSigmaIfdEntry& entry);

// For the Sigma record parsers only (the camera records are read with the same block rules); not
// part of the component's interface.
namespace sigma_internal {
// The payload of a fixed block; `name` labels the WARNING lines ("CaptStatus", "DataGroup").
std::optional<std::span<const uint8_t>> fixedPayload(std::span<const uint8_t> block, const char* name);
// The entries of the first `region` bytes of an IFD, without length or checksum check.
std::optional<PtpSigmaIfd> parseIfdBody(std::span<const uint8_t> block, uint64_t region);
}  // namespace sigma_internal

}  // namespace qz
