// Property datasets: the PTP DevicePropDesc and the MTP ObjectPropDesc (with their range,
// enumeration or vendor forms) and the MTP ObjectPropList. Every value in them is of the property's
// own data type; a property of an unknown data type makes the whole dataset unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpFormFlag {
inline constexpr uint8_t NONE = 0;
inline constexpr uint8_t RANGE = 1;
inline constexpr uint8_t ENUMERATION = 2;
}  // namespace PtpFormFlag

struct PtpPropRange {
    PtpValue minimum;
    PtpValue maximum;
    PtpValue step;
    bool operator==(const PtpPropRange&) const = default;
};

struct PtpPropEnumeration {
    std::vector<PtpValue> values;  // a 16-bit count on the wire
    bool operator==(const PtpPropEnumeration&) const = default;
};

// A form flag the standards do not define: the bytes that follow, kept as they came.
struct PtpPropVendorForm {
    std::vector<uint8_t> bytes;
    bool operator==(const PtpPropVendorForm&) const = default;
};

using PtpPropForm = std::variant<std::monostate, PtpPropRange, PtpPropEnumeration, PtpPropVendorForm>;

struct PtpDevicePropDesc {
    uint16_t code = 0;
    uint16_t dataType = 0;
    uint8_t getSet = 0;  // 0 read-only, 1 read-write
    PtpValue factoryDefault;
    PtpValue current;
    uint8_t formFlag = 0;
    PtpPropForm form;
    bool operator==(const PtpDevicePropDesc&) const = default;
};

struct PtpObjectPropDesc {
    uint16_t code = 0;
    uint16_t dataType = 0;
    uint8_t getSet = 0;
    PtpValue factoryDefault;
    uint32_t groupCode = 0;
    uint8_t formFlag = 0;
    PtpPropForm form;
    bool operator==(const PtpObjectPropDesc&) const = default;
};

struct PtpObjectPropElement {
    uint32_t objectHandle = 0;
    uint16_t propertyCode = 0;
    uint16_t dataType = 0;
    PtpValue value;
    bool operator==(const PtpObjectPropElement&) const = default;
};

struct PtpObjectPropList {
    std::vector<PtpObjectPropElement> elements;
    bool operator==(const PtpObjectPropList&) const = default;
};

// A vendor form (any flag but 0, 1 and 2) takes every byte left in the reader.
std::optional<PtpDevicePropDesc> ptpParseDevicePropDesc(PtpBuffer::Reader& reader);
std::optional<PtpObjectPropDesc> ptpParseObjectPropDesc(PtpBuffer::Reader& reader);
std::optional<PtpObjectPropList> ptpParseObjectPropList(PtpBuffer::Reader& reader);

// False as soon as an element's data type differs from its value's or its value cannot be
// written; what was written before stays in the buffer.
bool ptpSerialiseObjectPropList(const PtpObjectPropList& list, PtpBuffer::Writer& writer);

}  // namespace qz
