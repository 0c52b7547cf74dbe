// PTP containers as the USB still-image class carries them, and the class requests that recover
// a stalled or stuck camera. Pure functions over bytes: every length read from the camera is
// checked against the bytes that are there before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz {

// Class requests of the still-image interface (bRequest), sent to the interface.
inline constexpr uint8_t USB_PTP_CANCEL_REQUEST = 0x64;
inline constexpr uint8_t USB_PTP_DEVICE_RESET_REQUEST = 0x66;
inline constexpr uint8_t USB_PTP_GET_DEVICE_STATUS = 0x67;
inline constexpr uint8_t USB_REQUEST_CLASS_INTERFACE_OUT = 0x21;
inline constexpr uint8_t USB_REQUEST_CLASS_INTERFACE_IN = 0xA1;
inline constexpr uint16_t USB_PTP_CANCEL_CODE = 0x4001;  // the event code a cancel request carries

// The still-image interface: class 6, subclass 1, protocol 1.
inline constexpr uint8_t USB_CLASS_STILL_IMAGE = 6;
inline constexpr uint8_t USB_SUBCLASS_STILL_IMAGE = 1;
inline constexpr uint8_t USB_PROTOCOL_PTP = 1;

struct UsbContainerHeader {
    uint32_t length = 0;  // header included
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t transactionId = 0;
};

// The header at the start of the bytes; no value with fewer than 12 bytes or a length below 12.
std::optional<UsbContainerHeader> usbReadContainerHeader(std::span<const uint8_t> bytes);

// A whole container: the 12-byte header followed by the payload.
std::vector<uint8_t> usbContainer(uint16_t type, uint16_t code, uint32_t transactionId,
                                  std::span<const uint8_t> payload);

// A command container with at most five parameters.
std::vector<uint8_t> usbCommandContainer(uint16_t code, uint32_t transactionId, std::span<const uint32_t> params);

// A transfer of this many bytes fills its last packet, so a zero-length packet must end it.
inline bool usbNeedsZeroLengthPacket(size_t bytes, uint16_t maxPacketSize) {
    return maxPacketSize != 0 && bytes % maxPacketSize == 0;
}

// The data stage of a cancel request: the cancel code and the transaction to cancel.
std::vector<uint8_t> usbCancelRequestData(uint32_t transactionId);

struct UsbDeviceStatus {
    uint16_t code = 0;                     // a PTP response code: 0x2001 ready, 0x2019 busy
    std::vector<uint32_t> haltedEndpoints;  // endpoint addresses the device reports stalled
};

// The answer to a get-device-status request: its own length, the code, then endpoint addresses.
// No value when the length is short or disagrees with the bytes received.
std::optional<UsbDeviceStatus> usbParseDeviceStatus(std::span<const uint8_t> bytes);

}  // namespace qz
