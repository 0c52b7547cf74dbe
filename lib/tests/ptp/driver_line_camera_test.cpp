// Through qzlib.h, each maker's body attached: the log says once which driver the camera runs on,
// by its maker and model; a cold Canon body's wake-up connection does not say it a second time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/canon_body.h"
#include "support/nikon_body.h"
#include "support/sigma_body.h"
#include "support/sony_body.h"
#include "support/thin_bodies.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

// One row of the test table. The row holds a factory and not a body, so each test instance gets a
// fresh one, and the name doubles as the test's suffix, which gtest wants unique and made of
// letters, digits or underscores.
struct Attached {
    const char* name;
    std::function<std::unique_ptr<VendorBody>()> make;
    const char* line;
};

std::unique_ptr<VendorBody> plainCamera() {
    FakeCameraSetup setup;
    setup.manufacturer = "Acme";
    setup.model = "Snap 1";
    return std::make_unique<VendorBody>(setup);
}

std::unique_ptr<VendorBody> sigmaCamera() {
    auto body = std::make_unique<SigmaBody>();
    body->setTypicalSettings();
    return body;
}

// The expected line is the manufacturer, a space, then the model. The Sony and Umc rows share the
// manufacturer text and differ in the model alone, so together they pin down that the model picks
// between those two drivers.
const Attached kAttached[] = {
    {"Canon", [] { return std::make_unique<CanonBody>(); }, "ptp: Canon Inc. Canon EOS Test R runs on the Canon driver"},
    {"Nikon", [] { return std::make_unique<NikonBody>(); }, "ptp: Nikon Z 6 runs on the Nikon driver"},
    {"Sony", [] { return std::make_unique<SonyBody>(); }, "ptp: Sony Corporation ILCE-7M4 runs on the Sony driver"},
    {"Sigma", sigmaCamera, "ptp: SIGMA fp runs on the Sigma driver"},
    {"Fujifilm", [] { return std::make_unique<FujifilmBody>(); }, "ptp: FUJIFILM X-T5 runs on the Fujifilm driver"},
    {"Ricoh", [] { return std::make_unique<RicohBody>(); },
     "ptp: RICOH IMAGING COMPANY, LTD. GR III runs on the Ricoh driver"},
    {"Umc", [] { return std::make_unique<UmcBody>(); }, "ptp: Sony Corporation UMC-R10C runs on the Umc driver"},
    {"Standard", plainCamera, "ptp: Acme Snap 1 runs on the standard driver"},
};

class DriverLine : public VendorCameraTest, public testing::WithParamInterface<Attached> {
protected:
    // gtest sets the parameter before it constructs the fixture, so GetParam() already works in
    // this initialiser.
    DriverLine() : VendorCameraTest(GetParam().make()) {}
};

TEST_P(DriverLine, IsLoggedOncePerCameraWithItsMakerAndModel) {
    EXPECT_EQ(logged(GetParam().line), 1u);
    // Counts the phrase whatever the driver. Had a camera been logged under two drivers, the check
    // above would still see 1 while this one sees 2.
    EXPECT_EQ(logged("runs on the"), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachMaker, DriverLine, testing::ValuesIn(kAttached),
                         [](const testing::TestParamInfo<Attached>& attached) { return std::string(attached.param.name); });

}  // namespace
}  // namespace qz::test
