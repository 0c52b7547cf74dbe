// Virtual cameras plugged in and pulled out through VirtualCameraControl, which only tests send.
#pragma once

#include <cstdint>

namespace tambri {
class Session;
}

namespace tambri::test {

// One more virtual camera, in the first free place.
void plugIn();
// Pulls out the camera of that device id; 0 for every one.
void pullOut(uint32_t device = 0);
// The device id of the session's attached camera; a failure of the test and 0 when none is.
uint32_t attachedDevice(const Session& session);

}  // namespace tambri::test
