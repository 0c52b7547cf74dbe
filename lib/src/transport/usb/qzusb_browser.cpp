// Listing still-image devices: each newly plugged-in one is opened once, its interface claimed
// and its DeviceInfo read outside a session, then released, so that its name, serial number and
// capabilities are known without holding it.
#include "transport/usb/qzusb_browser.h"

#include <algorithm>

#include "core/qzcore_log.h"
#include "core/qzcore_uuid.h"
#include "ptp/qzptp_operations.h"
#include "transport/usb/qzusb_container.h"

namespace qz {

namespace {

// Turns the bus's device list into camera listings while talking to a device as rarely as
// possible. Each pass of cameras() keeps the still-image devices, reuses what m_seen remembers of
// them, and probes those that are new or due for a retry. A listing carries the descriptor and
// interface it was made from, which openCamera later uses to open the same device. The remembered
// state has no lock, so calls must stay on one thread.
constexpr unsigned PROBE_TIMEOUT_MS = 5000;

std::string labelOf(const UsbDeviceDescriptor& device) {
    return qz::format("camera {:04x}:{:04x} at usb {}", device.vendorId, device.productId, device.path).str();
}

// The data still begins with its 12-byte container header, which is cut off before parsing. An
// answer with no data phase leaves `data` empty and so yields nothing, even with an OK response.
std::optional<PtpDeviceInfo> deviceInfoOf(const UsbAnswer& answer) {
    const auto response = usbReadContainerHeader(answer.response);
    if (answer.status != UsbStatus::Ok || !response || response->code != PTP_RESPONSE_OK || answer.data.size() < 12)
        return std::nullopt;
    PtpBuffer::Reader reader(std::span(answer.data).subspan(12));
    return ptpParseDeviceInfo(reader);
}

}  // namespace

UsbBrowser::UsbBrowser(std::unique_ptr<UsbBus> bus, std::chrono::milliseconds retryInterval)
    : m_bus(std::move(bus)), m_retryInterval(retryInterval) {}

std::optional<std::vector<UsbCameraListing>> UsbBrowser::cameras() {
    // An empty list is a definite "no cameras"; no value would tell the caller that the listing
    // failed.
    if (!m_bus)
        return std::vector<UsbCameraListing>();
    auto devices = m_bus->listDevices();
    if (!devices) {
        if (!m_listingFailed)
            logPrint(QZ_LOG_WARNING, String("usb: listing the USB devices failed - cameras are kept as they were"));
        // Returning here leaves m_seen alone, so cameras already known are not probed again once
        // listing works.
        m_listingFailed = true;
        return std::nullopt;
    }
    m_listingFailed = false;
    const auto now = std::chrono::steady_clock::now();
    std::map<std::string, Seen> seen;
    std::vector<UsbCameraListing> listed;
    for (const UsbDeviceDescriptor& device : *devices) {
        const auto interface = usbFindStillImageInterface(device);
        if (!interface)
            continue;
        // The address changes on replugging, so "1-2.3#7" becomes "1-2.3#8" and the device is
        // probed afresh even if no listing ran while it was unplugged.
        const std::string key = device.path + "#" + std::to_string(device.address);
        auto known = m_seen.find(key);
        Seen& entry = seen[key];
        // A device with a listing is reused without limit; one that was turned away is carried
        // over, still without a listing, until its retry time.
        if (known != m_seen.end() && (known->second.listing || now < known->second.retryAt)) {
            entry = known->second;
        } else {
            entry.listing = probe(device, *interface, known == m_seen.end());
            // Counted from the start of this pass: with the default 10 s, a device turned away at
            // 0 s is passed over at 9 s and probed at 10 s.
            entry.retryAt = now + m_retryInterval;
        }
        if (entry.listing)
            listed.push_back(*entry.listing);
    }
    m_seen = std::move(seen);  // devices that left are forgotten, so they are looked at again on return
    return listed;
}

// The opened camera is local, so whichever return is taken, its destructor releases a claimed
// interface and the device handle goes with it.
std::optional<UsbCameraListing> UsbBrowser::probe(const UsbDeviceDescriptor& device,
                                                  const UsbStillImageInterface& interface, bool report) {
    std::unique_ptr<UsbCamera> opened = openDevice(device, interface, report);
    if (!opened)
        return std::nullopt;
    UsbCamera& camera = *opened;
    const std::string& label = camera.label();
    if (camera.claim(report) != UsbStatus::Ok)
        return std::nullopt;
    // Transaction id 0 fits a command sent outside a session. The time-out bounds each transfer,
    // not the whole exchange.
    const UsbAnswer answer =
        camera.sendCommand(usbCommandContainer(PtpOperation::GET_DEVICE_INFO, 0, {}), std::nullopt, PROBE_TIMEOUT_MS);
    const std::optional<PtpDeviceInfo> info = deviceInfoOf(answer);
    if (!info) {
        // The status shown can be "ok": the transfers worked, but the response code or the data
        // was not usable.
        if (report)
            logPrintf(QZ_LOG_WARNING, "usb: {} did not answer GetDeviceInfo ({}) - it is tried again every few seconds",
                      label, usbStatusName(answer.status));
        return std::nullopt;
    }
    const auto offers = [&](uint16_t operation) {
        return std::find(info->operations.begin(), info->operations.end(), operation) != info->operations.end();
    };
    // With a serial number the camera keeps its UUID on any port. Without one the port takes its
    // place, so two equal bodies stay distinct but moving one changes its UUID. The UUID is
    // computed from this text, so altering the format gives known cameras new ones.
    const String identity =
        info->serialNumber.empty()
            ? qz::format("usb-camera:{:04x}:{:04x}@{}", device.vendorId, device.productId, device.path)
            : qz::format("usb-camera:{:04x}:{:04x}:{}", device.vendorId, device.productId, info->serialNumber);
    UsbCameraListing listing;
    listing.uuid = uuidV5(UUID_NAMESPACE_QZ, identity).str();
    listing.name = info->model.empty() ? label : info->model.str();
    listing.vendorId = device.vendorId;
    listing.acceptsPtpCommands = true;
    listing.takesPicture = offers(PtpOperation::INITIATE_CAPTURE) || offers(PtpOperation::INITIATE_OPEN_CAPTURE);
    listing.device = device;
    listing.interface = interface;
    logPrintf(QZ_LOG_INFO, "usb: found {} ({})", listing.name, label);
    return listing;
}

std::unique_ptr<UsbCamera> UsbBrowser::openCamera(const UsbCameraListing& camera) {
    // openDevice uses m_bus unchecked, so the null test belongs here. The camera comes back
    // unclaimed; its openSession claims the interface.
    return m_bus ? openDevice(camera.device, camera.interface) : nullptr;
}

std::unique_ptr<UsbCamera> UsbBrowser::openDevice(const UsbDeviceDescriptor& device,
                                                  const UsbStillImageInterface& interface, bool report) {
    std::string label = labelOf(device);
    UsbStatus status = UsbStatus::Ok;
    std::unique_ptr<UsbDeviceHandle> handle = m_bus->open(device, status);
    // The label is moved only on this path, which returns, so the log lines below can still use
    // it.
    if (handle)
        return std::make_unique<UsbCamera>(std::move(handle), interface, std::move(label));
    if (!report)
        return nullptr;
    // Only the advice differs: cameras() retries both kinds of failure at the same interval.
    if (status == UsbStatus::Access)
        logPrintf(QZ_LOG_WARNING,
                  "usb: no permission to open {} - install the udev rule for cameras (see the README), then unplug "
                  "and reconnect the camera",
                  label);
    else
        logPrintf(QZ_LOG_WARNING, "usb: {} could not be opened ({}) - it is tried again every few seconds", label,
                  usbStatusName(status));
    return nullptr;
}

}  // namespace qz
