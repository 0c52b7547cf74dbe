// Identifiers of library records: time-ordered version 7 UUIDs for new records, and name-based
// version 5 UUIDs for cameras and camera models, so that every device derives the same ids.
// Text form: 36 characters, lower-case 8-4-4-4-12.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

using UuidBytes = std::array<uint8_t, 16>;

// b9e4f1a2-7c3d-4e5f-8a1b-2c3d4e5f6a7b, the namespace of camera and camera-model ids.
inline constexpr UuidBytes UUID_NAMESPACE_QZ = {0xb9, 0xe4, 0xf1, 0xa2, 0x7c, 0x3d, 0x4e, 0x5f,
                                                0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x6a, 0x7b};

String uuidV7();
String uuidV5(const UuidBytes& nameSpace, const String& name);
String uuidText(const UuidBytes& bytes);
// Whether text has the 36-character 8-4-4-4-12 form of hex digits (either case).
bool uuidTextValid(std::string_view text);

}  // namespace qz
