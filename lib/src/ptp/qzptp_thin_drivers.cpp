// The Fujifilm, Ricoh and Umc drivers and the Umc operations. The drivers keep no state beyond
// their device; what they cannot serve finishes UNSUPPORTED at once and leaves with the next tick.
#include "ptp/qzptp_thin_drivers.h"

#include <string_view>

#include "core/qzcore_text.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

// Serves the few requests these drivers support with one transaction each and finishes the rest as
// unsupported. A request is finished on the device inside the call that brings it, and the base
// tick then drains the device's events to the caller. The Umc operations take a session rather
// than a driver, and of them only the connect and the extension info calls are used by a driver
// here.
constexpr uint16_t FUJIFILM_SHUTTER_COUNT = 0xD310;

constexpr uint16_t UMC_CONNECT = 0x96FE;
constexpr uint16_t UMC_GET_EXT_DEVICE_INFO = 0x96FD;
constexpr uint16_t UMC_GET_ALL_EXT_DEVICE_PROP_INFO = 0x96F6;
constexpr uint16_t UMC_CONTROL_DEVICE = 0x96F8;
constexpr uint16_t UMC_SET_EXT_DEVICE_PROP_VALUE = 0x96FA;
constexpr uint16_t UMC_EXT_DEVICE_DELETE_OBJECT = 0x96F1;
constexpr uint32_t UMC_CONNECT_KEY = 0xDA01;
constexpr uint32_t UMC_EXT_INFO_VERSION = 200;

// How many bytes a Umc control code's value takes: 2 (u16), 1 (signed byte) or none.
size_t umcValueBytes(UmcControlCode code) {
    switch (code) {
    case 0xD60F: case 0xD613: case 0xD614: case 0xD617: case 0xD61D: case 0xD630: case 0xD637: case 0xD63C:
    case 0xD63E: case 0xD6A1: case 0xD6A2: case 0xD6A3: case 0xD6A4:
        return 2;
    case 0xD6C3: case 0xD6C5: case 0xD6EA: case 0xD6F2:
        return 1;
    default:
        return 0;
    }
}

// The status reports the answer to InitiateCapture only; nothing here waits for a picture to
// appear.
void captureAndFinish(PtpDevice& device, uint64_t requestId) {
    const uint32_t outcome = ptpInitiateCapture(device.session(), 0, 0);
    device.finish(requestId, outcome == PTP_OUTCOME_OK ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
}

void unsupported(PtpDevice& device, uint64_t requestId) { device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }

}  // namespace

uint32_t ptpUmcConnect(PtpSession& session, uint32_t phase) {
    // The phase goes first and the key fills both remaining parameters. The data that comes back
    // is dropped and only the outcome is kept.
    return ptpOutcome(session.txnDataIn(UMC_CONNECT, {phase, UMC_CONNECT_KEY, UMC_CONNECT_KEY}));
}

uint32_t ptpUmcGetExtDeviceInfo(PtpSession& session, uint32_t version) {
    return ptpOutcome(session.txnDataIn(UMC_GET_EXT_DEVICE_INFO, {version}));
}

std::optional<PtpSonyAllExtDevicePropInfo> ptpUmcGetAllExtDevicePropInfo(PtpSession& session) {
    return ptpReadDataset(session.txnDataIn(UMC_GET_ALL_EXT_DEVICE_PROP_INFO), ptpParseSonyAllExtDevicePropInfo);
}

uint32_t ptpUmcControlDevice(PtpSession& session, UmcControlCode code, int32_t value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // A code outside the table has width 0, so its value is dropped and an empty data phase is
    // sent. Narrowing keeps the low bits: -1 goes out as 0xFFFF for 0xD60F and as the byte 0xFF
    // for 0xD6C3.
    const size_t width = umcValueBytes(code);
    if (width == 2)
        writer.writeUint16(uint16_t(value));
    else if (width == 1)
        writer.writeInt8(int8_t(value));
    return ptpSendData(session, UMC_CONTROL_DEVICE, data, {code});
}

uint32_t ptpUmcSetExtDevicePropValue(PtpSession& session, uint32_t property, const PtpValue& value) {
    PtpBuffer data;
    PtpBuffer::Writer writer(data);
    // Serialising comes before the transaction, so a refused value never reaches the camera.
    if (!ptpSerialiseValue(value, writer))
        return 0;
    return ptpSendData(session, UMC_SET_EXT_DEVICE_PROP_VALUE, data, {property});
}

uint32_t ptpUmcExtDeviceDeleteObject(PtpSession& session, uint32_t handle) {
    return ptpCommand(session, UMC_EXT_DEVICE_DELETE_OBJECT, {handle});
}

bool ptpIsUmcModel(const String& model) {
    // Folded once so that both searches ignore case. Either word alone is not enough.
    const String folded = strToLower(model);
    return folded.view().find("umc") != std::string_view::npos && folded.view().find("r10c") != std::string_view::npos;
}

void PtpThinDriver::capture(uint64_t requestId) { unsupported(m_device, requestId); }
void PtpThinDriver::autofocus(uint64_t requestId) { unsupported(m_device, requestId); }
void PtpThinDriver::setProperty(uint64_t requestId, CameraProperty, const CameraPropertyTarget&) {
    unsupported(m_device, requestId);
}
std::vector<PtpDeviceEvent> PtpThinDriver::tick(std::chrono::steady_clock::time_point) {
    return m_device.drainEvents();
}

std::optional<uint64_t> PtpFujifilmDriver::shutterCount() {
    // Passing the device info lets the read be skipped for a body that does not list the property.
    return ptpReadUnsignedProperty(m_device.session(), m_device.deviceInfo(), FUJIFILM_SHUTTER_COUNT);
}
void PtpFujifilmDriver::capture(uint64_t requestId) { captureAndFinish(m_device, requestId); }

void PtpRicohDriver::capture(uint64_t requestId) { captureAndFinish(m_device, requestId); }

bool PtpUmcDriver::connect() {
    PtpSession& session = m_device.session();
    // The phases go out in ascending order and the first one that is not OK ends the handshake, so
    // later phases and the extension info are never sent after a failure.
    for (uint32_t phase = 1; phase <= 3; ++phase)
        if (ptpUmcConnect(session, phase) != PTP_OUTCOME_OK)
            return false;
    return ptpUmcGetExtDeviceInfo(session, UMC_EXT_INFO_VERSION) == PTP_OUTCOME_OK;
}

}  // namespace qz
