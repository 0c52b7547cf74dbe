// Typed PTP values: one value of a PTP data type (integers of every width widened to 64 bits with
// their sign, 128-bit halves, arrays, strings), read from and written to the wire. A value's held
// alternative always matches its data type; the serialiser refuses one that does not.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"

namespace qz {

// The PTP data type codes that are value types; every other code (UNDEF 0 included) is not.
namespace PtpDataType {
inline constexpr uint16_t INT8 = 0x0001;
inline constexpr uint16_t UINT8 = 0x0002;
inline constexpr uint16_t INT16 = 0x0003;
inline constexpr uint16_t UINT16 = 0x0004;
inline constexpr uint16_t INT32 = 0x0005;
inline constexpr uint16_t UINT32 = 0x0006;
inline constexpr uint16_t INT64 = 0x0007;
inline constexpr uint16_t UINT64 = 0x0008;
inline constexpr uint16_t INT128 = 0x0009;
inline constexpr uint16_t UINT128 = 0x000A;
inline constexpr uint16_t AINT8 = 0x4001;
inline constexpr uint16_t AUINT8 = 0x4002;
inline constexpr uint16_t AINT16 = 0x4003;
inline constexpr uint16_t AUINT16 = 0x4004;
inline constexpr uint16_t AINT32 = 0x4005;
inline constexpr uint16_t AUINT32 = 0x4006;
inline constexpr uint16_t AINT64 = 0x4007;
inline constexpr uint16_t AUINT64 = 0x4008;
inline constexpr uint16_t AINT128 = 0x4009;
inline constexpr uint16_t AUINT128 = 0x400A;
inline constexpr uint16_t STR = 0xFFFF;
}  // namespace PtpDataType

struct PtpValue {
    std::variant<std::monostate, int64_t, uint64_t, PtpInt128, PtpUint128, String, std::vector<int64_t>,
                 std::vector<uint64_t>, std::vector<PtpInt128>, std::vector<PtpUint128>>
        value;
    uint16_t dataType = 0;  // the PTP data type code on the wire

    bool operator==(const PtpValue&) const = default;
};

// One value of the data type at the reader's position. A code that is not a value type gives no
// value and leaves the reader untouched; short bytes give no value and fail the reader.
std::optional<PtpValue> ptpParseValue(uint16_t dataType, PtpBuffer::Reader& reader);

// Appends the value in its data type's wire form (integers cut to the wire width). False, with
// nothing written, when the type is not a value type or the held alternative does not match it.
bool ptpSerialiseValue(const PtpValue& value, PtpBuffer::Writer& writer);

// The bytes ptpSerialiseValue writes for the value; no value where it would refuse.
std::optional<uint64_t> ptpSerialisedSize(const PtpValue& value);

}  // namespace qz
