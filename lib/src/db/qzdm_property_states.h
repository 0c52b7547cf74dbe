// The last known state of each camera property, one CameraPropertyState message per camera and
// property in camera_property_states. A camera's states are replaced as a whole, so a reader
// never sees half of one reading.
#pragma once

#include <span>
#include <vector>

#include "camera_property_state_generated.h"
#include "core/qzcore_string.h"

namespace qz {

// Replaces the camera's stored states with these, in order; all or nothing (two states with the
// same id fail the call and leave the old ones). An empty list removes them.
bool dmSetCameraProperties(const String& cameraUuid, std::span<const CameraPropertyStateT> states);
// The camera's states in the order they were stored; a stored message that fails verification is
// skipped.
std::vector<CameraPropertyStateT> dmGetCameraProperties(const String& cameraUuid);

}  // namespace qz
