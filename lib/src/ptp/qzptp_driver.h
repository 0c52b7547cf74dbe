// The driver interface through which a PtpDevice speaks the maker-specific part of PTP, and the
// property records every driver returns. A driver is owned by its device and used by one thread at
// a time; every capture, autofocus and property request it takes ends in exactly one finish.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "camera/qzcamera_property.h"
#include "core/qzcore_string.h"
#include "ptp/qzptp_device.h"
#include "ptp/qzptp_property_value.h"

namespace qz {

// One camera property as a driver reads it. `numeric`: the choices carry raw numbers and a raw
// target is matched to the nearest one. `current` is the wire id of the current value.
struct CameraPropertyInfo {
    CameraProperty property = CameraProperty::Aperture;
    bool writable = false;
    bool numeric = false;
    String current;
    std::vector<CameraPropertyValue> choices;  // in the camera's order
};

struct CameraPropertyValueMeta {
    CameraProperty property;
    const char* id;
    const char* label;
};

// The labels of the program's own wire ids for enumerated values, shared by every driver.
extern const std::array<CameraPropertyValueMeta, 32> CAMERA_PROPERTY_VALUE_META;

// The label of the property's wire id; empty when the table has none.
String cameraPropertyValueLabel(CameraProperty property, std::string_view id);

class PtpDriver {
public:
    explicit PtpDriver(PtpDevice& device) : m_device(device) {}
    virtual ~PtpDriver() = default;
    PtpDriver(const PtpDriver&) = delete;
    PtpDriver& operator=(const PtpDriver&) = delete;

    // The vendor handshake; false is only logged by the device.
    virtual bool connect() = 0;
    // The handshake again, in the session a reset opened mid-connection: frames the body still
    // holds for the computer must outlive it.
    virtual bool reconnect() { return connect(); }
    // Empty: the device uses DeviceInfo's serial number.
    virtual String vendorSerialNumber() const { return String(); }
    virtual std::optional<uint64_t> shutterCount() { return std::nullopt; }
    // Called once before the driver is deleted.
    virtual void disconnect() = 0;
    virtual void capture(uint64_t requestId) = 0;
    virtual void autofocus(uint64_t requestId) = 0;
    // Names an earlier request still in flight; a driver that stops it finishes it CANCELLED.
    virtual void cancel(uint64_t requestId) = 0;
    virtual void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) = 0;
    virtual std::vector<CameraPropertyInfo> readProperties() = 0;
    // Polls the camera; ends with the device's drainEvents.
    virtual std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now) = 0;
    // The body keeps an object to be fetched until `objectKept` names it.
    virtual std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) = 0;
    virtual void objectKept(uint32_t /*handle*/) {}
    // The engine took the object to fetch: it stays on the body until `objectKept` names it.
    virtual void objectHeld(uint32_t /*handle*/) {}
    // Whether the body still offers the object once it was read whole.
    virtual bool offersAgainAfterRead(uint32_t /*handle*/) const { return true; }
    // Whether an object not yet kept stays on the body, offered again at its next connection.
    virtual bool keepsUnkeptForNextConnection() const { return false; }
    // Whether card browsing may start.
    virtual bool openCard() { return true; }
    virtual void closeCard() {}

protected:
    PtpDevice& m_device;
};

}  // namespace qz
