// The progress throttle: the first report, then the first at least 250 ms after the last stored.
#include "sync/qzsync_progress.h"

#include <utility>

namespace qz {

SyncProgressThrottle::SyncProgressThrottle(std::function<int64_t()> clock) : m_clock(std::move(clock)) {}

bool SyncProgressThrottle::admit() {
    const int64_t now = m_clock();
    if (m_lastStoredMicros && now - *m_lastStoredMicros < kSyncProgressIntervalMicros)
        return false;
    m_lastStoredMicros = now;
    return true;
}

}  // namespace qz
