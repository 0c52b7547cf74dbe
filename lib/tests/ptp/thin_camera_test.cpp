// The thin drivers through qzlib.h: a Fujifilm capture completes without a photo and its shutter
// count is stored, a refused Ricoh capture fails, and a Umc body whose handshake is refused stays
// attached with captures unsupported.
#include <gtest/gtest.h>

#include "qzlib.h"
#include "support/thin_bodies.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

class FujifilmOverUsb : public VendorCameraTest {
protected:
    FujifilmOverUsb() : VendorCameraTest(std::make_unique<FujifilmBody>()) {}
};

TEST_F(FujifilmOverUsb, ACaptureIsOkWithoutAPhotoAndTheShutterCountIsStored) {
    EXPECT_EQ(texts("SELECT shutter_count FROM cameras WHERE uuid = '" + cameraUuid + "'"), "12345");
    EXPECT_EQ(capture(), Status::Ok);
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0");
    EXPECT_TRUE(propertyStates().empty());
}

class RicohRefusingCaptures : public VendorCameraTest {
protected:
    RicohRefusingCaptures() : VendorCameraTest(std::make_unique<RicohBody>(true)) {}
};

TEST_F(RicohRefusingCaptures, ACaptureFails) { EXPECT_EQ(capture(), Status::Failed); }

class UmcRefusingPhaseTwo : public VendorCameraTest {
protected:
    UmcRefusingPhaseTwo() : VendorCameraTest(std::make_unique<UmcBody>(UmcBodyOptions{.refusedPhase = 2})) {}
};

TEST_F(UmcRefusingPhaseTwo, TheCameraStaysAndCapturesAreUnsupported) {
    EXPECT_EQ(logged("ptp: vendor connect handshake failed"), 1u);
    EXPECT_EQ(body().commandsOf(0x96FE).size(), 2u);
    EXPECT_EQ(capture(), Status::Unsupported);
    EXPECT_EQ(focus(), Status::Unsupported);
}

}  // namespace
}  // namespace qz::test
