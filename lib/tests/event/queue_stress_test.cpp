// The event queue under load: eight threads post a million events while the callback is slow.
// Also built under ThreadSanitizer (the tsan label).
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace qz {
namespace {

constexpr uint32_t kThreads = 8;
constexpr uint64_t kEventsPerThread = 125'000;

struct Delivery {
    std::vector<uint64_t> lastSeq = std::vector<uint64_t>(kThreads + 1, 0);
    uint64_t delivered = 0;
    uint64_t resyncs = 0;
    uint64_t outOfOrder = 0;
    size_t deepest = 0;
};

uint64_t droppedInLog(const test::LogCapture& log, uint64_t& recoveries) {
    static const std::regex recovered(R"(event queue recovered - (\d+) event\(s\) were dropped)");
    uint64_t dropped = 0;
    recoveries = 0;
    for (const test::LoggedLine& line : log.lines()) {
        std::smatch m;
        if (std::regex_search(line.text, m, recovered)) {
            dropped += std::stoull(m[1]);
            ++recoveries;
        }
    }
    return dropped;
}

TEST(EventQueueStress, MillionEventsFromEightThreadsWithASlowCallback) {
    test::LogCapture log;
    Delivery seen;  // touched only on the dispatch thread until the queue is closed
    std::atomic<uint64_t> delivered{0};
    eventOpen(
        [&](const uint8_t* data, size_t size) {
            const Event* event = eventFromMessage(data, size);
            ASSERT_NE(event, nullptr);
            if (event->kind() == EventKind::Resync) {
                ++seen.resyncs;
                return;
            }
            // device = posting thread (1..8), rowid = its sequence number from 1.
            uint64_t& last = seen.lastSeq[event->device()];
            if (event->rowid() <= last)
                ++seen.outOfOrder;
            last = event->rowid();
            if (++seen.delivered % 64 == 0)
                seen.deepest = std::max(seen.deepest, eventQueueDepth());
            std::this_thread::sleep_for(std::chrono::microseconds(20));  // the slow callback under test
            delivered.fetch_add(1, std::memory_order_release);
        },
        buildEvent(EventKind::Resync, 0, 0, 0, Status::Ok, TableId::None));

    std::vector<std::thread> posters;
    for (uint32_t t = 1; t <= kThreads; ++t)
        posters.emplace_back([t] {
            for (uint64_t seq = 1; seq <= kEventsPerThread; ++seq) {
                eventPost(buildEvent(EventKind::RowInserted, t, seq, 0, Status::Ok, TableId::Photos));
                if (seq % 4096 == 0) {
                    EXPECT_LE(eventQueueDepth(), EVENT_QUEUE_LIMIT);
                }
            }
        });
    for (auto& poster : posters)
        poster.join();

    // Everything is either delivered or counted as dropped once the backlog has drained.
    const uint64_t total = kThreads * kEventsPerThread;
    uint64_t recoveries = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] { return delivered.load(std::memory_order_acquire) + droppedInLog(log, recoveries) >= total; },
        std::chrono::seconds(120)));
    EXPECT_EQ(eventQueueDepth(), 0u);
    eventClose();

    const uint64_t dropped = droppedInLog(log, recoveries);
    EXPECT_EQ(seen.delivered + dropped, total);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(seen.outOfOrder, 0u);  // nothing twice, and the oldest went first
    EXPECT_EQ(seen.resyncs, recoveries);
    EXPECT_GE(seen.resyncs, 1u);
    EXPECT_LE(seen.deepest, EVENT_QUEUE_LIMIT);
}

}  // namespace
}  // namespace qz
