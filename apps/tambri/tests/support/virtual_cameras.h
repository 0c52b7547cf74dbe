// Virtual cameras plugged in and pulled out through VirtualCameraControl, which only tests send.
#pragma once

#include <cstdint>

namespace tambri::test {

// One more virtual camera, in the first free place.
void plugIn();
// How long every virtual camera takes to open from now on.
void delayOpens(uint32_t openDelayMs);
// Pulls out the camera of that device id; 0 for every one.
void pullOut(uint32_t device = 0);

}  // namespace tambri::test
