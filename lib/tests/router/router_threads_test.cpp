// The router with endpoint threads: parts reported concurrently from device threads still give
// exactly one completion per request. Also built under ThreadSanitizer (the tsan label).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "router/qzrouter_context.h"
#include "support/event_recorder.h"
#include "support/requests.h"

namespace qz {
namespace {

// Four device threads take parts from their own mailboxes and report them while this thread
// submits 2000 captures and cancels some. Each capture goes to all four devices, so 8000 parts
// race and whichever thread reports a request's last part completes it. The events are counted per
// request id after everything has been shut down.
TEST(RouterThreads, ConcurrentPartsGiveOneCompletionEach) {
    test::EventRecorder recorder;
    eventOpen(recorder.callback(), Bytes());
    routerOpen();
    constexpr int kDevices = 4;
    constexpr int kRequests = 2000;
    std::vector<std::unique_ptr<RouterEndpoint>> endpoints;
    for (uint32_t d = 1; d <= kDevices; ++d)
        endpoints.push_back(std::make_unique<RouterEndpoint>(RouterAddress{RouterAddress::Device, d}));
    std::atomic<bool> stop{false};
    std::vector<std::thread> devices;
    for (auto& endpoint : endpoints)
        devices.emplace_back([&stop, e = endpoint.get()] {
            while (!stop) {
                // The short deadline lets an idle thread notice stop within about 5 ms.
                auto part = e->mailbox().takeUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
                if (part)
                    e->partDone(part->id, part->cancelled->load() ? Status::Cancelled : Status::Ok);
            }
        });
    const Bytes capture = test::bytesOf(test::requestMessage(CaptureT{}));
    std::vector<uint64_t> ids;
    for (int i = 0; i < kRequests; ++i) {
        ids.push_back(routerSubmit(capture));
        // Cancels 286 requests, i = 0, 7 up to 1995. The flag races with the devices, so either
        // status may result and none is checked.
        if (i % 7 == 0)
            routerCancel(ids.back());
    }
    ASSERT_TRUE(recorder.waitFor([&](const auto& e) { return e.size() >= static_cast<size_t>(kRequests); },
                                 std::chrono::seconds(60)));
    stop = true;
    // The threads hold plain pointers to the endpoints, so they must end before the endpoints are
    // destroyed.
    for (auto& t : devices)
        t.join();
    endpoints.clear();
    routerClose();
    eventClose();

    // Indexed by request id; ids start at 1, so slot 0 stays unused.
    std::vector<int> completions(kRequests + 1, 0);
    for (const auto& e : recorder.events()) {
        ASSERT_EQ(e.kind, EventKind::CompletedRequest);
        ASSERT_GE(e.request, 1u);
        ASSERT_LE(e.request, static_cast<uint64_t>(kRequests));
        ++completions[e.request];
    }
    for (int i = 1; i <= kRequests; ++i)
        EXPECT_EQ(completions[i], 1) << "request " << i;
}

}  // namespace
}  // namespace qz
