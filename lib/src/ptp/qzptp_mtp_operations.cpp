// The MTP object-property operations. Values and lists are serialised into a fresh buffer before
// anything is sent, so a refused one costs no transaction.
#include "ptp/qzptp_mtp_operations.h"

#include "ptp/qzptp_response.h"

namespace qz {

// An OK answer with no entries and a failed transaction both come back as an empty list; a caller
// cannot tell them apart.
std::vector<uint16_t> ptpGetObjectPropsSupported(PtpSession& session, uint16_t objectFormat) {
    std::optional<PtpBuffer::Reader> reader =
        ptpOkPayload(session.txnDataIn(PtpMtpOperation::GET_OBJECT_PROPS_SUPPORTED, {objectFormat}));
    return reader ? reader->readArrayUint16() : std::vector<uint16_t>();
}

// The description is asked for one object format, so a caller should not reuse it for another
// format.
std::optional<PtpObjectPropDesc> ptpGetObjectPropDesc(PtpSession& session, uint16_t code, uint16_t objectFormat) {
    return ptpReadDataset(session.txnDataIn(PtpMtpOperation::GET_OBJECT_PROP_DESC, {code, objectFormat}),
                       ptpParseObjectPropDesc);
}

// The answer carries the bare value without its type, so the caller must bring `dataType`,
// normally from ptpGetObjectPropDesc. A wrong one misreads the bytes.
std::optional<PtpValue> ptpGetObjectPropValue(PtpSession& session, uint32_t handle, uint16_t code,
                                              uint16_t dataType) {
    // The parser is handed only the reader, so the lambda carries the data type along.
    return ptpReadDataset(session.txnDataIn(PtpMtpOperation::GET_OBJECT_PROP_VALUE, {handle, code}),
                       [dataType](PtpBuffer::Reader& reader) { return ptpParseValue(dataType, reader); });
}

// A value that cannot be serialised returns 0. That lacks the PTP_OUTCOME_RESPONDED bit, so it
// reads like a camera that gave no answer, not like a refusal by the camera.
uint32_t ptpSetObjectPropValue(PtpSession& session, uint32_t handle, uint16_t code, const PtpValue& value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    if (!ptpSerialiseValue(value, writer))
        return 0;
    return ptpOutcome(session.txnDataOut(PtpMtpOperation::SET_OBJECT_PROP_VALUE, data, {handle, code}));
}

std::optional<PtpObjectPropList> ptpGetObjectPropList(PtpSession& session, uint32_t handle, uint16_t objectFormat,
                                                      uint16_t code, uint32_t groupCode, uint32_t depth) {
    return ptpReadDataset(session.txnDataIn(PtpMtpOperation::GET_OBJECT_PROP_LIST,
                                         {handle, objectFormat, code, groupCode, depth}),
                       ptpParseObjectPropList);
}

// One failure in the serialiser drops the whole list; a partly filled buffer is never sent. The
// command has no parameters, as the data says which objects are meant.
uint32_t ptpSetObjectPropList(PtpSession& session, const PtpObjectPropList& list) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    if (!ptpSerialiseObjectPropList(list, writer))
        return 0;
    return ptpOutcome(session.txnDataOut(PtpMtpOperation::SET_OBJECT_PROP_LIST, data));
}

// This only describes the new object; in MTP its bytes follow in a SendObject. nullopt covers both
// a list refused here and a failed transaction.
std::optional<uint32_t> ptpSendObjectPropList(PtpSession& session, uint32_t storageId, uint32_t parentHandle,
                                              uint16_t objectFormat, uint64_t objectSize,
                                              const PtpObjectPropList& list) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    if (!ptpSerialiseObjectPropList(list, writer))
        return std::nullopt;
    // A size of 5 GiB, 0x140000000, gives high word 1 and low word 0x40000000.
    const auto sizeHigh = static_cast<uint32_t>(objectSize >> 32);
    const auto sizeLow = static_cast<uint32_t>(objectSize);
    // The index counts from 0, so 2 picks the third response parameter.
    return ptpOkParam(session.txnDataOut(PtpMtpOperation::SEND_OBJECT_PROP_LIST, data,
                                      {storageId, parentHandle, objectFormat, sizeHigh, sizeLow}),
                   2);
}

std::vector<uint32_t> ptpGetObjectReferences(PtpSession& session, uint32_t handle) {
    std::optional<PtpBuffer::Reader> reader =
        ptpOkPayload(session.txnDataIn(PtpMtpOperation::GET_OBJECT_REFERENCES, {handle}));
    return reader ? reader->readArrayUint32() : std::vector<uint32_t>();
}

// Handles are plain 32-bit numbers, so there is no type check to fail first. The list replaces the
// object's references, and an empty span sends an empty array, which clears them.
uint32_t ptpSetObjectReferences(PtpSession& session, uint32_t handle, std::span<const uint32_t> references) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    writer.writeArrayUint32(references);
    return ptpOutcome(session.txnDataOut(PtpMtpOperation::SET_OBJECT_REFERENCES, data, {handle}));
}

// MTP reads the index as a signed number: 1 skips one ahead, and 0xFFFFFFFF, which is -1, one
// back.
uint32_t ptpSkip(PtpSession& session, uint32_t skipIndex) {
    return ptpOutcome(session.txnCommand(PtpMtpOperation::SKIP, {skipIndex}));
}

}  // namespace qz
