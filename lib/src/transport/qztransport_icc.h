// The USB camera backend: finds cameras through the USB device browser, gives each camera UUID a
// 64-bit key for the backend's life, and speaks PTP to an attached camera through an executor
// whose transport opens and closes the session. Listing and session opening run on the backend
// thread; commands and events on the camera's device thread. A failed listing changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ptp/qzptp_session.h"
#include "transport/qztransport_handler.h"
#include "transport/usb/qzusb_browser.h"

namespace qz {

inline constexpr uint16_t USB_VENDOR_CANON = 0x04A9;
inline constexpr uint16_t USB_VENDOR_NIKON = 0x04B0;

class IccExecutor final : public PtpExecutor {
public:
    // Opens the camera's session (up to 15 s); isOpen tells whether it did.
    explicit IccExecutor(std::unique_ptr<UsbCamera> camera);
    // Closes the session (up to 3 s) and releases the camera.
    ~IccExecutor() override;

    std::optional<PtpResponse> execute(uint32_t transactionId, const PtpTransaction& transaction) override;
    std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point deadline) override;
    const PtpExecutorTraits& traits() const override;
    bool isOpen() const { return m_camera->sessionOpen(); }
    uint64_t resetsMade() const override { return m_camera->resetsMade(); }

private:
    std::unique_ptr<UsbCamera> m_camera;
    PtpBuffer m_receive;  // the data phase of the last transaction
};

// The response of one transaction from the two blobs the camera handed back, either of which may
// hold the response container; the other, when it is a data container, fills `receive`. No value
// without a response container.
std::optional<PtpResponse> iccReadAnswer(uint16_t operation, const std::vector<uint8_t>& first,
                                         const std::vector<uint8_t>& second, PtpBuffer& receive);

// An event blob as a container: no value for one shorter than 12 bytes.
std::optional<PtpContainer> iccParseEvent(const std::vector<uint8_t>& event);

class IccBackend final : public TransportBackend {
public:
    struct Device {
        uint64_t key;
        String uuid;
        String name;
    };

    // Over libusb, started on the backend thread at the first listing.
    IccBackend();
    // Over the given bus (tests).
    explicit IccBackend(std::unique_ptr<UsbBus> bus);
    ~IccBackend() override;

    // The listed cameras with their keys, in bus order; no value when the bus could not be listed.
    std::optional<std::vector<Device>> enumerate();
    // Attaches the cameras that appeared and detaches those that left; a failed listing leaves
    // every camera as it was.
    void scan(TransportBackendSink& sink) override;
    std::unique_ptr<TransportDeviceHandler> open(uint64_t key) override;
    // An executor with its session open, or null.
    std::unique_ptr<IccExecutor> openExecutor(uint64_t key);

private:
    void ensureBrowser();

    std::unique_ptr<UsbBus> m_bus;  // handed to the browser when it is made
    bool m_useLibusb;
    std::unique_ptr<UsbBrowser> m_browser;
    std::vector<UsbCameraListing> m_cameras;  // as of the last good listing
    std::map<std::string, uint64_t> m_keyByUuid;
    std::map<uint64_t, std::string> m_uuidByKey;
    std::set<uint64_t> m_present;
    std::set<std::string> m_switchedOff;  // uuids of the switched-off Nikon bodies last listed
    uint64_t m_nextKey = 1;
    bool m_dumped = false;
};

}  // namespace qz
