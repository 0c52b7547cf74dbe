// libFuzzer target over the three Sony extension dataset parsers. The first byte picks the parser,
// the rest is the body's data. Beyond "no crash, no read out of bounds" it checks that no list
// holds more entries than the bytes could carry, that a huge record count reserves no more than
// the bytes could hold, and that every value a record keeps has the record's data type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "fuzz_check.h"
#include "ptp/qzptp_sony_operations.h"

namespace {

// The smallest record: code, data type, get/set and enabled bytes.
constexpr size_t kMinRecordBytes = 6;

using qz::fuzz::check;

void checkRecord(const qz::PtpSonyExtDeviceProp& prop) {
    check(prop.current.dataType == prop.dataType && prop.factoryDefault.dataType == prop.dataType);
    if (const auto* enumeration = std::get_if<qz::PtpSonyExtDevicePropEnumeration>(&prop.form)) {
        for (const qz::PtpValue& value : enumeration->firstValues)
            check(value.dataType == prop.dataType);
        for (const qz::PtpValue& value : enumeration->secondValues)
            check(value.dataType == prop.dataType);
    } else if (const auto* range = std::get_if<qz::PtpSonyExtDevicePropRange>(&prop.form)) {
        check(range->minimum.dataType == prop.dataType && range->step.dataType == prop.dataType);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    qz::PtpBuffer::Reader reader(bytes);
    switch (data[0] % 3) {
    case 0:
        if (auto info = qz::ptpParseSonyExtDeviceInfo(reader))
            check(2 + 2 * (info->codesA.size() + info->codesB.size()) <= bytes.size());
        else
            check(bytes.size() < 2);
        break;
    case 1:
        if (auto prop = qz::ptpParseSonyExtDeviceProp(reader)) {
            check(bytes.size() >= kMinRecordBytes + 1);
            checkRecord(*prop);
        }
        break;
    default:
        if (auto info = qz::ptpParseSonyAllExtDevicePropInfo(reader)) {
            check(8 + kMinRecordBytes * info->props.size() <= bytes.size());
            check(info->props.capacity() <= (bytes.size() - 8) / kMinRecordBytes ||
                  info->props.capacity() == info->props.size());
            for (const qz::PtpSonyExtDeviceProp& prop : info->props)
                checkRecord(prop);
        } else {
            check(bytes.size() < 8);
        }
        break;
    }
    return 0;
}
