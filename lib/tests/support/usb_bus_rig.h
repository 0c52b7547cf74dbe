// A USB camera backend over a simulated bus: the bus stays reachable through `bus` while the
// backend owns it, and `openFirst` opens the first camera listed. No test assertion is in here, so
// benchmarks use it too; tests use UsbRig, which checks the protocol as it goes.
#pragma once

#include <memory>
#include <vector>

#include "support/fake_usb.h"
#include "transport/qztransport_icc.h"

namespace qz::test {

struct UsbBusRig {
    explicit UsbBusRig(std::unique_ptr<FakeUsbBus> owned = std::make_unique<FakeUsbBus>())
        : bus(*owned), backend(std::move(owned)) {}
    UsbBusRig(const UsbBusRig&) = delete;
    UsbBusRig& operator=(const UsbBusRig&) = delete;

    // The keys of the cameras listed now, in bus order; empty when the listing failed.
    std::vector<uint64_t> listedKeys() {
        std::vector<uint64_t> keys;
        for (const auto& device : backend.enumerate().value_or(std::vector<IccBackend::Device>()))
            keys.push_back(device.key);
        return keys;
    }
    // The executor of the first listed camera.
    std::unique_ptr<IccExecutor> openFirst() {
        const auto keys = listedKeys();
        return keys.empty() ? nullptr : backend.openExecutor(keys.front());
    }

    FakeUsbBus& bus;  // owned by the backend
    IccBackend backend;
};

}  // namespace qz::test
