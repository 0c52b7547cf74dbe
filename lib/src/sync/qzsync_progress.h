// The progress throttle of server sync: byte progress of a transfer reaches the library at most
// four times a second. The first report always passes; after it, a report passes only once at
// least 250 ms have gone by since the last one that passed. The clock is given, so the rule can
// be checked without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qz {

inline constexpr int64_t kSyncProgressIntervalMicros = 250'000;

class SyncProgressThrottle {
public:
    // clock: the current time in microseconds (any epoch, never going back).
    explicit SyncProgressThrottle(std::function<int64_t()> clock);

    // True when this report is to be stored; it then counts as the last one stored. One thread
    // at a time.
    bool admit();

private:
    std::function<int64_t()> m_clock;
    std::optional<int64_t> m_lastStoredMicros;
};

}  // namespace qz
