// What every fuzz target checks beyond the sanitizers: a span a parser answers lies inside the
// buffer it was given, and whatever else the target states holds.
#pragma once

#include <cstdlib>

#include "camera/qzimage_types.h"

namespace qz::fuzz {

// Stops the run as a crash when the target's condition does not hold.
inline void check(bool condition) {
    if (!condition) std::abort();
}

inline void requireInside(ByteSpan whole, ByteSpan part) {
    if (part.empty()) return;
    if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}

}  // namespace qz::fuzz
