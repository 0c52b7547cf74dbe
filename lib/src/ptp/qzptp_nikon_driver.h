// The driver for Nikon bodies. Captures and autofocus start at once and finish later, when the
// body's DeviceReady stops answering busy (advanced by tick, never blocking); the storage mode says
// whether a release goes to the card or to the body's SDRAM, from where tick announces each new
// picture and downloadObject reads it in chunks. An SDRAM picture is deleted from the body only
// once it is kept; one left unkept is offered again at the body's next connection. ApplicationMode
// is on while tethered and off while the card is browsed. Everything runs on the device thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "camera/qzimage_kind.h"
#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_property.h"

namespace qz {

// The clock and pause settle waits with; tests put in their own.
struct PtpNikonClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> pause;
};
PtpNikonClock ptpNikonRealClock();

// One 0x5003 text of the body's and the size it stands for.
struct NikonImageSizeBinding {
    String text;
    CameraImageSize size = CameraImageSize::None;
    bool operator==(const NikonImageSizeBinding&) const = default;
};

// The one request waiting for DeviceReady.
struct NikonBusy {
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::time_point> lastPoll;
    uint64_t requestId = 0;
    bool focus = false;
};

class PtpNikonDriver final : public PtpDriver {
public:
    explicit PtpNikonDriver(PtpDevice& device, PtpNikonClock clock = ptpNikonRealClock());

    bool connect() override;
    bool reconnect() override;
    void disconnect() override;
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override;
    void cancel(uint64_t) override {}  // a running release or focus is not interrupted
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) override;
    // The file is on disk: the SDRAM copy goes, so no later connection offers it again.
    void objectKept(uint32_t handle) override;
    // The SDRAM keeps what was not kept, and the body names it again to each new session.
    bool keepsUnkeptForNextConnection() const override { return true; }
    bool openCard() override;
    void closeCard() override;

    // Writes ApplicationMode (0xD1F0) when the profile knows it; a refusal is only logged.
    void setApplicationMode(bool on);
    // Waits until DeviceReady stops answering busy, at most about `limit`; its last outcome.
    uint32_t settle(std::chrono::milliseconds limit);
    // Whether a capture or autofocus may start; a refused one is finished FAILED.
    bool mayStart(uint64_t requestId, const char* name);
    // Advances the busy wait: DeviceReady at most once per 100 ms, and the give-up limits.
    void pollBusy(std::chrono::steady_clock::time_point now);
    // Ends the busy wait with DeviceReady's outcome.
    void finishBusy(uint32_t outcome);
    // "no answer", "OutOfFocus (0xA002)", "{name} (0x{code})" or "0x{code}".
    String responseText(uint32_t outcome) const;

    bool supports(uint16_t operation) const;
    bool canDeleteSdram() const;

    // The body's image sizes by pixel count: largest large, smallest small, the rest medium.
    static std::vector<NikonImageSizeBinding> buildImageSizeBindings(const PtpDevicePropDesc& descriptor);

    // For tests: the state the Parts of the driver share.
    bool hostDelivery() const { return m_hostDelivery; }
    uint8_t recordingMedia() const { return m_recordingMedia; }
    bool rawPlusJpeg() const { return m_rawPlusJpeg; }
    const std::optional<NikonBusy>& busy() const { return m_busy; }
    const std::set<uint32_t>& sdramHandles() const { return m_sdramHandles; }

private:
    // ChangeCameraMode, ApplicationMode on and the settle: the handshake but for emptying the SDRAM.
    void handshake();
    void finishQuality(uint64_t requestId, const CameraPropertyTarget& target);
    void finishStorageMode(uint64_t requestId, const CameraPropertyTarget& target);
    std::optional<CameraPropertyInfo> readStorageMode();
    std::optional<CameraPropertyInfo> readImageQuality();
    void onEvent(uint16_t code, std::span<const uint32_t> params);
    void announce(uint32_t handle);
    // At a first connection: polls the event queue once, where the body names again every object
    // its SDRAM still holds, and announces each (a RAW + JPEG pair as one group, told by their
    // names). True only when the body has the queue, it answered and named none, so emptying the
    // SDRAM loses nothing.
    bool announceLeftInSdram();
    void announceObject(uint32_t handle, const PtpObjectInfo& info, const PtpObjectGroup& group);

    PtpNikonClock m_clock;
    std::optional<NikonBusy> m_busy;
    bool m_hostDelivery = false;
    uint8_t m_recordingMedia = 1;
    bool m_rawPlusJpeg = false;
    uint64_t m_groupStamp = 0;
    std::set<uint32_t> m_sdramHandles;
};

}  // namespace qz
