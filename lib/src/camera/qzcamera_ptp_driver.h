// The camera driver of a PTP camera: forwards every operation to a qz::PtpDevice over the executor
// it owns and turns the device's events and datasets into the driver's values. The device is built
// over the executor and destroyed before it; the settle callback runs at most once.
#pragma once

#include <functional>
#include <memory>

#include "camera/qzcamera_driver.h"
#include "ptp/qzptp_device.h"

namespace qz {

// The file kind of a PTP object format code as a tick reports it: JPEG and HEIF codes by name,
// every other code counted as raw.
uint8_t cameraFormatOfCode(uint16_t code);
// One event of the device as the engine reads it; statuses beyond Cancelled count as Failed.
CameraDriverEvent cameraDriverEventOf(PtpDeviceEvent event);

class CameraPtpDriver final : public CameraDriver {
public:
    using Settle = std::function<void(PtpExecutor&)>;

    CameraPtpDriver(std::unique_ptr<PtpExecutor> executor, Settle settle);
    ~CameraPtpDriver() override;

    bool connect() override;
    CameraIdentity identity() const override;
    std::optional<uint64_t> shutterCount() override { return m_device->shutterCount(); }
    bool release() override;
    bool lost() const override { return m_executor->lost(); }
    int64_t waitingSince() const override { return m_executor->waitingSince(); }
    void capture(uint64_t requestId) override { m_device->capture(requestId); }
    void autofocus(uint64_t requestId) override { m_device->autofocus(requestId); }
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override {
        m_device->setProperty(requestId, property, target);
    }
    void cancel(uint64_t requestId) override { m_device->cancel(requestId); }
    std::vector<CameraDriverEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::vector<CameraPropertyInfo> readProperties() override { return m_device->readProperties(); }
    std::optional<CameraDownloadedObject> downloadObject(uint64_t handle) override;
    void objectKept(uint64_t handle) override;
    void objectHeld(uint64_t handle) override { m_device->objectHeld(static_cast<uint32_t>(handle)); }
    bool offersAgainAfterRead(uint64_t handle) const override {
        return m_device->offersAgainAfterRead(static_cast<uint32_t>(handle));
    }
    bool keepsUnkeptForNextConnection() const override { return m_device->keepsUnkeptForNextConnection(); }

    bool openCard() override { return m_device->openCard(); }
    void closeCard() override { m_device->closeCard(); }
    std::optional<std::vector<uint32_t>> cardStorages() override { return m_device->cardStorages(); }
    std::optional<std::vector<uint32_t>> cardChildren(uint32_t storage, uint32_t parent) override;
    std::optional<CameraCardObject> cardObject(uint32_t handle) override;
    std::optional<Bytes> cardThumbnail(uint32_t handle) override { return m_device->cardThumbnail(handle); }
    std::optional<Bytes> cardRead(uint32_t handle, uint64_t offset, uint32_t length) override;

private:
    std::unique_ptr<PtpExecutor> m_executor;
    std::unique_ptr<PtpDevice> m_device;
    Settle m_settle;
};

}  // namespace qz
