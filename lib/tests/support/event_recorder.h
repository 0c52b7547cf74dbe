// Records every event the core delivers, decoded, for tests to wait on and inspect. Its callback
// is safe to hand to the event queue or to qzOpen; waits are bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qz_generated.h"
#include "qzlib.h"

namespace qz::test {

struct RecordedEvent {
    EventKind kind;
    uint32_t device;
    uint64_t request;
    Status status;
    uint64_t rowid;
    TableId table;
    std::string text;
    FolderProblem problem = FolderProblem::None;
    uint64_t freeBytes = 0;
    uint64_t waitingKept = 0;    // PhotoFolder: waiting frames the camera keeps for its next connection
    uint64_t waitingOnCard = 0;  // and those that stay on its card
    std::string kept;            // DataFolder: where the library in use was kept
};

class EventRecorder {
public:
    // For the core's event queue: (data, size).
    std::function<void(const uint8_t*, size_t)> callback();
    // For qzOpen: the C callback and this recorder as its context.
    static void cCallback(void* context, const uint8_t* data, size_t size);

    std::vector<RecordedEvent> events() const;
    // Completions of the request id seen so far.
    std::vector<RecordedEvent> completionsOf(uint64_t request) const;
    // Waits until the predicate holds over the recorded events, at most `timeout` stretched for a
    // sanitizer build as waitUntil does.
    bool waitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForCompletion(uint64_t request, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Forgets what was recorded: for a core opened again, whose request ids start afresh.
    void clear();
    // Counts undecodable messages (none are expected).
    int invalidCount() const;
    // Takes this long over each event from now on, as a host busy drawing does (0: at once).
    void takeEachEventFor(std::chrono::milliseconds delay) { m_delay = delay; }

private:
    void record(const uint8_t* data, size_t size);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
    int m_invalid = 0;
    std::atomic<std::chrono::milliseconds> m_delay{std::chrono::milliseconds(0)};
};

}  // namespace qz::test
