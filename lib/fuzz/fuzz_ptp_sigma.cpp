// libFuzzer target over every Sigma block and record parser. The first byte picks the parser, the
// rest is the body's data. Beyond "no crash, no read out of bounds" it checks that spans answered
// lie inside the input, that data groups and IFDs that parsed write back to blocks that parse to
// the same value, and that a range expansion never gives more stops than the table holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "ptp/qzptp_sigma_apex.h"
#include "ptp/qzptp_sigma_blocks.h"
#include "ptp/qzptp_sigma_operations.h"

namespace {

using qz::fuzz::check;

void roundTripDataGroup(const qz::PtpSigmaDataGroup& group, const qz::PtpSigmaLayout& layout) {
    qz::PtpBuffer buffer;
    qz::ptpSigmaEncodeDataGroup(group, layout, buffer);
    check(qz::ptpParseSigmaDataGroup(buffer.payload(), layout) == group);
}

void roundTripIfd(const qz::PtpSigmaIfd& ifd) {
    qz::PtpBuffer buffer;
    check(qz::ptpSigmaEncodeIfd(ifd, buffer));
    check(qz::ptpParseSigmaIfd(buffer.payload()) == ifd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (selector % 16) {
    case 0:
        if (auto payload = qz::sigma_internal::fixedPayload(bytes, "Fuzz"))
            qz::fuzz::requireInside(bytes, *payload);
        break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        const qz::PtpSigmaLayout& layout = qz::ptpSigmaDataGroupLayout(qz::PtpSigmaDataGroupId(selector % 16 - 1));
        if (auto group = qz::ptpParseSigmaDataGroup(bytes, layout))
            roundTripDataGroup(*group, layout);
        break;
    }
    case 6:
        if (auto ifd = qz::ptpParseSigmaIfd(bytes))
            roundTripIfd(*ifd);
        break;
    case 7:
        qz::ptpParseSigmaCaptStatus(bytes);
        break;
    case 8:
        qz::ptpParseSigmaCamStatus(bytes);
        break;
    case 9:
        qz::ptpParseSigmaApiConfig(bytes);
        break;
    case 10:
        qz::ptpParseSigmaPictFileInfo(bytes);
        break;
    case 11:
        if (auto chunk = qz::ptpParseSigmaPictFileChunk(bytes))
            qz::fuzz::requireInside(bytes, chunk->bytes);
        break;
    case 12:
        qz::ptpParseSigmaOpPermission(bytes);
        break;
    default: {
        // A CanSetInfo range as the body might send it: 64-bit numbers, the kind from the selector.
        std::vector<int64_t> range(bytes.size() / 8);
        if (!range.empty())
            std::memcpy(range.data(), bytes.data(), range.size() * 8);
        const auto kind = qz::PtpSigmaApexKind(selector % 16 - 13 + (selector >> 7));
        check(qz::ptpSigmaApexRange(kind, range).size() <= qz::ptpSigmaApexTable(kind).size());
        break;
    }
    }
    return 0;
}
