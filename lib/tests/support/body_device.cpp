// The body-and-device pair of the driver tests.
#include "support/body_device.h"

namespace qz::test {

// Sets up and clears away one simulated camera. start first drops any earlier run, then builds
// each piece before the one that uses it; stop releases them in the reverse order.
bool BodyDevice::start(std::unique_ptr<VendorBody> made, const std::vector<std::string>& layers) {
    stop();
    profiles = std::make_unique<ProfileFolder>(layers);
    rig = std::make_unique<UsbRig>();
    body = std::move(made);
    body->plug(rig->bus);
    executor = rig->openFirst();
    if (!executor)
        return false;
    device = std::make_unique<PtpDevice>(*executor);
    return device->connect();
}

void BodyDevice::stop() {
    device.reset();
    executor.reset();
    body.reset();
    rig.reset();
    profiles.reset();
}

}  // namespace qz::test
