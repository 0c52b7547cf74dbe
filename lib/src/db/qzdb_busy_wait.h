// How a connection waits for a lock another connection holds: the pause growing as SQLite's own
// busy time-out grows it, for as long as the longest transaction of the library may hold it. No
// transaction waits on a disk of the photo folder (files are placed and flushed before the rows
// that name them are written), so the longest is one of rows only: an import group's or a sync
// page's, seconds on a slow data disk; a wait that runs out is the library being busy, said so. A
// thread whose work must never hold up closing (the relay's, sync's worker and puller) marks its
// waits as endable; while closing ends them, such a wait gives up at once and its statement fails
// as busy.
#pragma once

#include <chrono>
#include <cstdint>

namespace qz {

constexpr int kDbBusyTimeoutMilliseconds = 30000;

// How long a wait for a lock lasts now: kDbBusyTimeoutMilliseconds, unless a test shortened it.
int dbBusyWaitMilliseconds();
// Tests: every wait for a lock, of any connection, that begins from now on lasts `wait` at most, so
// that a test can hold the library's lock past it; the product never calls it.
void dbSetBusyWaitForTests(std::chrono::milliseconds wait);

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

// A statement of the calling thread found the library busy (its wait for the lock ran out): noted
// where the failure is logged, so that the work refused can be tried again at once rather than
// blamed on a folder. Answers whether that happened since the last call, and forgets it.
void dbNoteBusy();
bool dbTakeBusy();

}  // namespace qz
