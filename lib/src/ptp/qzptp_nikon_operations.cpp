// The Nikon operations: each builds its parameters, runs one transaction and reads the answer with
// the shared response helpers, one helper per result kind. Event records are copied out of the
// executor's receive buffer before any callback runs, since a callback's own transactions refill
// (and may move) that buffer.
#include "ptp/qzptp_nikon_operations.h"

#include <algorithm>

#include "core/qzcore_log.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

using Params = std::initializer_list<uint32_t>;

// A refused transaction and an empty array look the same to the caller: both give an empty vector.
// The elements are copied out here, before another transaction can refill the receive buffer that
// the reader looks into.
std::vector<uint16_t> list16(PtpSession& session, uint16_t operation, Params params = {}) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(operation, params));
    return reader ? reader->readArrayUint16() : std::vector<uint16_t>();
}

// The 32-bit twin of list16, with the same empty result on failure. The element width must suit
// the operation, since the payload does not say which one it holds.
std::vector<uint32_t> list32(PtpSession& session, uint16_t operation, Params params = {}) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(operation, params));
    return reader ? reader->readArrayUint32() : std::vector<uint32_t>();
}

// For answers with a structure of their own: the transaction's response goes straight to
// ptpReadDataset with the given parser. The return type follows from the parser, so the same
// helper serves every dataset read below.
template <typename Parse>
auto parsed(PtpSession& session, uint16_t operation, Params params, Parse parse) {
    return ptpReadDataset(session.txnDataIn(operation, params), parse);
}

// The inner code first, then at most four of the caller's parameters.
std::vector<uint32_t> buildEnvelopeParams(uint32_t innerCode, std::span<const uint32_t> params) {
    // A PTP operation carries at most five parameters. The inner code takes the first place, which
    // leaves four for the caller.
    std::vector<uint32_t> envelope{innerCode};
    // Further parameters are dropped without an error: for five values the envelope holds the
    // inner code and the first four. With an empty span it holds the inner code alone.
    envelope.insert(envelope.end(), params.begin(), params.begin() + std::min<size_t>(params.size(), 4));
    return envelope;
}

// Records copied out of a payload, handed on once the walk is over.
struct EventRecords {
    // codes and starts grow together and have equal length, while the parameters of all records
    // lie end to end in params. Adding code A with {7} and then code B with {1, 2} gives starts
    // {0, 1} and params {7, 1, 2}.
    std::vector<uint16_t> codes;
    std::vector<size_t> starts;  // index of each record's first parameter
    std::vector<uint32_t> params;

    void add(uint16_t eventCode, std::span<const uint32_t> values) {
        codes.push_back(eventCode);
        // Must be taken before the insert below, while params.size() is still the index at which
        // this record's first parameter will land. A record without parameters gets the same start
        // as the one after it.
        starts.push_back(params.size());
        params.insert(params.end(), values.begin(), values.end());
    }
    // Works on the copies alone, so the callback is free to run transactions on the session. The
    // span in each event points into this object and ends with it; a callback that wants the
    // parameters later must copy them.
    size_t deliver(const PtpNikonEventCallback& onEvent) const {
        for (size_t i = 0; i < codes.size(); ++i) {
            // A record ends where the next one starts, and the last ends with the whole list. With
            // starts {0, 1} and three parameters, the second record covers indexes 1 and 2.
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : params.size();
            onEvent(PtpNikonEvent{codes[i], std::span<const uint32_t>(params).subspan(starts[i], end - starts[i])});
        }
        return codes.size();
    }
};

EventRecords walkEvents(std::span<const uint8_t> payload) {
    EventRecords records;
    // Too short to hold the 16-bit count; treated as an empty queue.
    if (payload.size() < 2)
        return records;
    PtpBuffer::Reader reader(payload);
    const uint16_t count = reader.readUint16();
    // Each record is a fixed 6 bytes, a 16-bit code and one 32-bit parameter. The count is only an
    // upper limit: a 20-byte payload that announces 5 records yields (20 - 2) / 6 = 3.
    for (uint16_t read = 0; read < count && reader.remaining() >= 6; ++read) {
        const uint16_t eventCode = reader.readUint16();
        const uint32_t param = reader.readUint32();
        records.add(eventCode, std::span<const uint32_t>(&param, 1));
    }
    return records;
}

EventRecords walkEventsEx(std::span<const uint8_t> payload) {
    EventRecords records;
    // The extended form starts with a 32-bit count, so it needs 4 bytes where the plain form needs
    // 2.
    if (payload.size() < 4)
        return records;
    PtpBuffer::Reader reader(payload);
    const uint32_t count = reader.readUint32();
    // The smallest record is 4 bytes, a code and a parameter number. A count that cannot fit even
    // at that size discards the whole payload, whereas walkEvents keeps the records that are
    // there.
    if (reader.countOverruns(count, 4))
        return records;
    std::vector<uint32_t> params;
    for (uint32_t read = 0; read < count && reader.remaining() >= 4; ++read) {
        const uint16_t eventCode = reader.readUint16();
        const uint16_t n = reader.readUint16();
        // This record's parameters are cut short, so neither it nor anything after it can be read.
        // The records already collected are still returned.
        if (reader.countOverruns(n, 4))
            break;
        params.clear();
        for (uint16_t i = 0; i < n; ++i)
            params.push_back(reader.readUint32());
        // Tested only after the parameters have been read, so the reader already stands at the
        // next record and the walk can go on. Testing before the loop above would leave it in the
        // middle of this one.
        if (n > PTP_NIKON_MAX_EVENT_PARAMS) {
            logPrintf(QZ_LOG_WARNING, "nikon: GetEventEx event 0x{:04X} reports {} params (max {}); dropping",
                      eventCode, n, PTP_NIKON_MAX_EVENT_PARAMS);
            continue;
        }
        records.add(eventCode, params);
    }
    return records;
}

// OK with a data phase: the walk's records, delivered after the transaction is over.
uint32_t eventQueue(const std::optional<PtpResponse>& response, EventRecords (*walk)(std::span<const uint8_t>),
                    const PtpNikonEventCallback& onEvent) {
    // Any answer without an OK payload becomes 0, so the camera's own response code for a refusal
    // is not passed on.
    if (!ptpOkPayload(response))
        return 0;
    // The walk has to finish before deliver starts: the payload lies in the receive buffer, and a
    // callback's transaction may overwrite or move it. After the callbacks only the response's
    // outcome is used.
    const EventRecords records = walk(response->data->payload());
    records.deliver(onEvent);
    return ptpOutcome(response);
}

}  // namespace

// ---- Parsers

std::optional<PtpNikonDevicePropValueList> ptpParseNikonDevicePropValueList(PtpBuffer::Reader& reader) {
    if (reader.remaining() < 4)
        return std::nullopt;
    const uint32_t count = reader.readUint32();
    // The smallest entry is 6 bytes before its value: a 32-bit code and a 16-bit data type.
    // Checking the count against that refuses an impossible one before the loop begins.
    if (reader.countOverruns(count, 6))
        return std::nullopt;
    PtpNikonDevicePropValueList list;
    for (uint32_t read = 0; read < count && reader.remaining() >= 6; ++read) {
        PtpNikonDevicePropValueEntry entry;
        entry.code = reader.readUint32();
        entry.dataType = reader.readUint16();
        std::optional<PtpValue> value = ptpParseValue(entry.dataType, reader);
        // The length of a value is known only by parsing it, so after a failure the next entry
        // cannot be found. What was read so far is returned, and the list may therefore be shorter
        // than the announced count.
        if (!value)
            break;
        entry.value = std::move(*value);
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::vector<PtpDevicePropDesc>> ptpParseNikonDevicePropDescList(PtpBuffer::Reader& reader) {
    if (reader.remaining() < 4)
        return std::nullopt;
    const uint32_t count = reader.readUint32();
    // Two bytes is the least an entry can take, its own length field.
    if (reader.countOverruns(count, 2))
        return std::nullopt;
    std::vector<PtpDevicePropDesc> descriptors;
    for (uint32_t read = 0; read < count && reader.remaining() >= 2; ++read) {
        const size_t entryStart = reader.pos();
        const uint16_t length = reader.readUint16();
        // The length counts its own two bytes: an entry of length 20 needs 18 more after the
        // field. A length below 2 is refused first, which also keeps the subtraction from
        // wrapping.
        if (length < 2 || reader.remaining() < size_t(length) - 2)
            break;
        std::optional<PtpDevicePropDesc> desc = ptpParseDevicePropDesc(reader);
        if (!desc)
            break;  // the reader has failed; nothing after it can be read
        descriptors.push_back(std::move(*desc));
        // Measured from the start of the entry, so it includes the length field, just as length
        // does.
        const size_t used = reader.pos() - entryStart;
        // Skips bytes at the end of an entry that the descriptor parser did not consume. With a
        // length of 24 and 20 bytes used, 4 are skipped and the next entry starts in the right
        // place.
        if (used < length)
            reader.take(length - used);
    }
    return descriptors;
}

std::optional<PtpNikonObjectsMetaData> ptpParseNikonObjectsMetaData(PtpBuffer::Reader& reader) {
    // Two 32-bit numbers come before the records: the leading one, which is kept as it is, and the
    // count.
    if (reader.remaining() < 8)
        return std::nullopt;
    PtpNikonObjectsMetaData result;
    result.leading = reader.readUint32();
    const uint32_t count = reader.readUint32();
    if (reader.countOverruns(count, 16))
        return std::nullopt;
    // Records are taken only while 16 bytes remain; leftover bytes after the last one are ignored.
    for (uint32_t read = 0; read < count && reader.remaining() >= 16; ++read) {
        PtpNikonObjectMetaData object;
        object.first = reader.readUint32();
        object.second = reader.readUint32();
        // Read and discarded. The byte is part of the record, and without this call every field
        // after it would shift by one.
        reader.readUint8();
        for (uint8_t& byte : object.bytes)
            byte = reader.readUint8();
        object.last = reader.readUint16();
        result.objects.push_back(object);
    }
    return result;
}

std::optional<PtpNikonCurveData> ptpParseNikonCurveData(PtpBuffer::Reader& reader) {
    PtpNikonCurveData curve;
    // The size comes from the array in the struct, so changing that array changes what is
    // accepted. A longer payload passes and the rest is ignored; a shorter one gives none rather
    // than a partly filled curve.
    if (reader.remaining() < curve.bytes.size())
        return std::nullopt;
    for (uint8_t& byte : curve.bytes)
        byte = reader.readUint8();
    return curve;
}

std::optional<PtpNikonPicCtrlCapability> ptpParseNikonPicCtrlCapability(PtpBuffer::Reader& reader) {
    // One check up front covers all the reads below, which have no checks of their own. They must
    // stay in this order, since each simply takes the next bytes.
    if (reader.remaining() < 48)
        return std::nullopt;
    PtpNikonPicCtrlCapability capability;
    for (uint8_t& byte : capability.head)
        byte = reader.readUint8();
    capability.signedByte = reader.readInt8();
    for (uint8_t& byte : capability.middle)
        byte = reader.readUint8();
    // Each group is one unsigned byte followed by signed ones; the split matters for values from
    // 128 up, which the signed reads turn negative.
    for (PtpNikonPicCtrlCapability::Group& group : capability.groups) {
        group.first = reader.readUint8();
        for (int8_t& byte : group.rest)
            byte = reader.readInt8();
    }
    return capability;
}

std::optional<PtpNikonPicCtrlData> ptpParseNikonPicCtrlData(PtpBuffer::Reader& reader) {
    constexpr size_t NAME_BYTES = 20, BLOCK_BYTES = 578;
    // The fields before the block take 31 bytes, so the least accepted payload is 31 + 578 = 609
    // bytes.
    if (reader.remaining() < 31 + BLOCK_BYTES)
        return std::nullopt;
    PtpNikonPicCtrlData data;
    data.firstByte = reader.readUint8();
    data.quadKind = reader.readUint8();
    data.thirdByte = reader.readUint8();
    // Takes the whole field at once, so the reader moves on 20 bytes however short the name is.
    // The size check above guarantees that the bytes are there.
    const uint8_t* name = reader.take(NAME_BYTES);
    // The name ends at the first zero byte. "ABC" followed by 17 zeros has length 3; a field
    // without a zero gives find's end position and all 20 bytes are used.
    const size_t nameLength = size_t(std::find(name, name + NAME_BYTES, 0) - name);
    data.name = String(std::string_view(reinterpret_cast<const char*>(name), nameLength));
    // The four-value field is stored as raw bytes either way; this flag tells the reader of the
    // data whether to take them as unsigned or signed.
    data.quadUnsigned = data.quadKind == 1;
    for (uint8_t& byte : data.quad)
        byte = reader.readUint8();
    for (int8_t& byte : data.signedBytes)
        byte = reader.readInt8();
    data.lastByte = reader.readUint8();
    data.block = reader.readRaw(BLOCK_BYTES);
    // A second guard behind the size check, so that a block of the wrong length is never handed
    // out.
    if (!reader.ok() || data.block.size() != BLOCK_BYTES)
        return std::nullopt;
    return data;
}

// ---- Event queues

size_t ptpNikonReadEvents(std::span<const uint8_t> bytes, const PtpNikonEventCallback& onEvent) {
    // For bytes the caller already holds; no session is involved. The result is the number of
    // events delivered, with 0 for a payload too short to hold a count.
    return walkEvents(bytes).deliver(onEvent);
}

size_t ptpNikonReadEventsEx(std::span<const uint8_t> bytes, const PtpNikonEventCallback& onEvent) {
    // Events dropped for having too many parameters are not in the returned number.
    return walkEventsEx(bytes).deliver(onEvent);
}

uint32_t ptpNikonGetEvent(PtpSession& session, const PtpNikonEventCallback& onEvent) {
    // The result is an outcome, not a number of events: an empty queue with an OK answer still
    // reports OK.
    return eventQueue(session.txnDataIn(PtpNikonOperation::GET_EVENT), walkEvents, onEvent);
}

uint32_t ptpNikonGetEventEx(PtpSession& session, bool flag, const PtpNikonEventCallback& onEvent) {
    // The flag goes out as 0 or 1. The answer has the extended layout, so it must be paired with
    // walkEventsEx; walkEvents would misread the count.
    return eventQueue(session.txnDataIn(PtpNikonOperation::GET_EVENT_EX, {uint32_t(flag)}), walkEventsEx, onEvent);
}

// ---- The operations, in code order

uint32_t ptpNikonInitiateCaptureRecInSdram(PtpSession& session, uint32_t param) {
    return ptpCommand(session, PtpNikonOperation::INITIATE_CAPTURE_REC_IN_SDRAM, {param});
}
uint32_t ptpNikonAfDrive(PtpSession& session) { return ptpCommand(session, PtpNikonOperation::AF_DRIVE); }
uint32_t ptpNikonChangeCameraMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, PtpNikonOperation::CHANGE_CAMERA_MODE, {mode});
}
uint32_t ptpNikonDeleteImagesInSdram(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, PtpNikonOperation::DELETE_IMAGES_IN_SDRAM, {handle});
}
uint32_t ptpNikonGetLargeThumb(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    // The image reaches the caller through onData; the return value tells only how the transaction
    // went.
    return ptpReceiveData(session, 0x90C4, onData, {handle});
}
std::optional<PtpNikonCurveData> ptpNikonGetLUT(PtpSession& session, uint32_t param) {
    // None covers both a refused transaction and an answer too short for the curve; the caller
    // cannot tell them apart.
    return parsed(session, 0x90C5, {param}, ptpParseNikonCurveData);
}
uint32_t ptpNikonSetLUT(PtpSession& session, uint32_t param, const PtpBuffer& data) {
    return ptpSendData(session, 0x90C6, data, {param});
}
uint32_t ptpNikonDeviceReady(PtpSession& session) { return ptpCommand(session, PtpNikonOperation::DEVICE_READY); }
uint32_t ptpNikonSetPreWbData(PtpSession& session, uint32_t a, uint32_t b, uint32_t c, const PtpBuffer& data) {
    // The three parameters go in the operation itself, in the order given, and the buffer goes in
    // the data phase.
    return ptpSendData(session, 0x90C9, data, {a, b, c});
}
std::vector<uint16_t> ptpNikonGetVendorPropCodes(PtpSession& session) { return list16(session, 0x90CA); }
uint32_t ptpNikonAfAndCaptureRecInSdram(PtpSession& session) { return ptpCommand(session, 0x90CB); }
std::optional<PtpNikonPicCtrlData> ptpNikonGetPicCtrlData(PtpSession& session, uint32_t a, uint32_t b) {
    return parsed(session, 0x90CC, {a, b}, ptpParseNikonPicCtrlData);
}
uint32_t ptpNikonSetPicCtrlData(PtpSession& session, uint32_t a, uint32_t b, const PtpBuffer& data) {
    return ptpSendData(session, 0x90CD, data, {a, b});
}
uint32_t ptpNikonDeleteCustomPicCtrl(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x90CE, {param});
}
std::optional<PtpNikonPicCtrlCapability> ptpNikonGetPicCtrlCapability(PtpSession& session, uint32_t param) {
    return parsed(session, 0x90CF, {param}, ptpParseNikonPicCtrlCapability);
}
uint32_t ptpNikonGetPreviewImage(PtpSession& session, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9200, onData);
}
uint32_t ptpNikonStartLiveView(PtpSession& session) { return ptpCommand(session, 0x9201); }
uint32_t ptpNikonEndLiveView(PtpSession& session) { return ptpCommand(session, 0x9202); }
uint32_t ptpNikonGetLiveViewImage(PtpSession& session, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9203, onData);
}
uint32_t ptpNikonMfDrive(PtpSession& session, uint32_t a, uint32_t b) { return ptpCommand(session, 0x9204, {a, b}); }
uint32_t ptpNikonChangeAfArea(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, 0x9205, {a, b});
}
uint32_t ptpNikonAfDriveCancel(PtpSession& session) { return ptpCommand(session, 0x9206); }
uint32_t ptpNikonInitiateCaptureRecInMedia(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, PtpNikonOperation::INITIATE_CAPTURE_REC_IN_MEDIA, {a, b});
}
uint32_t ptpNikonAfAndCaptureRecInStorage(PtpSession& session) { return ptpCommand(session, 0x9208); }
std::vector<uint32_t> ptpNikonGetVendorStorageIDs(PtpSession& session) { return list32(session, 0x9209); }
uint32_t ptpNikonStartMovieRecInCard(PtpSession& session) { return ptpCommand(session, 0x920A); }
uint32_t ptpNikonEndMovieRec(PtpSession& session) { return ptpCommand(session, 0x920B); }
uint32_t ptpNikonTerminateCapture(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, 0x920C, {a, b});
}
uint32_t ptpNikonGetFhdPicture(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x920F, onData, {handle});
}
uint32_t ptpNikonGetPartialObjectHighSpeed(PtpSession& session, uint32_t a, uint32_t b, uint32_t c,
                                           const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9400, onData, {a, b, c});
}
// Handed back as raw bytes, as are the other payloads returned as Bytes below; reading their
// layout is left to the caller.
std::optional<Bytes> ptpNikonGetIPTCInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9401); }
uint32_t ptpNikonStartSpotWb(PtpSession& session) { return ptpCommand(session, 0x9402); }
uint32_t ptpNikonEndSpotWb(PtpSession& session) { return ptpCommand(session, 0x9403); }
uint32_t ptpNikonChangeSpotWbArea(PtpSession& session) { return ptpCommand(session, 0x9404); }
uint32_t ptpNikonMeasureSpotWb(PtpSession& session) { return ptpCommand(session, 0x9405); }
uint32_t ptpNikonEndSpotWbResultDisp(PtpSession& session) { return ptpCommand(session, 0x9406); }
uint32_t ptpNikonSetTransferListLock(PtpSession& session) { return ptpCommand(session, 0x9407); }
std::vector<uint32_t> ptpNikonGetTransferList(PtpSession& session) { return list32(session, 0x9408); }
uint32_t ptpNikonNotifyFileAcquisitionStart(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x9409, {param});
}
uint32_t ptpNikonNotifyFileAcquisitionEnd(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x940A, {param});
}
uint32_t ptpNikonGetSpecificSizeObject(PtpSession& session, uint32_t a, uint32_t b, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x940B, onData, {a, b});
}
uint32_t ptpNikonCancelImagesInSdram(PtpSession& session) { return ptpCommand(session, 0x940C); }
std::optional<Bytes> ptpNikonGetPicCtrlDataEx(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x940D, {a, b});
}
uint32_t ptpNikonSetPicCtrlDataEx(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x940E, data);
}
uint32_t ptpNikonDeleteMovieCustomPicCtrl(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x940F, {param});
}
std::optional<Bytes> ptpNikonGetMoviePicCtrlCapability(PtpSession& session, uint32_t param) {
    return ptpReceivePayload(session, 0x9410, {param});
}
std::optional<Bytes> ptpNikonGetIPTCPresetInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9412); }
uint32_t ptpNikonSetIPTCPresetInfo(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9413, data);
}
std::vector<uint32_t> ptpNikonGetSBHandles(PtpSession& session, uint32_t param) {
    return list32(session, 0x9414, {param});
}
std::optional<Bytes> ptpNikonGetSBAttrDesc(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9415, {a, b});
}
std::optional<Bytes> ptpNikonGetSBAttrValue(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9416, {a, b});
}
uint32_t ptpNikonSetSBAttrValue(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9417, data);
}
std::optional<Bytes> ptpNikonGetSBGroupAttrDesc(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9418, {a, b});
}
std::optional<Bytes> ptpNikonGetSBGroupAttrValue(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9419, {a, b});
}
uint32_t ptpNikonSetSBGroupAttrValue(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x941A, data);
}
// The first parameter is fixed at 0 and the caller's value goes second.
uint32_t ptpNikonTestFlash(PtpSession& session, uint32_t param) { return ptpCommand(session, 0x941B, {0, param}); }
uint32_t ptpNikonMirrorUpCancel(PtpSession& session) { return ptpCommand(session, 0x941D); }
uint32_t ptpNikonSaveCameraSetting(PtpSession& session) { return ptpCommand(session, 0x9420); }
std::optional<uint64_t> ptpNikonGetObjectSize(PtpSession& session, uint32_t handle) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(0x9421, {handle}));
    // A shorter payload gives none, so a returned 0 is a size the camera really reported.
    if (!reader || reader->remaining() < 8)
        return std::nullopt;
    return reader->readUint64();
}
uint32_t ptpNikonChangeMonitorOff(PtpSession& session, bool off) {
    // The parameter says "off": true sends 1 and false sends 0.
    return ptpCommand(session, 0x9422, {uint32_t(off)});
}
std::optional<uint32_t> ptpNikonGetLiveViewCompressedSize(PtpSession& session) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(0x9423));
    // The same rule as for the object size, with 4 bytes: a short answer is none, not 0.
    if (!reader || reader->remaining() < 4)
        return std::nullopt;
    return reader->readUint32();
}
uint32_t ptpNikonStartTracking(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, 0x9424, {a, b});
}
uint32_t ptpNikonEndTracking(PtpSession& session) { return ptpCommand(session, 0x9425); }
uint32_t ptpNikonChangeAELock(PtpSession& session, NikonAELockState state, NikonAELockTarget target) {
    // The enum values are sent as plain numbers, state first and target second.
    return ptpCommand(session, 0x9426, {state, target});
}
uint32_t ptpNikonGetLiveViewImageEx(PtpSession& session, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9428, onData);
}
std::optional<Bytes> ptpNikonGetHLGQualityData(PtpSession& session) { return ptpReceivePayload(session, 0x942E); }
uint32_t ptpNikonSetHLGQualityData(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x942F, data);
}
uint32_t ptpNikonGetPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint64_t size,
                                    const PtpDataCallback& onData) {
    // Parameters are 32 bits wide, so each 64-bit value goes as two, low half first. An offset of
    // 0x100000010 is sent as 0x10 and then 0x1. With the handle this fills all five places that
    // PTP allows.
    return ptpReceiveData(session, 0x9431, onData,
                          {handle, uint32_t(offset), uint32_t(offset >> 32), uint32_t(size), uint32_t(size >> 32)});
}
std::optional<Bytes> ptpNikonGetManualSettingLensData(PtpSession& session) {
    return ptpReceivePayload(session, 0x9432);
}
uint32_t ptpNikonInitiatePixelMapping(PtpSession& session) { return ptpCommand(session, 0x9433); }
std::optional<PtpNikonObjectsMetaData> ptpNikonGetObjectsMetaData(PtpSession& session, uint32_t a, uint32_t b,
                                                                  uint32_t c) {
    return parsed(session, 0x9434, {a, b, c}, ptpParseNikonObjectsMetaData);
}
uint32_t ptpNikonChangeApplicationMode(PtpSession& session, bool on) {
    return ptpCommand(session, 0x9435, {uint32_t(on)});
}
uint32_t ptpNikonResetMenu(PtpSession& session, NikonResetMenuType type, NikonMenuBank bank) {
    return ptpCommand(session, 0x9436, {type, bank});
}
std::vector<uint16_t> ptpNikonGetVendorCodes(PtpSession& session, uint32_t param) {
    return list16(session, 0x9439, {param});
}
std::optional<PtpDevicePropDesc> ptpNikonGetDevicePropDescEx(PtpSession& session, uint32_t propertyCode) {
    // The property code may use all 32 bits here, but the answer is read with the same parser as
    // an ordinary descriptor.
    return parsed(session, 0x943A, {propertyCode}, ptpParseDevicePropDesc);
}
std::optional<PtpValue> ptpNikonGetDevicePropValueEx(PtpSession& session, uint32_t propertyCode, uint16_t dataType) {
    // The answer holds the bare value without its type, so the caller must supply dataType, for
    // instance from the property's descriptor. A wrong type would make the parser read the wrong
    // number of bytes.
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(0x943B, {propertyCode}));
    if (!reader)
        return std::nullopt;
    return ptpParseValue(dataType, *reader);
}
uint32_t ptpNikonSetDevicePropValueEx(PtpSession& session, uint32_t propertyCode, const PtpValue& value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // A value that cannot be serialised returns 0 before anything is sent, so the camera sees no
    // transaction at all.
    if (!ptpSerialiseValue(value, writer))
        return 0;
    return ptpSendData(session, 0x943C, data, {propertyCode});
}
uint32_t ptpNikonRegisterDevicePropGroup(PtpSession& session, uint32_t group, std::span<const uint32_t> codes) {
    PtpBuffer data;
    // Writes a PTP array, a 32-bit count followed by the elements: two codes make 4 + 2 * 4 = 12
    // bytes. The buffer must be filled before the send below.
    PtpBuffer::Writer(data).writeArrayUint32(codes);
    return ptpSendData(session, 0x943D, data, {group});
}
std::optional<std::vector<PtpDevicePropDesc>> ptpNikonGetDevicePropDescList(PtpSession& session, uint32_t param) {
    // A list that breaks off at an unreadable entry still counts as success and holds the
    // descriptors before it, so compare by code, not by expected length.
    return parsed(session, 0x943E, {param}, ptpParseNikonDevicePropDescList);
}
std::optional<PtpNikonDevicePropValueList> ptpNikonGetDevicePropValueList(PtpSession& session, uint32_t param) {
    // Entries come with their own data types, so unlike the single read above the caller need not
    // know them beforehand.
    return parsed(session, 0x943F, {param}, ptpParseNikonDevicePropValueList);
}
uint32_t ptpNikonOperationDataNone(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params) {
    // One of three envelopes, which differ in the data phase: none here, incoming for 0x9441 and
    // outgoing for 0x9442. The caller has to choose the one that suits the inner operation. More
    // than four parameters are cut off by buildEnvelopeParams.
    return ptpOutcome(session.txnCommand(0x9440, buildEnvelopeParams(innerCode, params)));
}
uint32_t ptpNikonOperationReceiveData(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params,
                                      const PtpDataCallback& onData) {
    // The inner operation's payload goes to onData, while the return value gives the outcome of
    // the enveloping transaction.
    return ptpDeliverData(session.txnDataIn(0x9441, buildEnvelopeParams(innerCode, params)), onData);
}
uint32_t ptpNikonOperationSendData(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params,
                                   std::span<const uint8_t> bytes) {
    // The bytes are sent as they are; the caller must already have laid them out as the inner
    // operation expects.
    return ptpOutcome(session.txnDataOut(0x9442, ptpBufferHolding(bytes), buildEnvelopeParams(innerCode, params)));
}
std::optional<Bytes> ptpNikonGetPicCtrlDataList(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9443, {a, b});
}
std::optional<Bytes> ptpNikonGetPicCtrlCapabilityList(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x9444, {a, b});
}
uint32_t ptpNikonInitiateOpenCaptureV(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x9445, {param});
}
uint32_t ptpNikonTerminateOpenCaptureV(PtpSession& session) { return ptpCommand(session, 0x9446); }
std::optional<Bytes> ptpNikonGetOpenCaptureInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9447); }
std::optional<Bytes> ptpNikonGetCommandFeature(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpReceivePayload(session, 0x944C, {a, b});
}
std::optional<Bytes> ptpNikonGetPicCtrlHlgDataList(PtpSession& session, uint32_t param) {
    return ptpReceivePayload(session, 0x944D, {param});
}
uint32_t ptpNikonSetPicCtrlHlgData(PtpSession& session, uint32_t param, const PtpBuffer& data) {
    // The parameter travels in the operation and is not added to the buffer.
    return ptpSendData(session, 0x944E, data, {param});
}
std::optional<Bytes> ptpNikonGetPicCtrlHlgCapabilityList(PtpSession& session, uint32_t param) {
    return ptpReceivePayload(session, 0x944F, {param});
}
uint32_t ptpNikonSetPortraitImpressionBalanceData(PtpSession& session, uint32_t param, const PtpBuffer& data) {
    return ptpSendData(session, 0x9453, data, {param});
}
std::optional<Bytes> ptpNikonGetPortraitImpressionBalanceDataList(PtpSession& session, uint32_t a, uint32_t b,
                                                                  uint32_t c) {
    return ptpReceivePayload(session, 0x9454, {a, b, c});
}
uint32_t ptpNikonChangeAutoCaptureMode(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x945C, {param});
}
uint32_t ptpNikonMeasureAutoCaptureFocus(PtpSession& session) { return ptpCommand(session, 0x945D); }
std::optional<Bytes> ptpNikonGetCaptureAreaDrawInfo(PtpSession& session) { return ptpReceivePayload(session, 0x945E); }
std::optional<Bytes> ptpNikonGetCaptureArea(PtpSession& session) { return ptpReceivePayload(session, 0x945F); }
uint32_t ptpNikonSetCaptureArea(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9460, data);
}
// Sends the command alone; no queued event is read or handed to a callback here.
uint32_t ptpNikonClearEvent(PtpSession& session) { return ptpCommand(session, 0x9461); }
uint32_t ptpNikonSetFlickerReductionShutterSpeed(PtpSession& session, uint32_t param) {
    return ptpCommand(session, 0x9463, {param});
}
uint32_t ptpNikonPowerZoomDrive(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, 0x9464, {a, b});
}
std::optional<Bytes> ptpNikonGetCameraSettingData(PtpSession& session) { return ptpReceivePayload(session, 0x946D); }
uint32_t ptpNikonSendCameraSettingData(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x946E, data);
}
std::optional<Bytes> ptpNikonGetManualSettingLensData2(PtpSession& session) {
    return ptpReceivePayload(session, 0x9470);
}
uint32_t ptpNikonSetAutoCaptureTimingOptions(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9471, data);
}
uint32_t ptpNikonSendPartialObjectInfo(PtpSession& session, const PtpBuffer& data) {
    // Sent without operation parameters, so everything the camera is told must be in the buffer.
    return ptpSendData(session, 0x9472, data);
}
uint32_t ptpNikonSendPartialObject(PtpSession& session, uint32_t param, const PtpBuffer& data) {
    // Unlike the info call above, this one also carries a parameter beside the data.
    return ptpSendData(session, 0x9473, data, {param});
}
std::optional<Bytes> ptpNikonGetVideoCodec(PtpSession& session) { return ptpReceivePayload(session, 0x9477); }

}  // namespace qz
