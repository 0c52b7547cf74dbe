// The core opened through qzlib.h with one simulated USB camera that holds a memory card, for the
// card-import tests: the USB backend over a fake bus stands in for the one the flags would choose,
// and SetUp returns once the camera is attached and registered in the library. The card can be
// arranged at any time (the camera is mutex-guarded); a derived fixture's constructor can arrange
// it before the core opens. Everything of FileImportTest (requests, library texts, log) applies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/usb_rig.h"

namespace qz::test {

class CardCameraTest : public FileImportTest {
protected:
    // Not a Canon body, so no waking session runs before the one the engine keeps.
    static FakeCameraSetup cardCameraSetup();

    explicit CardCameraTest(FakeCameraSetup setup = cardCameraSetup());

    void SetUp() override;
    void TearDown() override;

    // Sends the request and waits until it completes; its id (0 when the core refused it).
    uint64_t sendAndWait(const std::vector<uint8_t>& message);
    // Closes the core, joining every thread; TearDown's close then does nothing.
    void closeCore();

    UsbRig rig;
    std::shared_ptr<FakeCamera> camera;  // plugged into rig.bus
    uint32_t device = 0;                 // the camera's device id, for requests to it
    uint64_t cameraRowid = 0;            // from its CameraRowid event
    std::string cameraUuid;              // its row in the library's cameras table
};

}  // namespace qz::test
