// One connected PTP camera: its session, DeviceInfo, composed profile and the driver chosen for its
// maker. It forwards the engine's camera requests to the driver and queues what the driver reports
// (finished requests, progress, announced objects) until the next tick drains them. A device is used
// by one thread at a time, is neither copied nor moved, and its executor outlives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "camera/qzcamera_property.h"
#include "core/qzcore_string.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_maker.h"
#include "ptp/qzptp_profile.h"
#include "ptp/qzptp_session.h"

namespace qz {

class PtpDriver;
struct CameraPropertyInfo;

enum class PtpDeviceStatus : uint8_t { OK = 0, FAILED = 1, UNSUPPORTED = 2, CANCELLED = 3 };

// Where an announced object lives.
enum class PtpObjectSource : uint8_t { Card = 0, Buffer = 1 };

// How an announced object belongs with the others of the same exposure.
struct PtpObjectGroup {
    uint64_t id = 0;  // 0 when the object stands alone
    uint8_t count = 1;
    uint8_t index = 0;
    bool primary = true;
    uint16_t format = 0;  // replaces the object's own format when not 0
    String name;          // carried to the engine unchanged
};

struct PtpDeviceEvent {
    enum Kind : uint8_t { Progress = 0, Finished = 1, ObjectAdded = 2 };

    uint64_t requestId = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    int64_t capturedAt = 0;  // microseconds since the Unix epoch; 0 when the camera gave none
    uint64_t groupId = 0;
    String filename;
    std::vector<uint32_t> handles;  // produced by a finished request
    uint32_t handle = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t objectFormat = 0;  // from the object's information
    uint16_t format = 0;        // the group's format when not 0, else objectFormat
    uint8_t kind = Progress;
    PtpDeviceStatus status = PtpDeviceStatus::FAILED;
    PtpObjectSource source = PtpObjectSource::Card;
    bool fetchNow = false;
    uint8_t groupCount = 1;
    uint8_t groupIndex = 0;
    bool groupPrimary = true;
    String groupName;
};

struct PtpDownloadedObject {
    String filename;
    uint16_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes data;
    int64_t elapsed = 0;  // nanoseconds
};

// The object of the info's name, format and picture size holding the bytes.
PtpDownloadedObject ptpDownloadedObject(const PtpObjectInfo& info, Bytes data);

// "OK", "FAILED", "UNSUPPORTED", "CANCELLED", or "?" for any other value.
const char* statusName(PtpDeviceStatus status);
// The value id when the target has one, else its raw number in decimal, else "(nothing)".
String targetText(const CameraPropertyTarget& target);

// Builds the driver for a camera's maker: ptpMakeDriver unless a test puts in its own.
using PtpDriverMaker = std::function<std::unique_ptr<PtpDriver>(PtpMaker, PtpDevice&)>;

class PtpDevice {
public:
    explicit PtpDevice(PtpExecutor& executor);
    PtpDevice(PtpExecutor& executor, PtpDriverMaker makeDriver);
    ~PtpDevice();
    PtpDevice(const PtpDevice&) = delete;
    PtpDevice& operator=(const PtpDevice&) = delete;

    // Opens the session, reads DeviceInfo, composes the profile, chooses the driver and runs its
    // handshake (a failed handshake is only logged). True when DeviceInfo was read and the camera
    // is not a switched-off body; a driver is in place either way.
    bool connect();
    // Ends the driver (disconnect, then delete) and closes the session.
    void release();

    // Made only on a connected device. Each capture, autofocus and property request is answered by
    // exactly one finish from the driver, now or on a later tick.
    void capture(uint64_t requestId);
    void autofocus(uint64_t requestId);
    void cancel(uint64_t requestId);
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target);
    std::vector<CameraPropertyInfo> readProperties();
    // Polls the camera through the driver; the events queued since the last tick, oldest first.
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now);
    // Timed and logged; no value (with a WARNING) when the object did not download.
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle);
    // The downloaded object is on disk: the driver may let the body's copy go.
    void objectKept(uint32_t handle);
    // The engine took the object to fetch: the driver keeps it on the body until it is kept.
    void objectHeld(uint32_t handle);
    bool offersAgainAfterRead(uint32_t handle) const;
    bool keepsUnkeptForNextConnection() const;

    const PtpDeviceInfo& deviceInfo() const { return m_deviceInfo; }
    const PtpProfile& profile() const { return m_profile; }
    PtpSession& session() { return m_session; }
    PtpDriver* driver() const { return m_driver.get(); }
    // The chosen driver's name for log lines ("Nikon", "Umc", "standard").
    std::string_view driverName() const { return ptpDriverName(m_maker, m_deviceInfo); }
    // The driver's own serial number when it has one, else DeviceInfo's.
    String serialNumber() const;
    std::optional<uint64_t> shutterCount();

    // Services for the drivers.
    void finish(uint64_t requestId, PtpDeviceStatus status, std::vector<uint32_t> handles = {});
    void reportProgress(uint64_t requestId, uint64_t done, uint64_t total);
    void objectAdded(uint32_t handle, const PtpObjectInfo& info, PtpObjectSource source, bool fetchNow,
                     const PtpObjectGroup& group);
    std::vector<PtpDeviceEvent> drainEvents();

    // Card browsing over the device's session. Storage ids of absent stores (low 16 bits 0) are
    // never handed out; failures give no value (the storages: an empty list) and log nothing.
    bool openCard();  // the driver's say; false without a driver
    void closeCard();
    std::optional<std::vector<uint32_t>> cardStorages();
    // The caller passes 0xFFFFFFFF as the parent for the storage's root.
    std::optional<std::vector<uint32_t>> cardChildren(uint32_t storageId, uint32_t parentHandle);
    std::optional<PtpObjectInfo> cardObject(uint32_t handle);
    // No value unless OK arrived with at least one byte.
    std::optional<Bytes> cardThumbnail(uint32_t handle);
    // No value unless OK arrived; OK without data gives empty bytes.
    std::optional<Bytes> cardRead(uint32_t handle, uint32_t offset, uint32_t length);

private:
    // Builds the driver for the maker DeviceInfo names, replacing any earlier one.
    void selectDriver();
    // Before a driver call: a device reset the executor made since the last look ended the
    // session the driver's handshake ran in, so the handshake runs again, once per look.
    void reconnectAfterReset();
    // The driver's handshake, or its repeat after a reset (`again`); a failure is logged with the
    // driver and the body it ran on.
    void runHandshake(bool again);

    PtpExecutor& m_executor;
    PtpDriverMaker m_makeDriver;
    uint64_t m_resetsSeen = 0;
    PtpSession m_session;
    PtpProfile m_profile;
    PtpDeviceInfo m_deviceInfo;
    PtpMaker m_maker = PtpMaker::None;
    std::unique_ptr<PtpDriver> m_driver;
    std::vector<PtpDeviceEvent> m_events;
};

}  // namespace qz
