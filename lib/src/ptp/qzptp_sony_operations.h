// The Sony extension operations, one transaction each on the device's session, and the parsers of
// the three extension datasets (extension device info, one property, the all-properties list).
// Operations follow the outcome convention (0x12001 = OK, 0 = no response) and log nothing; data
// counts only when the answer was OK. Parsers check every count against the bytes left. Device
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/qzcore_string.h"
#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_response.h"
#include "ptp/qzptp_session.h"
#include "ptp/qzptp_value.h"

namespace qz {

namespace PtpSonyOperation {
inline constexpr uint16_t CONNECT = 0x9201;
inline constexpr uint16_t GET_EXT_DEVICE_INFO = 0x9202;
inline constexpr uint16_t GET_DEVICE_PROP_DESC_EX = 0x9203;
inline constexpr uint16_t GET_DEVICE_PROP_VALUE_EX = 0x9204;
inline constexpr uint16_t SET_DEVICE_PROP_VALUE_EX = 0x9205;
inline constexpr uint16_t CONTROL_DEVICE = 0x9207;
inline constexpr uint16_t GET_ALL_EXT_DEVICE_PROP_INFO = 0x9209;
}  // namespace PtpSonyOperation

struct PtpSonyExtDeviceInfo {
    uint16_t version = 0;
    std::vector<uint16_t> codesA;
    std::vector<uint16_t> codesB;
    bool operator==(const PtpSonyExtDeviceInfo&) const = default;
};

struct PtpSonyExtDevicePropRange {
    PtpValue minimum;
    PtpValue maximum;
    PtpValue step;
    bool operator==(const PtpSonyExtDevicePropRange&) const = default;
};

struct PtpSonyExtDevicePropEnumeration {
    std::vector<PtpValue> firstValues;
    std::vector<PtpValue> secondValues;  // what the body allows now; empty: firstValues stand
    bool operator==(const PtpSonyExtDevicePropEnumeration&) const = default;
};

struct PtpSonyExtDeviceProp {
    uint16_t code = 0;
    uint16_t dataType = 0;
    bool getSet = false;   // writable
    bool enabled = false;  // usable now
    PtpValue factoryDefault;
    PtpValue current;
    std::variant<std::monostate, PtpSonyExtDevicePropRange, PtpSonyExtDevicePropEnumeration> form;
    bool operator==(const PtpSonyExtDeviceProp&) const = default;
};

struct PtpSonyAllExtDevicePropInfo {
    std::vector<PtpSonyExtDeviceProp> props;  // in wire order
};

// A 16-bit control code, the parameter of ControlDevice.
using SonyControlCode = uint16_t;

// The shutter release control: 2 presses it, 1 lets it go.
inline constexpr SonyControlCode SONY_CONTROL_SHUTTER = 0xD2C2;

// Parsers over the payload at the reader's position; no value when the dataset is not whole.
// The extension info is present whenever two bytes of version came (lists that overrun are empty).
std::optional<PtpSonyExtDeviceInfo> ptpParseSonyExtDeviceInfo(PtpBuffer::Reader& reader);
std::optional<PtpSonyExtDeviceProp> ptpParseSonyExtDeviceProp(PtpBuffer::Reader& reader);
// Keeps the records before the first that does not parse; a huge count reserves no memory.
std::optional<PtpSonyAllExtDevicePropInfo> ptpParseSonyAllExtDevicePropInfo(PtpBuffer::Reader& reader);

// The wrappers in use by the driver.
uint32_t ptpSonyConnect(PtpSession& session, uint32_t phase);
// OK without a data phase gives version 0 and empty lists.
std::optional<PtpSonyExtDeviceInfo> ptpSonyGetExtDeviceInfo(PtpSession& session, uint32_t version);
std::optional<PtpSonyExtDeviceProp> ptpSonyGetDevicePropDescEx(PtpSession& session, uint16_t code);
std::optional<PtpValue> ptpSonyGetDevicePropValueEx(PtpSession& session, uint16_t code, uint16_t dataType);
// 0 without a transaction when the value does not fit its data type.
uint32_t ptpSonySetDevicePropValueEx(PtpSession& session, uint16_t code, const PtpValue& value);
// Sends the value as four little-endian bytes.
uint32_t ptpSonyControlDevice(PtpSession& session, SonyControlCode code, uint32_t value);
std::optional<PtpSonyAllExtDevicePropInfo> ptpSonyGetAllExtDevicePropInfo(PtpSession& session);

// The rest of the extension, offered with the same conventions. Parameters named a and b pass
// through unchanged; buffers are sent as the caller filled them.
uint32_t ptpSonySetFtpSettingFilePassword(PtpSession& session, const PtpBuffer& buffer);
uint32_t ptpSonyOpenSession(PtpSession& session, uint32_t sessionId);
// The sink runs once, only on OK with a data phase.
uint32_t ptpSonyGetPartialLargeObject(PtpSession& session, uint32_t handle, uint64_t offset, uint32_t length,
                                      const PtpDataCallback& sink);
uint32_t ptpSonySetContentsTransferMode(PtpSession& session, uint32_t mode);
std::optional<Bytes> ptpSonyGetDisplayStringList(PtpSession& session);
std::optional<Bytes> ptpSonyGetVendorCodeVersion(PtpSession& session);
std::optional<Bytes> ptpSonyGetFtpJobList(PtpSession& session);
uint32_t ptpSonyControlFtpJobList(PtpSession& session, uint32_t a, uint32_t b);
uint32_t ptpSonyUploadData(PtpSession& session, const PtpBuffer& buffer);
uint32_t ptpSonyControlUploadData(PtpSession& session, uint32_t a);
std::optional<Bytes> ptpSonyDownloadData(PtpSession& session);
std::optional<Bytes> ptpSonyGetFtpSettingList(PtpSession& session);
uint32_t ptpSonySetFtpSettingList(PtpSession& session, const PtpBuffer& buffer);
uint32_t ptpSonyControlGeneralSettingFile(PtpSession& session, uint32_t a, const PtpBuffer& buffer);
std::optional<Bytes> ptpSonyGetControlGeneralSettingResultFile(PtpSession& session);
std::optional<Bytes> ptpSonyGetLensInformation(PtpSession& session);
uint32_t ptpSonyRequestFirmwareUpdateCheck(PtpSession& session);
uint32_t ptpSonySetFirmwareUpdateMode(PtpSession& session, uint32_t a);
uint32_t ptpSonyUploadPartialData(PtpSession& session, uint32_t a, const PtpBuffer& buffer);
uint32_t ptpSonyExecuteEFraming(PtpSession& session);
std::optional<Bytes> ptpSonyOperationResultsSupported(PtpSession& session);
std::optional<Bytes> ptpSonyGetPresetInfoList(PtpSession& session);
std::optional<Bytes> ptpSonyGetDisplayFtpResult(PtpSession& session);
// The sink runs once, only on OK with a data phase.
uint32_t ptpSonyGetOsdImage(PtpSession& session, const PtpDataCallback& sink);
std::optional<Bytes> ptpSonyGetRestrictionInfo(PtpSession& session);
std::optional<Bytes> ptpSonyGetDeviceDescriptionFile(PtpSession& session);
std::optional<Bytes> ptpSonyGetCapturedDateList(PtpSession& session);
std::optional<Bytes> ptpSonyGetContentInfoList(PtpSession& session);
std::optional<Bytes> ptpSonyGetContentData(PtpSession& session, uint32_t a);
std::optional<Bytes> ptpSonyGetContentCompressedData(PtpSession& session, uint32_t a);
std::optional<Bytes> ptpSonyGetStreamSettingList(PtpSession& session);
uint32_t ptpSonySetStreamSettingList(PtpSession& session, const PtpBuffer& buffer);
uint32_t ptpSonyControlPtzf(PtpSession& session, const PtpBuffer& buffer);
uint32_t ptpSonySetPresetPtzf(PtpSession& session, uint32_t a, const PtpBuffer& buffer);
std::optional<Bytes> ptpSonyGetFirmwareUpdateInfo(PtpSession& session);
std::optional<Bytes> ptpSonyGetAreaTimeZoneSetting(PtpSession& session);
uint32_t ptpSonySetAreaTimeZoneSetting(PtpSession& session, const PtpBuffer& buffer);
std::optional<Bytes> ptpSonyGetLicenseInfoList(PtpSession& session);
uint32_t ptpSonyDeleteContent(PtpSession& session, uint32_t a);
std::optional<Bytes> ptpSonyGetExtDeviceProp(PtpSession& session, uint16_t code);

}  // namespace qz
