// The core opened through qzlib.h with one simulated USB camera that holds a memory card, for the
// card-import tests: a body of no maker's extension, so every command gets the fake camera's
// built-in standard and card answers. The card can be arranged at any time (the camera is
// mutex-guarded); a derived fixture's constructor can arrange it before the core opens.
// Everything of VendorCameraTest applies.
#pragma once

#include "support/vendor_camera.h"

namespace qz::test {

class CardCameraTest : public VendorCameraTest {
protected:
    // Not a Canon body, so no waking session runs before the one the engine keeps.
    static FakeCameraSetup cardCameraSetup();

    explicit CardCameraTest(FakeCameraSetup setup = cardCameraSetup());
};

}  // namespace qz::test
