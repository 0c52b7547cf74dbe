// libFuzzer target over what a USB camera sends: the input is cut into transfers (a status byte, a
// 16-bit length, the bytes) that a scripted device hands out in turn as bulk-in, interrupt and
// device-status answers. Beyond "no crash, no read out of bounds" it checks that an answered
// transaction holds whole containers of the lengths they name.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "fuzz_check.h"
#include "transport/qztransport_icc.h"
#include "transport/usb/qzusb_camera.h"
#include "transport/usb/qzusb_container.h"

namespace {

using qz::fuzz::check;

struct Transfer {
    qz::UsbStatus status;
    std::vector<uint8_t> bytes;
};

class ScriptedHandle final : public qz::UsbDeviceHandle {
public:
    explicit ScriptedHandle(std::deque<Transfer>& script) : m_script(script) {
        for (const Transfer& transfer : script) m_bytesLeft += transfer.bytes.size();
    }
    qz::UsbStatus claimInterface(uint8_t) override { return qz::UsbStatus::Ok; }
    void releaseInterface(uint8_t) override {}
    qz::UsbTransfer bulkOut(uint8_t, std::span<const uint8_t> data, unsigned) override {
        return {qz::UsbStatus::Ok, data.size()};
    }
    // The length a bulk-in answer starts with is cut to the bytes the script still holds, this
    // answer's included: a longer container could never arrive whole, and the transport reserves
    // (up to 64 MiB) and zero-fills what a container claims, which would cost a run far more time
    // than its input is worth.
    qz::UsbTransfer bulkIn(uint8_t, std::span<uint8_t> buffer, unsigned) override {
        const size_t canArrive = m_bytesLeft;
        const qz::UsbTransfer transfer = next(buffer);
        if (transfer.transferred >= 4) {
            const uint32_t claimed = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | uint32_t(buffer[3]) << 24;
            const uint32_t bounded = uint32_t(std::min<size_t>(claimed, canArrive));
            for (int i = 0; i < 4; ++i) buffer[i] = uint8_t(bounded >> 8 * i);
        }
        return transfer;
    }
    qz::UsbTransfer interruptIn(uint8_t, std::span<uint8_t> buffer, unsigned) override { return next(buffer); }
    qz::UsbTransfer control(uint8_t requestType, uint8_t, uint16_t, uint16_t, std::span<uint8_t> data,
                            unsigned) override {
        return requestType & qz::USB_ENDPOINT_IN ? next(data) : qz::UsbTransfer{qz::UsbStatus::Ok, 0};
    }
    qz::UsbStatus clearHalt(uint8_t) override { return qz::UsbStatus::Ok; }

private:
    qz::UsbTransfer next(std::span<uint8_t> buffer) {
        if (m_script.empty())
            return {qz::UsbStatus::Timeout, 0};
        Transfer transfer = std::move(m_script.front());
        m_script.pop_front();
        m_bytesLeft -= transfer.bytes.size();
        const size_t count = std::min(buffer.size(), transfer.bytes.size());
        // An empty transfer or buffer may have no storage at all, and memcpy wants both.
        if (count > 0)
            std::memcpy(buffer.data(), transfer.bytes.data(), count);
        return {transfer.status, count};
    }
    std::deque<Transfer>& m_script;
    size_t m_bytesLeft = 0;  // in the transfers not yet handed out
};

std::deque<Transfer> transfersOf(const uint8_t* data, size_t size) {
    std::deque<Transfer> script;
    size_t at = 0;
    while (at + 3 <= size) {
        const auto status = static_cast<qz::UsbStatus>(data[at] % 7);
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        script.push_back({status, std::vector<uint8_t>(data + at + 3, data + at + 3 + length)});
        at += 3 + length;
    }
    return script;
}

void checkWhole(const std::vector<uint8_t>& container) {
    if (container.empty())
        return;
    const auto header = qz::usbReadContainerHeader(container);
    check(header && header->length == container.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::deque<Transfer> script = transfersOf(data, size);
    qz::UsbStillImageInterface interface{0, {0x81, 2, 64}, {0x02, 2, 64}, {0x83, 3, 8}};
    qz::UsbCamera camera(std::make_unique<ScriptedHandle>(script), interface, "fuzzed camera");
    camera.setReadyPollInterval(std::chrono::milliseconds(0));
    const uint32_t params[] = {1};
    const qz::UsbAnswer answer =
        camera.sendCommand(qz::usbCommandContainer(0x1009, 1, params), std::nullopt, 1);
    if (answer.status == qz::UsbStatus::Ok) {
        checkWhole(answer.response);
        checkWhole(answer.data);
        qz::PtpBuffer receive;
        qz::iccReadAnswer(0x1009, answer.response, answer.data, receive);
    }
    while (auto event = camera.takeEventUntil(0))
        qz::iccParseEvent(*event);
    qz::usbParseDeviceStatus(std::span(data, size));
    return 0;
}
