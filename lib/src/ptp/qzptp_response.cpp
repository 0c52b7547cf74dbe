// Reading transaction answers: only an OK response's data and parameters count.
#include "ptp/qzptp_response.h"

namespace qz {

std::optional<PtpBuffer::Reader> ptpOkPayload(const std::optional<PtpResponse>& response) {
    if (!response || response->code != PTP_RESPONSE_OK || !response->data)
        return std::nullopt;
    return PtpBuffer::Reader(*response->data);
}

std::optional<uint32_t> ptpOkParam(const std::optional<PtpResponse>& response, size_t index) {
    if (!response || response->code != PTP_RESPONSE_OK || response->paramCount <= index)
        return std::nullopt;
    return response->params[index];
}

uint32_t ptpDeliverData(const std::optional<PtpResponse>& response, const PtpDataCallback& onData) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(response);
    if (reader)
        onData(std::span<const uint8_t>(reader->take(reader->size()), reader->size()));
    return ptpOutcome(response);
}

}  // namespace qz
