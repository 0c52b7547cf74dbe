// The few USB calls the camera layer makes, as an interface: listing devices with their
// descriptors, opening one, claiming an interface, bulk, interrupt and control transfers and
// clearing a halt. The real implementation runs over libusb; tests put a simulated camera behind
// it. Every transfer is bounded by its time-out; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qz {

enum class UsbStatus : uint8_t {
    Ok,
    Timeout,
    Stall,     // the endpoint halted; clear it before it is used again
    NoDevice,  // the device has gone
    Busy,      // another program holds the interface
    Access,    // no permission to open the device
    Error,     // anything else
};

const char* usbStatusName(UsbStatus status);

struct UsbTransfer {
    UsbStatus status = UsbStatus::Ok;
    size_t transferred = 0;  // also on a time-out or stall: what moved before it
};

inline constexpr uint8_t USB_ENDPOINT_IN = 0x80;  // direction bit of an endpoint address
inline constexpr uint8_t USB_TRANSFER_BULK = 2;   // low two bits of an endpoint's attributes
inline constexpr uint8_t USB_TRANSFER_INTERRUPT = 3;

struct UsbEndpointDescriptor {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
};

struct UsbInterfaceDescriptor {
    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpointDescriptor> endpoints;
};

// One device on the bus and the interfaces of its active configuration.
struct UsbDeviceDescriptor {
    std::string path;  // bus and port numbers, "1-2.3": where it is plugged in
    uint8_t address = 0;  // given anew each time the device is plugged in
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::vector<UsbInterfaceDescriptor> interfaces;
};

// An open device. Used by one thread at a time; closed when destroyed.
class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;
    virtual UsbStatus claimInterface(uint8_t number) = 0;
    virtual void releaseInterface(uint8_t number) = 0;
    virtual UsbTransfer bulkOut(uint8_t endpoint, std::span<const uint8_t> data, unsigned timeoutMs) = 0;
    // Ends when the buffer is full or a short (or zero-length) packet arrives.
    virtual UsbTransfer bulkIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) = 0;
    virtual UsbTransfer interruptIn(uint8_t endpoint, std::span<uint8_t> buffer, unsigned timeoutMs) = 0;
    // The direction is bit 7 of requestType: `data` is sent or filled accordingly.
    virtual UsbTransfer control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                std::span<uint8_t> data, unsigned timeoutMs) = 0;
    virtual UsbStatus clearHalt(uint8_t endpoint) = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // Every device on the bus; no value when the listing itself failed.
    virtual std::optional<std::vector<UsbDeviceDescriptor>> listDevices() = 0;
    // Opens the device at the path with the given address; null with the reason in `status`.
    virtual std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceDescriptor& device, UsbStatus& status) = 0;
};

// The bus over libusb; null, with the reason logged, where libusb cannot start (no USB here).
std::unique_ptr<UsbBus> usbOpenLibusb();

}  // namespace qz
