// libFuzzer target over the Nikon event lists and dataset parsers, and the image-size bindings made
// from a descriptor. The first byte picks the parser, the rest is the body's data. Beyond "no
// crash, no read out of bounds" it checks that each event record carries the parameters its list
// allows, that no more records come than the bytes can hold, and that bindings keep their order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_check.h"
#include "ptp/qzptp_nikon_driver.h"
#include "ptp/qzptp_nikon_operations.h"

using qz::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    qz::PtpBuffer::Reader reader(bytes);
    switch (data[0] % 8) {
    case 0: {
        const size_t records = qz::ptpNikonReadEvents(bytes, [](const qz::PtpNikonEvent& event) {
            check(event.params.size() == 1);
        });
        check(records * 6 <= bytes.size());
        break;
    }
    case 1: {
        const size_t records = qz::ptpNikonReadEventsEx(bytes, [](const qz::PtpNikonEvent& event) {
            check(event.params.size() <= qz::PTP_NIKON_MAX_EVENT_PARAMS);
        });
        check(records * 4 <= bytes.size());
        break;
    }
    case 2:
        if (auto list = qz::ptpParseNikonDevicePropDescList(reader))
            check(list->size() * 2 <= bytes.size());
        break;
    case 3:
        if (auto list = qz::ptpParseNikonDevicePropValueList(reader))
            check(list->size() * 6 <= bytes.size());
        break;
    case 4:
        if (auto meta = qz::ptpParseNikonObjectsMetaData(reader))
            check(meta->objects.size() * 16 + 8 <= bytes.size());
        break;
    case 5:
        check(qz::ptpParseNikonCurveData(reader).has_value() == (bytes.size() >= 51));
        break;
    case 6:
        check(qz::ptpParseNikonPicCtrlCapability(reader).has_value() == (bytes.size() >= 48));
        break;
    case 7:
        if (auto desc = qz::ptpParseDevicePropDesc(reader)) {
            const auto bindings = qz::PtpNikonDriver::buildImageSizeBindings(*desc);
            for (size_t i = 0; i < bindings.size(); ++i)
                check(bindings[i].size == (i == 0 ? qz::CameraImageSize::Large
                                                  : i + 1 == bindings.size() ? qz::CameraImageSize::Small
                                                                             : qz::CameraImageSize::Medium));
        }
        break;
    }
    return 0;
}
