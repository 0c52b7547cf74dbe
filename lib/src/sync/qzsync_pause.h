// The pause after failed attempts at something from the server this device could not keep (an
// original, a thumbnail, a display copy): it starts at five minutes and doubles with each failed
// attempt, up to a day, so that a file that can never be kept costs a request a day at most.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qz {

inline constexpr std::chrono::minutes kFirstFailurePause{5};
inline constexpr std::chrono::hours kLongestFailurePause{24};

// The pause after `attempts` failed attempts: kFirstFailurePause, doubled per attempt after the
// first, at most kLongestFailurePause.
inline int64_t syncFailurePauseMicros(int64_t attempts) {
    const int doublings = static_cast<int>(std::clamp<int64_t>(attempts - 1, 0, 20));
    const auto pause = std::min<std::chrono::microseconds>(kFirstFailurePause * (int64_t{1} << doublings),
                                                           kLongestFailurePause);
    return pause.count();
}

}  // namespace qz
