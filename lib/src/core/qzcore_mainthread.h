// The main-thread queue, in place of the platform's main run loop. The main thread is the
// process's initial thread; other threads hand it work with onMainThreadRun, and that work runs
// when the main thread pumps (qzUpdate, or the transport while it waits at close).
#pragma once

#include <cstdint>
#include <functional>

namespace qz {

// True on the process's initial thread.
bool onMainThread();

// On the main thread: waits up to `milliseconds` for queued work and runs at most one item.
// Returns at once elsewhere, or when the time is already up.
void pumpMainThread(uint32_t milliseconds);

// Queues work for the main thread; it runs on the next pump. Any thread may call it.
void runOnMainThread(std::function<void()> work);

}  // namespace qz
