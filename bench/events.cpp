// Event throughput from post to callback (1 and 4 posting threads) and request latency from
// qzSendRequest to its completion event.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "qzlib.h"
#include "run_benchmarks.h"

namespace {

// How long one batch of events, or one request's completion, may take to arrive.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// Counts deliveries and lets the benchmark wait for a target count.
struct Counter {
    std::mutex mutex;
    std::condition_variable reached;
    uint64_t delivered = 0;
    // While this is 0, or still holds an earlier batch's count, each delivery notifies; that is
    // harmless, since the waiter checks the count again.
    uint64_t target = 0;

    void add() {
        std::lock_guard lock(mutex);
        if (++delivered >= target)
            reached.notify_one();
    }
    // False when the count was not reached within the limit.
    bool waitFor(uint64_t count) {
        std::unique_lock lock(mutex);
        // Set under the lock that add() takes, so no delivery falls between the target and the
        // first check: either the count is already there and the wait returns at once, or a later
        // add() sees the new target and notifies.
        target = count;
        return reached.wait_for(lock, kWaitLimit, [&] { return delivered >= count; });
    }
};

void EventThroughput(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int kBatch = 4096;  // stays below the backlog threshold, so nothing is dropped
    // The callback holds this by reference, so it is declared before the queue opens and outlives
    // eventClose below.
    Counter counter;
    qz::eventOpen([&](const uint8_t*, size_t) { counter.add(); },
                  qz::buildEvent(qz::EventKind::Resync, 0, 0, 0, qz::Status::Ok, qz::TableId::None));
    // Built once outside the loop, so the timing covers posting and delivery but not building the
    // message.
    const qz::Bytes event = qz::buildEvent(qz::EventKind::RowUpdated, 0, 42, 0, qz::Status::Ok, qz::TableId::Photos);
    uint64_t posted = 0;
    for (auto _ : state) {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < kBatch / threads; ++i)
                    qz::eventPost(event);
            });
        for (auto& p : posters)
            p.join();
        // Repeats the posters' integer division, so the target matches what they posted: 4 threads
        // post 1024 each, 4096 in all. The sum runs on over the iterations as Counter's does, so
        // the second one waits for 8192.
        posted += kBatch / threads * threads;
        if (!counter.waitFor(posted)) {
            state.SkipWithError("the posted events did not all reach the callback within 30 s");
            break;
        }
    }
    qz::eventClose();
    state.SetItemsProcessed(static_cast<int64_t>(posted));
}

struct Completion {
    std::mutex mutex;
    std::condition_variable arrived;
    // Kept after the notification, so a completion that comes before the wait begins is still
    // seen.
    uint64_t last = 0;
};

void onEvent(void* context, const uint8_t* data, size_t size) {
    auto* completion = static_cast<Completion*>(context);
    const qz::Event* event = qz::eventFromMessage(data, size);
    if (!event || event->kind() != qz::EventKind::CompletedRequest)
        return;
    std::lock_guard lock(completion->mutex);
    completion->last = event->request();
    completion->arrived.notify_one();
}

void RequestLatency(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "qzbench_requests";
    std::filesystem::create_directories(dir);
    const std::string dataDir = dir.string();
    Completion completion;
    QzOpenOptions options{};
    options.appName = "Tambri";
    options.dataDir = dataDir.c_str();
    options.eventCallback = onEvent;
    options.eventContext = &completion;
    options.transportFlags = 1;
    if (!qzOpen(&options)) {
        state.SkipWithError("qzOpen failed");
        return;
    }
    // A capture for a camera that is not there: routed, and completed at once by the router.
    flatbuffers::FlatBufferBuilder builder;
    // The same bytes are sent in each iteration; the id that qzSendRequest returns tells the
    // requests apart.
    builder.Finish(qz::CreateRequest(builder, 1, qz::RequestOp::Capture, qz::CreateCapture(builder).Union()));
    for (auto _ : state) {
        const uint64_t id = qzSendRequest(builder.GetBufferPointer(), builder.GetSize());
        std::unique_lock lock(completion.mutex);
        // The zero test comes first: with id 0, `last >= id` would hold at once and a refused
        // request would count as completed.
        if (id == 0 || !completion.arrived.wait_for(lock, kWaitLimit, [&] { return completion.last >= id; })) {
            state.SkipWithError("a request was refused, or its completion did not come within 30 s");
            break;
        }
    }
    // Closed while `completion`, the callback's context, still exists, and before its data folder
    // is removed.
    qzClose();
    std::filesystem::remove_all(dir);
}

}  // namespace

// Wall time is what counts here, as the posting runs on other threads, whose CPU time the main
// thread's would miss.
BENCHMARK(EventThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RequestLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return status;
}
