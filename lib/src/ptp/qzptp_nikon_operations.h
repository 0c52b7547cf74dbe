// The Nikon vendor operations, one transaction each on the device's session, and the parsers of the
// Nikon datasets some of them return. Operations follow the outcome convention (0x12001 = OK, 0 = no
// response); lists are empty and parsed results absent unless the camera answered OK with data.
// Nothing here keeps state, throws or retries. Device thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_property.h"
#include "ptp/qzptp_response.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpNikonOperation {
// PTP keeps codes whose top four bits are 1001 for vendor operations, so these values cannot
// collide with standard ones such as GetDeviceInfo at 0x1001.
inline constexpr uint16_t INITIATE_CAPTURE_REC_IN_SDRAM = 0x90C0;
inline constexpr uint16_t AF_DRIVE = 0x90C1;
inline constexpr uint16_t CHANGE_CAMERA_MODE = 0x90C2;
inline constexpr uint16_t DELETE_IMAGES_IN_SDRAM = 0x90C3;
inline constexpr uint16_t GET_EVENT = 0x90C7;
inline constexpr uint16_t DEVICE_READY = 0x90C8;
inline constexpr uint16_t INITIATE_CAPTURE_REC_IN_MEDIA = 0x9207;
inline constexpr uint16_t GET_EVENT_EX = 0x941C;
}  // namespace PtpNikonOperation

// One record of the camera's event queue. The parameters are valid only during the callback.
struct PtpNikonEvent {
    uint16_t code = 0;
    // A view, not a copy: copying the event copies a pointer and a length. A callback that queues
    // events for later must copy the values into storage of its own, or the queued view will
    // dangle once the callback returns.
    std::span<const uint32_t> params;
};
using PtpNikonEventCallback = std::function<void(const PtpNikonEvent&)>;

// At most this many parameters of a GetEventEx record are delivered; longer records are dropped.
inline constexpr uint16_t PTP_NIKON_MAX_EVENT_PARAMS = 5;

// The code takes 32 bits, matching ptpNikonGetDevicePropValueEx and
// ptpNikonRegisterDevicePropGroup, whereas the standard property calls take 16. Narrowing it to
// uint16_t would make 0x00015001 and 0x5001 look like the same property.
struct PtpNikonDevicePropValueEntry {
    uint32_t code = 0;
    uint16_t dataType = 0;
    PtpValue value;
    bool operator==(const PtpNikonDevicePropValueEntry&) const = default;
};
using PtpNikonDevicePropValueList = std::vector<PtpNikonDevicePropValueEntry>;

// The fields hold 15 bytes (4 + 4 + 5 + 2), but the alignment of last normally puts a padding byte
// before it and makes the struct 16 bytes. Packed bytes copied straight over it would therefore
// land wrongly; fill it one field at a time.
struct PtpNikonObjectMetaData {
    uint32_t first = 0;
    uint32_t second = 0;
    std::array<uint8_t, 5> bytes{};
    uint16_t last = 0;
    bool operator==(const PtpNikonObjectMetaData&) const = default;
};

struct PtpNikonObjectsMetaData {
    uint32_t leading = 0;
    std::vector<PtpNikonObjectMetaData> objects;
    bool operator==(const PtpNikonObjectsMetaData&) const = default;
};

struct PtpNikonCurveData {
    // Zero-filled by default, so an all-zero curve equals a default-constructed one. Tell a
    // missing curve by the empty optional from ptpParseNikonCurveData or ptpNikonGetLUT, not by
    // its contents.
    std::array<uint8_t, 51> bytes{};
    bool operator==(const PtpNikonCurveData&) const = default;
};

// Adds up to 48 one-byte values: 8 in head, 1 signed, 14 in middle and 5 groups of 5. The signed
// and unsigned members differ only in how a byte reads, so moving the boundary between them by one
// changes values without any compile error.
struct PtpNikonPicCtrlCapability {
    std::array<uint8_t, 8> head{};
    int8_t signedByte = 0;
    std::array<uint8_t, 14> middle{};
    // One unsigned byte, then four signed ones. The byte 0xFD reads as 253 in first but as -3 in
    // rest.
    struct Group {
        uint8_t first = 0;
        std::array<int8_t, 4> rest{};
        bool operator==(const Group&) const = default;
    };
    std::array<Group, 5> groups{};
    bool operator==(const PtpNikonPicCtrlCapability&) const = default;
};

struct PtpNikonPicCtrlData {
    uint8_t firstByte = 0;
    uint8_t quadKind = 0;
    uint8_t thirdByte = 0;
    String name;
    std::array<uint8_t, 4> quad{};  // the bytes as sent; read them as int8_t unless quadUnsigned
    // Settles how quad is read, byte for byte: 0xFE is 254 when this is set and -2 when it is not.
    // It takes part in the equality, so two records with the same four bytes but different flags
    // are unequal.
    bool quadUnsigned = false;
    std::array<int8_t, 3> signedBytes{};
    uint8_t lastByte = 0;
    // Empty in a default-constructed object, since the length is no part of the type as it is for
    // the arrays above; check size() before indexing. The vector owns its bytes, so they outlast
    // the receive buffer.
    std::vector<uint8_t> block;  // 578 bytes
    bool operator==(const PtpNikonPicCtrlData&) const = default;
};

// The camera's own values, passed through.
using NikonResetMenuType = uint32_t;
using NikonMenuBank = uint32_t;
using NikonAELockState = uint32_t;
using NikonAELockTarget = uint32_t;

// Entries of a u16 length and a DevicePropDesc; the tail of an entry its dataset did not use is
// skipped. The descriptors read before the list stopped making sense; none under 4 bytes.
std::optional<std::vector<PtpDevicePropDesc>> ptpParseNikonDevicePropDescList(PtpBuffer::Reader& reader);
// The reader comes in by reference, so what a parser consumes stays consumed for the caller, and a
// second parse needs a fresh reader.
std::optional<PtpNikonDevicePropValueList> ptpParseNikonDevicePropValueList(PtpBuffer::Reader& reader);
std::optional<PtpNikonObjectsMetaData> ptpParseNikonObjectsMetaData(PtpBuffer::Reader& reader);
std::optional<PtpNikonCurveData> ptpParseNikonCurveData(PtpBuffer::Reader& reader);
std::optional<PtpNikonPicCtrlCapability> ptpParseNikonPicCtrlCapability(PtpBuffer::Reader& reader);
std::optional<PtpNikonPicCtrlData> ptpParseNikonPicCtrlData(PtpBuffer::Reader& reader);

// The event queues. Every record is copied out of the receive buffer before the first callback, so
// a callback may run transactions of its own. GetEvent: 0 for anything but OK with data.
uint32_t ptpNikonGetEvent(PtpSession& session, const PtpNikonEventCallback& onEvent);
// A record with five parameters is delivered and one with six is dropped whole, not cut down to
// five.
uint32_t ptpNikonGetEventEx(PtpSession& session, bool flag, const PtpNikonEventCallback& onEvent);
// The same walks over a payload already received, for tests and fuzzing; they return the number
// of records delivered.
size_t ptpNikonReadEvents(std::span<const uint8_t> payload, const PtpNikonEventCallback& onEvent);
// Needs no session. Dropped records are not counted: of three records where one has six
// parameters, two reach the callback and the result is 2.
size_t ptpNikonReadEventsEx(std::span<const uint8_t> payload, const PtpNikonEventCallback& onEvent);

uint32_t ptpNikonInitiateCaptureRecInSdram(PtpSession& session, uint32_t param);
uint32_t ptpNikonAfDrive(PtpSession& session);
uint32_t ptpNikonChangeCameraMode(PtpSession& session, uint32_t mode);
uint32_t ptpNikonDeleteImagesInSdram(PtpSession& session, uint32_t handle);
// The outcome comes back as the return value and the image only through onData. The callback
// receives a view of the bytes, so it must copy what it wants to keep.
uint32_t ptpNikonGetLargeThumb(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
std::optional<PtpNikonCurveData> ptpNikonGetLUT(PtpSession& session, uint32_t param);
// Takes a ready-made payload, while ptpNikonGetLUT returns a parsed PtpNikonCurveData. This header
// offers no way back from the struct to a buffer, so the caller has to write the bytes itself.
uint32_t ptpNikonSetLUT(PtpSession& session, uint32_t param, const PtpBuffer& data);
// Asks once and returns that one answer. Since nothing here retries, a caller that waits for the
// camera must loop, pause and set its own time limit, and must treat 0 as no response rather than
// as a busy camera.
uint32_t ptpNikonDeviceReady(PtpSession& session);
uint32_t ptpNikonSetPreWbData(PtpSession& session, uint32_t a, uint32_t b, uint32_t c, const PtpBuffer& data);
// An empty list can mean no response, a refusal or a camera with nothing to list; the result
// cannot tell these apart.
std::vector<uint16_t> ptpNikonGetVendorPropCodes(PtpSession& session);
uint32_t ptpNikonAfAndCaptureRecInSdram(PtpSession& session);
std::optional<PtpNikonPicCtrlData> ptpNikonGetPicCtrlData(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonSetPicCtrlData(PtpSession& session, uint32_t a, uint32_t b, const PtpBuffer& data);
uint32_t ptpNikonDeleteCustomPicCtrl(PtpSession& session, uint32_t param);
std::optional<PtpNikonPicCtrlCapability> ptpNikonGetPicCtrlCapability(PtpSession& session, uint32_t param);
uint32_t ptpNikonGetPreviewImage(PtpSession& session, const PtpDataCallback& onData);
uint32_t ptpNikonStartLiveView(PtpSession& session);
uint32_t ptpNikonEndLiveView(PtpSession& session);
uint32_t ptpNikonGetLiveViewImage(PtpSession& session, const PtpDataCallback& onData);
uint32_t ptpNikonMfDrive(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonChangeAfArea(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonAfDriveCancel(PtpSession& session);
uint32_t ptpNikonInitiateCaptureRecInMedia(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonAfAndCaptureRecInStorage(PtpSession& session);
std::vector<uint32_t> ptpNikonGetVendorStorageIDs(PtpSession& session);
uint32_t ptpNikonStartMovieRecInCard(PtpSession& session);
uint32_t ptpNikonEndMovieRec(PtpSession& session);
uint32_t ptpNikonTerminateCapture(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonGetFhdPicture(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
uint32_t ptpNikonGetPartialObjectHighSpeed(PtpSession& session, uint32_t a, uint32_t b, uint32_t c,
                                           const PtpDataCallback& onData);
std::optional<Bytes> ptpNikonGetIPTCInfo(PtpSession& session);
uint32_t ptpNikonStartSpotWb(PtpSession& session);
uint32_t ptpNikonEndSpotWb(PtpSession& session);
uint32_t ptpNikonChangeSpotWbArea(PtpSession& session);
uint32_t ptpNikonMeasureSpotWb(PtpSession& session);
uint32_t ptpNikonEndSpotWbResultDisp(PtpSession& session);
uint32_t ptpNikonSetTransferListLock(PtpSession& session);
std::vector<uint32_t> ptpNikonGetTransferList(PtpSession& session);
uint32_t ptpNikonNotifyFileAcquisitionStart(PtpSession& session, uint32_t param);
uint32_t ptpNikonNotifyFileAcquisitionEnd(PtpSession& session, uint32_t param);
uint32_t ptpNikonGetSpecificSizeObject(PtpSession& session, uint32_t a, uint32_t b, const PtpDataCallback& onData);
uint32_t ptpNikonCancelImagesInSdram(PtpSession& session);
// Returns the payload unparsed, unlike ptpNikonGetPicCtrlData, which returns a parsed dataset; do
// not assume that PtpNikonPicCtrlData describes these bytes.
std::optional<Bytes> ptpNikonGetPicCtrlDataEx(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonSetPicCtrlDataEx(PtpSession& session, const PtpBuffer& data);
uint32_t ptpNikonDeleteMovieCustomPicCtrl(PtpSession& session, uint32_t param);
std::optional<Bytes> ptpNikonGetMoviePicCtrlCapability(PtpSession& session, uint32_t param);
std::optional<Bytes> ptpNikonGetIPTCPresetInfo(PtpSession& session);
uint32_t ptpNikonSetIPTCPresetInfo(PtpSession& session, const PtpBuffer& data);
std::vector<uint32_t> ptpNikonGetSBHandles(PtpSession& session, uint32_t param);
std::optional<Bytes> ptpNikonGetSBAttrDesc(PtpSession& session, uint32_t a, uint32_t b);
std::optional<Bytes> ptpNikonGetSBAttrValue(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonSetSBAttrValue(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpNikonGetSBGroupAttrDesc(PtpSession& session, uint32_t a, uint32_t b);
std::optional<Bytes> ptpNikonGetSBGroupAttrValue(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonSetSBGroupAttrValue(PtpSession& session, const PtpBuffer& data);
// Sends 0, then the argument.
uint32_t ptpNikonTestFlash(PtpSession& session, uint32_t param);
uint32_t ptpNikonMirrorUpCancel(PtpSession& session);
uint32_t ptpNikonSaveCameraSetting(PtpSession& session);
// The payload's first u64; none for fewer than 8 bytes.
std::optional<uint64_t> ptpNikonGetObjectSize(PtpSession& session, uint32_t handle);
uint32_t ptpNikonChangeMonitorOff(PtpSession& session, bool off);
// The payload's first u32; none for fewer than 4 bytes.
std::optional<uint32_t> ptpNikonGetLiveViewCompressedSize(PtpSession& session);
uint32_t ptpNikonStartTracking(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonEndTracking(PtpSession& session);
// State and target are both aliases of uint32_t, so the compiler accepts them swapped; keep to the
// order shown. The same goes for type and bank in ptpNikonResetMenu.
uint32_t ptpNikonChangeAELock(PtpSession& session, NikonAELockState state, NikonAELockTarget target);
uint32_t ptpNikonGetLiveViewImageEx(PtpSession& session, const PtpDataCallback& onData);
std::optional<Bytes> ptpNikonGetHLGQualityData(PtpSession& session);
uint32_t ptpNikonSetHLGQualityData(PtpSession& session, const PtpBuffer& data);
// The 64-bit offset and size go out as low and high words.
uint32_t ptpNikonGetPartialObjectEx(PtpSession& session, uint32_t handle, uint64_t offset, uint64_t size,
                                    const PtpDataCallback& onData);
std::optional<Bytes> ptpNikonGetManualSettingLensData(PtpSession& session);
uint32_t ptpNikonInitiatePixelMapping(PtpSession& session);
std::optional<PtpNikonObjectsMetaData> ptpNikonGetObjectsMetaData(PtpSession& session, uint32_t a, uint32_t b,
                                                                  uint32_t c);
uint32_t ptpNikonChangeApplicationMode(PtpSession& session, bool on);
uint32_t ptpNikonResetMenu(PtpSession& session, NikonResetMenuType type, NikonMenuBank bank);
std::vector<uint16_t> ptpNikonGetVendorCodes(PtpSession& session, uint32_t param);
std::optional<PtpDevicePropDesc> ptpNikonGetDevicePropDescEx(PtpSession& session, uint32_t code);
// A PTP property value travels without its type, so the caller must supply it, usually from the
// dataType of ptpNikonGetDevicePropDescEx. With the wrong one the same bytes are read at another
// width or sign.
std::optional<PtpValue> ptpNikonGetDevicePropValueEx(PtpSession& session, uint32_t code, uint16_t dataType);
// 0, and nothing sent, when the value does not fit its data type.
uint32_t ptpNikonSetDevicePropValueEx(PtpSession& session, uint32_t code, const PtpValue& value);
uint32_t ptpNikonRegisterDevicePropGroup(PtpSession& session, uint32_t group, std::span<const uint32_t> codes);
// Absent means no OK answer with data. A list that is present may still be shorter than the
// camera's, because the parser keeps the descriptors read before the data stopped making sense.
std::optional<std::vector<PtpDevicePropDesc>> ptpNikonGetDevicePropDescList(PtpSession& session, uint32_t param);
std::optional<PtpNikonDevicePropValueList> ptpNikonGetDevicePropValueList(PtpSession& session, uint32_t param);
// The envelope: the inner code and at most its first four parameters.
uint32_t ptpNikonOperationDataNone(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params);
// A PTP command carries at most five parameters and the inner code takes one of them, which is why
// four are left. Five values passed in params go out as the inner code and values one to four,
// with the fifth left out.
uint32_t ptpNikonOperationReceiveData(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params,
                                      const PtpDataCallback& onData);
uint32_t ptpNikonOperationSendData(PtpSession& session, uint32_t innerCode, std::span<const uint32_t> params,
                                   std::span<const uint8_t> bytes);
std::optional<Bytes> ptpNikonGetPicCtrlDataList(PtpSession& session, uint32_t a, uint32_t b);
std::optional<Bytes> ptpNikonGetPicCtrlCapabilityList(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpNikonInitiateOpenCaptureV(PtpSession& session, uint32_t param);
uint32_t ptpNikonTerminateOpenCaptureV(PtpSession& session);
std::optional<Bytes> ptpNikonGetOpenCaptureInfo(PtpSession& session);
std::optional<Bytes> ptpNikonGetCommandFeature(PtpSession& session, uint32_t a, uint32_t b);
std::optional<Bytes> ptpNikonGetPicCtrlHlgDataList(PtpSession& session, uint32_t param);
uint32_t ptpNikonSetPicCtrlHlgData(PtpSession& session, uint32_t param, const PtpBuffer& data);
std::optional<Bytes> ptpNikonGetPicCtrlHlgCapabilityList(PtpSession& session, uint32_t param);
uint32_t ptpNikonSetPortraitImpressionBalanceData(PtpSession& session, uint32_t param, const PtpBuffer& data);
std::optional<Bytes> ptpNikonGetPortraitImpressionBalanceDataList(PtpSession& session, uint32_t a, uint32_t b,
                                                                  uint32_t c);
uint32_t ptpNikonChangeAutoCaptureMode(PtpSession& session, uint32_t param);
uint32_t ptpNikonMeasureAutoCaptureFocus(PtpSession& session);
std::optional<Bytes> ptpNikonGetCaptureAreaDrawInfo(PtpSession& session);
std::optional<Bytes> ptpNikonGetCaptureArea(PtpSession& session);
uint32_t ptpNikonSetCaptureArea(PtpSession& session, const PtpBuffer& data);
uint32_t ptpNikonClearEvent(PtpSession& session);
uint32_t ptpNikonSetFlickerReductionShutterSpeed(PtpSession& session, uint32_t param);
uint32_t ptpNikonPowerZoomDrive(PtpSession& session, uint32_t a, uint32_t b);
std::optional<Bytes> ptpNikonGetCameraSettingData(PtpSession& session);
uint32_t ptpNikonSendCameraSettingData(PtpSession& session, const PtpBuffer& data);
std::optional<Bytes> ptpNikonGetManualSettingLensData2(PtpSession& session);
uint32_t ptpNikonSetAutoCaptureTimingOptions(PtpSession& session, const PtpBuffer& data);
uint32_t ptpNikonSendPartialObjectInfo(PtpSession& session, const PtpBuffer& data);
uint32_t ptpNikonSendPartialObject(PtpSession& session, uint32_t param, const PtpBuffer& data);
// An absent result covers no response, an answer other than OK, and OK without data; the calls
// that return a code let the caller tell the first two apart.
std::optional<Bytes> ptpNikonGetVideoCodec(PtpSession& session);

}  // namespace qz
