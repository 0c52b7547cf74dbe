// The USB camera backend over a simulated bus for tests: a test fails when the host sent any of its
// cameras something that does not hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/usb_bus_rig.h"

namespace qz::test {

struct UsbRig : UsbBusRig {
    using UsbBusRig::UsbBusRig;
    ~UsbRig() {
        for (const auto& camera : bus.cameras())
            EXPECT_EQ(camera->protocolErrors(), 0) << "the host broke the protocol with the camera at usb "
                                                   << camera->setup().path;
    }
};

}  // namespace qz::test
