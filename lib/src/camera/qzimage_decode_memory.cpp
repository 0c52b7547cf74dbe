/*
 * Keeps one total and a per-thread share under a single mutex. The constructor adds to both and
 * the destructor subtracts from both, so each object must end on the thread that made it.
 */
#include "camera/qzimage_decode_memory.h"

#include <condition_variable>
#include <mutex>

namespace qz {

namespace {

std::mutex lock;
std::condition_variable freed;
uint64_t held = 0;
int waiting = 0;
thread_local uint64_t heldHere = 0;

}  // namespace

DecodeMemory::DecodeMemory(uint64_t bytes) : m_bytes(bytes) {
    std::unique_lock guard(lock);
    const auto room = [&] { return heldHere > 0 || held == 0 || held + bytes <= kSharedDecodeBytes; };
    if (!room()) {
        ++waiting;
        freed.wait(guard, room);
        --waiting;
    }
    held += bytes;
    heldHere += bytes;
}

DecodeMemory::~DecodeMemory() {
    {
        std::lock_guard guard(lock);
        held -= m_bytes;
        heldHere -= m_bytes;
    }
    // Waiters need different amounts, so all wake and test again.
    freed.notify_all();
}

uint64_t decodeMemoryHeld() {
    std::lock_guard guard(lock);
    return held;
}

int decodeMemoryWaiting() {
    std::lock_guard guard(lock);
    return waiting;
}

}  // namespace qz
