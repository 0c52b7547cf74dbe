// Reading and writing USB still-image containers and the class requests' data stages.
#include "transport/usb/qzusb_container.h"

#include <algorithm>

#include "ptp/qzptp_buffer.h"
#include "ptp/qzptp_dataset.h"

namespace qz {

// The length field is not compared with the bytes at hand, so the first packet of a longer
// container is enough to learn its full size; a caller must still gather the rest.
std::optional<UsbContainerHeader> usbReadContainerHeader(std::span<const uint8_t> bytes) {
    PtpBuffer::Reader reader(bytes);
    UsbContainerHeader header;
    header.length = reader.readUint32();
    header.type = reader.readUint16();
    header.code = reader.readUint16();
    header.transactionId = reader.readUint32();
    // One check after the four reads covers a buffer that ran out at any of them. A length of 11
    // is refused too, since taking the 12 header bytes from it would wrap below zero.
    if (!reader.ok() || header.length < PtpBuffer::HEADER_BYTES)
        return std::nullopt;
    return header;
}

std::vector<uint8_t> usbContainer(uint16_t type, uint16_t code, uint32_t transactionId,
                                  std::span<const uint8_t> payload) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    // The length counts the header, so 8 bytes of payload give 20. The field has 32 bits, which
    // limits the payload to 4294967283 bytes.
    writer.writeUint32(static_cast<uint32_t>(PtpBuffer::HEADER_BYTES + payload.size()));
    writer.writeUint16(type);
    writer.writeUint16(code);
    writer.writeUint32(transactionId);
    std::vector<uint8_t> bytes(buffer.payload().begin(), buffer.payload().end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> usbCommandContainer(uint16_t code, uint32_t transactionId, std::span<const uint32_t> params) {
    PtpContainer command;
    command.type = PtpContainerType::COMMAND;
    command.code = code;
    command.transactionId = transactionId;
    // Parameters past the fifth are dropped without a word; the bound keeps the copy inside the
    // container's fixed array.
    command.paramCount = std::min(params.size(), PTP_MAX_PARAMS);
    std::copy_n(params.begin(), command.paramCount, command.params.begin());
    PtpBuffer buffer;
    ptpSerialiseContainer(command, buffer);
    return {buffer.payload().begin(), buffer.payload().end()};
}

std::vector<uint8_t> usbCancelRequestData(uint32_t transactionId) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    writer.writeUint16(USB_PTP_CANCEL_CODE);
    writer.writeUint32(transactionId);
    return {buffer.payload().begin(), buffer.payload().end()};
}

std::optional<UsbDeviceStatus> usbParseDeviceStatus(std::span<const uint8_t> bytes) {
    PtpBuffer::Reader reader(bytes);
    const uint16_t length = reader.readUint16();
    UsbDeviceStatus status;
    status.code = reader.readUint16();
    // The camera's own length rules, not the transfer's: 12 means two endpoint addresses, 4 means
    // none, and 6 is refused as half an address. Bytes received beyond that length are ignored.
    if (!reader.ok() || length < 4 || length > bytes.size() || (length - 4) % 4 != 0)
        return std::nullopt;
    // The length was checked against the bytes received, so these reads cannot run past them.
    for (size_t i = 4; i < length; i += 4)
        status.haltedEndpoints.push_back(reader.readUint32());
    return status;
}

}  // namespace qz
