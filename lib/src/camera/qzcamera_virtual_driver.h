// The camera driver of a virtual camera: photos injected into its object store are announced at
// the next tick as lone in-buffer files to fetch at once, and kept in the store until the engine
// has them on disk. It cannot shoot, focus or change settings; those requests, and every
// InjectPhoto, end in one finished event.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "camera/qzcamera_driver.h"
#include "transport/qztransport_virtual.h"

namespace qz {

// The file kind of an injected object's name: JPEG and HEIF by extension, everything else raw.
uint8_t cameraVirtualFormatOfName(const String& name);

// "VIRTUAL-0000001" for slot 0, with "-" and the tag's last 12 bytes when there is a tag.
String cameraVirtualSerial(uint32_t slot, const String& tag);

class CameraVirtualDriver final : public CameraDriver {
public:
    CameraVirtualDriver(std::unique_ptr<VirtualExecutor> executor, uint32_t slot, String tag);
    ~CameraVirtualDriver() override;

    bool connect() override { return m_executor != nullptr; }
    CameraIdentity identity() const override;
    void capture(uint64_t requestId) override { queueStatus(requestId, CameraDriverStatus::Unsupported); }
    void autofocus(uint64_t requestId) override { queueStatus(requestId, CameraDriverStatus::Unsupported); }
    // Takes InjectPhoto only.
    bool submitRequest(uint64_t requestId, std::span<const uint8_t> message) override;
    void setProperty(uint64_t requestId, CameraProperty, const CameraPropertyTarget&) override {
        queueStatus(requestId, CameraDriverStatus::Unsupported);
    }
    void cancel(uint64_t) override {}
    std::vector<CameraDriverEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::vector<CameraPropertyInfo> readProperties() override { return {}; }
    std::optional<CameraDownloadedObject> downloadObject(uint64_t handle) override;
    void objectKept(uint64_t handle) override;

private:
    void queueStatus(uint64_t requestId, CameraDriverStatus status);

    std::unique_ptr<VirtualExecutor> m_executor;
    uint32_t m_slot;
    String m_tag;
    std::mutex m_lock;  // guards the two fields below
    std::vector<CameraDriverEvent> m_queued;
    std::map<uint64_t, String> m_names;  // announced, not yet kept
};

}  // namespace qz
