/*
 * Paces the retries of a statement that meets a lock. SQLite calls dbBusyWait with the count of
 * earlier tries, and dbBusyPause derives the next pause from that count alone, so no state is kept
 * per wait. The time limit and the end flag are shared by all threads; the endable mark and the
 * busy note belong to one thread.
 */
#include "db/qzdb_busy_wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

namespace qz {

namespace {

// The pauses of the first waits, then 100 ms each (SQLite's own schedule).
constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kSlice = 10;  // an endable wait looks at the flag this often, in ms

std::atomic<bool> g_endWaits{false};
std::atomic<uint64_t> g_waitsBegun{0};
std::atomic<int> g_busyWait{kDbBusyTimeoutMilliseconds};
thread_local bool t_endable = false;
thread_local bool t_busy = false;

bool ended() { return t_endable && g_endWaits.load(std::memory_order_relaxed); }

}  // namespace

// Adds up the pauses already made and cuts the next to what is left. With 30000 ms, count 308 has
// waited 328 + 296 * 100 = 29928, so it pauses 72; count 309 gets 0.
int dbBusyPause(int count) {
    const int known = static_cast<int>(std::size(kPauses));
    int waited = 0;
    for (int i = 0; i < std::min(count, known); ++i)
        waited += kPauses[i];
    if (count > known)
        waited += (count - known) * kPauses[known - 1];
    const int pause = count < known ? kPauses[count] : kPauses[known - 1];
    return std::max(0, std::min(pause, g_busyWait.load(std::memory_order_relaxed) - waited));
}

int dbBusyWait(void*, int count) {
    // Count 0 opens a wait, so its retries are not counted again.
    if (count == 0)
        ++g_waitsBegun;
    if (ended())
        return 0;
    int pause = dbBusyPause(count);
    if (pause == 0)
        return 0;
    while (pause > 0) {
        const int slice = std::min(pause, kSlice);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        if (ended())
            return 0;
        pause -= slice;
    }
    return 1;
}

int dbBusyWaitMilliseconds() { return g_busyWait.load(); }

void dbSetBusyWaitForTests(std::chrono::milliseconds wait) { g_busyWait.store(static_cast<int>(wait.count())); }

void dbMarkWaitsEndable() { t_endable = true; }

void dbEndEndableWaits(bool end) { g_endWaits.store(end); }

uint64_t dbLockWaitsBegun() { return g_waitsBegun.load(); }

void dbNoteBusy() { t_busy = true; }

bool dbTakeBusy() { return std::exchange(t_busy, false); }

}  // namespace qz
