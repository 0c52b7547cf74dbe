// libFuzzer target over the PTP dataset readers. The first byte picks the reader, the rest is the
// camera's data. Beyond "no crash, no read out of bounds" it checks that a record that parsed
// writes back to bytes that parse to the same record, and that serialised sizes are exact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_datetime.h"
#include "ptp/qzptp_property.h"
#include "ptp/qzptp_value.h"

namespace {

using qz::fuzz::check;

std::span<const uint8_t> payloadOf(const qz::PtpBuffer& buffer) { return buffer.payload(); }

void roundTripValue(const qz::PtpValue& value) {
    qz::PtpBuffer buffer;
    qz::PtpBuffer::Writer writer(buffer);
    check(qz::ptpSerialiseValue(value, writer));
    check(qz::ptpSerialisedSize(value) == payloadOf(buffer).size());
    qz::PtpBuffer::Reader reader(buffer);
    check(qz::ptpParseValue(value.dataType, reader) == value);
}

void roundTripObjectInfo(const qz::PtpObjectInfo& info) {
    qz::PtpBuffer buffer;
    qz::PtpBuffer::Writer writer(buffer);
    qz::ptpSerialiseObjectInfo(info, writer);
    qz::PtpBuffer::Reader reader(buffer);
    check(qz::ptpParseObjectInfo(reader) == info);
}

void roundTripObjectPropList(const qz::PtpObjectPropList& list) {
    qz::PtpBuffer buffer;
    qz::PtpBuffer::Writer writer(buffer);
    check(qz::ptpSerialiseObjectPropList(list, writer));
    qz::PtpBuffer::Reader reader(buffer);
    check(qz::ptpParseObjectPropList(reader) == list);
}

// The value types worth steering toward: every scalar, array and text type.
constexpr uint16_t VALUE_TYPES[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,
                                    0x0009, 0x000A, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006,
                                    0x4007, 0x4008, 0x4009, 0x400A, 0xFFFF, 0x0000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    qz::PtpBuffer::Reader reader(data + 1, size - 1);
    switch (selector % 9) {
    case 0:
        qz::ptpParseContainer(reader);
        break;
    case 1:
        qz::ptpParseDeviceInfo(reader);
        break;
    case 2:
        if (auto info = qz::ptpParseObjectInfo(reader))
            roundTripObjectInfo(*info);
        break;
    case 3:
        qz::ptpParseStorageInfo(reader);
        break;
    case 4:
        qz::ptpParseDevicePropDesc(reader);
        break;
    case 5:
        qz::ptpParseObjectPropDesc(reader);
        break;
    case 6:
        if (auto list = qz::ptpParseObjectPropList(reader))
            roundTripObjectPropList(*list);
        break;
    case 7: {
        const uint16_t dataType = VALUE_TYPES[(selector / 9) % std::size(VALUE_TYPES)];
        if (auto value = qz::ptpParseValue(dataType, reader))
            roundTripValue(*value);
        break;
    }
    default:
        qz::ptpDecodeDateTime(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        break;
    }
    check(reader.pos() <= reader.size());
    return 0;
}
