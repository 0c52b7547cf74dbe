// The Canon operations: each is one line over the helper of its result kind (outcome only, data
// out, data to a callback, whole payload, parsed dataset), so that every wrapper answers by the
// same rule. The record parsers check each field against what is left before using it.
#include "ptp/qzptp_canon_operations.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/qzcore_format.h"

namespace qz {

namespace Op = PtpCanonOperation;

namespace {

using Params = std::initializer_list<uint32_t>;

// A data-in operation whose payload is cut to the byte count the response's first parameter
// reports, when the payload holds that many.
uint32_t trimmedData(PtpSession& session, uint16_t code, Params params, const PtpDataCallback& onData) {
    const std::optional<PtpResponse> response = session.txnDataIn(code, params);
    // Empty when the response has no usable first parameter; the payload then goes on uncut.
    const std::optional<uint32_t> reported = ptpOkParam(response, 0);
    return ptpDeliverData(response, [&](std::span<const uint8_t> bytes) {
        // With 300 bytes of payload and a reported 256, the callback sees the first 256. A report
        // larger than the payload is ignored, since cutting to it would run past the end.
        onData(reported && *reported <= bytes.size() ? bytes.first(*reported) : bytes);
    });
}

// Command parameters are 32 bits wide, so the 64-bit offsets of the Ex operations travel as two of
// them, low half first. 0x123456789 goes out as 0x23456789 and 0x1.
uint32_t low32(uint64_t value) { return uint32_t(value); }
uint32_t high32(uint64_t value) { return uint32_t(value >> 32); }

// Reads little-endian: 78 56 34 12 gives 0x12345678. There is no range check here, so the caller
// must have shown that at + 4 bytes exist. The casts come before the shifts because a top byte of
// 0x80 or more would not fit a signed int.
uint32_t u32At(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The bytes before the first NUL; empty when there is none.
String nulTerminated(std::span<const uint8_t> bytes) {
    // A name without its NUL may have been cut off, so it counts as no name, and announceObject
    // then makes one up.
    const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    if (nul == bytes.end())
        return String();
    return String(std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(nul - bytes.begin())));
}

// The header of SetDevicePropValueEx (u32 size + 8, u32 code) in a fresh buffer.
PtpBuffer propValueExHeader(uint32_t propertyCode, uint64_t valueBytes) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // The size counts both header words as well as the value: a 4-byte value is announced as 12.
    // The caller must append exactly valueBytes bytes after this header.
    writer.writeUint32(uint32_t(valueBytes + 8));
    writer.writeUint32(propertyCode);
    return data;
}

}  // namespace

std::optional<PtpCanonDeviceInfoEx> ptpParseCanonDeviceInfoEx(PtpBuffer::Reader& reader) {
    // Without even the header word there is nothing to return. The three arrays then follow one
    // another, so they must be read in this order.
    if (reader.remaining() < 4)
        return std::nullopt;
    PtpCanonDeviceInfoEx info;
    info.header = reader.readUint32();
    info.firstCodes = reader.readArrayUint32();
    info.secondCodes = reader.readArrayUint32();
    info.thirdCodes = reader.readArrayUint32();
    return info;
}

std::vector<PtpCanonObjectInfoEx> ptpParseCanonObjectInfoExList(PtpBuffer::Reader& reader) {
    // The smallest record that holds every field read below, the last being the word at offset 52.
    // It includes the record's own size word.
    constexpr uint32_t kRecordBytes = 56;
    std::vector<PtpCanonObjectInfoEx> records;
    if (reader.remaining() < 4)
        return records;
    const uint32_t count = reader.readUint32();
    // The count comes from the wire, so it is tested against the smallest record size before the
    // loop starts.
    if (reader.countOverruns(count, kRecordBytes))
        return records;
    for (uint32_t i = 0; i < count && reader.remaining() >= 4; ++i) {
        const uint32_t size = reader.readUint32();
        // Testing the lower bound first also keeps size - 4 from wrapping. A bad record ends the
        // walk, because the start of the next one can no longer be known; the records before it
        // are returned.
        if (size < kRecordBytes || size - 4 > reader.remaining())
            break;
        // Offsets below count from the record's start, its size word at 0.
        const std::span<const uint8_t> record(reader.take(size - 4) - 4, size);
        PtpCanonObjectInfoEx info;
        // Every offset from here on lies below 56, which the size test has covered. A longer
        // record is accepted: its extra bytes were taken with it, so the next read starts at the
        // next record.
        info.handle = u32At(record, 4);
        info.storageId = u32At(record, 8);
        // Two bytes, low one first: 01 38 gives 0x3801.
        info.format = uint16_t(record[12] | record[13] << 8);
        info.flags = record[20];
        info.size = u32At(record, 24);
        // The name has a fixed field of 16 bytes. Unlike nulTerminated, a name that fills the
        // field without a NUL is kept whole.
        const std::span<const uint8_t> name = record.subspan(36, 16);
        const auto nul = std::find(name.begin(), name.end(), uint8_t(0));
        info.name = String(std::string_view(reinterpret_cast<const char*>(name.data()), size_t(nul - name.begin())));
        info.tailValue = u32At(record, 52);
        records.push_back(std::move(info));
    }
    return records;
}

// The fixed part is 32 bytes, or 36 with the extra word, and the name takes what is left. The
// reads whose result is dropped keep the later fields at their right places.
std::optional<PtpCanonObjectEvent> ptpParseCanonObjectAdded(PtpBuffer::Reader& reader, bool extraWord) {
    PtpCanonObjectEvent event;
    event.handle = reader.readUint32();
    event.storageId = reader.readUint32();
    event.format = reader.readUint16();
    reader.readUint16();
    reader.readUint32();
    reader.readUint32();
    event.size = reader.readUint32();
    event.parent = reader.readUint32();
    reader.readUint32();
    if (extraWord)
        reader.readUint32();
    // One check after all the reads is enough, as nothing read so far has been used to index or to
    // size anything.
    if (!reader.ok())
        return std::nullopt;
    const size_t rest = reader.remaining();
    // The name is optional: a record that ends after the fixed part is still a valid event with an
    // empty name.
    if (rest > 0)
        event.name = nulTerminated(std::span<const uint8_t>(reader.take(rest), rest));
    return event;
}

// Needs 16 bytes, and the record gives no name, storage or parent, so those fields keep their
// defaults.
std::optional<PtpCanonObjectEvent> ptpParseCanonObjectTransfer(PtpBuffer::Reader& reader) {
    PtpCanonObjectEvent event;
    event.handle = reader.readUint32();
    event.format = reader.readUint16();
    reader.readUint16();
    reader.readUint32();
    event.size = reader.readUint32();
    // This flag makes announceObject enter the object in its map of transfers, and so decides that
    // downloadObject reads it from the body's memory and not from the card.
    event.buffered = true;
    if (!reader.ok())
        return std::nullopt;
    return event;
}

// Reads just one value and leaves the reader behind it, so handleEvent can decode a list of them
// by calling this again and again. A value with two outputs takes 4 + 2 * 16 = 36 bytes.
std::optional<CanonImageFormat> canonDecodeImageFormat(PtpBuffer::Reader& reader) {
    const uint32_t count = reader.readUint32();
    // More than two outputs is refused before any block is read. A count of 0 is accepted and
    // gives a format with no outputs, which qualityOf then turns down.
    if (!reader.ok() || count > 2)
        return std::nullopt;
    CanonImageFormat format;
    for (uint32_t i = 0; i < count; ++i) {
        reader.readUint32();  // the output block's length, 16
        CanonImageOutput output;
        output.type = reader.readUint32();
        output.size = reader.readUint32();
        output.compression = reader.readUint32();
        format.outputs.push_back(output);
    }
    // A value cut off in the middle is caught here, and the outputs gathered from it are thrown
    // away.
    if (!reader.ok())
        return std::nullopt;
    return format;
}

// The mirror of canonDecodeImageFormat: a count, then one block per output in the order given.
std::vector<uint8_t> canonEncodeImageFormat(const CanonImageFormat& format) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    writer.writeUint32(uint32_t(format.outputs.size()));
    for (const CanonImageOutput& output : format.outputs) {
        // The block length counts itself and the three words after it.
        writer.writeUint32(16);
        writer.writeUint32(output.type);
        writer.writeUint32(output.size);
        writer.writeUint32(output.compression);
    }
    const std::span<const uint8_t> payload = buffer.payload();
    // Copied out because the span points into a buffer that ends with this function.
    return std::vector<uint8_t>(payload.begin(), payload.end());
}

// Called when the object format is outside the extension table. Bytes it does not recognise are
// named "bin", so the result is not empty and can go straight into a file name.
std::string_view ptpCanonSniffExtension(std::span<const uint8_t> bytes) {
    if (bytes.size() < 3)
        return "bin";
    // The start-of-image marker of a JPEG and the first byte of the marker that follows it.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return "jpg";
    // ISO media files open with a box of a 4-byte length, the word "ftyp" and a 4-byte brand, so
    // 12 bytes are needed before the brand can be read.
    if (bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        const std::string_view brand(reinterpret_cast<const char*>(bytes.data() + 8), 4);
        // The brand is four characters, so the trailing space is part of the comparison.
        if (brand == "crx ")
            return "cr3";
        // Only the major brand is compared. Another one, such as "isom", falls through to "bin".
        for (std::string_view heif : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"})
            if (brand == heif)
                return "hif";
    }
    return "bin";
}

// Returns how many records were delivered. Records lie back to back, each with its size and code
// first; 16 and 12 bytes followed by an end record give starts at 0, 16 and 28 and a result of 2.
size_t ptpCanonWalkEvents(std::span<const uint8_t> payload, const PtpCanonEventCallback& onEvent) {
    size_t at = 0;
    size_t delivered = 0;
    // `at` cannot pass the payload's end, because each size is checked before it is added, so the
    // subtraction does not wrap. Fewer than 8 bytes left cannot hold a header.
    while (payload.size() - at >= 8) {
        const uint32_t size = u32At(payload, at);
        const uint32_t code = u32At(payload, at + 4);
        // The size includes the 8-byte header: a smaller one would wrap the subtraction below, and
        // 0 would keep the loop in place. Size 8 with code 0 marks the end of the list, and a size
        // beyond the payload stops the walk with the earlier records already delivered.
        if (size < 8 || (size == 8 && code == 0) || size > payload.size() - at)
            break;
        // The record's payload is a view into the caller's bytes, so a callback that needs it
        // later has to copy it.
        onEvent(PtpCanonEvent{code, payload.subspan(at + 8, size - 8)});
        ++delivered;
        at += size;
    }
    return delivered;
}

// For a data-in operation without a wrapper of its own: the caller gives the code and gets the
// payload, or nothing when there is no usable one.
std::optional<Bytes> ptpCanonTxnDataIn(PtpSession& session, uint16_t code, std::span<const uint32_t> params) {
    return ptpOkBytes(session.txnDataIn(code, params));
}

uint32_t ptpCanonGetEvent(PtpSession& session, const PtpCanonEventCallback& onEvent) {
    const std::optional<PtpResponse> response = session.txnDataIn(Op::GET_EVENT);
    if (!ptpOkPayload(response))
        return 0;  // a refusal reads the same as no answer
    // The walk runs while `response` still owns the bytes the records point into. How many were
    // delivered is not passed on, so an empty queue is also OK.
    ptpCanonWalkEvents(response->data->payload(), onEvent);
    return PTP_OUTCOME_OK;
}

std::optional<PtpCanonDeviceInfoEx> ptpCanonGetDeviceInfoEx(PtpSession& session) {
    return ptpReadDataset(session.txnDataIn(Op::GET_DEVICE_INFO_EX), ptpParseCanonDeviceInfoEx);
}

uint32_t ptpCanonSetRemoteMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, Op::SET_REMOTE_MODE, {mode});
}

uint32_t ptpCanonSetEventMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, Op::SET_EVENT_MODE, {mode});
}

// Returns an outcome and not the value. The driver takes property values from 0xC189 records in
// its event queue.
uint32_t ptpCanonRequestDevicePropValue(PtpSession& session, uint32_t propertyCode) {
    return ptpCommand(session, Op::REQUEST_DEVICE_PROP_VALUE, {propertyCode});
}

uint32_t ptpCanonSetDevicePropValueEx(PtpSession& session, uint32_t propertyCode, const PtpValue& value) {
    const std::optional<uint64_t> size = ptpSerialisedSize(value);
    // A value that cannot be serialised gives 0, and nothing is sent. The size is needed this
    // early because the header goes in front of the value.
    if (!size)
        return 0;
    PtpBuffer data = propValueExHeader(propertyCode, *size);
    PtpBuffer::Writer writer(data);
    ptpSerialiseValue(value, writer);
    return ptpSendData(session, Op::SET_DEVICE_PROP_VALUE_EX, data);
}

// For values the caller has already laid out, such as the result of canonEncodeImageFormat; 36
// bytes of it go out under a size word of 44.
uint32_t ptpCanonSetDevicePropValueExRaw(PtpSession& session, uint32_t propertyCode, std::span<const uint8_t> bytes) {
    PtpBuffer data = propValueExHeader(propertyCode, bytes.size());
    PtpBuffer::Writer(data).writeRaw(bytes);
    return ptpSendData(session, Op::SET_DEVICE_PROP_VALUE_EX, data);
}

uint32_t ptpCanonPCHDDCapacity(PtpSession& session, uint32_t first, uint32_t second, uint32_t third) {
    return ptpCommand(session, Op::PC_HDD_CAPACITY, {first, second, third});
}

uint32_t ptpCanonRemoteReleaseOn(PtpSession& session, CanonShutterButton button, bool autofocus, uint32_t* status) {
    const std::optional<PtpResponse> response =
        session.txnCommand(Op::REMOTE_RELEASE_ON, {uint32_t(button), autofocus ? 1u : 0u});
    // Written for any response, even a refused one, with 0 when it has no parameter. With no
    // response at all the caller's variable stays as it was, so it should be set beforehand.
    if (response && status)
        *status = response->paramCount >= 1 ? response->params[0] : 0;
    return ptpOutcome(response);
}

// Names the button alone; autofocus is a parameter of the press only.
uint32_t ptpCanonRemoteReleaseOff(PtpSession& session, CanonShutterButton button) {
    return ptpCommand(session, Op::REMOTE_RELEASE_OFF, {uint32_t(button)});
}

// Sent by acknowledgeBuffered when a transfer ended well. The driver takes the handle off its own
// list before the command goes out.
uint32_t ptpCanonTransferComplete(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, Op::TRANSFER_COMPLETE, {handle});
}

// The other end of a transfer: sent for a failed acknowledgement, a stale transfer and the ones
// dropped by cancelOutstandingTransfers.
uint32_t ptpCanonCancelTransfer(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, Op::CANCEL_TRANSFER, {handle});
}

// The phase travels as the fourth parameter, so the caller must know whether this chunk ends the
// object. The answer goes through trimmedData, so `onData` sees no bytes beyond the count the body
// reports.
uint32_t ptpCanonGetBufferedObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                   CanonTransferPhase phase, const PtpDataCallback& onData) {
    return trimmedData(session, Op::GET_BUFFERED_OBJECT, {handle, offset, length, uint32_t(phase)}, onData);
}

std::optional<String> ptpCanonGetMACAddress(PtpSession& session) {
    const std::optional<Bytes> payload = ptpReceivePayload(session, 0x9033);
    // The six bytes are indexed below, so a shorter payload is refused here; bytes after the sixth
    // are ignored. Each is printed as two lower-case hex digits, 5 as "05".
    if (!payload || payload->size() < 6)
        return std::nullopt;
    const uint8_t* b = payload->data();
    return format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

std::optional<Bytes> ptpCanonGetWebServiceSpec(PtpSession& session) { return ptpReceivePayload(session, 0x9068); }
std::optional<Bytes> ptpCanonGetWebServiceData(PtpSession& session) { return ptpReceivePayload(session, 0x9069); }
// The payload is sent exactly as the caller built it; nothing here checks or completes its layout.
// The other setters that take a PtpBuffer work the same way.
uint32_t ptpCanonSetWebServiceData(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x906B, data);
}
std::optional<Bytes> ptpCanonGetRootCertificateSpec(PtpSession& session) { return ptpReceivePayload(session, 0x906C); }
std::optional<Bytes> ptpCanonGetRootCertificateData(PtpSession& session) { return ptpReceivePayload(session, 0x906D); }
uint32_t ptpCanonSetRootCertificateData(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x906F, data);
}

std::vector<uint32_t> ptpCanonGetStorageIDs(PtpSession& session) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(0x9101));
    // An empty list can mean that the body has no storage or that it gave no usable answer; the
    // caller cannot tell the two apart.
    return reader ? reader->readArrayUint32() : std::vector<uint32_t>();
}

std::optional<PtpStorageInfo> ptpCanonGetStorageInfo(PtpSession& session, uint32_t storageId) {
    return ptpReadDataset(session.txnDataIn(0x9102, {storageId}), ptpParseStorageInfo);
}

std::optional<PtpObjectInfo> ptpCanonGetObjectInfo(PtpSession& session, uint32_t handle) {
    return ptpReadDataset(session.txnDataIn(0x9103, {handle}), ptpParseObjectInfo);
}

// Asks for the whole object in one operation, with no offset or length. The partial reads below
// let the caller choose the piece.
uint32_t ptpCanonGetObject(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9104, onData, {handle});
}

uint32_t ptpCanonDeleteObject(PtpSession& session, uint32_t handle) { return ptpCommand(session, 0x9105, {handle}); }
uint32_t ptpCanonFormatStore(PtpSession& session, uint32_t storageId) {
    return ptpCommand(session, 0x9106, {storageId});
}

// The offset is one 32-bit parameter, so it reaches the first 4 GiB of an object;
// ptpCanonGetPartialObjectEx takes a 64-bit one.
uint32_t ptpCanonGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                  const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9107, onData, {handle, offset, length});
}

std::vector<PtpCanonObjectInfoEx> ptpCanonGetObjectInfoEx(PtpSession& session, uint32_t storageId, uint32_t parent,
                                                          uint32_t count) {
    std::optional<PtpBuffer::Reader> reader = ptpOkPayload(session.txnDataIn(0x9109, {storageId, parent, count}));
    // As with the storage list, a refusal and an empty folder both give an empty list. A damaged
    // record shortens the list instead of failing it.
    return reader ? ptpParseCanonObjectInfoExList(*reader) : std::vector<PtpCanonObjectInfoEx>();
}

uint32_t ptpCanonGetThumbEx(PtpSession& session, uint32_t handle, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x910A, onData, {handle});
}

// `length` is passed on as given and not compared with the size of `data`, so the caller has to
// keep the two in step.
uint32_t ptpCanonSendPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                   const PtpBuffer& data) {
    return ptpSendData(session, 0x910B, data, {handle, offset, length});
}

uint32_t ptpCanonSetObjectAttributes(PtpSession& session, uint32_t handle, uint32_t attributes) {
    return ptpCommand(session, 0x910C, {handle, attributes});
}

uint32_t ptpCanonSetObjectTime(PtpSession& session, uint32_t handle, const PtpBuffer& data) {
    return ptpSendData(session, 0x910E, data, {handle});
}

uint32_t ptpCanonRemoteRelease(PtpSession& session) { return ptpCommand(session, 0x910F); }
uint32_t ptpCanonGetRemoteMode(PtpSession& session) { return ptpCommand(session, 0x9113); }
uint32_t ptpCanonSetUILock(PtpSession& session) { return ptpCommand(session, 0x911B); }
uint32_t ptpCanonResetUILock(PtpSession& session) { return ptpCommand(session, 0x911C); }
uint32_t ptpCanonKeepDeviceOn(PtpSession& session) { return ptpCommand(session, 0x911D); }
uint32_t ptpCanonSetNullPacketMode(PtpSession& session, uint32_t mode) { return ptpCommand(session, 0x911E, {mode}); }
uint32_t ptpCanonUpdateFirmware(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x911F, data);
}
// A separate operation from ptpCanonTransferComplete, with the same parameter under another code.
// The driver's acknowledgeBuffered does not use this one.
uint32_t ptpCanonTransferCompleteDT(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x9120, {handle});
}
uint32_t ptpCanonCancelTransferDT(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x9121, {handle});
}
uint32_t ptpCanonSetWftProfile(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9122, data);
}
std::optional<Bytes> ptpCanonGetWftProfile(PtpSession& session) { return ptpReceivePayload(session, 0x9123); }
uint32_t ptpCanonSetProfileToWft(PtpSession& session) { return ptpCommand(session, 0x9124); }
uint32_t ptpCanonBulbStart(PtpSession& session) { return ptpCommand(session, 0x9125); }
uint32_t ptpCanonBulbEnd(PtpSession& session) { return ptpCommand(session, 0x9126); }
uint32_t ptpCanonChangePhotoStudioMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, 0x912B, {mode});
}

uint32_t ptpCanonGetPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                    const PtpDataCallback& onData) {
    // Four parameters, as the offset takes two: an offset of 4 GiB goes out as low 0, high 1.
    // Swapping the halves would still be a valid command but would address another place.
    return ptpReceiveData(session, 0x912C, onData, {handle, low32(offset), high32(offset), length});
}

uint32_t ptpCanonResetMirrorLockupState(PtpSession& session) { return ptpCommand(session, 0x9130); }
uint32_t ptpCanonPopupBuiltinFlash(PtpSession& session) { return ptpCommand(session, 0x9131); }
// Takes the handle alone, so it ends the reading of the object as a whole and not of one piece.
uint32_t ptpCanonEndGetPartialObjectEx(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x9132, {handle});
}
uint32_t ptpCanonMovieSelectSWOn(PtpSession& session) { return ptpCommand(session, 0x9133); }
uint32_t ptpCanonMovieSelectSWOff(PtpSession& session) { return ptpCommand(session, 0x9134); }
std::optional<Bytes> ptpCanonGetCTGInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9135); }
std::optional<Bytes> ptpCanonGetLensAdjust(PtpSession& session) { return ptpReceivePayload(session, 0x9136); }
uint32_t ptpCanonSetLensAdjust(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9137, data);
}
std::optional<Bytes> ptpCanonGetMusicInfo(PtpSession& session) { return ptpReceivePayload(session, 0x9138); }

// The answer comes back as raw bytes; taking a handle out of it is left to the caller.
std::optional<Bytes> ptpCanonCreateHandle(PtpSession& session, uint32_t first, uint32_t second, uint32_t third) {
    return ptpReceivePayload(session, 0x9139, {first, second, third});
}

uint32_t ptpCanonSendPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                     const PtpBuffer& data) {
    // The offset is split in the same order as for reading, and the data phase carries the bytes
    // themselves.
    return ptpSendData(session, 0x913A, data, {handle, low32(offset), high32(offset), length});
}

uint32_t ptpCanonEndSendPartialObjectEx(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x913B, {handle});
}
uint32_t ptpCanonSetCTGInfo(PtpSession& session, const PtpBuffer& data) { return ptpSendData(session, 0x913C, data); }
uint32_t ptpCanonSetRequestOLCInfoGroup(PtpSession& session, uint32_t group) {
    return ptpCommand(session, 0x913D, {group});
}
uint32_t ptpCanonSetRequestRollingPitchingLevel(PtpSession& session, uint32_t level) {
    return ptpCommand(session, 0x913E, {level});
}
std::optional<Bytes> ptpCanonGetCameraSupport(PtpSession& session) { return ptpReceivePayload(session, 0x913F); }
uint32_t ptpCanonSetRating(PtpSession& session, uint32_t handle, uint32_t rating) {
    return ptpCommand(session, 0x9140, {handle, rating});
}
uint32_t ptpCanonRequestInnerDevelopStart(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x9141, {handle});
}
uint32_t ptpCanonRequestInnerDevelopParamChange(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x9142, data);
}
uint32_t ptpCanonRequestInnerDevelopEnd(PtpSession& session) { return ptpCommand(session, 0x9143); }
uint32_t ptpCanonGpsLoggingDataMode(PtpSession& session, uint32_t mode) { return ptpCommand(session, 0x9144, {mode}); }
std::optional<Bytes> ptpCanonGetGpsLogCurrentHandle(PtpSession& session) { return ptpReceivePayload(session, 0x9145); }

// The frame data goes to the callback as received, without the trimming that trimmedData does for
// buffered objects.
uint32_t ptpCanonGetViewFinderData(PtpSession& session, uint32_t mode, const PtpDataCallback& onData) {
    return ptpReceiveData(session, 0x9153, onData, {mode});
}

uint32_t ptpCanonDoAf(PtpSession& session) { return ptpCommand(session, 0x9154); }
uint32_t ptpCanonDriveLens(PtpSession& session, int32_t steps) {
    // The sign survives as two's complement: -1 is sent as 0xFFFFFFFF and 3 as 3.
    return ptpCommand(session, 0x9155, {uint32_t(steps)});
}
uint32_t ptpCanonClickWB(PtpSession& session) { return ptpCommand(session, 0x9157); }
uint32_t ptpCanonZoom(PtpSession& session, uint32_t zoom) { return ptpCommand(session, 0x9158, {zoom}); }
uint32_t ptpCanonZoomPosition(PtpSession& session, uint32_t x, uint32_t y) {
    return ptpCommand(session, 0x9159, {x, y});
}
uint32_t ptpCanonSetLiveAfFrame(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x915A, data);
}
uint32_t ptpCanonTouchAfPosition(PtpSession& session, uint32_t x, uint32_t y) {
    return ptpCommand(session, 0x915B, {x, y});
}
uint32_t ptpCanonSetLvPcFlavoreditMode(PtpSession& session, uint32_t mode) {
    return ptpCommand(session, 0x915C, {mode});
}
uint32_t ptpCanonSetLvPcFlavoreditParam(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x915D, data);
}
uint32_t ptpCanonAfCancel(PtpSession& session) { return ptpCommand(session, 0x9160); }
uint32_t ptpCanonNotifyNetworkError(PtpSession& session, uint32_t error) {
    return ptpCommand(session, 0x91E8, {error});
}
uint32_t ptpCanonAdapterTransferProgress(PtpSession& session, uint32_t progress) {
    return ptpCommand(session, 0x91E9, {progress});
}
// A third pair of complete and cancel codes, beside the plain and the DT ones. Each takes just the
// object's handle.
uint32_t ptpCanonTransferComplete2(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, 0x91F0, {handle});
}
uint32_t ptpCanonCancelTransfer2(PtpSession& session, uint32_t handle) { return ptpCommand(session, 0x91F1, {handle}); }
uint32_t ptpCanonFAPIMessageTx(PtpSession& session, const PtpBuffer& data) {
    return ptpSendData(session, 0x91FE, data);
}
// Receives only. A message is sent with ptpCanonFAPIMessageTx, and nothing here ties an answer to
// the message before it.
std::optional<Bytes> ptpCanonFAPIMessageRx(PtpSession& session) { return ptpReceivePayload(session, 0x91FF); }

}  // namespace qz
