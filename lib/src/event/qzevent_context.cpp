// The event context and its dispatch thread. Lock order: the event mutex is taken last, only here;
// every receiver runs without it, one event at a time, so receivers may post from their callback.
#include "event/qzevent_context.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/qzcore_log.h"

namespace qz {

namespace {

// Equality covers function and context together, so one function can be registered with several
// contexts.
struct Listener {
    EventListener::Function function;
    void* context;
    bool operator==(const Listener&) const = default;
};

// The mutex guards the queue, receivers, flags and counters. handled equals posted once the queue
// is empty and the last delivery has been counted, which is what eventFlush waits for.
struct EventContext {
    std::mutex mutex;
    std::condition_variable wake;
    bool sleeping = false;  // the dispatch thread waits for the queue; only then is a wake needed
    bool opened = false;
    bool stopping = false;
    std::deque<Bytes> queue;
    EventCallback callback;
    std::vector<Listener> listeners;
    std::thread dispatch;
    // Set when the queue reaches limits.behind and cleared only at limits.recovered or below, so
    // with the second set lower, a depth wavering around one value does not log again and again.
    bool behind = false;
    // Events lost to a full queue since the last recovery; those taken out by
    // eventDropQueuedExcept are not included.
    uint64_t dropped = 0;
    Bytes resyncEvent;
    uint64_t posted = 0;   // events queued since open
    uint64_t handled = 0;  // of those, delivered or dropped
    std::condition_variable handledSignal;
    EventQueueLimits limits;
};

EventContext ctx;

void deliver(const std::vector<Listener>& listeners, const EventCallback& callback, const Bytes& event) {
    for (const Listener& listener : listeners)
        listener.function(listener.context, event.data(), event.size());
    if (callback)
        callback(event.data(), event.size());
}

constexpr auto kGatherPause = std::chrono::milliseconds(1);

// Each pass takes one event and copies the receivers under the lock, then calls them after
// releasing it. A slow receiver therefore delays later events but not the threads that post.
void dispatchLoop() {
    bool deliveredOne = false;
    for (;;) {
        Bytes event;
        std::optional<Bytes> resync;
        std::optional<uint64_t> recoveredDropped;
        EventCallback callback;
        std::vector<Listener> listeners;
        {
            std::unique_lock lock(ctx.mutex);
            // The last event counts as handled only after its receivers have returned, so a
            // successful flush means that delivery is over and not merely begun.
            if (std::exchange(deliveredOne, false)) {  // counted here, under the lock taken anyway
                ++ctx.handled;
                ctx.handledSignal.notify_all();
            }
            if (!ctx.stopping && ctx.queue.empty()) {
                while (!ctx.stopping && ctx.queue.empty()) {
                    // Changed only under the mutex, which wait releases as it blocks. A poster
                    // thus either sees true and wakes the thread, or has queued its event before
                    // the queue was tested for being empty.
                    ctx.sleeping = true;
                    ctx.wake.wait(lock);
                    ctx.sleeping = false;
                }
                // Woken from idle: a moment's pause (cut short by a close) lets a burst of commits
                // queue up without a wake, a system call on the posting thread, for each of them.
                ctx.wake.wait_for(lock, kGatherPause, [] { return ctx.stopping; });
            }
            // Tested before the queue, so events still waiting at a close are not delivered;
            // eventClose discards them.
            if (ctx.stopping)
                return;
            event = std::move(ctx.queue.front());
            ctx.queue.pop_front();
            callback = ctx.callback;
            listeners = ctx.listeners;
            // With recovered at 10, a queue that fell behind recovers when taking an event leaves
            // 10 or fewer. A resync is sent only if events were really dropped.
            if (ctx.behind && ctx.queue.size() <= ctx.limits.recovered) {
                ctx.behind = false;
                recoveredDropped = ctx.dropped;
                ctx.dropped = 0;
                if (*recoveredDropped != 0)
                    resync = ctx.resyncEvent;
            }
        }
        if (recoveredDropped) {
            if (*recoveredDropped != 0)
                logPrintf(QZ_LOG_WARNING, "event queue recovered - {} event(s) were dropped while the app callback was behind",
                          *recoveredDropped);
            else
                logPrint(QZ_LOG_INFO, String("event queue drained - the app callback caught up (no events dropped)"));
        }
        // Each receiver gets the resync directly before the event. The resync never passes through
        // the queue, so the pair adds only one to handled.
        if (resync) {
            for (const Listener& listener : listeners) {
                listener.function(listener.context, resync->data(), resync->size());
                listener.function(listener.context, event.data(), event.size());
            }
            if (callback) {
                callback(resync->data(), resync->size());
                callback(event.data(), event.size());
            }
        } else {
            deliver(listeners, callback, event);
        }
        deliveredOne = true;
    }
}

}  // namespace

// The limits are not reset by eventClose and so carry over to the next open.
void eventSetLimitsForTests(const EventQueueLimits& limits) {
    std::lock_guard lock(ctx.mutex);
    ctx.limits = limits;
}

// Posts are accepted as soon as opened is set, even before the thread runs; it then finds them in
// the queue. Opening twice without a close fails the assertion.
bool eventOpen(EventCallback callback, Bytes resyncEvent) {
    QZ_ASSERT(ctx.opened == false);
    {
        std::lock_guard lock(ctx.mutex);
        ctx.opened = true;
        ctx.stopping = false;
        ctx.callback = std::move(callback);
        ctx.resyncEvent = std::move(resyncEvent);
    }
    if (!ctx.dispatch.joinable())
        ctx.dispatch = std::thread(dispatchLoop);
    return true;
}

// The join is made without the mutex, because the loop must take it to see stopping. The state is
// cleared only once the thread has ended. A receiver must not call this, as the thread would be
// joining itself. Listeners are forgotten too and must be registered anew after the next open.
void eventClose() {
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened)
            return;
        ctx.stopping = true;
    }
    ctx.wake.notify_all();
    if (ctx.dispatch.joinable())
        ctx.dispatch.join();
    std::lock_guard lock(ctx.mutex);
    ctx.queue.clear();
    ctx.callback = nullptr;
    ctx.listeners.clear();
    ctx.opened = false;
    ctx.stopping = false;
    ctx.behind = false;
    ctx.dropped = 0;
    ctx.resyncEvent = Bytes();
    ctx.posted = 0;
    ctx.handled = 0;
}

void eventPost(const Bytes& event) { eventPostAll(std::span(&event, 1)); }

// The whole batch is queued under one lock, so events of other threads cannot come between its
// members. With no callback and no listener nothing is queued or counted.
void eventPostAll(std::span<const Bytes> events) {
    size_t depthWarning = 0;
    bool wake = false;
    {
        std::lock_guard lock(ctx.mutex);
        if (events.empty() || !ctx.opened || ctx.stopping || (!ctx.callback && ctx.listeners.empty()))
            return;
        for (const Bytes& event : events) {
            // The oldest event makes room: with most at 3 and A, B, C waiting, posting D leaves B,
            // C, D. A counts as handled, or a flush waiting for it would run to its time limit.
            if (ctx.queue.size() >= ctx.limits.most) {
                ctx.queue.pop_front();
                ++ctx.dropped;
                ++ctx.handled;
            }
            ctx.queue.push_back(event);
            ++ctx.posted;
            if (!ctx.behind && ctx.queue.size() >= ctx.limits.behind) {
                ctx.behind = true;
                depthWarning = ctx.queue.size();
            }
        }
        wake = ctx.sleeping;
    }
    // Logging and waking wait until the mutex is released, which keeps it the last lock taken.
    if (depthWarning)
        logPrintf(QZ_LOG_WARNING, "event queue depth {} - the app callback is falling behind", depthWarning);
    if (wake)
        ctx.wake.notify_one();
}

// Waits only for what was posted before the call: with 12 posted and 9 handled it returns once
// handled reaches 12, whatever is posted meanwhile. On the dispatch thread it returns false at
// once, since the event being delivered could not be counted while it waits.
bool eventFlush(std::chrono::milliseconds bound) {
    std::unique_lock lock(ctx.mutex);
    if (!ctx.opened || std::this_thread::get_id() == ctx.dispatch.get_id())
        return false;
    const uint64_t target = ctx.posted;
    return ctx.handledSignal.wait_for(lock, bound, [target] { return ctx.handled >= target || ctx.stopping; }) &&
           ctx.handled >= target;
}

size_t eventDropQueuedExcept(bool (*keep)(const Bytes& event)) {
    std::lock_guard lock(ctx.mutex);
    const size_t before = ctx.queue.size();
    // keep runs under the event mutex, which is not recursive, so it must not post or call other
    // functions here. The kept events stay in order.
    std::erase_if(ctx.queue, [keep](const Bytes& event) { return !keep(event); });
    const size_t dropped = before - ctx.queue.size();
    ctx.handled += dropped;  // a flush does not wait for them
    if (dropped != 0)
        ctx.handledSignal.notify_all();
    return dropped;
}

// The event being delivered has already left the queue and is not counted.
size_t eventQueueDepth() {
    std::lock_guard lock(ctx.mutex);
    return ctx.queue.size();
}

EventListener::EventListener(Function function, void* context) : m_function(function), m_context(context) {
    if (!function)
        return;
    std::lock_guard lock(ctx.mutex);
    const Listener entry{function, context};
    // A pair registered twice is held once, so each event reaches it once.
    if (std::find(ctx.listeners.begin(), ctx.listeners.end(), entry) == ctx.listeners.end())
        ctx.listeners.push_back(entry);
}

EventListener::~EventListener() {
    if (!m_function)
        return;
    std::lock_guard lock(ctx.mutex);
    const Listener entry{m_function, m_context};
    // The entry may already be gone, since eventClose clears the list while listener objects can
    // live on.
    if (auto it = std::find(ctx.listeners.begin(), ctx.listeners.end(), entry); it != ctx.listeners.end())
        ctx.listeners.erase(it);
}

}  // namespace qz
