// One still-image-class camera over an open USB device: claims its interface, opens and closes the
// PTP session, runs one transaction at a time in USB container framing (command, optional data
// out, data in and response) and hands out the event containers of the interrupt endpoint in
// arrival order. A stalled or stuck transaction is cleared with the class requests before the
// next one; once the device is gone every call fails at once. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/usb/qzusb_bus.h"

namespace qz {

// The endpoints of a still-image interface (class 6, subclass 1, protocol 1).
struct UsbStillImageInterface {
    uint8_t number = 0;
    UsbEndpointDescriptor bulkIn;
    UsbEndpointDescriptor bulkOut;
    UsbEndpointDescriptor interruptIn;
};

// The interface of a device that a camera can be spoken to on, if it has one.
std::optional<UsbStillImageInterface> usbFindStillImageInterface(const UsbDeviceDescriptor& device);

// What came back for one command: the response container and, when there was a data phase from
// the camera, the data container, each whole (header included).
struct UsbAnswer {
    UsbStatus status = UsbStatus::Ok;
    std::vector<uint8_t> response;
    std::vector<uint8_t> data;
};

class UsbCamera {
public:
    // `label` names the camera in log lines ("camera 04a9:32f4 at usb 1-2").
    UsbCamera(std::unique_ptr<UsbDeviceHandle> handle, const UsbStillImageInterface& interface, std::string label);
    ~UsbCamera();
    UsbCamera(const UsbCamera&) = delete;
    UsbCamera& operator=(const UsbCamera&) = delete;

    // Claims the interface; a camera another program holds is logged as busy unless `report` is
    // false (a quiet retry of a camera already reported).
    UsbStatus claim(bool report = true);

    // Claims the interface and opens session 1 (OpenSession travels as transaction 0); a session
    // an earlier run left open is closed and opened again. Ok only when the session is open.
    UsbStatus openSession(unsigned timeoutMs);
    // Sends CloseSession when a session is open, whatever the answer, and releases the interface.
    void closeSession(unsigned timeoutMs);
    bool sessionOpen() const { return m_sessionOpen; }
    bool gone() const { return m_gone; }

    // Runs one transaction: the command container as given, then the outgoing data (when there
    // is any) as a data container under the command's code and transaction id. Each wait for the
    // camera is bounded by `timeoutMs`.
    UsbAnswer sendCommand(std::span<const uint8_t> command, const std::optional<std::span<const uint8_t>>& outData,
                          unsigned timeoutMs);

    // The oldest event container, waiting for one up to `milliseconds` (at least one
    // millisecond's look at the interrupt endpoint); no value when none came.
    std::optional<std::vector<uint8_t>> takeEventUntil(unsigned milliseconds);

    // The id a transaction of the session above travels with. A session a reset opened again numbers
    // its transactions from 1, as every session does, while the session above goes on counting.
    uint32_t wireTransactionId(uint32_t transactionId) const { return transactionId - m_transactionIdBase; }

    const std::string& label() const { return m_label; }
    // The device resets sent to clear stalled transactions.
    uint64_t resetsMade() const { return m_resets; }

    // The pause between two asks for the device status while the camera says it is busy (50 ms
    // by default); the fuzz target shortens it so that busy answers do not slow its search.
    void setReadyPollInterval(std::chrono::milliseconds interval) { m_readyPollInterval = interval; }

private:
    UsbStatus writeTransfer(std::span<const uint8_t> bytes, unsigned timeoutMs);
    UsbStatus readContainer(std::vector<uint8_t>& container, unsigned timeoutMs);
    UsbStatus transact(std::span<const uint8_t> command, const std::optional<std::span<const uint8_t>>& outData,
                       unsigned timeoutMs, UsbAnswer& answer);
    void recover(UsbStatus cause, uint32_t transactionId);
    void waitUntilReady();
    uint16_t simpleTransaction(uint16_t code, uint32_t transactionId, std::span<const uint32_t> params,
                               unsigned timeoutMs);
    void noteFailure(UsbStatus status);
    void takeCompleteEvent(bool transferEnded);

    std::unique_ptr<UsbDeviceHandle> m_handle;
    UsbStillImageInterface m_interface;
    std::string m_label;
    std::chrono::milliseconds m_readyPollInterval{50};
    bool m_claimed = false;
    bool m_sessionOpen = false;
    bool m_gone = false;
    bool m_recovering = false;
    uint32_t m_lastTransactionId = 0;  // as sent on the wire
    uint32_t m_transactionIdBase = 0;  // the session above's ids less those on the wire
    uint64_t m_resets = 0;
    std::vector<uint8_t> m_partialEvent;
    std::deque<std::vector<uint8_t>> m_events;
};

}  // namespace qz
