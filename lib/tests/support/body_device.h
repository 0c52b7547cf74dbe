// A simulated body plugged into a fresh fake bus and connected as a PtpDevice, with the profile
// layers of the test, for driver tests that call the device directly on the test's thread. The
// pieces are torn down in the order that keeps each one's user alive (device, executor, body).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ptp/qzptp_device.h"
#include "support/ptp_camera.h"
#include "support/usb_rig.h"
#include "support/vendor_body.h"

namespace qz::test {

struct BodyDevice {
    // Plugs the body and connects the device (ptpMakeDriver chooses the driver); false when the
    // body could not be opened or DeviceInfo not read.
    bool start(std::unique_ptr<VendorBody> made, const std::vector<std::string>& layers = {});
    void stop();
    ~BodyDevice() { stop(); }

    std::unique_ptr<ProfileFolder> profiles;
    std::unique_ptr<UsbRig> rig;
    std::unique_ptr<VendorBody> body;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpDevice> device;
};

}  // namespace qz::test
