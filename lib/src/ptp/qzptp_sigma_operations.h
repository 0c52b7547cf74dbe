// The Sigma Camera Control operations, one transaction each on the device's session, and the
// parsers of the records read from them: CaptStatus, CamStatus2, ConfigApi, PictFileInfo2, picture
// chunks and the operation permission. Operations follow the outcome convention (0x12001 = OK,
// 0 = no response); reads give a value only for an OK answer whose data parsed. Parsers log one
// WARNING line when they refuse; the operations log nothing of their own. Device thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_response.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_sigma_blocks.h"

namespace qz {

namespace PtpSigmaOperation {
inline constexpr uint16_t GET_DATA_GROUP1 = 0x9012;
inline constexpr uint16_t GET_DATA_GROUP2 = 0x9013;
inline constexpr uint16_t GET_DATA_GROUP3 = 0x9014;
inline constexpr uint16_t GET_CAPT_STATUS = 0x9015;
inline constexpr uint16_t SET_DATA_GROUP1 = 0x9016;
inline constexpr uint16_t SET_DATA_GROUP2 = 0x9017;
inline constexpr uint16_t SET_DATA_GROUP3 = 0x9018;
inline constexpr uint16_t SNAP_COMMAND = 0x901B;
inline constexpr uint16_t CLEAR_IMAGE_DB_SINGLE = 0x901C;
inline constexpr uint16_t GET_BIG_PARTIAL_PICT_FILE = 0x9022;
inline constexpr uint16_t GET_DATA_GROUP4 = 0x9023;
inline constexpr uint16_t SET_DATA_GROUP4 = 0x9024;
inline constexpr uint16_t GET_DATA_GROUP5 = 0x9027;
inline constexpr uint16_t SET_DATA_GROUP5 = 0x9028;
inline constexpr uint16_t GET_CAM_STATUS2 = 0x902C;
inline constexpr uint16_t GET_PICT_FILE_INFO2 = 0x902D;
inline constexpr uint16_t CLOSE_APPLICATION = 0x902F;
inline constexpr uint16_t GET_CAN_SET_INFO = 0x9030;
inline constexpr uint16_t GET_DATA_GROUP_FOCUS = 0x9031;
inline constexpr uint16_t SET_DATA_GROUP_FOCUS = 0x9032;
inline constexpr uint16_t GET_DATA_GROUP_MOVIE = 0x9033;
inline constexpr uint16_t SET_DATA_GROUP_MOVIE = 0x9034;
inline constexpr uint16_t CONFIG_API = 0x9035;
inline constexpr uint16_t GET_OP_PERMISSION = 0x9039;
inline constexpr uint16_t SET_OP_PERMISSION = 0x903A;
}  // namespace PtpSigmaOperation

// The capture mode byte of SnapCommand, and the operation permission byte.
using PtpSigmaCaptureMode = uint8_t;
using PtpSigmaOpPermission = uint8_t;

struct PtpSigmaCaptStatus {
    uint16_t captStatus = 0;
    uint8_t imageId = 0;
    uint8_t imageDbHead = 0;
    uint8_t imageDbTail = 0;
    uint8_t destination = 0;
    bool operator==(const PtpSigmaCaptStatus&) const = default;
};

struct PtpSigmaCamStatus {
    std::vector<uint16_t> changedOperations;
    std::vector<uint16_t> changedImageIds;
    uint16_t cameraStatus = 0;
    bool operator==(const PtpSigmaCamStatus&) const = default;
};

struct PtpSigmaApiConfig {
    String cameraModel;
    String serialNumber;
    String firmwareVersion;
    float communicationVersion = 0;
    bool operator==(const PtpSigmaApiConfig&) const = default;
};

// One file waiting in the body; a text that could not be read is empty.
struct PtpSigmaPictFile {
    String extension;
    String firstText;
    String fileName;
    uint32_t fileAddress = 0;
    uint32_t fileSize = 0;
    uint16_t imageWidth = 0;
    uint16_t imageHeight = 0;
    bool operator==(const PtpSigmaPictFile&) const = default;
};

// One chunk of a picture: its bytes (inside the span parsed) and whether more of the file follows.
struct PtpSigmaPictFileChunk {
    std::span<const uint8_t> bytes;
    bool more = false;
};

// What one GetBigPartialPictFile gives: the bytes in this chunk (0 unless OK), the response code
// and whether more follows.
struct PtpSigmaPartialResult {
    uint32_t length = 0;
    uint16_t responseCode = 0;
    bool more = false;
    bool operator==(const PtpSigmaPartialResult&) const = default;
};

// The record parsers, over a data phase's payload.
std::optional<PtpSigmaCaptStatus> ptpParseSigmaCaptStatus(std::span<const uint8_t> payload);
std::optional<PtpSigmaCamStatus> ptpParseSigmaCamStatus(std::span<const uint8_t> payload);
std::optional<PtpSigmaApiConfig> ptpParseSigmaApiConfig(std::span<const uint8_t> payload);
// An empty list when the body holds no files.
std::optional<std::vector<PtpSigmaPictFile>> ptpParseSigmaPictFileInfo(std::span<const uint8_t> payload);
std::optional<PtpSigmaPictFileChunk> ptpParseSigmaPictFileChunk(std::span<const uint8_t> payload);
// The permission byte of a GetOpPermission IFD: its tag-1 entry must hold exactly one integer.
std::optional<PtpSigmaOpPermission> ptpParseSigmaOpPermission(std::span<const uint8_t> payload);

std::optional<PtpSigmaApiConfig> ptpSigmaConfigApi(PtpSession& session);
uint32_t ptpSigmaCloseApplication(PtpSession& session);
std::optional<PtpSigmaCamStatus> ptpSigmaGetCamStatus(PtpSession& session);
std::optional<PtpSigmaCaptStatus> ptpSigmaGetCaptStatus(PtpSession& session, uint8_t imageId);
uint32_t ptpSigmaClearImageDbSingle(PtpSession& session, uint8_t imageId);
uint32_t ptpSigmaSnapCommand(PtpSession& session, PtpSigmaCaptureMode mode);
std::optional<PtpSigmaDataGroup> ptpSigmaGetDataGroup(PtpSession& session, PtpSigmaDataGroupId id);
uint32_t ptpSigmaSetDataGroup(PtpSession& session, PtpSigmaDataGroupId id, const PtpSigmaDataGroup& group);
std::optional<PtpSigmaIfd> ptpSigmaGetCanSetInfo(PtpSession& session);
std::optional<PtpSigmaIfd> ptpSigmaGetDataGroupFocus(PtpSession& session);
// 0, and nothing sent, when the IFD cannot be encoded.
uint32_t ptpSigmaSetDataGroupFocus(PtpSession& session, const PtpSigmaIfd& ifd);
std::optional<PtpSigmaIfd> ptpSigmaGetDataGroupMovie(PtpSession& session);
uint32_t ptpSigmaSetDataGroupMovie(PtpSession& session, const PtpSigmaIfd& ifd);
std::optional<PtpSigmaOpPermission> ptpSigmaGetOpPermission(PtpSession& session);
uint32_t ptpSigmaSetOpPermission(PtpSession& session, PtpSigmaOpPermission permission);
std::optional<std::vector<PtpSigmaPictFile>> ptpSigmaGetPictFileInfo(PtpSession& session);
// One chunk of the file at `address`. No value when no response came, or OK came without a chunk
// that parsed; another response code gives length 0 and that code. The callback runs once with the
// chunk's picture bytes (valid only during the call) when the chunk parsed.
std::optional<PtpSigmaPartialResult> ptpSigmaGetBigPartialPictFile(
    PtpSession& session, uint32_t address, uint32_t offset, uint32_t maxLength,
    const PtpDataCallback& onBytes);

}  // namespace qz
