// The Sigma operations and camera records. Blocks to send are built by the block encoders in a
// fresh buffer; a block that cannot be encoded sends nothing. Records are read only from an OK
// answer's data phase, and a record that fails any check leaves nothing behind.
#include "ptp/qzptp_sigma_operations.h"

#include <bit>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"

namespace qz {

namespace {

// Keeps the two operation codes of one group together, so that a single lookup by group id serves
// reading and writing.
struct DataGroupCodes {
    uint16_t get;
    uint16_t set;
};

// The get and set codes of each data group, indexed by PtpSigmaDataGroupId; an unknown id is data
// group 1.
constexpr DataGroupCodes DATA_GROUP_CODES[] = {
    {PtpSigmaOperation::GET_DATA_GROUP1, PtpSigmaOperation::SET_DATA_GROUP1},
    {PtpSigmaOperation::GET_DATA_GROUP2, PtpSigmaOperation::SET_DATA_GROUP2},
    {PtpSigmaOperation::GET_DATA_GROUP3, PtpSigmaOperation::SET_DATA_GROUP3},
    {PtpSigmaOperation::GET_DATA_GROUP4, PtpSigmaOperation::SET_DATA_GROUP4},
    {PtpSigmaOperation::GET_DATA_GROUP5, PtpSigmaOperation::SET_DATA_GROUP5},
};

// The table's row order must follow the numbering of the enum. The bounds check keeps an id
// outside it from reading past the table.
const DataGroupCodes& codesOf(PtpSigmaDataGroupId id) {
    const size_t index = size_t(id);
    return DATA_GROUP_CODES[index < std::size(DATA_GROUP_CODES) ? index : 0];
}

// Little-endian: 10 27 00 00 reads as 10000. Each byte is widened before the shift, because
// shifting a promoted int by 24 could reach its sign bit. There is no bounds check, so callers
// must make sure that four bytes exist at the position.
uint32_t u32At(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

uint16_t u16At(std::span<const uint8_t> bytes, size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

// The common path of the get operations: it passes the data of an OK response to the parser. The
// result type is the parser's own optional, so a failed exchange and a rejected record look the
// same to the caller. A parser that returns views needs a response that outlives them.
template <typename Parse>
auto readRecord(const std::optional<PtpResponse>& response, Parse parse) -> decltype(parse(std::span<const uint8_t>())) {
    const std::optional<std::span<const uint8_t>> payload = ptpOkData(response);
    if (!payload)
        return std::nullopt;
    return parse(*payload);
}

// Printable ASCII from `offset` up to a NUL; none when the offset lies outside, the text is empty,
// a byte before the NUL is not printable, or no NUL comes before the end.
std::optional<String> cString(std::span<const uint8_t> bytes, uint64_t offset) {
    if (offset >= bytes.size())
        return std::nullopt;
    for (uint64_t at = offset; at < bytes.size(); ++at) {
        const uint8_t b = bytes[at];
        if (b == 0) {
            if (at == offset)
                return std::nullopt;
            return String(std::string_view(reinterpret_cast<const char*>(bytes.data() + offset), at - offset));
        }
        if (b < 0x20 || b > 0x7E)
            return std::nullopt;
    }
    return std::nullopt;
}

// Whether the name ends in a full stop and the extension, ASCII case ignored.
bool nameHasExtension(const std::optional<String>& name, const String& extension) {
    // At least one character must precede the full stop: "A.JPG" passes for the extension "JPG",
    // ".JPG" does not. An empty extension matches nothing, so such a record casts no vote on the
    // offset base.
    if (!name || extension.empty() || name->size() <= extension.size() + 1)
        return false;
    const std::string_view tail = name->view().substr(name->size() - extension.size() - 1);
    return tail[0] == '.' && strToLower(String(tail.substr(1))) == strToLower(extension);
}

// A record of PictFileInfo2 as it lies in the payload, before its texts are read.
struct RecordPlace {
    // Kept for the second pass, since the base of the text offsets is known only after all records
    // have been looked at.
    uint32_t offset = 0;
    uint32_t firstTextOffset = 0;
    uint32_t nameOffset = 0;
};

// Returns 0 when the list cannot be encoded and nothing was sent; otherwise the result is the
// outcome of the exchange.
uint32_t sendIfd(PtpSession& session, uint16_t code, const PtpSigmaIfd& ifd) {
    PtpBuffer data;
    if (!ptpSigmaEncodeIfd(ifd, data))
        return 0;
    return ptpOutcome(session.txnDataOut(code, data));
}

}  // namespace

std::optional<PtpSigmaCaptStatus> ptpParseSigmaCaptStatus(std::span<const uint8_t> payload) {
    const std::optional<std::span<const uint8_t>> status = sigma_internal::fixedPayload(payload, "CaptStatus");
    if (!status)
        return std::nullopt;
    // The fields read below end at byte 5, so six bytes are the minimum; longer payloads are
    // accepted and the rest ignored.
    if (status->size() < 6) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: CaptStatus payload of {} bytes, expected {}", status->size(), 6);
        return std::nullopt;
    }
    const std::span<const uint8_t> b = *status;
    // The 16-bit word spans bytes 3 and 4, directly between the single bytes 2 and 5, and comes
    // first in the result.
    return PtpSigmaCaptStatus{u16At(b, 3), b[0], b[1], b[2], b[5]};
}

std::optional<PtpSigmaCamStatus> ptpParseSigmaCamStatus(std::span<const uint8_t> payload) {
    const std::optional<PtpSigmaIfd> ifd = sigma_internal::parseIfdBody(payload, payload.size());
    if (!ifd)
        return std::nullopt;
    const PtpSigmaIfdEntry* checksumAt = ptpSigmaIfdFind(*ifd, 1);
    // The checksum is optional: a missing entry or one with a count of 0 skips the test. Otherwise
    // the entry holds the position of the checksum byte, not the checksum itself.
    if (checksumAt && checksumAt->count != 0) {
        const std::vector<int64_t> at = ptpSigmaIfdIntegers(*checksumAt);
        // The position has to be a single value inside the payload, since it is used both as a
        // length and as an index below.
        if (at.size() != 1 || at[0] < 0 || uint64_t(at[0]) >= payload.size()) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: CamStatus2 checksum offset lies outside its {} bytes", payload.size());
            return std::nullopt;
        }
        // The sum covers the bytes before the stored position and is compared with the byte at it:
        // for position 40, bytes 0 to 39 against byte 40.
        if (ptpSigmaChecksum(payload.first(size_t(at[0]))) != payload[size_t(at[0])]) {
            logPrint(QZ_LOG_WARNING, "ptp/sigma: CamStatus2 checksum mismatch");
            return std::nullopt;
        }
    }
    const PtpSigmaIfdEntry* statusEntry = ptpSigmaIfdFind(*ifd, 2);
    const std::vector<int64_t> status = statusEntry ? ptpSigmaIfdIntegers(*statusEntry) : std::vector<int64_t>();
    if (status.empty()) {
        logPrint(QZ_LOG_WARNING, "ptp/sigma: CamStatus2 carries no CameraStatus");
        return std::nullopt;
    }
    // A missing tag gives an empty list, not a failure; just the status in tag 2 is required. Each
    // value is cut to its low 16 bits.
    const auto lowWords = [&](uint16_t tag) {
        std::vector<uint16_t> words;
        if (const PtpSigmaIfdEntry* entry = ptpSigmaIfdFind(*ifd, tag))
            for (int64_t value : ptpSigmaIfdIntegers(*entry))
                words.push_back(uint16_t(value));
        return words;
    };
    return PtpSigmaCamStatus{lowWords(4), lowWords(5), uint16_t(status[0])};
}

std::optional<PtpSigmaApiConfig> ptpParseSigmaApiConfig(std::span<const uint8_t> payload) {
    const std::optional<PtpSigmaIfd> ifd = ptpParseSigmaIfd(payload);
    if (!ifd)
        return std::nullopt;
    // A missing text tag gives an empty string, so the configuration is still returned when the
    // body leaves some of them out.
    const auto text = [&](uint16_t tag) {
        const PtpSigmaIfdEntry* entry = ptpSigmaIfdFind(*ifd, tag);
        return entry ? ptpSigmaIfdString(*entry) : String();
    };
    PtpSigmaApiConfig config{text(1), text(2), text(3), 0};
    const PtpSigmaIfdEntry* version = ptpSigmaIfdFind(*ifd, 5);
    // The four bytes are the bit pattern of a float, so they are reinterpreted, not converted.
    // With a missing entry, another type or too few bytes the version stays 0.
    if (version && version->type == PtpSigmaIfdType::FLOAT && version->data.size() >= 4)
        config.communicationVersion = std::bit_cast<float>(u32At(version->data, 0));
    return config;
}

std::optional<std::vector<PtpSigmaPictFile>> ptpParseSigmaPictFileInfo(std::span<const uint8_t> payload) {
    const size_t size = payload.size();
    if (size < 8) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: PictFileInfo2 of {} bytes is too short", size);
        return std::nullopt;
    }
    const uint32_t n = u32At(payload, 4);
    // The offset table after the 8-byte head must fit, which also bounds the two allocations below
    // by the payload: 48 bytes allow at most 10 files. Dividing the room left, instead of
    // multiplying n, avoids overflow.
    if (n > (size - 8) / 4) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: PictFileInfo2 claims {} files in {} bytes", n, size);
        return std::nullopt;
    }
    std::vector<PtpSigmaPictFile> files(n);
    std::vector<RecordPlace> places(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = u32At(payload, 8 + 4 * size_t(i));
        // The first test keeps the subtraction in the second from wrapping. A record takes 24
        // bytes, so the fixed reads below stay inside the payload. One bad record rejects the
        // whole list.
        if (o > size || size - o < 24) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: PictFileInfo2 record {} at {} runs past its {} bytes", i, o, size);
            return std::nullopt;
        }
        PtpSigmaPictFile& file = files[i];
        file.fileAddress = u32At(payload, o);
        file.fileSize = u32At(payload, o + 4);
        file.imageWidth = u16At(payload, o + 20);
        file.imageHeight = u16At(payload, o + 22);
        // The extension field is the four bytes at 16 to 19. Cutting the view at 20 keeps the
        // search for the NUL from running into the width, so at most three characters are taken
        // and a field without a NUL gives an empty extension.
        file.extension = cString(payload.first(size_t(o) + 20), uint64_t(o) + 16).value_or(String());
        places[i] = {o, u32At(payload, o + 8), u32At(payload, o + 12)};
    }
    // Bodies differ on where string offsets count from: the base under which more names end in
    // their own extension wins, the payload's start on a tie.
    size_t fromRecord = 0, fromPayload = 0;
    // For one record at 12 with name offset 24 and the text "A.DNG" at 36, counting from the
    // record finds the name. Counting from the payload's start lands on the offset field itself,
    // whose byte 24 is not printable, so the record base wins 1 to 0.
    for (uint32_t i = 0; i < n; ++i) {
        fromRecord += nameHasExtension(cString(payload, uint64_t(places[i].offset) + places[i].nameOffset),
                                       files[i].extension);
        fromPayload += nameHasExtension(cString(payload, places[i].nameOffset), files[i].extension);
    }
    const bool countFromRecord = fromRecord > fromPayload;
    for (uint32_t i = 0; i < n; ++i) {
        // The base is 64 bits wide, so adding a 32-bit offset from the record cannot wrap; cString
        // then rejects a sum outside the payload. A text that cannot be read becomes empty and
        // does not drop the file.
        const uint64_t base = countFromRecord ? places[i].offset : 0;
        files[i].firstText = cString(payload, base + places[i].firstTextOffset).value_or(String());
        files[i].fileName = cString(payload, base + places[i].nameOffset).value_or(String());
    }
    return files;
}

// The chunk is a 4-byte length, that many picture bytes, two bytes that signal more data, a
// padding count, the padding and at least one byte after it. The returned bytes are a view into
// the payload, which must outlive the result.
std::optional<PtpSigmaPictFileChunk> ptpParseSigmaPictFileChunk(std::span<const uint8_t> payload) {
    const size_t size = payload.size();
    if (size <= 7) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: picture chunk of {} bytes is too short", size);
        return std::nullopt;
    }
    const uint32_t length = u32At(payload, 0);
    // Eight bytes are the frame without padding. The size test above keeps this subtraction from
    // wrapping, and passing here puts the flag and padding positions inside the payload.
    if (length > size - 8) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: picture chunk length {} exceeds its {} bytes", length, size);
        return std::nullopt;
    }
    const size_t padding = payload[size_t(length) + 6];
    // With 12 bytes and a length of 4, the padding count is at 10 and must be 0: 4 + 0 + 7 is
    // below 12, while a count of 1 reaches 12 and is refused.
    if (!(size_t(length) + padding + 7 < size)) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: picture chunk padding runs past its {} bytes", size);
        return std::nullopt;
    }
    return PtpSigmaPictFileChunk{payload.subspan(4, length),
                                 payload[size_t(length) + 4] != 0 || payload[size_t(length) + 5] != 0};
}

std::optional<PtpSigmaOpPermission> ptpParseSigmaOpPermission(std::span<const uint8_t> payload) {
    const std::optional<PtpSigmaIfd> ifd = ptpParseSigmaIfd(payload);
    const PtpSigmaIfdEntry* entry = ifd ? ptpSigmaIfdFind(*ifd, 1) : nullptr;
    if (!entry)
        return std::nullopt;
    const std::vector<int64_t> values = ptpSigmaIfdIntegers(*entry);
    // Exactly one value is accepted, and its low byte is the permission; an empty or longer list
    // counts as no answer.
    if (values.size() != 1)
        return std::nullopt;
    return PtpSigmaOpPermission(values[0] & 0xFF);
}

std::optional<PtpSigmaApiConfig> ptpSigmaConfigApi(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::CONFIG_API, {0}), ptpParseSigmaApiConfig);
}

uint32_t ptpSigmaCloseApplication(PtpSession& session) {
    PtpBuffer data;
    ptpSigmaEncodeFixed({}, data);
    return ptpOutcome(session.txnDataOut(PtpSigmaOperation::CLOSE_APPLICATION, data));
}

std::optional<PtpSigmaCamStatus> ptpSigmaGetCamStatus(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_CAM_STATUS2, {0, 0, 0}), ptpParseSigmaCamStatus);
}

std::optional<PtpSigmaCaptStatus> ptpSigmaGetCaptStatus(PtpSession& session, uint8_t imageId) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_CAPT_STATUS, {imageId}), ptpParseSigmaCaptStatus);
}

// The image id goes out twice, as the data block and as the operation's parameter. The block is
// the bare byte, without the fixed-block encoder used by the snap command.
uint32_t ptpSigmaClearImageDbSingle(PtpSession& session, uint8_t imageId) {
    PtpBuffer data;
    PtpBuffer::Writer(data).writeUint8(imageId);
    return ptpOutcome(session.txnDataOut(PtpSigmaOperation::CLEAR_IMAGE_DB_SINGLE, data, {imageId}));
}

uint32_t ptpSigmaSnapCommand(PtpSession& session, PtpSigmaCaptureMode mode) {
    const uint8_t payload[] = {mode, 1};
    PtpBuffer data;
    ptpSigmaEncodeFixed(payload, data);
    return ptpOutcome(session.txnDataOut(PtpSigmaOperation::SNAP_COMMAND, data));
}

// The layout and the operation code are chosen from the same id and belong together: the payload
// can be split into fields only with the layout of the group that was asked for.
std::optional<PtpSigmaDataGroup> ptpSigmaGetDataGroup(PtpSession& session, PtpSigmaDataGroupId id) {
    const PtpSigmaLayout& layout = ptpSigmaDataGroupLayout(id);
    return readRecord(session.txnDataIn(codesOf(id).get),
                      [&](std::span<const uint8_t> payload) { return ptpParseSigmaDataGroup(payload, layout); });
}

uint32_t ptpSigmaSetDataGroup(PtpSession& session, PtpSigmaDataGroupId id, const PtpSigmaDataGroup& group) {
    PtpBuffer data;
    ptpSigmaEncodeDataGroup(group, ptpSigmaDataGroupLayout(id), data);
    return ptpOutcome(session.txnDataOut(codesOf(id).set, data));
}

std::optional<PtpSigmaIfd> ptpSigmaGetCanSetInfo(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_CAN_SET_INFO), ptpParseSigmaIfd);
}

std::optional<PtpSigmaIfd> ptpSigmaGetDataGroupFocus(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_DATA_GROUP_FOCUS), ptpParseSigmaIfd);
}

uint32_t ptpSigmaSetDataGroupFocus(PtpSession& session, const PtpSigmaIfd& ifd) {
    return sendIfd(session, PtpSigmaOperation::SET_DATA_GROUP_FOCUS, ifd);
}

std::optional<PtpSigmaIfd> ptpSigmaGetDataGroupMovie(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_DATA_GROUP_MOVIE), ptpParseSigmaIfd);
}

uint32_t ptpSigmaSetDataGroupMovie(PtpSession& session, const PtpSigmaIfd& ifd) {
    return sendIfd(session, PtpSigmaOperation::SET_DATA_GROUP_MOVIE, ifd);
}

std::optional<PtpSigmaOpPermission> ptpSigmaGetOpPermission(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_OP_PERMISSION), ptpParseSigmaOpPermission);
}

// Sent as one byte under tag 1, the entry from which ptpParseSigmaOpPermission reads the
// permission back.
uint32_t ptpSigmaSetOpPermission(PtpSession& session, PtpSigmaOpPermission permission) {
    return sendIfd(session, PtpSigmaOperation::SET_OP_PERMISSION,
                   {PtpSigmaIfdEntry{{permission}, 1, 1, PtpSigmaIfdType::BYTE}});
}

std::optional<std::vector<PtpSigmaPictFile>> ptpSigmaGetPictFileInfo(PtpSession& session) {
    return readRecord(session.txnDataIn(PtpSigmaOperation::GET_PICT_FILE_INFO2), ptpParseSigmaPictFileInfo);
}

std::optional<PtpSigmaPartialResult> ptpSigmaGetBigPartialPictFile(PtpSession& session, uint32_t address,
                                                                   uint32_t offset, uint32_t maxLength,
                                                                   const PtpDataCallback& onBytes) {
    // The response is held in a local because the chunk is a view into its data and is still used
    // by the callback below.
    const std::optional<PtpResponse> response =
        session.txnDataIn(PtpSigmaOperation::GET_BIG_PARTIAL_PICT_FILE, {address, offset, maxLength});
    if (!response)
        return std::nullopt;
    // A refusal by the camera is returned with its code and zero bytes, so the caller can tell it
    // apart from a missing response or a malformed chunk, which both give none.
    if (response->code != PTP_RESPONSE_OK)
        return PtpSigmaPartialResult{0, response->code, false};
    const std::optional<PtpSigmaPictFileChunk> chunk = readRecord(response, ptpParseSigmaPictFileChunk);
    if (!chunk)
        return std::nullopt;
    // The callback runs at most once, after all checks have passed, so no bytes of a malformed
    // chunk reach it. Its span may be empty and points into the local response, so it must not be
    // kept after the call.
    onBytes(chunk->bytes);
    return PtpSigmaPartialResult{uint32_t(chunk->bytes.size()), PTP_RESPONSE_OK, chunk->more};
}

}  // namespace qz
