// How a connection waits for a lock another connection holds: up to five seconds, the pause
// growing as SQLite's own busy time-out grows it. A thread whose work must never hold up closing
// (the relay's, sync's worker and puller) marks its waits as endable; while closing ends them, such
// a wait gives up at once and its statement fails as busy.
#pragma once

#include <cstdint>

namespace qz {

constexpr int kDbBusyTimeoutMilliseconds = 5000;

// The busy handler every connection is given (sqlite3_busy_handler); count is SQLite's.
int dbBusyWait(void* unused, int count);
// The pause in milliseconds before the attempt after `count` failed ones; 0: give up.
int dbBusyPause(int count);

// Marks the calling thread's waits as endable, for as long as the thread lives.
void dbMarkWaitsEndable();
// From now (true) until false, endable waits give up at once, and those waiting now within 10 ms.
void dbEndEndableWaits(bool end);
// How many waits for a lock have begun since the process started.
uint64_t dbLockWaitsBegun();

}  // namespace qz
