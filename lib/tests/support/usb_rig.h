// A USB camera backend over a simulated bus, for tests: the bus stays reachable through `bus`
// while the backend owns it, and `openExecutor` lists the cameras and opens the one under a key.
// A test fails when the host sent any of its cameras something that does not hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_usb.h"
#include "transport/qztransport_icc.h"

namespace qz::test {

struct UsbRig {
    explicit UsbRig(std::unique_ptr<FakeUsbBus> owned = std::make_unique<FakeUsbBus>())
        : bus(*owned), backend(std::move(owned)) {}
    ~UsbRig() {
        for (const auto& camera : bus.cameras())
            EXPECT_EQ(camera->protocolErrors(), 0) << "the host broke the protocol with the camera at usb "
                                                   << camera->setup().path;
    }
    UsbRig(const UsbRig&) = delete;
    UsbRig& operator=(const UsbRig&) = delete;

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
