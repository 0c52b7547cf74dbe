// Reading transaction answers: only an OK response's data and parameters count.
#include "ptp/qzptp_response.h"

namespace qz {

// The one gate for response data. The three tests run in this order because the later ones
// dereference the response, and an empty data phase still yields a Reader.
std::optional<PtpBuffer::Reader> ptpOkPayload(const std::optional<PtpResponse>& response) {
    if (!response || response->code != PTP_RESPONSE_OK || !response->data)
        return std::nullopt;
    return PtpBuffer::Reader(*response->data);
}

// The reader is built only as the check and then dropped; once it exists, both pointers below are
// known to be set.
std::optional<std::span<const uint8_t>> ptpOkData(const std::optional<PtpResponse>& response) {
    if (!ptpOkPayload(response))
        return std::nullopt;
    return response->data->payload();
}

std::optional<Bytes> ptpOkBytes(const std::optional<PtpResponse>& response) {
    const std::optional<std::span<const uint8_t>> payload = ptpOkData(response);
    if (!payload)
        return std::nullopt;
    // The copy has to be made here, before another transaction reuses the receive buffer.
    return Bytes(*payload);
}

// An index at or beyond paramCount gives no value, so an unset slot's 0 is not taken for an
// answer: with paramCount 1, index 0 is read and index 1 is refused.
std::optional<uint32_t> ptpOkParam(const std::optional<PtpResponse>& response, size_t index) {
    if (!response || response->code != PTP_RESPONSE_OK || response->paramCount <= index)
        return std::nullopt;
    return response->params[index];
}

uint32_t ptpDeliverData(const std::optional<PtpResponse>& response, const PtpDataCallback& onData) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(response);
    if (reader)
        onData(std::span<const uint8_t>(reader->take(reader->size()), reader->size()));
    // The outcome does not depend on the callback: an OK answer without a data phase returns
    // 0x12001 though onData never ran.
    return ptpOutcome(response);
}

uint32_t ptpCommand(PtpSession& session, uint16_t code, std::initializer_list<uint32_t> params) {
    return ptpOutcome(session.txnCommand(code, params));
}

uint32_t ptpSendData(PtpSession& session, uint16_t code, const PtpBuffer& data,
                     std::initializer_list<uint32_t> params) {
    return ptpOutcome(session.txnDataOut(code, data, params));
}

uint32_t ptpReceiveData(PtpSession& session, uint16_t code, const PtpDataCallback& onData,
                        std::initializer_list<uint32_t> params) {
    return ptpDeliverData(session.txnDataIn(code, params), onData);
}

std::optional<Bytes> ptpReceivePayload(PtpSession& session, uint16_t code, std::initializer_list<uint32_t> params) {
    return ptpOkBytes(session.txnDataIn(code, params));
}

}  // namespace qz
