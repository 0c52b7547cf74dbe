// The card camera fixture: a plain body on the vendor camera fixture.
#include "support/card_camera.h"

#include <memory>

namespace qz::test {

FakeCameraSetup CardCameraTest::cardCameraSetup() {
    FakeCameraSetup setup;
    setup.vendorId = 0x054C;
    setup.model = "Card Camera";
    setup.serial = "CARD0001";
    return setup;
}

CardCameraTest::CardCameraTest(FakeCameraSetup setup)
    : VendorCameraTest(std::make_unique<VendorBody>(std::move(setup))) {}

}  // namespace qz::test
