// The camera driver interface: what the camera engine asks of one attached camera, whatever reaches
// it, and the values that cross that boundary. A driver is called only on its engine's device
// thread; every capture, autofocus, property and handled request ends in one finished event.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/qzcamera_property.h"
#include "core/qzcore_string.h"
#include "ptp/qzptp_driver.h"

namespace qz {

struct CameraIdentity {
    String manufacturer;
    String model;
    String serialNumber;  // as the camera reports it; the library normalises it
};

enum class CameraDriverStatus : uint8_t { Ok = 0, Failed = 1, Unsupported = 2, Cancelled = 3 };

// One piece of news from a driver's tick. Progress uses requestId and the byte counts, Finished uses
// requestId, status and handles, ObjectAdded the object and group fields.
struct CameraDriverEvent {
    enum Kind : uint8_t { Progress = 0, Finished = 1, ObjectAdded = 2 };

    uint8_t kind = Progress;
    uint64_t requestId = 0;
    CameraDriverStatus status = CameraDriverStatus::Failed;
    std::vector<uint32_t> handles;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint64_t handle = 0;
    String filename;
    uint32_t width = 0;  // 0 when unknown
    uint32_t height = 0;
    uint8_t format = 0;      // file kind: 0 unknown, 1 JPEG, 2 raw, 3 HEIF
    int64_t capturedAt = 0;  // microseconds since the Unix epoch; 0 when unknown
    bool inBuffer = false;   // in the camera's buffer rather than on its card
    bool fetchNow = false;
    uint64_t groupId = 0;  // 0: the file stands alone
    uint8_t groupCount = 1;
    uint8_t groupIndex = 0;
    bool groupPrimary = true;
    uint8_t groupFormat = 0;
    String groupName;  // the predicted primary file name; empty when none
};

struct CameraDownloadedObject {
    String filename;
    uint32_t width = 0;  // 0 when unknown
    uint32_t height = 0;
    Bytes data;  // the whole file
    int64_t durationNs = 0;
};

struct CameraCardObject {
    uint32_t handle = 0;
    uint32_t storage = 0;
    String filename;
    bool isFolder = false;
    uint8_t format = 0;  // file kind; 0 for a folder
    uint64_t byteSize = 0;
    int64_t capturedAt = 0;  // microseconds since the Unix epoch; 0 when unknown
    uint32_t width = 0;
    uint32_t height = 0;
};

class CameraDriver {
public:
    CameraDriver() = default;
    virtual ~CameraDriver() = default;
    CameraDriver(const CameraDriver&) = delete;
    CameraDriver& operator=(const CameraDriver&) = delete;

    virtual bool connect() = 0;
    virtual CameraIdentity identity() const = 0;
    virtual std::optional<uint64_t> shutterCount() { return std::nullopt; }
    // Ends the camera's session; false when the driver has nothing to release.
    virtual bool release() { return false; }
    // True once the camera is gone for good.
    virtual bool lost() const { return false; }
    // Steady-clock microseconds since which the driver waits on its camera; 0 when not waiting.
    virtual int64_t waitingSince() const { return 0; }
    virtual void capture(uint64_t requestId) = 0;
    virtual void autofocus(uint64_t requestId) = 0;
    // The whole request message; true when the driver took it and will finish it.
    virtual bool submitRequest(uint64_t /*requestId*/, std::span<const uint8_t> /*message*/) { return false; }
    virtual void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) = 0;
    virtual void cancel(uint64_t requestId) = 0;
    virtual std::vector<CameraDriverEvent> tick(std::chrono::steady_clock::time_point now) = 0;
    virtual std::vector<CameraPropertyInfo> readProperties() = 0;
    // No value when the object did not download whole. The camera keeps its copy of an object to be
    // fetched until told that it is kept: a failed download or keep is tried again later.
    virtual std::optional<CameraDownloadedObject> downloadObject(uint64_t handle) = 0;
    // The engine took the object to fetch: the camera keeps its copy, whatever its own rules (a
    // transfer never read, a capture status that says it ended), until `objectKept` names it.
    virtual void objectHeld(uint64_t /*handle*/) {}
    // The downloaded object is on disk: the camera's copy of it may go.
    virtual void objectKept(uint64_t /*handle*/) {}
    // Whether the camera still offers the object once it was read whole; false where a read hands
    // it over (a slot that gives each shot once), so the engine must hold the bytes itself.
    virtual bool offersAgainAfterRead(uint64_t /*handle*/) const { return true; }
    // Whether an object not yet kept stays on the camera, offered again at its next connection.
    virtual bool keepsUnkeptForNextConnection() const { return false; }

    virtual bool openCard() { return false; }
    virtual void closeCard() {}
    virtual std::optional<std::vector<uint32_t>> cardStorages() { return std::nullopt; }
    // A parent of 0 lists the storage's root objects.
    virtual std::optional<std::vector<uint32_t>> cardChildren(uint32_t /*storage*/, uint32_t /*parent*/) {
        return std::nullopt;
    }
    virtual std::optional<CameraCardObject> cardObject(uint32_t /*handle*/) { return std::nullopt; }
    virtual std::optional<Bytes> cardThumbnail(uint32_t /*handle*/) { return std::nullopt; }
    virtual std::optional<Bytes> cardRead(uint32_t /*handle*/, uint64_t /*offset*/, uint32_t /*length*/) {
        return std::nullopt;
    }
};

}  // namespace qz
