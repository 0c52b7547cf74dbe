// The USB bus over libusb-1.0, with synchronous transfers. The libusb context is shared by the bus
// and every handle it opened, so it ends only after the last of them; libusb itself is thread-safe.
#include <libusb.h>

#include <string>

#include "core/qzcore_log.h"
#include "transport/usb/qzusb_bus.h"

namespace qz {

namespace {

using UsbContext = std::shared_ptr<libusb_context>;

// Expects a bare status code. A result that carries a byte count must be tested for being negative
// first, since a positive count would fall through to Error.
UsbStatus statusOf(int result) {
    switch (result) {
    case LIBUSB_SUCCESS: return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_ERROR_BUSY: return UsbStatus::Busy;
    case LIBUSB_ERROR_ACCESS: return UsbStatus::Access;
    default: return UsbStatus::Error;
    }
}

// "bus-port.port...", the place the device is plugged in.
std::string pathOf(libusb_device* device) {
    std::string path = std::to_string(libusb_get_bus_number(device));
    uint8_t ports[8];
    // The count is 0 for a root hub and negative on failure; the loop then adds nothing and the
    // path is the bus number alone. Bus 1 with ports 2 and 4 gives "1-2.4".
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < count; ++i) {
        path += i == 0 ? '-' : '.';
        path += std::to_string(ports[i]);
    }
    return path;
}

// Flattens the active configuration into one entry per alternate setting, so the same interface
// number can appear several times. A device whose configuration cannot be read yields an empty
// list and is still listed by listDevices.
std::vector<UsbInterfaceDescriptor> interfacesOf(libusb_device* device) {
    std::vector<UsbInterfaceDescriptor> result;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS)
        return result;  // unconfigured: nothing to speak to yet
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            UsbInterfaceDescriptor out{alt.bInterfaceNumber, alt.bAlternateSetting, alt.bInterfaceClass,
                                       alt.bInterfaceSubClass, alt.bInterfaceProtocol, {}};
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                out.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes,
                                         alt.endpoint[e].wMaxPacketSize});
            result.push_back(std::move(out));
        }
    }
    // The entries hold copies of the descriptor's values, so nothing in the result points into the
    // memory freed here.
    libusb_free_config_descriptor(config);
    return result;
}

class LibusbHandle final : public UsbDeviceHandle {
public:
    // Takes over an open handle. With auto-detach on, claiming an interface moves a kernel driver
    // off it and releasing gives it back. The result is ignored: a platform without this feature
    // refuses the setting, and claimInterface reports how the claim itself went.
    LibusbHandle(UsbContext context, libusb_device_handle* handle) : m_context(std::move(context)), m_handle(handle) {
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
    }
    // The body runs before the members are destroyed, so the handle is closed while m_context
    // still keeps the libusb context alive, even when this is its last holder.
    ~LibusbHandle() override { libusb_close(m_handle); }

    UsbStatus claimInterface(uint8_t number) override { return statusOf(libusb_claim_interface(m_handle, number)); }
    void releaseInterface(uint8_t number) override { libusb_release_interface(m_handle, number); }

    UsbTransfer bulkOut(uint8_t endpoint, std::span<const uint8_t> data, unsigned timeoutMs) override {
        // libusb takes a non-const buffer for both directions; it does not write to an OUT one.
        return bulk(endpoint, const_cast<uint8_t*>(data.data()), data.size(), timeoutMs);
    }
    UsbTransfer bulkIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) override {
        return bulk(endpoint, buffer.data(), buffer.size(), timeoutMs);
    }
    UsbTransfer interruptIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) override {
        int transferred = 0;
        const int result = libusb_interrupt_transfer(m_handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                                     &transferred, timeoutMs);
        // Status and count are both passed on because a transfer that times out may already have
        // moved some bytes.
        return {statusOf(result), static_cast<size_t>(transferred)};
    }
    UsbTransfer control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> data,
                        unsigned timeoutMs) override {
        // The top bit of requestType sets the direction: 0xA1 fills data from the device, 0x21
        // sends it. The length travels in 16 bits, so data must stay within 65535 bytes.
        const int result = libusb_control_transfer(m_handle, requestType, request, value, index, data.data(),
                                                   static_cast<uint16_t>(data.size()), timeoutMs);
        // Success is a byte count here, not zero: a 6-byte request sent whole returns 6, which
        // statusOf would turn into Error.
        if (result < 0)
            return {statusOf(result), 0};
        return {UsbStatus::Ok, static_cast<size_t>(result)};
    }
    // A stalled bulk or interrupt endpoint refuses further transfers until its halt is cleared, so
    // this has to come before the next one on it.
    UsbStatus clearHalt(uint8_t endpoint) override { return statusOf(libusb_clear_halt(m_handle, endpoint)); }

private:
    // Serves both directions, which the top bit of the endpoint address tells apart. To libusb a
    // timeout of 0 means waiting without limit, and the size must fit an int.
    UsbTransfer bulk(uint8_t endpoint, uint8_t* data, size_t size, unsigned timeoutMs) {
        uint8_t none = 0;  // a zero-length packet still gets a buffer to point at
        if (size == 0)
            data = &none;
        int transferred = 0;
        const int result = libusb_bulk_transfer(m_handle, endpoint, data, static_cast<int>(size), &transferred, timeoutMs);
        return {statusOf(result), static_cast<size_t>(transferred)};
    }

    UsbContext m_context;
    libusb_device_handle* m_handle;
};

class LibusbBus final : public UsbBus {
public:
    explicit LibusbBus(UsbContext context) : m_context(std::move(context)) {}

    // No value means libusb could not list the bus; an empty list means it could and found
    // nothing. A device whose descriptor cannot be read is left out and the others are kept.
    std::optional<std::vector<UsbDeviceDescriptor>> listDevices() override {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context.get(), &list);
        if (count < 0)
            return std::nullopt;
        std::vector<UsbDeviceDescriptor> devices;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS)
                continue;
            devices.push_back({pathOf(list[i]), libusb_get_device_address(list[i]), descriptor.idVendor,
                               descriptor.idProduct, interfacesOf(list[i])});
        }
        // The 1 also drops the list's reference on each device, so no libusb_device pointer may be
        // kept past this line; the descriptors hold only values.
        libusb_free_device_list(list, 1);
        return devices;
    }

    // Lists the bus afresh, because a descriptor from listDevices carries no libusb pointer.
    // Status is set on every path, and a handle is returned only with Ok.
    std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceDescriptor& wanted, UsbStatus& status) override {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context.get(), &list);
        if (count < 0) {
            status = statusOf(static_cast<int>(count));
            return nullptr;
        }
        // Stands when no device matches, as when the camera was unplugged after it was listed.
        status = UsbStatus::NoDevice;
        libusb_device_handle* handle = nullptr;
        for (ssize_t i = 0; i < count; ++i) {
            // Both must match. An address is unique only within its bus, which the path names, and
            // a device plugged back into the same port normally gets a new address, so a stale
            // descriptor does not open it.
            if (libusb_get_device_address(list[i]) != wanted.address || pathOf(list[i]) != wanted.path)
                continue;
            status = statusOf(libusb_open(list[i], &handle));
            break;
        }
        // The reference dropped here does not hurt an opened device, since libusb_open takes one
        // of its own.
        libusb_free_device_list(list, 1);
        if (status != UsbStatus::Ok)
            return nullptr;
        return std::make_unique<LibusbHandle>(m_context, handle);
    }

private:
    UsbContext m_context;
};

}  // namespace

std::unique_ptr<UsbBus> usbOpenLibusb() {
    libusb_context* raw = nullptr;
    const int result = libusb_init(&raw);
    // No context exists after a failed start, so there is nothing to end, and the caller gets null
    // instead of a bus.
    if (result != LIBUSB_SUCCESS) {
        logPrintf(QZ_LOG_INFO, "usb: libusb could not start ({}) - no USB cameras this session",
                  libusb_error_name(result));
        return nullptr;
    }
    // libusb_exit is the shared pointer's deleter, so it runs once, when the last holder goes:
    // destroying the bus while one camera is open leaves the context to that camera's handle.
    return std::make_unique<LibusbBus>(UsbContext(raw, libusb_exit));
}

}  // namespace qz
