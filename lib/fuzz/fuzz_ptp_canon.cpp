// libFuzzer target over the Canon GetEvent walk and the Canon record parsers. The first byte picks
// the reader, the rest is the body's data. Beyond "no crash, no read out of bounds" it checks that
// every record the walk hands out lies inside the input and that an image-format value that
// decoded writes back to as many bytes as it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_check.h"
#include "ptp/qzptp_canon_operations.h"

using qz::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    qz::PtpBuffer::Reader reader(bytes);
    switch (selector % 7) {
    case 0: {
        size_t seen = 0;
        const size_t delivered = qz::ptpCanonWalkEvents(bytes, [&](const qz::PtpCanonEvent& record) {
            qz::fuzz::requireInside(bytes, record.payload);
            ++seen;
        });
        check(seen == delivered && delivered <= bytes.size() / 8);
        break;
    }
    case 1:
    case 2:
        qz::ptpParseCanonObjectAdded(reader, selector % 7 == 2);
        break;
    case 3:
        qz::ptpParseCanonObjectTransfer(reader);
        break;
    case 4:
        if (auto value = qz::canonDecodeImageFormat(reader)) {
            check(value->outputs.size() <= 2);
            const std::vector<uint8_t> encoded = qz::canonEncodeImageFormat(*value);
            check(encoded.size() == reader.pos());
        }
        break;
    case 5:
        check(qz::ptpParseCanonObjectInfoExList(reader).size() <= bytes.size() / 56);
        break;
    default:
        qz::ptpParseCanonDeviceInfoEx(reader);
        check(qz::ptpCanonSniffExtension(bytes).size() == 3);
        break;
    }
    return 0;
}
