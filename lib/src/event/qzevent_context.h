// The event queue: every event posted on any thread reaches the in-core listeners and then the
// host's callback, in posting order, on one dispatch thread. At most 8,192 wait; beyond that the
// oldest are dropped and, once the backlog has drained, a resync event tells every receiver to
// read everything again. Nothing is delivered on the posting thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/qzcore_string.h"

namespace qz {

using EventCallback = std::function<void(const uint8_t*, size_t)>;

inline constexpr size_t EVENT_QUEUE_LIMIT = 8192;
inline constexpr size_t EVENT_QUEUE_BEHIND = 1024;
inline constexpr size_t EVENT_QUEUE_RECOVERED = 512;

// How many events may wait, and the depths at which the queue is behind and has recovered.
struct EventQueueLimits {
    size_t most = EVENT_QUEUE_LIMIT;
    size_t behind = EVENT_QUEUE_BEHIND;
    size_t recovered = EVENT_QUEUE_RECOVERED;
};

// Smaller limits for a test that must see the queue overflow without posting thousands of events;
// kept until set again, open or closed.
void eventSetLimitsForTests(const EventQueueLimits& limits);

// Starts the dispatch thread. Always true.
bool eventOpen(EventCallback callback, Bytes resyncEvent);

// Stops the dispatch thread (events still queued are not delivered) and forgets every listener.
void eventClose();

// Queues one event; dropped silently when the queue is closed or stopping, or nobody listens.
void eventPost(const Bytes& event);

// Queues several events in order under one lock and at most one wake of the dispatch thread, as a
// committed transaction's row events are.
void eventPostAll(std::span<const Bytes> events);

// Waits until every event posted before the call has been delivered (or dropped as the oldest of a
// full queue), at most `bound`; false when the bound passed first, the queue is closed or stopping,
// or the caller is the dispatch thread, which would wait for itself. For a close that must let the
// completions it posted reach the host before the queue stops.
bool eventFlush(std::chrono::milliseconds bound);

// Drops every queued event for which `keep` answers false, keeping the others in their order; the
// number dropped. For a close whose host is owed only some of what still waits.
size_t eventDropQueuedExcept(bool (*keep)(const Bytes& event));

// The number of events waiting now; for diagnostics and tests.
size_t eventQueueDepth();

// An in-core subscriber that sees every event before the host does. Constructing one registers it
// (once per function and context); destroying it unregisters it. It must not move while registered.
class EventListener {
public:
    using Function = void (*)(void* context, const uint8_t* data, size_t size);
    EventListener(Function function, void* context);
    ~EventListener();
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

private:
    Function m_function;
    void* m_context;
};

}  // namespace qz
