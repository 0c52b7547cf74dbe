// The thin drivers: Fujifilm and Ricoh bodies take a picture on request and nothing more; the Umc
// line of Sony bodies gets its vendor handshake and nothing more. None of them reads properties,
// polls events or downloads, and every request they take is finished before the call returns.
// Also the six Umc extension operations, with the outcome convention of the PTP layer.
#pragma once

#include <cstdint>
#include <optional>

#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_sony_operations.h"

namespace qz {

// The code of a Umc ControlDevice; it decides the width of the value sent (see the source).
using UmcControlCode = uint32_t;

uint32_t ptpUmcConnect(PtpSession& session, uint32_t phase);
uint32_t ptpUmcGetExtDeviceInfo(PtpSession& session, uint32_t version);
std::optional<PtpSonyAllExtDevicePropInfo> ptpUmcGetAllExtDevicePropInfo(PtpSession& session);
// The value goes as a u16, a signed byte or nothing, by the code.
uint32_t ptpUmcControlDevice(PtpSession& session, UmcControlCode code, int32_t value);
// 0 without a transaction when the value does not fit its data type.
uint32_t ptpUmcSetExtDevicePropValue(PtpSession& session, uint32_t property, const PtpValue& value);
uint32_t ptpUmcExtDeviceDeleteObject(PtpSession& session, uint32_t handle);

// What the thin drivers share: nothing to open or close, no settings, no events of their own and
// no downloads; a capture, autofocus and every setting finish UNSUPPORTED at once unless a driver
// says otherwise, and a tick hands on what finished.
class PtpThinDriver : public PtpDriver {
public:
    using PtpDriver::PtpDriver;

    bool connect() override { return true; }
    void disconnect() override {}
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override;
    void cancel(uint64_t) override {}
    void setProperty(uint64_t requestId, CameraProperty, const CameraPropertyTarget&) override;
    std::vector<CameraPropertyInfo> readProperties() override { return {}; }
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t) override { return std::nullopt; }
};

// InitiateCapture for a capture; the picture is left to the body.
class PtpFujifilmDriver final : public PtpThinDriver {
public:
    using PtpThinDriver::PtpThinDriver;

    // Property 0xD310 read as an unsigned number; none when DeviceInfo does not list it.
    std::optional<uint64_t> shutterCount() override;
    void capture(uint64_t requestId) override;
};

class PtpRicohDriver final : public PtpThinDriver {
public:
    using PtpThinDriver::PtpThinDriver;

    void capture(uint64_t requestId) override;
};

// The Umc handshake: connect phases 1 to 3, then the extension info of version 200; true only
// when all four answer OK. Every request finishes UNSUPPORTED.
class PtpUmcDriver final : public PtpThinDriver {
public:
    using PtpThinDriver::PtpThinDriver;

    bool connect() override;
};

// Whether a Sony body's model names the Umc line: both "umc" and "r10c", in any case.
bool ptpIsUmcModel(const String& model);

}  // namespace qz
