// One choice of a camera property as the drivers describe it to the application: its wire id
// (lower-case hyphenated words or a decimal number), its display label and, for numeric
// properties, the camera's raw value.
#pragma once

#include <cstdint>
#include <optional>

#include "core/qzcore_string.h"

namespace qz {

struct CameraPropertyValue {
    String id;
    String label;
    std::optional<int64_t> raw;
};

}  // namespace qz
