// The Canon EOS operations, one transaction each on the device's session, and the decoders of the
// Canon datasets: the GetEvent record stream, the object records of its object events, the
// image-format value of property 0xD120, DeviceInfoEx, the ObjectInfoEx list and a sniffer naming a
// file's extension from its first bytes. Operations follow the outcome convention (0x12001 = OK,
// 0 = no response) and log nothing; data counts only when the answer was OK. Device thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_response.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpCanonOperation {
inline constexpr uint16_t GET_BUFFERED_OBJECT = 0x101B;
inline constexpr uint16_t GET_DEVICE_INFO_EX = 0x9108;
inline constexpr uint16_t SET_DEVICE_PROP_VALUE_EX = 0x9110;
inline constexpr uint16_t SET_REMOTE_MODE = 0x9114;
inline constexpr uint16_t SET_EVENT_MODE = 0x9115;
inline constexpr uint16_t GET_EVENT = 0x9116;
inline constexpr uint16_t TRANSFER_COMPLETE = 0x9117;
inline constexpr uint16_t CANCEL_TRANSFER = 0x9118;
inline constexpr uint16_t PC_HDD_CAPACITY = 0x911A;
inline constexpr uint16_t REQUEST_DEVICE_PROP_VALUE = 0x9127;
inline constexpr uint16_t REMOTE_RELEASE_ON = 0x9128;
inline constexpr uint16_t REMOTE_RELEASE_OFF = 0x9129;
}  // namespace PtpCanonOperation

// One record of the GetEvent stream: its code and the bytes after its 8-byte header, lying in the
// transaction's receive buffer and valid only during the callback.
struct PtpCanonEvent {
    uint32_t code = 0;
    std::span<const uint8_t> payload;
};
using PtpCanonEventCallback = std::function<void(const PtpCanonEvent&)>;

// An object an object event reports. `buffered`: it waits in the camera's memory for
// GetBufferedObject; otherwise it lies on the card.
struct PtpCanonObjectEvent {
    uint32_t handle = 0;
    uint32_t storageId = 0;
    uint32_t parent = 0;
    uint16_t format = 0;
    uint32_t size = 0;
    String name;
    bool buffered = false;
    bool operator==(const PtpCanonObjectEvent&) const = default;
};

// One file a shot produces: `type` 6 raw, 1 JPEG, 8 HEIF; `size` 0 large, 1 medium, 14 small;
// `compression` 4 RAW and 3 CRAW for a raw output, 3 for a picture.
struct CanonImageOutput {
    uint32_t type = 0;
    uint32_t size = 0;
    uint32_t compression = 0;
    bool operator==(const CanonImageOutput&) const = default;
};

// The value of the image-quality property 0xD120: 0, 1 or 2 outputs in wire order.
struct CanonImageFormat {
    std::vector<CanonImageOutput> outputs;
    bool operator==(const CanonImageFormat&) const = default;
};

struct PtpCanonObjectInfoEx {
    uint32_t handle = 0;
    uint32_t storageId = 0;
    uint16_t format = 0;
    uint8_t flags = 0;
    uint32_t size = 0;
    String name;
    uint32_t tailValue = 0;
    bool operator==(const PtpCanonObjectInfoEx&) const = default;
};

struct PtpCanonDeviceInfoEx {
    uint32_t header = 0;
    std::vector<uint32_t> firstCodes;
    std::vector<uint32_t> secondCodes;
    std::vector<uint32_t> thirdCodes;
    bool operator==(const PtpCanonDeviceInfoEx&) const = default;
};

enum class CanonShutterButton : uint32_t { Half = 1, Full = 2 };
enum class CanonTransferPhase : uint32_t { First = 1, Middle = 2, Last = 3 };

// Parsers over a payload. The object records give no value when a fixed field is missing; the
// lists keep what was read before a record that does not fit.
std::optional<PtpCanonDeviceInfoEx> ptpParseCanonDeviceInfoEx(PtpBuffer::Reader& reader);
std::vector<PtpCanonObjectInfoEx> ptpParseCanonObjectInfoExList(PtpBuffer::Reader& reader);
// `extraWord`: the record carries one more u32 before the name (event 0xC1A7).
std::optional<PtpCanonObjectEvent> ptpParseCanonObjectAdded(PtpBuffer::Reader& reader, bool extraWord);
std::optional<PtpCanonObjectEvent> ptpParseCanonObjectTransfer(PtpBuffer::Reader& reader);
// The image-format value (u32 count of at most 2, then four u32 per output: 16, type, size,
// compression); no value when it does not read. The encoder writes the same layout.
std::optional<CanonImageFormat> canonDecodeImageFormat(PtpBuffer::Reader& reader);
std::vector<uint8_t> canonEncodeImageFormat(const CanonImageFormat& format);
// "jpg", "cr3", "hif" or "bin", from the file's first bytes.
std::string_view ptpCanonSniffExtension(std::span<const uint8_t> bytes);
// Hands each record of a GetEvent payload to the callback; stops at the terminator {8, 0}, at a
// size below 8 or at a record running past the payload. Returns the records delivered.
size_t ptpCanonWalkEvents(std::span<const uint8_t> payload, const PtpCanonEventCallback& onEvent);

// The payload of an OK answer with a data phase; no value otherwise. Up to five parameters.
std::optional<Bytes> ptpCanonTxnDataIn(PtpSession& session, uint16_t code, std::span<const uint32_t> params = {});

// The operations the driver uses.
// The records of the event queue to the callback; 0 unless OK came with a data phase.
uint32_t ptpCanonGetEvent(PtpSession& session, const PtpCanonEventCallback& onEvent);
std::optional<PtpCanonDeviceInfoEx> ptpCanonGetDeviceInfoEx(PtpSession& session);
uint32_t ptpCanonSetRemoteMode(PtpSession& session, uint32_t mode);
uint32_t ptpCanonSetEventMode(PtpSession& session, uint32_t mode);
uint32_t ptpCanonRequestDevicePropValue(PtpSession& session, uint32_t propertyCode);
// The value in its PTP encoding after u32 (size + 8) and the code; 0, nothing sent, when the
// value does not fit its data type.
uint32_t ptpCanonSetDevicePropValueEx(PtpSession& session, uint32_t propertyCode, const PtpValue& value);
uint32_t ptpCanonSetDevicePropValueExRaw(PtpSession& session, uint32_t propertyCode, std::span<const uint8_t> bytes);
uint32_t ptpCanonPCHDDCapacity(PtpSession& session, uint32_t first, uint32_t second, uint32_t third);
// The response's first parameter (0 when none) goes to `status` when a response arrived.
uint32_t ptpCanonRemoteReleaseOn(PtpSession& session, CanonShutterButton button, bool autofocus,
                                 uint32_t* status = nullptr);
uint32_t ptpCanonRemoteReleaseOff(PtpSession& session, CanonShutterButton button);
uint32_t ptpCanonTransferComplete(PtpSession& session, uint32_t handle);
uint32_t ptpCanonCancelTransfer(PtpSession& session, uint32_t handle);
// One chunk of an object in the camera's memory; the callback gets the payload cut to the byte
// count of the response's first parameter when the payload holds that many.
uint32_t ptpCanonGetBufferedObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                   CanonTransferPhase phase, const PtpDataCallback& onData);

// The rest of the family, passed through as the camera defines them.
std::optional<String> ptpCanonGetMACAddress(PtpSession& session);
std::optional<Bytes> ptpCanonGetWebServiceSpec(PtpSession& session);
std::optional<Bytes> ptpCanonGetWebServiceData(PtpSession& session);
uint32_t ptpCanonSetWebServiceData(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpCanonGetRootCertificateSpec(PtpSession& session);
std::optional<Bytes> ptpCanonGetRootCertificateData(PtpSession& session);
uint32_t ptpCanonSetRootCertificateData(PtpSession& session, const PtpBuffer& data);
std::vector<uint32_t> ptpCanonGetStorageIDs(PtpSession& session);
std::optional<PtpStorageInfo> ptpCanonGetStorageInfo(PtpSession& session, uint32_t storageId);
std::optional<PtpObjectInfo> ptpCanonGetObjectInfo(PtpSession& session, uint32_t handle);
uint32_t ptpCanonGetObject(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
uint32_t ptpCanonDeleteObject(PtpSession& session, uint32_t handle);
uint32_t ptpCanonFormatStore(PtpSession& session, uint32_t storageId);
uint32_t ptpCanonGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                  const PtpDataCallback& onData);
std::vector<PtpCanonObjectInfoEx> ptpCanonGetObjectInfoEx(PtpSession& session, uint32_t storageId, uint32_t parent,
                                                          uint32_t count);
uint32_t ptpCanonGetThumbEx(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
uint32_t ptpCanonSendPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t length,
                                   const PtpBuffer& data);
uint32_t ptpCanonSetObjectAttributes(PtpSession& session, uint32_t handle, uint32_t attributes);
uint32_t ptpCanonSetObjectTime(PtpSession& session, uint32_t handle, const PtpBuffer& data);
uint32_t ptpCanonRemoteRelease(PtpSession& session);
uint32_t ptpCanonGetRemoteMode(PtpSession& session);
uint32_t ptpCanonSetUILock(PtpSession& session);
uint32_t ptpCanonResetUILock(PtpSession& session);
uint32_t ptpCanonKeepDeviceOn(PtpSession& session);
uint32_t ptpCanonSetNullPacketMode(PtpSession& session, uint32_t mode);
uint32_t ptpCanonUpdateFirmware(PtpSession& session, const PtpBuffer& data);
uint32_t ptpCanonTransferCompleteDT(PtpSession& session, uint32_t handle);
uint32_t ptpCanonCancelTransferDT(PtpSession& session, uint32_t handle);
uint32_t ptpCanonSetWftProfile(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpCanonGetWftProfile(PtpSession& session);
uint32_t ptpCanonSetProfileToWft(PtpSession& session);
uint32_t ptpCanonBulbStart(PtpSession& session);
uint32_t ptpCanonBulbEnd(PtpSession& session);
uint32_t ptpCanonChangePhotoStudioMode(PtpSession& session, uint32_t mode);
uint32_t ptpCanonGetPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                    const PtpDataCallback& onData);
uint32_t ptpCanonResetMirrorLockupState(PtpSession& session);
uint32_t ptpCanonPopupBuiltinFlash(PtpSession& session);
uint32_t ptpCanonEndGetPartialObjectEx(PtpSession& session, uint32_t handle);
uint32_t ptpCanonMovieSelectSWOn(PtpSession& session);
uint32_t ptpCanonMovieSelectSWOff(PtpSession& session);
std::optional<Bytes> ptpCanonGetCTGInfo(PtpSession& session);
std::optional<Bytes> ptpCanonGetLensAdjust(PtpSession& session);
uint32_t ptpCanonSetLensAdjust(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpCanonGetMusicInfo(PtpSession& session);
std::optional<Bytes> ptpCanonCreateHandle(PtpSession& session, uint32_t first, uint32_t second, uint32_t third);
uint32_t ptpCanonSendPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                     const PtpBuffer& data);
uint32_t ptpCanonEndSendPartialObjectEx(PtpSession& session, uint32_t handle);
uint32_t ptpCanonSetCTGInfo(PtpSession& session, const PtpBuffer& data);
uint32_t ptpCanonSetRequestOLCInfoGroup(PtpSession& session, uint32_t group);
uint32_t ptpCanonSetRequestRollingPitchingLevel(PtpSession& session, uint32_t level);
std::optional<Bytes> ptpCanonGetCameraSupport(PtpSession& session);
uint32_t ptpCanonSetRating(PtpSession& session, uint32_t handle, uint32_t rating);
uint32_t ptpCanonRequestInnerDevelopStart(PtpSession& session, uint32_t handle);
uint32_t ptpCanonRequestInnerDevelopParamChange(PtpSession& session, const PtpBuffer& data);
uint32_t ptpCanonRequestInnerDevelopEnd(PtpSession& session);
uint32_t ptpCanonGpsLoggingDataMode(PtpSession& session, uint32_t mode);
std::optional<Bytes> ptpCanonGetGpsLogCurrentHandle(PtpSession& session);
uint32_t ptpCanonGetViewFinderData(PtpSession& session, uint32_t mode, const PtpDataCallback& onData);
uint32_t ptpCanonDoAf(PtpSession& session);
uint32_t ptpCanonDriveLens(PtpSession& session, int32_t steps);
uint32_t ptpCanonClickWB(PtpSession& session);
uint32_t ptpCanonZoom(PtpSession& session, uint32_t zoom);
uint32_t ptpCanonZoomPosition(PtpSession& session, uint32_t x, uint32_t y);
uint32_t ptpCanonSetLiveAfFrame(PtpSession& session, const PtpBuffer& data);
uint32_t ptpCanonTouchAfPosition(PtpSession& session, uint32_t x, uint32_t y);
uint32_t ptpCanonSetLvPcFlavoreditMode(PtpSession& session, uint32_t mode);
uint32_t ptpCanonSetLvPcFlavoreditParam(PtpSession& session, const PtpBuffer& data);
uint32_t ptpCanonAfCancel(PtpSession& session);
uint32_t ptpCanonNotifyNetworkError(PtpSession& session, uint32_t error);
uint32_t ptpCanonAdapterTransferProgress(PtpSession& session, uint32_t progress);
uint32_t ptpCanonTransferComplete2(PtpSession& session, uint32_t handle);
uint32_t ptpCanonCancelTransfer2(PtpSession& session, uint32_t handle);
uint32_t ptpCanonFAPIMessageTx(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpCanonFAPIMessageRx(PtpSession& session);

}  // namespace qz
