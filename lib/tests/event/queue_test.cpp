// The event queue: order, receivers, the bounded backlog with its resync, flushing and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace qz {
namespace {

Bytes rowEvent(uint64_t index) {
    return buildEvent(EventKind::RowInserted, 0, index, 0, Status::Ok, TableId::Photos);
}

Bytes resyncEvent() { return buildEvent(EventKind::Resync, 0, 0, 0, Status::Ok, TableId::None); }

// Holds the dispatch thread inside the callback on the first event until released.
class Gate {
public:
    void enterAndWait() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    // False when the dispatch thread did not come within a minute.
    bool waitEntered() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::waitGuard(std::chrono::seconds(60)), [this] { return m_entered; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

class EventQueue : public testing::Test {
protected:
    void TearDown() override {
        gate.release();  // a test that stopped early must not leave the dispatch thread held
        eventClose();
    }

    // Opens with a callback that holds on the first event, then records into `recorder`.
    void openGated() {
        eventOpen(
            [this](const uint8_t* data, size_t size) {
                if (first.exchange(false))
                    gate.enterAndWait();
                test::EventRecorder::cCallback(&recorder, data, size);
            },
            resyncEvent());
    }

    test::LogCapture log;
    test::EventRecorder recorder;
    Gate gate;
    std::atomic<bool> first{true};
};

TEST_F(EventQueue, NothingIsQueuedWithoutReceivers) {
    eventOpen(nullptr, resyncEvent());
    eventPost(rowEvent(1));
    EXPECT_EQ(eventQueueDepth(), 0u);
}

TEST_F(EventQueue, ListenersThenCallbackInPostingOrder) {
    std::vector<std::string> seen;
    std::mutex seenMutex;
    struct Context {
        std::vector<std::string>* seen;
        std::mutex* mutex;
        const char* name;
    };
    auto listen = [](void* context, const uint8_t* data, size_t size) {
        auto* c = static_cast<Context*>(context);
        std::lock_guard lock(*c->mutex);
        c->seen->push_back(std::string(c->name) + std::to_string(eventFromMessage(data, size)->rowid()));
    };
    Context a{&seen, &seenMutex, "a"}, b{&seen, &seenMutex, "b"}, host{&seen, &seenMutex, "host"};
    EventListener listenerA(listen, &a);
    EventListener twice(listen, &a);  // the same function and context register once
    EventListener listenerB(listen, &b);
    eventOpen([&](const uint8_t* data, size_t size) { listen(&host, data, size); }, resyncEvent());
    for (uint64_t i = 1; i <= 3; ++i)
        eventPost(rowEvent(i));
    EXPECT_TRUE(test::waitUntil([&] {
        std::lock_guard l(seenMutex);
        return seen.size() >= 9;
    }));
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "host1", "a2", "b2", "host2", "a3", "b3", "host3"}));
}

TEST_F(EventQueue, DestroyedListenerStopsReceiving) {
    int count = 0;
    auto listen = [](void* context, const uint8_t*, size_t) { ++*static_cast<int*>(context); };
    eventOpen(recorder.callback(), resyncEvent());
    {
        EventListener listener(listen, &count);
        eventPost(rowEvent(1));
        ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 1; }));
    }
    eventPost(rowEvent(2));
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 2; }));
    EXPECT_EQ(count, 1);
}

TEST_F(EventQueue, OverflowDropsTheOldestAndEndsInOneResync) {
    openGated();
    eventPost(rowEvent(0));
    ASSERT_TRUE(gate.waitEntered());
    for (uint64_t i = 1; i <= 8193; ++i)
        eventPost(rowEvent(i));
    EXPECT_EQ(eventQueueDepth(), 8192u);
    EXPECT_EQ(log.count("event queue depth"), 1u);
    EXPECT_TRUE(log.contains("[WARNING] event queue depth 1024 - the app callback is falling behind"));
    gate.release();
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 8194; }));  // event 0, the 8,192 kept and one resync

    const auto events = recorder.events();
    EXPECT_EQ(events[0].rowid, 0u);
    EXPECT_EQ(events[1].rowid, 2u);  // event 1 was the oldest when the queue was full
    int resyncs = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != EventKind::Resync)
            continue;
        ++resyncs;
        ASSERT_LT(i + 1, events.size());
        // Taking event 7681 leaves 512 queued: the resync comes immediately before it.
        EXPECT_EQ(events[i + 1].rowid, 7681u);
    }
    EXPECT_EQ(resyncs, 1);
    EXPECT_TRUE(log.contains("[WARNING] event queue recovered - 1 event(s) were dropped while the app callback was behind"));
}

// A committed transaction's events go in as one batch: in order after single posts, and a batch
// larger than the room left drops the oldest as single posts would.
TEST_F(EventQueue, ABatchKeepsItsOrderAndTheBound) {
    openGated();
    eventPost(rowEvent(0));
    ASSERT_TRUE(gate.waitEntered());
    std::vector<Bytes> batch;
    for (uint64_t i = 1; i <= 8193; ++i)
        batch.push_back(rowEvent(i));
    eventPostAll(batch);
    eventPostAll({});
    EXPECT_EQ(eventQueueDepth(), 8192u);
    gate.release();
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 8194; }));
    const auto events = recorder.events();
    EXPECT_EQ(events[0].rowid, 0u);
    EXPECT_EQ(events[1].rowid, 2u);
    EXPECT_EQ(events.back().rowid, 8193u);
}

TEST_F(EventQueue, BacklogWithoutDropsDrainsWithoutResync) {
    openGated();
    eventPost(rowEvent(0));
    ASSERT_TRUE(gate.waitEntered());
    for (uint64_t i = 1; i <= 1100; ++i)
        eventPost(rowEvent(i));
    gate.release();
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 1101; }));
    for (const auto& e : recorder.events())
        EXPECT_NE(e.kind, EventKind::Resync);
    EXPECT_TRUE(log.contains("[INFO] event queue drained - the app callback caught up (no events dropped)"));
}

TEST_F(EventQueue, CloseDropsWhatIsQueuedAndLaterPosts) {
    openGated();
    eventPost(rowEvent(0));
    ASSERT_TRUE(gate.waitEntered());
    eventPost(rowEvent(1));
    std::thread closer([] { eventClose(); });
    gate.release();
    closer.join();
    eventPost(rowEvent(2));
    EXPECT_EQ(eventQueueDepth(), 0u);
    const auto events = recorder.events();
    ASSERT_LE(events.size(), 2u);  // event 1 is delivered only if it was taken before the stop
    for (const auto& e : events)
        EXPECT_NE(e.rowid, 2u);
}

// A flush waits until what was posted before it is delivered, and never on the dispatch thread,
// which would wait for itself.
TEST_F(EventQueue, FlushWaitsUntilEverythingPostedBeforeIsDelivered) {
    std::atomic<int> flushedInCallback{-1};
    eventOpen(
        [this, &flushedInCallback](const uint8_t* data, size_t size) {
            if (first.exchange(false)) {
                gate.enterAndWait();
                flushedInCallback = eventFlush(std::chrono::seconds(5)) ? 1 : 0;
            }
            test::EventRecorder::cCallback(&recorder, data, size);
        },
        resyncEvent());
    for (uint64_t i = 0; i < 3; ++i)
        eventPost(rowEvent(i));
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_FALSE(eventFlush(std::chrono::milliseconds(50))) << "the first event is still held";
    gate.release();
    EXPECT_TRUE(eventFlush(std::chrono::seconds(60)));
    EXPECT_EQ(recorder.events().size(), 3u);
    EXPECT_EQ(flushedInCallback.load(), 0);
    eventClose();
    EXPECT_FALSE(eventFlush(std::chrono::seconds(60))) << "a closed queue has nothing to deliver";
}

TEST_F(EventQueue, ReceiverMayPostFromItsCallback) {
    eventOpen(
        [this](const uint8_t* data, size_t size) {
            test::EventRecorder::cCallback(&recorder, data, size);
            const uint64_t row = eventFromMessage(data, size)->rowid();
            if (row < 5)
                eventPost(rowEvent(row + 1));
        },
        resyncEvent());
    eventPost(rowEvent(1));
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.size() == 5; }));
}

}  // namespace
}  // namespace qz
