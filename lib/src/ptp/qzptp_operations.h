// The standard PTP operations (0x1001 to 0x101C), one transaction each through a session, and the
// unsigned property read. Operations without data return the 32-bit outcome (0x12001 = OK arrived,
// 0x10000 | code for another response, 0 for none); data reads return a value only when the
// response was OK and the data parsed. Nothing here throws or logs. Device thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_property.h"
#include "ptp/qzptp_response.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpOperation {
inline constexpr uint16_t GET_DEVICE_INFO = 0x1001;
inline constexpr uint16_t OPEN_SESSION = 0x1002;
inline constexpr uint16_t CLOSE_SESSION = 0x1003;
inline constexpr uint16_t GET_STORAGE_IDS = 0x1004;
inline constexpr uint16_t GET_STORAGE_INFO = 0x1005;
inline constexpr uint16_t GET_NUM_OBJECTS = 0x1006;
inline constexpr uint16_t GET_OBJECT_HANDLES = 0x1007;
inline constexpr uint16_t GET_OBJECT_INFO = 0x1008;
inline constexpr uint16_t GET_OBJECT = 0x1009;
inline constexpr uint16_t GET_THUMB = 0x100A;
inline constexpr uint16_t DELETE_OBJECT = 0x100B;
inline constexpr uint16_t SEND_OBJECT_INFO = 0x100C;
inline constexpr uint16_t SEND_OBJECT = 0x100D;
inline constexpr uint16_t INITIATE_CAPTURE = 0x100E;
inline constexpr uint16_t FORMAT_STORE = 0x100F;
inline constexpr uint16_t RESET_DEVICE = 0x1010;
inline constexpr uint16_t SELF_TEST = 0x1011;
inline constexpr uint16_t SET_OBJECT_PROTECTION = 0x1012;
inline constexpr uint16_t POWER_DOWN = 0x1013;
inline constexpr uint16_t GET_DEVICE_PROP_DESC = 0x1014;
inline constexpr uint16_t GET_DEVICE_PROP_VALUE = 0x1015;
inline constexpr uint16_t SET_DEVICE_PROP_VALUE = 0x1016;
inline constexpr uint16_t RESET_DEVICE_PROP_VALUE = 0x1017;
inline constexpr uint16_t TERMINATE_OPEN_CAPTURE = 0x1018;
inline constexpr uint16_t MOVE_OBJECT = 0x1019;
inline constexpr uint16_t COPY_OBJECT = 0x101A;
inline constexpr uint16_t GET_PARTIAL_OBJECT = 0x101B;
inline constexpr uint16_t INITIATE_OPEN_CAPTURE = 0x101C;
}  // namespace PtpOperation

std::optional<PtpDeviceInfo> ptpGetDeviceInfo(PtpSession& session);
uint32_t ptpOpenSession(PtpSession& session, uint32_t sessionId);
uint32_t ptpCloseSession(PtpSession& session);
// Empty on any failure, the same as a camera without storages.
std::vector<uint32_t> ptpGetStorageIds(PtpSession& session);
std::optional<PtpStorageInfo> ptpGetStorageInfo(PtpSession& session, uint32_t storageId);
std::optional<uint32_t> ptpGetNumObjects(PtpSession& session, uint32_t storageId, uint16_t objectFormat,
                                         uint32_t parentHandle);
// A value whenever OK came with a data phase; an empty list when the array did not parse.
std::optional<std::vector<uint32_t>> ptpGetObjectHandles(PtpSession& session, uint32_t storageId,
                                                         uint16_t objectFormat, uint32_t parentHandle);
std::optional<PtpObjectInfo> ptpGetObjectInfo(PtpSession& session, uint32_t handle);
// The callback runs once with the whole object when OK came with data, and not at all otherwise.
uint32_t ptpGetObject(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
uint32_t ptpGetThumb(PtpSession& session, uint32_t handle, const PtpDataCallback& onData);
uint32_t ptpDeleteObject(PtpSession& session, uint32_t handle, uint16_t objectFormat);
// The new object's handle (the third response parameter).
std::optional<uint32_t> ptpSendObjectInfo(PtpSession& session, uint32_t storageId, uint32_t parentHandle,
                                          const PtpObjectInfo& info);
uint32_t ptpSendObject(PtpSession& session, std::span<const uint8_t> bytes);
uint32_t ptpInitiateCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat);
uint32_t ptpFormatStore(PtpSession& session, uint32_t storageId, uint16_t filesystemFormat);
uint32_t ptpResetDevice(PtpSession& session);
uint32_t ptpSelfTest(PtpSession& session, uint32_t selfTestType);
uint32_t ptpSetObjectProtection(PtpSession& session, uint32_t handle, uint16_t protectionStatus);
uint32_t ptpPowerDown(PtpSession& session);
std::optional<PtpDevicePropDesc> ptpGetDevicePropDesc(PtpSession& session, uint16_t code);
// The value parsed as `dataType`.
std::optional<PtpValue> ptpGetDevicePropValue(PtpSession& session, uint16_t code, uint16_t dataType);
// Sends the bytes as they are.
uint32_t ptpSetDevicePropValue(PtpSession& session, uint16_t code, std::span<const uint8_t> bytes);
// 0 without a transaction when the value does not fit its data type.
uint32_t ptpSetDevicePropValue(PtpSession& session, uint16_t code, const PtpValue& value);
uint32_t ptpResetDevicePropValue(PtpSession& session, uint16_t code);
uint32_t ptpTerminateOpenCapture(PtpSession& session, uint32_t captureTransactionId);
uint32_t ptpMoveObject(PtpSession& session, uint32_t handle, uint32_t storageId, uint32_t parentHandle);
// The copy's handle (the first response parameter).
std::optional<uint32_t> ptpCopyObject(PtpSession& session, uint32_t handle, uint32_t storageId,
                                      uint32_t parentHandle);
// The callback gets the payload cut to the byte count the camera reports in its first response
// parameter, when it reports one no larger than the payload.
uint32_t ptpGetPartialObject(PtpSession& session, uint32_t handle, uint32_t offset, uint32_t maxBytes,
                             const PtpDataCallback& onData);
uint32_t ptpInitiateOpenCapture(PtpSession& session, uint32_t storageId, uint16_t objectFormat);

// A device property read as an unsigned number: no value, and nothing sent, when the DeviceInfo
// does not list the property; no value either for signed, 128-bit, array and text properties.
std::optional<uint64_t> ptpReadUnsignedProperty(PtpSession& session, const PtpDeviceInfo& deviceInfo,
                                                uint16_t code);

}  // namespace qz
