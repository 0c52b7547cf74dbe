// The standard PTP operations: each builds its parameters (16-bit arguments zero-extended to 32),
// runs one transaction and turns the answer into the outcome or a parsed value. Data sent travels
// as the payload of a fresh buffer; data received is read in place from the executor's buffer.
#include "ptp/qzptp_operations.h"

#include <algorithm>

namespace qz {

// PTP allows this request with no session open, so it can run before ptpOpenSession to learn what
// the device supports. ptpReadDataset hands the payload to ptpParseDeviceInfo.
std::optional<PtpDeviceInfo> ptpGetDeviceInfo(PtpSession& session) {
    return ptpReadDataset(session.txnDataIn(PtpOperation::GET_DEVICE_INFO), ptpParseDeviceInfo);
}

uint32_t ptpOpenSession(PtpSession& session, uint32_t sessionId) {
    return ptpOutcome(session.txnCommand(PtpOperation::OPEN_SESSION, {sessionId}));
}

uint32_t ptpCloseSession(PtpSession& session) {
    return ptpOutcome(session.txnCommand(PtpOperation::CLOSE_SESSION));
}

std::vector<uint32_t> ptpGetStorageIds(PtpSession& session) {
    // The reader outlives the response temporary because it looks into the executor's buffer, not
    // into the response. Read it out before the next transaction on this session reuses that
    // buffer.
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(PtpOperation::GET_STORAGE_IDS));
    return reader ? reader->readArrayUint32() : std::vector<uint32_t>();
}

std::optional<PtpStorageInfo> ptpGetStorageInfo(PtpSession& session, uint32_t storageId) {
    return ptpReadDataset(session.txnDataIn(PtpOperation::GET_STORAGE_INFO, {storageId}), ptpParseStorageInfo);
}

// The count comes back as the first response parameter, so no data phase is needed. A present 0
// means no matching objects; an absent value means there was no usable answer.
std::optional<uint32_t> ptpGetNumObjects(PtpSession& session, uint32_t storageId, uint16_t objectFormat,
                                         uint32_t parentHandle) {
    return ptpOkParam(session.txnCommand(PtpOperation::GET_NUM_OBJECTS, {storageId, objectFormat, parentHandle}), 0);
}

std::optional<std::vector<uint32_t>> ptpGetObjectHandles(PtpSession& session, uint32_t storageId,
                                                         uint16_t objectFormat, uint32_t parentHandle) {
    std::optional<PtpBuffer::Reader> reader =
        ptpOkPayload(session.txnDataIn(PtpOperation::GET_OBJECT_HANDLES, {storageId, objectFormat, parentHandle}));
    // Failure stays distinct from an empty store: no OK payload gives nullopt, while an array of
    // zero handles gives an empty vector. ptpGetStorageIds folds both into an empty list.
    if (!reader)
        return std::nullopt;
    return reader->readArrayUint32();
}

std::optional<PtpObjectInfo> ptpGetObjectInfo(PtpSession& session, uint32_t handle) {
    return ptpReadDataset(session.txnDataIn(PtpOperation::GET_OBJECT_INFO, {handle}), ptpParseObjectInfo);
}

uint32_t ptpGetObject(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    return ptpDeliverData(session.txnDataIn(PtpOperation::GET_OBJECT, {handle}), onData);
}

uint32_t ptpGetThumb(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    return ptpDeliverData(session.txnDataIn(PtpOperation::GET_THUMB, {handle}), onData);
}

uint32_t ptpDeleteObject(PtpSession& session, uint32_t handle, uint16_t objectFormat) {
    // The 16-bit format is zero-extended, so 0x3801 goes out as 0x00003801 and 0xFFFF as
    // 0x0000FFFF, not as 0xFFFFFFFF. In PTP a handle of 0xFFFFFFFF asks for all objects, so a
    // placeholder handle must not reach this call.
    return ptpOutcome(session.txnCommand(PtpOperation::DELETE_OBJECT, {handle, objectFormat}));
}

std::optional<uint32_t> ptpSendObjectInfo(PtpSession& session, uint32_t storageId, uint32_t parentHandle,
                                          const PtpObjectInfo& info) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    ptpSerialiseObjectInfo(info, writer);
    // The response lists storage, parent and new handle in that order, so index 2 is the handle
    // reserved for the object.
    return ptpOkParam(session.txnDataOut(PtpOperation::SEND_OBJECT_INFO, data, {storageId, parentHandle}), 2);
}

// Carries no handle: the device ties the bytes to the preceding ptpSendObjectInfo, so that call
// must have succeeded first in the same session.
uint32_t ptpSendObject(PtpSession& session, std::span<const uint8_t> bytes) {
    return ptpOutcome(session.txnDataOut(PtpOperation::SEND_OBJECT, ptpBufferHolding(bytes)));
}

uint32_t ptpInitiateCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat) {
    return ptpOutcome(session.txnCommand(PtpOperation::INITIATE_CAPTURE, {storageId, objectFormat}));
}

uint32_t ptpFormatStore(PtpSession& session, uint32_t storageId, uint16_t filesystemFormat) {
    return ptpOutcome(session.txnCommand(PtpOperation::FORMAT_STORE, {storageId, filesystemFormat}));
}

uint32_t ptpResetDevice(PtpSession& session) {
    return ptpOutcome(session.txnCommand(PtpOperation::RESET_DEVICE));
}

uint32_t ptpSelfTest(PtpSession& session, uint32_t selfTestType) {
    return ptpOutcome(session.txnCommand(PtpOperation::SELF_TEST, {selfTestType}));
}

uint32_t ptpSetObjectProtection(PtpSession& session, uint32_t handle, uint16_t protectionStatus) {
    return ptpOutcome(session.txnCommand(PtpOperation::SET_OBJECT_PROTECTION, {handle, protectionStatus}));
}

uint32_t ptpPowerDown(PtpSession& session) {
    return ptpOutcome(session.txnCommand(PtpOperation::POWER_DOWN));
}

std::optional<PtpDevicePropDesc> ptpGetDevicePropDesc(PtpSession& session, uint16_t code) {
    return ptpReadDataset(session.txnDataIn(PtpOperation::GET_DEVICE_PROP_DESC, {code}), ptpParseDevicePropDesc);
}

std::optional<PtpValue> ptpGetDevicePropValue(PtpSession& session, uint16_t code, uint16_t dataType) {
    return ptpReadDataset(session.txnDataIn(PtpOperation::GET_DEVICE_PROP_VALUE, {code}),
                       [dataType](PtpBuffer::Reader& reader) { return ptpParseValue(dataType, reader); });
}

// Sends the bytes as given, so they must already have the encoding and width of the property; the
// PtpValue overload does the encoding itself.
uint32_t ptpSetDevicePropValue(PtpSession& session, uint16_t code, std::span<const uint8_t> bytes) {
    return ptpOutcome(session.txnDataOut(PtpOperation::SET_DEVICE_PROP_VALUE, ptpBufferHolding(bytes), {code}));
}

uint32_t ptpSetDevicePropValue(PtpSession& session, uint16_t code, const PtpValue& value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // A value that cannot be serialised returns 0 with nothing sent, the same result as no
    // response. Whatever was already written goes away with the local buffer.
    if (!ptpSerialiseValue(value, writer))
        return 0;
    return ptpOutcome(session.txnDataOut(PtpOperation::SET_DEVICE_PROP_VALUE, data, {code}));
}

uint32_t ptpResetDevicePropValue(PtpSession& session, uint16_t code) {
    return ptpOutcome(session.txnCommand(PtpOperation::RESET_DEVICE_PROP_VALUE, {code}));
}

uint32_t ptpTerminateOpenCapture(PtpSession& session, uint32_t captureTransactionId) {
    return ptpOutcome(session.txnCommand(PtpOperation::TERMINATE_OPEN_CAPTURE, {captureTransactionId}));
}

uint32_t ptpMoveObject(PtpSession& session, uint32_t handle, uint32_t storageId, uint32_t parentHandle) {
    return ptpOutcome(session.txnCommand(PtpOperation::MOVE_OBJECT, {handle, storageId, parentHandle}));
}

std::optional<uint32_t> ptpCopyObject(PtpSession& session, uint32_t handle, uint32_t storageId,
                                      uint32_t parentHandle) {
    // Index 0 is the handle of the new copy. ptpMoveObject returns only an outcome, since a moved
    // object keeps its handle.
    return ptpOkParam(session.txnCommand(PtpOperation::COPY_OBJECT, {handle, storageId, parentHandle}), 0);
}

uint32_t ptpGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t maxBytes,
                             const PtpDataCallback& onData) {
    const std::optional<PtpResponse> response =
        session.txnDataIn(PtpOperation::GET_PARTIAL_OBJECT, {handle, offset, maxBytes});
    const std::optional<uint32_t> reported = ptpOkParam(response, 0);
    return ptpDeliverData(response, [&](std::span<const uint8_t> bytes) {
        // Trims to the byte count in the first response parameter: 100 reported with 512 received
        // delivers 100. A report of 600 for 512 received fails the comparison and delivers all
        // 512, because first() past the end is undefined. With no count the whole payload goes
        // through.
        onData(reported && *reported <= bytes.size() ? bytes.first(*reported) : bytes);
    });
}

uint32_t ptpInitiateOpenCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat) {
    return ptpOutcome(session.txnCommand(PtpOperation::INITIATE_OPEN_CAPTURE, {storageId, objectFormat}));
}

std::optional<uint64_t> ptpReadUnsignedProperty(PtpSession& session, const PtpDeviceInfo& deviceInfo,
                                                uint16_t code) {
    const auto& listed = deviceInfo.deviceProperties;
    if (std::find(listed.begin(), listed.end(), code) == listed.end())
        return std::nullopt;
    const std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(session, code);
    if (!desc)
        return std::nullopt;
    // The value arrives untyped, so the descriptor has to be fetched first to supply the data
    // type; a successful read costs two transactions.
    const std::optional<PtpValue> value = ptpGetDevicePropValue(session, code, desc->dataType);
    // A value held in any other alternative gives nullopt rather than a conversion. The check also
    // keeps std::get from throwing.
    if (!value || !std::holds_alternative<uint64_t>(value->value))
        return std::nullopt;
    return std::get<uint64_t>(value->value);
}

}  // namespace qz
