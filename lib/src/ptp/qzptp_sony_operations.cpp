// The Sony operations: each is one line over the helper of its result kind (outcome only, data out,
// data to a sink, raw payload, parsed dataset), so that every wrapper answers by the same rule.
// The parsers read counts before anything else and never reserve more than the bytes could hold.
#include "ptp/qzptp_sony_operations.h"

#include <algorithm>

namespace qz {

namespace Op = PtpSonyOperation;

namespace {

// The smallest property record: code, data type, get/set and enabled bytes.
constexpr size_t MIN_PROP_RECORD_BYTES = 6;

// `count` values of the data type after a 16-bit count; false when any is missing.
bool readValues(PtpBuffer::Reader& reader, uint16_t dataType, std::vector<PtpValue>& values) {
    // The count itself needs two bytes, so a reader with fewer left fails here instead of reading
    // past the end. A count of zero is valid and leaves the list empty.
    if (reader.remaining() < 2)
        return false;
    const uint16_t count = reader.readUint16();
    for (uint16_t i = 0; i < count; ++i) {
        // Each value is parsed as it comes and nothing is reserved from the count, so a false
        // count of 65535 stops at the first value that is missing. Values read before that stay in
        // the vector, which is why the caller drops the whole enumeration on false.
        std::optional<PtpValue> value = ptpParseValue(dataType, reader);
        if (!value)
            return false;
        values.push_back(std::move(*value));
    }
    return true;
}

}  // namespace

// The version is the one part that must be there. A payload of exactly two bytes gives that
// version with both lists empty, because the lists have no failure path of their own here.
std::optional<PtpSonyExtDeviceInfo> ptpParseSonyExtDeviceInfo(PtpBuffer::Reader& reader) {
    if (reader.remaining() < 2)
        return std::nullopt;
    PtpSonyExtDeviceInfo info;
    info.version = reader.readUint16();
    // The two lists follow each other on the wire with their own counts, so codesA has to be read
    // before codesB.
    info.codesA = reader.readArrayUint16();
    info.codesB = reader.readArrayUint16();
    return info;
}

// Reads one record from the reader's position and leaves the reader just behind it, which is what
// lets the all-properties parser call this in a loop. On failure the reader stays wherever parsing
// stopped.
std::optional<PtpSonyExtDeviceProp> ptpParseSonyExtDeviceProp(PtpBuffer::Reader& reader) {
    // Covers the four fixed reads below: 2 + 2 + 1 + 1 = 6 bytes. Later parts depend on the data
    // type and check for themselves.
    if (reader.remaining() < MIN_PROP_RECORD_BYTES)
        return std::nullopt;
    PtpSonyExtDeviceProp prop;
    prop.code = reader.readUint16();
    prop.dataType = reader.readUint16();
    // The two flags follow different rules: getSet is true for exactly 1, so a 2 reads as not
    // writable, while enabled is true for any non-zero byte.
    prop.getSet = reader.readUint8() == 1;
    prop.enabled = reader.readUint8() != 0;
    std::optional<PtpValue> factoryDefault = ptpParseValue(prop.dataType, reader);
    // The second value is parsed only if the first one was, since after a failure the reader no
    // longer stands at a known field. Testing current below therefore covers both values.
    std::optional<PtpValue> current = factoryDefault ? ptpParseValue(prop.dataType, reader) : std::nullopt;
    if (!current)
        return std::nullopt;
    prop.factoryDefault = std::move(*factoryDefault);
    prop.current = std::move(*current);
    if (reader.remaining() < 1)
        return std::nullopt;
    const uint8_t formFlag = reader.readUint8();
    // Flag 1 means a range and flag 2 an enumeration. Any other flag leaves form at std::monostate
    // and reads nothing more, so the record ends right after the flag byte.
    if (formFlag == 1) {
        // The same chain as for the defaults: step exists only if minimum and maximum do, so one
        // test is enough. For a 16-bit type the whole record takes 6 + 2 + 2 + 1 + 6 = 17 bytes.
        std::optional<PtpValue> minimum = ptpParseValue(prop.dataType, reader);
        std::optional<PtpValue> maximum = minimum ? ptpParseValue(prop.dataType, reader) : std::nullopt;
        std::optional<PtpValue> step = maximum ? ptpParseValue(prop.dataType, reader) : std::nullopt;
        if (!step)
            return std::nullopt;
        prop.form = PtpSonyExtDevicePropRange{std::move(*minimum), std::move(*maximum), std::move(*step)};
    } else if (formFlag == 2) {
        PtpSonyExtDevicePropEnumeration enumeration;
        // Both lists must be present, each with its own count, even if the second is empty. Three
        // one-byte values and an empty second list take 2 + 3 + 2 = 7 bytes; leaving out the last
        // two makes the record fail.
        if (!readValues(reader, prop.dataType, enumeration.firstValues) ||
            !readValues(reader, prop.dataType, enumeration.secondValues))
            return std::nullopt;
        prop.form = std::move(enumeration);
    }
    return prop;
}

// Gives a result whenever the eight count bytes are there, even if no record parses. A caller that
// must know whether the list came complete cannot tell from the result, as the announced count is
// not kept.
std::optional<PtpSonyAllExtDevicePropInfo> ptpParseSonyAllExtDevicePropInfo(PtpBuffer::Reader& reader) {
    if (reader.remaining() < 8)
        return std::nullopt;
    const uint64_t count = reader.readUint64();
    PtpSonyAllExtDevicePropInfo info;
    // The reservation is capped by what the remaining bytes could hold: with 60 bytes left, a
    // count of a billion reserves 60 / 6 = 10 entries. The minimum is taken in 64 bits, before the
    // cast to size_t could cut the count.
    info.props.reserve(size_t(std::min<uint64_t>(count, reader.remaining() / MIN_PROP_RECORD_BYTES)));
    for (uint64_t i = 0; i < count; ++i) {
        std::optional<PtpSonyExtDeviceProp> prop = ptpParseSonyExtDeviceProp(reader);
        // Records carry no length, so after a failed one there is no way to find the start of the
        // next. Stopping here also bounds the loop, since every parsed record uses up at least six
        // bytes.
        if (!prop)
            break;
        info.props.push_back(std::move(*prop));
    }
    return info;
}

// The transaction allows for a data phase, but just the outcome is returned and any data is
// dropped. The phase is the first of three parameters; the other two are sent as zero.
uint32_t ptpSonyConnect(PtpSession& session, uint32_t phase) {
    return ptpOutcome(session.txnDataIn(Op::CONNECT, {phase, 0, 0}));
}

std::optional<PtpSonyExtDeviceInfo> ptpSonyGetExtDeviceInfo(PtpSession& session, uint32_t version) {
    const std::optional<PtpResponse> response = session.txnDataIn(Op::GET_EXT_DEVICE_INFO, {version});
    // The outcome is tested first because a missing response yields 0, so the empty optional is
    // not dereferenced. An OK without data becomes an empty info, which a caller can tell apart
    // from a failed request.
    if (ptpOutcome(response) == PTP_OUTCOME_OK && !response->data)
        return PtpSonyExtDeviceInfo{};
    return ptpReadDataset(response, ptpParseSonyExtDeviceInfo);
}

std::optional<PtpSonyExtDeviceProp> ptpSonyGetDevicePropDescEx(PtpSession& session, uint16_t code) {
    return ptpReadDataset(session.txnDataIn(Op::GET_DEVICE_PROP_DESC_EX, {code}), ptpParseSonyExtDeviceProp);
}

// The payload is a bare value without its type, so the caller has to pass the data type, normally
// the dataType from the property's description. Another type would read the wrong width or
// signedness.
std::optional<PtpValue> ptpSonyGetDevicePropValueEx(PtpSession& session, uint16_t code, uint16_t dataType) {
    return ptpReadDataset(session.txnDataIn(Op::GET_DEVICE_PROP_VALUE_EX, {code}),
                          [dataType](PtpBuffer::Reader& reader) { return ptpParseValue(dataType, reader); });
}

uint32_t ptpSonySetDevicePropValueEx(PtpSession& session, uint16_t code, const PtpValue& value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // Serialising comes before the transaction, so a value that does not fit sends nothing to the
    // camera.
    if (!ptpSerialiseValue(value, writer))
        return 0;
    return ptpSendData(session, Op::SET_DEVICE_PROP_VALUE_EX, data, {code});
}

// The code travels as the operation parameter and the value as the data phase. Pressing the
// shutter sends parameter 0xD2C2 with the bytes 02 00 00 00; letting it go sends 01 00 00 00.
uint32_t ptpSonyControlDevice(PtpSession& session, SonyControlCode code, uint32_t value) {
    PtpBuffer data;
    PtpBuffer::Writer(data).writeUint32(value);
    return ptpSendData(session, Op::CONTROL_DEVICE, data, {code});
}

std::optional<PtpSonyAllExtDevicePropInfo> ptpSonyGetAllExtDevicePropInfo(PtpSession& session) {
    return ptpReadDataset(session.txnDataIn(Op::GET_ALL_EXT_DEVICE_PROP_INFO), ptpParseSonyAllExtDevicePropInfo);
}

uint32_t ptpSonySetFtpSettingFilePassword(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x920F, buffer);
}
uint32_t ptpSonyOpenSession(PtpSession& session, uint32_t sessionId) {
    return ptpCommand(session, 0x9210, {sessionId});
}
uint32_t ptpSonyGetPartialLargeObject(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                      const PtpDataCallback& sink) {
    // Operation parameters are 32 bits wide, so the offset is split with the low half first.
    // Offset 0x100000010 goes out as 0x00000010 and then 0x00000001; swapping the halves would ask
    // for another part of the object.
    return ptpReceiveData(session, 0x9211, sink, {handle, uint32_t(offset), uint32_t(offset >> 32), length});
}
uint32_t ptpSonySetContentsTransferMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, 0x9212, {mode});
}
// Wrappers that return Bytes hand over the payload unparsed, so checking counts and lengths in it
// is up to the caller.
std::optional<Bytes> ptpSonyGetDisplayStringList(PtpSession& session) { return ptpReceivePayload(session, 0x9215); }
std::optional<Bytes> ptpSonyGetVendorCodeVersion(PtpSession& session) { return ptpReceivePayload(session, 0x9216); }
std::optional<Bytes> ptpSonyGetFtpJobList(PtpSession& session) { return ptpReceivePayload(session, 0x9217); }
uint32_t ptpSonyControlFtpJobList(PtpSession& session, uint32_t a, uint32_t b) {
    return ptpCommand(session, 0x9218, {a, b});
}
uint32_t ptpSonyUploadData(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x921A, buffer);
}
uint32_t ptpSonyControlUploadData(PtpSession& session, uint32_t a) { return ptpCommand(session, 0x921B, {a}); }
std::optional<Bytes> ptpSonyDownloadData(PtpSession& session) { return ptpReceivePayload(session, 0x921D); }
std::optional<Bytes> ptpSonyGetFtpSettingList(PtpSession& session) { return ptpReceivePayload(session, 0x921F); }
uint32_t ptpSonySetFtpSettingList(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9220, buffer);
}
uint32_t ptpSonyControlGeneralSettingFile(PtpSession& session, uint32_t a, const PtpBuffer& buffer) {
    // The helper takes the buffer before the parameters, the reverse of this signature: a goes out
    // with the command and the buffer in the data phase.
    return ptpSendData(session, 0x9221, buffer, {a});
}
std::optional<Bytes> ptpSonyGetControlGeneralSettingResultFile(PtpSession& session) {
    return ptpReceivePayload(session, 0x9222);
}
std::optional<Bytes> ptpSonyGetLensInformation(PtpSession& session) { return ptpReceivePayload(session, 0x9223); }
uint32_t ptpSonyRequestFirmwareUpdateCheck(PtpSession& session) { return ptpCommand(session, 0x9227); }
uint32_t ptpSonySetFirmwareUpdateMode(PtpSession& session, uint32_t a) { return ptpCommand(session, 0x9228, {a}); }
uint32_t ptpSonyUploadPartialData(PtpSession& session, uint32_t a, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9229, buffer, {a});
}
uint32_t ptpSonyExecuteEFraming(PtpSession& session) { return ptpCommand(session, 0x922A); }
std::optional<Bytes> ptpSonyOperationResultsSupported(PtpSession& session) {
    return ptpReceivePayload(session, 0x922F);
}
std::optional<Bytes> ptpSonyGetPresetInfoList(PtpSession& session) { return ptpReceivePayload(session, 0x9231); }
std::optional<Bytes> ptpSonyGetDisplayFtpResult(PtpSession& session) { return ptpReceivePayload(session, 0x9233); }
uint32_t ptpSonyGetOsdImage(PtpSession& session, const PtpDataCallback& sink) {
    // An OK outcome does not prove that the sink ran, since the camera may answer OK without a
    // data phase. A caller that needs the image must note the call in its sink.
    return ptpReceiveData(session, 0x9238, sink);
}
std::optional<Bytes> ptpSonyGetRestrictionInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9239); }
std::optional<Bytes> ptpSonyGetDeviceDescriptionFile(PtpSession& session) { return ptpReceivePayload(session, 0x923A); }
std::optional<Bytes> ptpSonyGetCapturedDateList(PtpSession& session) { return ptpReceivePayload(session, 0x923B); }
std::optional<Bytes> ptpSonyGetContentInfoList(PtpSession& session) { return ptpReceivePayload(session, 0x923C); }
std::optional<Bytes> ptpSonyGetContentData(PtpSession& session, uint32_t a) {
    return ptpReceivePayload(session, 0x923D, {a});
}
std::optional<Bytes> ptpSonyGetContentCompressedData(PtpSession& session, uint32_t a) {
    return ptpReceivePayload(session, 0x923E, {a});
}
std::optional<Bytes> ptpSonyGetStreamSettingList(PtpSession& session) { return ptpReceivePayload(session, 0x9241); }
uint32_t ptpSonySetStreamSettingList(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9242, buffer);
}
uint32_t ptpSonyControlPtzf(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9245, buffer);
}
uint32_t ptpSonySetPresetPtzf(PtpSession& session, uint32_t a, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9246, buffer, {a});
}
std::optional<Bytes> ptpSonyGetFirmwareUpdateInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9247); }
std::optional<Bytes> ptpSonyGetAreaTimeZoneSetting(PtpSession& session) { return ptpReceivePayload(session, 0x9248); }
uint32_t ptpSonySetAreaTimeZoneSetting(PtpSession& session, const PtpBuffer& buffer) {
    return ptpSendData(session, 0x9249, buffer);
}
std::optional<Bytes> ptpSonyGetLicenseInfoList(PtpSession& session) { return ptpReceivePayload(session, 0x924D); }
// There is no data in either direction, so the outcome is the caller's only sign of whether the
// camera accepted the request.
uint32_t ptpSonyDeleteContent(PtpSession& session, uint32_t a) { return ptpCommand(session, 0x9250, {a}); }
std::optional<Bytes> ptpSonyGetExtDeviceProp(PtpSession& session, uint16_t code) {
    // The 16-bit code is widened to a 32-bit parameter. The answer stays raw here, unlike that of
    // ptpSonyGetDevicePropDescEx, which is parsed into a record.
    return ptpReceivePayload(session, 0x9251, {code});
}

}  // namespace qz
