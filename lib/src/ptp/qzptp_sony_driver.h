// The driver for Sony bodies: the three-phase extension handshake, a capture that holds the shutter
// release for two seconds of tick time and lets it go, and the collection of each shot from the
// host-transfer slot while the body saves to the computer. A shot is announced once and not again
// until it was downloaded; one that will not download is offered a bounded number of times under
// the same group, so the library keeps one photo per shot. Storage mode and image quality go
// through the profile's names for the body's wire values. Device thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_sony_operations.h"

namespace qz {

class PtpSonyDriver final : public PtpDriver {
public:
    using PtpDriver::PtpDriver;

    bool connect() override;
    void disconnect() override {}
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override { m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }
    void cancel(uint64_t requestId) override;
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) override;
    // A whole read of the host-transfer slot hands its shot over: the body offers it no more.
    bool offersAgainAfterRead(uint32_t handle) const override;
    // Shots not read stay in the slot, counted and offered again to the next session.
    bool keepsUnkeptForNextConnection() const override { return true; }
    bool openCard() override { return false; }  // card browsing is refused for Sony bodies

    // Writes the body's storage mode to the profile's "host" value; true when the body took it.
    bool enableHostSave();
    std::optional<PtpSonyAllExtDevicePropInfo> allExtDevicePropInfo();

    // For tests.
    bool hostSave() const { return m_hostSave; }
    bool capturing() const { return m_capturing; }
    const std::optional<PtpSonyExtDeviceInfo>& extDeviceInfo() const { return m_extDeviceInfo; }

private:
    // A shot announced and not yet downloaded, kept to be offered again under the same group.
    struct Offer {
        PtpObjectInfo info;
        PtpObjectGroup group;
        int reoffers = 0;
    };

    void pollHostSaveObject();
    void announce(const PtpObjectInfo& info);
    std::optional<uint64_t> extPropValue(uint16_t code);
    // A fresh group id: the system time in microseconds, always above the last one given.
    uint64_t newGroupId();

    std::optional<CameraPropertyInfo> readStorageMode(const PtpSonyAllExtDevicePropInfo& list);
    std::optional<CameraPropertyInfo> buildImageQuality(const PtpSonyAllExtDevicePropInfo& list) const;
    PtpDeviceStatus setStorageMode(const PtpSonyAllExtDevicePropInfo& list, const String& id);
    PtpDeviceStatus setImageQuality(const PtpSonyAllExtDevicePropInfo& list, const String& id);
    bool setOnce(const PtpSonyAllExtDevicePropInfo& list, uint16_t code, int64_t wire);
    bool setAndVerify(const PtpSonyAllExtDevicePropInfo& list, uint16_t code, int64_t wire);

    bool m_capturing = false;
    uint64_t m_captureRequestId = 0;
    std::chrono::steady_clock::time_point m_pressedAt;
    bool m_pressTimed = false;
    std::optional<PtpSonyExtDeviceInfo> m_extDeviceInfo;
    bool m_hostSave = false;
    bool m_targetedPropRead = false;
    int64_t m_pendingGroupId = 0;
    uint16_t m_pendingFormat = 0;

    std::optional<Offer> m_offer;
    std::optional<PtpObjectInfo> m_lastDownloaded;  // until the slot's counter reads 0
    bool m_slotGivenUp = false;                     // until the slot's counter reads 0
    uint64_t m_lastGroupId = 0;
};

}  // namespace qz
