// The device browser: lists the cameras on the USB bus, that is every device with a still-image
// interface that answered GetDeviceInfo, with a stable UUID text, a name and its capabilities.
// Each device is looked at once per plugging-in; one that is busy, not permitted or not answering
// is logged once and skipped until it is unplugged and comes back. Backend thread only.
#pragma once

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
    // A null bus (libusb could not start) lists no cameras.
    explicit UsbBrowser(std::unique_ptr<UsbBus> bus);

    // The cameras in bus order; no value when the bus could not be listed (logged once per run of
    // failures), which says nothing about which cameras are there.
    std::optional<std::vector<UsbCameraListing>> cameras();

    // Opens a listed camera's device; null, with the reason logged, when it cannot be opened.
    std::unique_ptr<UsbCamera> openCamera(const UsbCameraListing& camera);

private:
    std::optional<UsbCameraListing> probe(const UsbDeviceDescriptor& device, const UsbStillImageInterface& interface);
    std::unique_ptr<UsbCamera> openDevice(const UsbDeviceDescriptor& device, const UsbStillImageInterface& interface);

    std::unique_ptr<UsbBus> m_bus;
    // By port and address: what each plugged-in still-image device was found to be; no value for
    // one that is skipped until it leaves.
    std::map<std::string, std::optional<UsbCameraListing>> m_seen;
    bool m_listingFailed = false;
};

}  // namespace qz
