// Reading the answer of a transaction: the payload of an OK response, its parameters, and data
// phases handed to a callback in place, plus one-transaction helpers for the one-line operation
// wrappers. Shared by the standard, MTP and vendor operations, so that every one of them follows
// the same rule: data counts only when the response was OK.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_session.h"

namespace qz {

// Receives a data phase in place; the bytes lie in the executor's receive buffer and are valid
// only during the call.
using PtpDataCallback = std::function<void(std::span<const uint8_t>)>;

// A reader over the payload of an OK response that carried a data phase; no value otherwise.
std::optional<PtpBuffer::Reader> ptpOkPayload(const std::optional<PtpResponse>& response);

// The payload of an OK response that carried a data phase, in place; no value otherwise.
std::optional<std::span<const uint8_t>> ptpOkData(const std::optional<PtpResponse>& response);
// The same payload copied out.
std::optional<Bytes> ptpOkBytes(const std::optional<PtpResponse>& response);

// Response parameter `index` of an OK response that carried at least index + 1 of them.
std::optional<uint32_t> ptpOkParam(const std::optional<PtpResponse>& response, size_t index);

// Hands the payload of an OK response with a data phase to the callback (not called otherwise)
// and returns the outcome.
uint32_t ptpDeliverData(const std::optional<PtpResponse>& response, const PtpDataCallback& onData);

// One transaction read by the rule of its result kind: the outcome of a command without data, the
// outcome of sending the buffer's payload, the outcome of receiving with the data of an OK answer
// handed to the callback, and the payload of an OK answer copied out.
uint32_t ptpCommand(PtpSession& session, uint16_t code, std::initializer_list<uint32_t> params = {});
uint32_t ptpSendData(PtpSession& session, uint16_t code, const PtpBuffer& data,
                     std::initializer_list<uint32_t> params = {});
uint32_t ptpReceiveData(PtpSession& session, uint16_t code, const PtpDataCallback& onData,
                        std::initializer_list<uint32_t> params = {});
std::optional<Bytes> ptpReceivePayload(PtpSession& session, uint16_t code, std::initializer_list<uint32_t> params = {});

// Runs an operation that hands its data to a callback (`operation(onData)` returning the outcome)
// and collects every span in order; the bytes when the camera answered OK, no value otherwise.
template <typename Operation>
std::optional<std::vector<uint8_t>> ptpCollectData(Operation operation) {
    std::vector<uint8_t> bytes;
    const uint32_t outcome = operation(PtpDataCallback(
        [&](std::span<const uint8_t> chunk) { bytes.insert(bytes.end(), chunk.begin(), chunk.end()); }));
    if (outcome != PTP_OUTCOME_OK)
        return std::nullopt;
    return bytes;
}

// The payload of an OK response parsed by `parse` (a dataset parser returning an optional); no
// value for any other answer.
template <typename Parse>
auto ptpReadDataset(const std::optional<PtpResponse>& response, Parse parse)
    -> decltype(parse(std::declval<PtpBuffer::Reader&>())) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(response);
    if (!reader)
        return std::nullopt;
    return parse(*reader);
}

}  // namespace qz
