// A still-image camera's transactions, events and stall recovery. Reads always ask for a whole
// number of packets, so the camera can never overrun a buffer; a data phase that fills its last
// packet is ended by a zero-length packet, which the next read may meet and skips.
#include "transport/usb/qzusb_camera.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/qzcore_log.h"
#include "ptp/qzptp_dataset.h"
#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_session.h"
#include "transport/usb/qzusb_container.h"

namespace qz {

namespace {

// Both are multiples of every packet size, so no read can end inside a packet.
constexpr size_t TRANSFER_CHUNK_BYTES = size_t(1) << 20;
constexpr size_t FIRST_READ_BYTES = size_t(1) << 16;
constexpr size_t MAX_RESERVE_BYTES = size_t(64) << 20;  // a length beyond is believed as bytes arrive
constexpr size_t EVENT_READ_BYTES = 64;
constexpr size_t MAX_EVENT_BYTES = 1024;  // an event container longer than this is garbage
constexpr unsigned CLASS_REQUEST_TIMEOUT_MS = 5000;
constexpr int READY_POLLS = 20;
constexpr uint16_t PTP_RESPONSE_DEVICE_BUSY = 0x2019;
constexpr uint32_t SESSION_ID = 1;

uint16_t packetSize(const UsbEndpointDescriptor& endpoint) {
    const uint16_t size = endpoint.maxPacketSize & 0x7FF;
    return size ? size : 64;
}

size_t roundUpToPackets(size_t bytes, uint16_t packet) { return (bytes + packet - 1) / packet * packet; }

}  // namespace

std::optional<UsbStillImageInterface> usbFindStillImageInterface(const UsbDeviceDescriptor& device) {
    for (const UsbInterfaceDescriptor& interface : device.interfaces) {
        if (interface.interfaceClass != USB_CLASS_STILL_IMAGE || interface.interfaceSubClass != USB_SUBCLASS_STILL_IMAGE ||
            interface.interfaceProtocol != USB_PROTOCOL_PTP || interface.alternateSetting != 0)
            continue;
        UsbStillImageInterface found{interface.number, {}, {}, {}};
        for (const UsbEndpointDescriptor& endpoint : interface.endpoints) {
            const bool in = endpoint.address & USB_ENDPOINT_IN;
            const uint8_t kind = endpoint.attributes & 3;
            if (kind == USB_TRANSFER_BULK && in && !found.bulkIn.address)
                found.bulkIn = endpoint;
            else if (kind == USB_TRANSFER_BULK && !in && !found.bulkOut.address)
                found.bulkOut = endpoint;
            else if (kind == USB_TRANSFER_INTERRUPT && in && !found.interruptIn.address)
                found.interruptIn = endpoint;
        }
        if (found.bulkIn.address && found.bulkOut.address && found.interruptIn.address)
            return found;
    }
    return std::nullopt;
}

UsbCamera::UsbCamera(std::unique_ptr<UsbDeviceHandle> handle, const UsbStillImageInterface& interface,
                     std::string label)
    : m_handle(std::move(handle)), m_interface(interface), m_label(std::move(label)) {}

UsbCamera::~UsbCamera() { closeSession(CLASS_REQUEST_TIMEOUT_MS); }

UsbStatus UsbCamera::claim(bool report) {
    if (m_claimed)
        return UsbStatus::Ok;
    const UsbStatus status = m_handle->claimInterface(m_interface.number);
    if (!report) {
        // A quiet retry: the reason was logged when the camera was first turned away.
    } else if (status == UsbStatus::Busy)
        logPrintf(QZ_LOG_WARNING,
                  "usb: {} is held by another program - quit the program using it (desktop photo importers often "
                  "take cameras as they appear); the camera is tried again every few seconds",
                  m_label);
    else if (status != UsbStatus::Ok)
        logPrintf(QZ_LOG_WARNING, "usb: {}: the camera interface could not be claimed ({})", m_label,
                  usbStatusName(status));
    noteFailure(status);
    m_claimed = status == UsbStatus::Ok;
    return status;
}

UsbStatus UsbCamera::openSession(unsigned timeoutMs) {
    if (m_sessionOpen)
        return UsbStatus::Ok;
    if (const UsbStatus claimed = claim(); claimed != UsbStatus::Ok)
        return claimed;
    const uint32_t params[] = {SESSION_ID};
    uint16_t code = simpleTransaction(PtpOperation::OPEN_SESSION, 0, params, timeoutMs);
    if (code == PTP_RESPONSE_SESSION_ALREADY_OPEN) {
        // A session an earlier run left open: close it and start ours afresh.
        simpleTransaction(PtpOperation::CLOSE_SESSION, 1, {}, timeoutMs);
        code = simpleTransaction(PtpOperation::OPEN_SESSION, 0, params, timeoutMs);
    }
    m_sessionOpen = code == PTP_RESPONSE_OK;
    m_lastTransactionId = 0;
    if (m_gone)
        return UsbStatus::NoDevice;
    return m_sessionOpen ? UsbStatus::Ok : UsbStatus::Error;
}

void UsbCamera::closeSession(unsigned timeoutMs) {
    const bool wasOpen = m_sessionOpen && !m_gone;
    m_sessionOpen = false;  // first, so that a failing close is not followed by a reopen
    if (wasOpen)
        simpleTransaction(PtpOperation::CLOSE_SESSION, m_lastTransactionId + 1, {}, timeoutMs);
    if (m_claimed && !m_gone)
        m_handle->releaseInterface(m_interface.number);
    m_claimed = false;
}

// The response code of a transaction without data, 0 when none came.
uint16_t UsbCamera::simpleTransaction(uint16_t code, uint32_t transactionId, std::span<const uint32_t> params,
                                      unsigned timeoutMs) {
    const UsbAnswer answer = sendCommand(usbCommandContainer(code, transactionId, params), std::nullopt, timeoutMs);
    const auto header = usbReadContainerHeader(answer.response);
    return answer.status == UsbStatus::Ok && header ? header->code : 0;
}

UsbAnswer UsbCamera::sendCommand(std::span<const uint8_t> command, const std::optional<std::span<const uint8_t>>& outData,
                                 unsigned timeoutMs) {
    UsbAnswer answer;
    const auto header = usbReadContainerHeader(command);
    if (m_gone || !header || header->length != command.size()) {
        answer.status = m_gone ? UsbStatus::NoDevice : UsbStatus::Error;
        return answer;
    }
    if (header->transactionId != 0)
        m_lastTransactionId = header->transactionId;
    answer.status = transact(command, outData, timeoutMs, answer);
    noteFailure(answer.status);
    if (answer.status != UsbStatus::Ok && !m_gone && !m_recovering) {
        m_recovering = true;  // a transaction recovery itself sends is not recovered again
        recover(answer.status, header->transactionId);
        m_recovering = false;
    }
    return answer;
}

UsbStatus UsbCamera::transact(std::span<const uint8_t> command, const std::optional<std::span<const uint8_t>>& outData,
                              unsigned timeoutMs, UsbAnswer& answer) {
    if (const UsbStatus sent = writeTransfer(command, timeoutMs); sent != UsbStatus::Ok)
        return sent;
    if (outData) {
        const auto header = usbReadContainerHeader(command);
        if (outData->size() > UINT32_MAX - 12)
            return UsbStatus::Error;
        const std::vector<uint8_t> data =
            usbContainer(PtpContainerType::DATA, header->code, header->transactionId, *outData);
        if (const UsbStatus sent = writeTransfer(data, timeoutMs); sent != UsbStatus::Ok)
            return sent;
    }
    std::vector<uint8_t> first;
    if (const UsbStatus read = readContainer(first, timeoutMs); read != UsbStatus::Ok)
        return read;
    const uint16_t type = usbReadContainerHeader(first)->type;
    if (type == PtpContainerType::RESPONSE) {
        answer.response = std::move(first);
        return UsbStatus::Ok;
    }
    if (type != PtpContainerType::DATA)
        return UsbStatus::Error;
    answer.data = std::move(first);
    if (const UsbStatus read = readContainer(answer.response, timeoutMs); read != UsbStatus::Ok)
        return read;
    return usbReadContainerHeader(answer.response)->type == PtpContainerType::RESPONSE ? UsbStatus::Ok
                                                                                       : UsbStatus::Error;
}

// One transfer: whole chunks, then a zero-length packet when the last packet was full.
UsbStatus UsbCamera::writeTransfer(std::span<const uint8_t> bytes, unsigned timeoutMs) {
    for (size_t offset = 0; offset < bytes.size(); offset += TRANSFER_CHUNK_BYTES) {
        const auto chunk = bytes.subspan(offset, std::min(TRANSFER_CHUNK_BYTES, bytes.size() - offset));
        const UsbTransfer sent = m_handle->bulkOut(m_interface.bulkOut.address, chunk, timeoutMs);
        if (sent.status != UsbStatus::Ok)
            return sent.status;
        if (sent.transferred != chunk.size())
            return UsbStatus::Error;
    }
    if (usbNeedsZeroLengthPacket(bytes.size(), packetSize(m_interface.bulkOut)))
        return m_handle->bulkOut(m_interface.bulkOut.address, {}, timeoutMs).status;
    return UsbStatus::Ok;
}

// One container from the bulk-in endpoint, header included, read until its length is reached.
// A leading zero-length packet (the end of the data phase before) is skipped once.
UsbStatus UsbCamera::readContainer(std::vector<uint8_t>& container, unsigned timeoutMs) {
    const uint16_t packet = packetSize(m_interface.bulkIn);
    container.assign(FIRST_READ_BYTES, 0);
    UsbTransfer first{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        first = m_handle->bulkIn(m_interface.bulkIn.address, container, timeoutMs);
        if (first.status != UsbStatus::Ok || first.transferred != 0)
            break;
    }
    container.resize(first.transferred);
    if (first.status != UsbStatus::Ok)
        return first.status;
    const auto header = usbReadContainerHeader(container);
    if (!header || header->length < container.size())
        return UsbStatus::Error;
    const size_t total = header->length;
    container.reserve(std::min(total, MAX_RESERVE_BYTES));
    while (container.size() < total) {
        const size_t have = container.size();
        const size_t ask = std::min(TRANSFER_CHUNK_BYTES, roundUpToPackets(total - have, packet));
        container.resize(have + ask);
        const UsbTransfer read =
            m_handle->bulkIn(m_interface.bulkIn.address, std::span(container).subspan(have, ask), timeoutMs);
        container.resize(have + read.transferred);
        if (read.status != UsbStatus::Ok)
            return read.status;
        if (read.transferred == 0 || container.size() > total)
            return UsbStatus::Error;  // the camera ended the transfer short of, or beyond, its length
    }
    return UsbStatus::Ok;
}

std::optional<std::vector<uint8_t>> UsbCamera::takeEventUntil(unsigned milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const uint16_t packet = packetSize(m_interface.interruptIn);
    std::vector<uint8_t> buffer(roundUpToPackets(EVENT_READ_BYTES, packet));
    while (m_events.empty() && !m_gone) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const unsigned waitMs = static_cast<unsigned>(std::max<int64_t>(left.count(), 1));
        const UsbTransfer read = m_handle->interruptIn(m_interface.interruptIn.address, buffer, waitMs);
        m_partialEvent.insert(m_partialEvent.end(), buffer.begin(), buffer.begin() + read.transferred);
        if (read.status == UsbStatus::Ok)
            takeCompleteEvent(read.transferred < buffer.size());
        noteFailure(read.status);
        if (read.status == UsbStatus::Stall)
            m_handle->clearHalt(m_interface.interruptIn.address);
        if (read.status != UsbStatus::Ok || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (m_events.empty())
        return std::nullopt;
    std::vector<uint8_t> event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// Moves the gathered bytes to the queue once they hold the whole container their length names,
// or once the transfer ended; garbage is passed on as it is, for the reader to refuse.
void UsbCamera::takeCompleteEvent(bool transferEnded) {
    if (m_partialEvent.empty())
        return;
    const auto header = usbReadContainerHeader(m_partialEvent);
    const bool whole = header && header->length <= m_partialEvent.size();
    if (whole || transferEnded || !header || header->length > MAX_EVENT_BYTES) {
        m_events.push_back(std::move(m_partialEvent));
        m_partialEvent.clear();
    }
}

// A stalled transaction is cleared with a device reset, any other failed one is cancelled; then
// the device is waited on until it says it is ready, its bulk pipes are cleared, and a session
// the reset ended is opened again.
void UsbCamera::recover(UsbStatus cause, uint32_t transactionId) {
    std::vector<uint8_t> cancel = usbCancelRequestData(transactionId);
    const bool reset = cause == UsbStatus::Stall;
    logPrintf(QZ_LOG_WARNING, "usb: {}: transaction {} failed ({}) - {}", m_label, transactionId, usbStatusName(cause),
              reset ? "resetting the camera" : "cancelling it");
    const UsbTransfer sent =
        reset ? m_handle->control(USB_REQUEST_CLASS_INTERFACE_OUT, USB_PTP_DEVICE_RESET_REQUEST, 0, m_interface.number,
                                  {}, CLASS_REQUEST_TIMEOUT_MS)
              : m_handle->control(USB_REQUEST_CLASS_INTERFACE_OUT, USB_PTP_CANCEL_REQUEST, 0, m_interface.number,
                                  cancel, CLASS_REQUEST_TIMEOUT_MS);
    noteFailure(sent.status);
    if (m_gone)
        return;
    m_resets += reset && sent.status == UsbStatus::Ok;
    waitUntilReady();
    m_handle->clearHalt(m_interface.bulkIn.address);
    m_handle->clearHalt(m_interface.bulkOut.address);
    if (reset && m_sessionOpen) {
        const uint32_t params[] = {SESSION_ID};
        const uint16_t code = simpleTransaction(PtpOperation::OPEN_SESSION, 0, params, CLASS_REQUEST_TIMEOUT_MS);
        m_sessionOpen = code == PTP_RESPONSE_OK || code == PTP_RESPONSE_SESSION_ALREADY_OPEN;
        m_transactionIdBase += m_lastTransactionId;
        m_lastTransactionId = 0;
    }
}

// Asks for the device status until the camera is no longer busy, at most about a second.
void UsbCamera::waitUntilReady() {
    for (int poll = 0; poll < READY_POLLS && !m_gone; ++poll) {
        uint8_t bytes[64] = {};
        const UsbTransfer read = m_handle->control(USB_REQUEST_CLASS_INTERFACE_IN, USB_PTP_GET_DEVICE_STATUS, 0,
                                                   m_interface.number, bytes, CLASS_REQUEST_TIMEOUT_MS);
        noteFailure(read.status);
        const auto status = usbParseDeviceStatus(std::span(bytes, read.transferred));
        if (read.status != UsbStatus::Ok || !status || status->code != PTP_RESPONSE_DEVICE_BUSY)
            return;
        std::this_thread::sleep_for(m_readyPollInterval);
    }
}

void UsbCamera::noteFailure(UsbStatus status) {
    if (status != UsbStatus::NoDevice || m_gone)
        return;
    m_gone = true;
    m_sessionOpen = false;
    logPrintf(QZ_LOG_INFO, "usb: {} is gone", m_label);
}

}  // namespace qz
