// The device browser: lists the cameras on the USB bus, that is every device with a still-image
// interface that answered GetDeviceInfo, with a stable UUID text, a name and its capabilities.
// Each device is looked at once per plugging-in; one that is busy, not permitted or not answering
// is logged once and then looked at again, quietly, at most once per retry interval, so a camera
// another program lets go of is found without being polled in a tight loop. Backend thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/usb/qzusb_bus.h"
#include "transport/usb/qzusb_camera.h"

namespace qz {

struct UsbCameraListing {
    std::string uuid;  // from vendor, product and serial number (the port where there is no serial)
    std::string name;
    uint16_t vendorId = 0;
    bool acceptsPtpCommands = false;
    bool takesPicture = false;  // DeviceInfo offers InitiateCapture or InitiateOpenCapture
    UsbDeviceDescriptor device;
    UsbStillImageInterface interface;
};

class UsbBrowser {
public:
    static constexpr std::chrono::milliseconds DEFAULT_RETRY_INTERVAL{10'000};

    // A null bus (libusb could not start) lists no cameras.
    explicit UsbBrowser(std::unique_ptr<UsbBus> bus,
                        std::chrono::milliseconds retryInterval = DEFAULT_RETRY_INTERVAL);

    // The cameras in bus order; no value when the bus could not be listed (logged once per run of
    // failures), which says nothing about which cameras are there.
    std::optional<std::vector<UsbCameraListing>> cameras();

    // Opens a listed camera's device; null, with the reason logged, when it cannot be opened.
    std::unique_ptr<UsbCamera> openCamera(const UsbCameraListing& camera);

private:
    // What a plugged-in still-image device was found to be; no listing while it is turned away,
    // until `retryAt`.
    struct Seen {
        std::optional<UsbCameraListing> listing;
        std::chrono::steady_clock::time_point retryAt;
    };

    // `report`: log why a device is turned away (only on its first look).
    std::optional<UsbCameraListing> probe(const UsbDeviceDescriptor& device, const UsbStillImageInterface& interface,
                                          bool report);
    std::unique_ptr<UsbCamera> openDevice(const UsbDeviceDescriptor& device, const UsbStillImageInterface& interface,
                                          bool report = true);

    std::unique_ptr<UsbBus> m_bus;
    std::chrono::milliseconds m_retryInterval;
    std::map<std::string, Seen> m_seen;  // by port and address
    bool m_listingFailed = false;
};

}  // namespace qz
