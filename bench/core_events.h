// What the benchmarks of the core through qzlib.h wait on: the core's events counted under a lock,
// and a bounded wait that pumps the main thread as the application does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "event/qzevent_message.h"
#include "qz_generated.h"
#include "qzlib.h"

struct BenchEventCounts {
    std::mutex mutex;
    std::condition_variable changed;
    bool attached = false;      // a camera reported its CameraRowid
    uint32_t cameraDevice = 0;  // the device of the last camera that did
    size_t renditions = 0;
    size_t completions = 0;
};

// The event callback for qzOpen, with the counts as its context.
inline void benchCountEvent(void* context, const uint8_t* data, size_t size) {
    auto* counts = static_cast<BenchEventCounts*>(context);
    const qz::Event* event = qz::eventFromMessage(data, size);
    if (!event)
        return;
    {
        std::lock_guard lock(counts->mutex);
        if (event->kind() == qz::EventKind::CameraRowid) {
            counts->attached = true;
            counts->cameraDevice = event->device();
        }
        counts->renditions += event->kind() == qz::EventKind::RenditionAdded;
        counts->completions += event->kind() == qz::EventKind::CompletedRequest;
    }
    counts->changed.notify_all();
}

// Waits until `done` holds under the counts' lock, calling qzUpdate between looks; false once
// `wait` has passed.
template <typename Predicate>
bool benchWaitPumping(BenchEventCounts& counts, std::chrono::steady_clock::duration wait, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        qzUpdate(1);
        std::unique_lock lock(counts.mutex);
        if (counts.changed.wait_for(lock, std::chrono::milliseconds(1), done))
            return true;
    }
    return false;
}
