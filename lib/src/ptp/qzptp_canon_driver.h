// The driver of Canon EOS bodies: it keeps the body in remote mode with its events queued for
// GetEvent, shoots with a half and a full press of the remote shutter, offers storage mode and
// image quality, and turns object events into announced objects and downloads. Objects waiting in
// the body's memory are acknowledged or cancelled exactly once; a connection cancels only the
// transfers it announced itself, so those it found outstanding stay for the next one.
// The code is split as the driver's jobs are: connection and capture here, properties in
// qzptp_canon_driver_properties.cpp, events and downloads in qzptp_canon_driver_events.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "ptp/qzptp_canon_operations.h"
#include "ptp/qzptp_driver.h"

namespace qz {

namespace PtpCanonProperty {
inline constexpr uint16_t CAPTURE_DESTINATION = 0xD11C;
inline constexpr uint16_t IMAGE_FORMAT = 0xD120;
inline constexpr uint16_t SHUTTER_COUNT = 0xD1AC;
inline constexpr uint16_t SERIAL_NUMBER = 0xD1AF;
}  // namespace PtpCanonProperty

class PtpCanonDriver final : public PtpDriver {
public:
    struct BufferedObject {
        PtpCanonObjectEvent event;
        std::chrono::steady_clock::time_point since;
        bool held = false;  // the engine took or read it: it waits to be kept, never to be cancelled
    };

    using PtpDriver::PtpDriver;

    bool connect() override;
    String vendorSerialNumber() const override { return m_serialNumber; }
    std::optional<uint64_t> shutterCount() override;
    void disconnect() override;
    void capture(uint64_t requestId) override;
    // Canon bodies focus as part of the half press only.
    void autofocus(uint64_t requestId) override { m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }
    // A shot runs to its end once started.
    void cancel(uint64_t) override {}
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point now) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) override;
    // Completes the transfer of a buffered object now on disk.
    void objectKept(uint32_t handle) override { acknowledgeBuffered(handle, true); }
    // The engine holds the transfer: neither the stale rule nor a disconnect cancels it.
    void objectHeld(uint32_t handle) override;
    // A transfer left outstanding is recovered by the next session.
    bool keepsUnkeptForNextConnection() const override { return true; }

    // Writes the profile's CaptureDestination wire for "host", "card" or "both"; false, with nothing
    // sent, when the profile has none (the body keeps its own destination).
    bool setCaptureDestination(std::string_view id);
    // WARNING lines on a refused full press: the session's state, the listed properties, the queue.
    void logRefusalDiagnostics();
    // Full, then half release; the second outcome.
    uint32_t releaseShutter();

    // One GetEvent record; `live` from a tick, not from the connection drain.
    void handleEvent(const PtpCanonEvent& record, bool live);
    void announceObject(const PtpCanonObjectEvent& event, bool live);
    // TransferComplete after a whole download, CancelTransfer otherwise; nothing for an unknown handle.
    void acknowledgeBuffered(uint32_t handle, bool ok);
    void cancelOutstandingTransfers(std::string_view reason);
    std::optional<PtpDownloadedObject> downloadBufferedObject(PtpCanonObjectEvent event);

private:
    // The profile value of CaptureDestination for a storage-mode id: the first preferred unsigned
    // match, else the last; none without one.
    std::optional<uint32_t> destinationWire(std::string_view id) const;
    uint32_t writeDestination(uint32_t wire);
    void releaseBodyMemory();
    // The extension of a shot's raw file: its own when announced, else the raw format DeviceInfo
    // lists, else CR3.
    String rawExtension() const;

    std::vector<PtpCanonObjectEvent> m_deferred;
    std::map<uint32_t, uint32_t> m_propertyValues;
    String m_serialNumber;
    std::optional<CanonImageFormat> m_imageFormat;
    std::vector<CanonImageFormat> m_imageFormats;
    uint32_t m_lastStateCode = 0;
    uint32_t m_lastStateValue = 0;
    std::chrono::steady_clock::time_point m_connectedAt;
    uint64_t m_groupId = 0;
    uint8_t m_groupRemaining = 0;
    String m_groupRawExtension;  // of the raw already announced in the open group; empty for none
    std::map<uint32_t, BufferedObject> m_buffered;
};

}  // namespace qz
