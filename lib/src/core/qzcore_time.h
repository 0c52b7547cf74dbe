// Times of the core: microseconds since the Unix epoch in a signed 64-bit integer; 0 means none.
#pragma once

#include <chrono>
#include <cstdint>

namespace qz {

inline int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace qz
