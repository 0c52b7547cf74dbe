// The router: ids, routing to endpoints, parts and their statuses, cancelling and settling.
#include <gtest/gtest.h>

#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "router/qzrouter_context.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/requests.h"

namespace qz {
namespace {

using test::bytesOf;
using test::requestMessage;

// Exercises the router with no endpoint threads: a test submits a request, looks into the
// mailboxes and reports the parts itself, so every step happens in a known order. A request is
// queued in the mailbox of each endpoint it addresses, and once the last of them has called
// partDone, one completion event reaches the recorder. Completions are waited for rather than read
// straight after the call. The endpoints are locals of the tests and register themselves for as
// long as they live.
class Router : public testing::Test {
protected:
    void SetUp() override {
        eventOpen(recorder.callback(), Bytes());
        routerOpen();
    }
    // Runs after the test body, so its endpoints are already gone. The router closes first because
    // it posts its completions through the event side.
    void TearDown() override {
        routerClose();
        eventClose();
    }

    static RouterAddress device(uint32_t id) { return {RouterAddress::Device, id}; }
    static RouterAddress backend(uint32_t id) { return {RouterAddress::Backend, id}; }

    // The ids of the requests waiting in a mailbox.
    static std::vector<uint64_t> queued(RouterEndpoint& endpoint) {
        std::vector<uint64_t> ids;
        // The mutex guards the queue. The ids are copied under it and the requests stay where they
        // are.
        std::lock_guard lock(endpoint.mailbox().mutex);
        for (const RouterRequest& r : endpoint.mailbox().queue)
            ids.push_back(r.id);
        return ids;
    }

    test::LogCapture log;
    test::EventRecorder recorder;
};

TEST_F(Router, CaptureForEveryDeviceCompletesAfterTheLastPart) {
    RouterEndpoint one(device(1)), two(device(2)), scanner(backend(0));
    // Device 0 in a request stands for all devices. It does not match the backend numbered 0,
    // because the kind of address counts as well.
    const uint64_t id = routerSubmit(bytesOf(requestMessage(CaptureT{}, 0)));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(queued(one), std::vector<uint64_t>{id});
    EXPECT_EQ(queued(two), std::vector<uint64_t>{id});
    EXPECT_TRUE(queued(scanner).empty());
    one.partDone(id, Status::Ok);
    one.partDone(id, Status::Failed);  // a second report of the same part is ignored
    // Once this later event has arrived, a completion posted before it would have arrived too, so
    // the empty check below needs no sleep.
    eventPost(buildEvent(EventKind::Attach, 9, 0, 0, Status::Ok, TableId::None));  // a marker
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return !e.empty() && e.back().device == 9; }));
    EXPECT_TRUE(recorder.completionsOf(id).empty());
    two.partDone(id, Status::Ok);
    ASSERT_TRUE(recorder.waitForCompletion(id));
    const auto done = recorder.completionsOf(id);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, Status::Ok);
    // The completion carries the device the request named, here 0 for all, and not the one that
    // reported last.
    EXPECT_EQ(done[0].device, 0u);
}

TEST_F(Router, FirstNonZeroPartStatusWins) {
    RouterEndpoint one(device(1)), two(device(2)), three(device(3));
    const uint64_t id = routerSubmit(bytesOf(requestMessage(AutofocusT{}, 0)));
    // The first Ok does not settle the result and the later Failed does not replace Unsupported.
    one.partDone(id, Status::Ok);
    two.partDone(id, Status::Unsupported);
    three.partDone(id, Status::Failed);
    ASSERT_TRUE(recorder.waitForCompletion(id));
    EXPECT_EQ(recorder.completionsOf(id)[0].status, Status::Unsupported);
}

TEST_F(Router, RequestForAMissingDeviceFailsAtOnce) {
    RouterEndpoint one(device(1));
    const uint64_t id = routerSubmit(bytesOf(requestMessage(CaptureT{}, 7)));
    // The request still gets an id: this failure is told by an event, not by a zero return.
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(queued(one).empty());
    ASSERT_TRUE(recorder.waitForCompletion(id));
    const auto done = recorder.completionsOf(id);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, Status::Failed);
    EXPECT_EQ(done[0].device, 7u);
}

TEST_F(Router, BackendRequestsGoToEveryBackendOnly) {
    RouterEndpoint usb(backend(0)), virtualCameras(backend(1)), camera(device(1));
    // The request names no device; its operation alone sends it to the backends.
    const uint64_t id = routerSubmit(bytesOf(requestMessage(ScanDevicesT{})));
    EXPECT_EQ(queued(usb), std::vector<uint64_t>{id});
    EXPECT_EQ(queued(virtualCameras), std::vector<uint64_t>{id});
    EXPECT_TRUE(queued(camera).empty());
}

TEST_F(Router, ScanWithoutBackendsFailsAtOnce) {
    // With nobody to answer, the router completes the request itself, so a caller waiting for this
    // id is not left hanging.
    const uint64_t id = routerSubmit(bytesOf(requestMessage(ScanDevicesT{})));
    ASSERT_TRUE(recorder.waitForCompletion(id));
    EXPECT_EQ(recorder.completionsOf(id)[0].status, Status::Failed);
}

TEST_F(Router, InvalidOrUnroutableMessagesGetNoIdAndNoEvent) {
    RouterEndpoint one(device(1));
    // Three different refusals: bytes that are no message, a message without an operation, and a
    // valid operation that the router has no route for.
    EXPECT_EQ(routerSubmit(bytesOf(std::vector<uint8_t>(11, 1))), 0u);
    EXPECT_EQ(routerSubmit(bytesOf(test::requestWithoutOp())), 0u);
    SetRatingT rating;
    rating.uuid = "p";
    EXPECT_EQ(routerSubmit(bytesOf(requestMessage(rating))), 0u);
    const uint64_t next = routerCompleteImmediate(0, Status::Ok);
    EXPECT_EQ(next, 1u);  // no id was taken by the refusals
    ASSERT_TRUE(recorder.waitForCompletion(next));
    // Events of the refused messages would have been posted before this completion, so a single
    // event means they posted none.
    EXPECT_EQ(recorder.events().size(), 1u);
}

TEST_F(Router, PeekOpTellsValidityAndOp) {
    EXPECT_EQ(routerPeekOp(bytesOf(test::requestWithoutOp())), 0x100u);
    // 0x100 marks a valid message and the low bits hold the operation, so SetRating gives 0x10D.
    // It is reported as valid even though routerSubmit refuses to route it.
    EXPECT_EQ(routerPeekOp(bytesOf(requestMessage(SetRatingT{}))), 0x100u | 13u);
    EXPECT_EQ(routerPeekOp(bytesOf(std::vector<uint8_t>(11, 0))), 0u);
}

TEST_F(Router, ImmediateAndRoutedIdsShareOneCounter) {
    RouterEndpoint one(device(1));
    const uint64_t a = routerCompleteImmediate(0, Status::Ok);
    const uint64_t b = routerSubmit(bytesOf(requestMessage(CaptureT{})));
    const uint64_t c = routerCompleteImmediate(0, Status::Failed);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
}

TEST_F(Router, CancelSetsTheSharedFlagOnly) {
    RouterEndpoint one(device(1)), two(device(2));
    const uint64_t id = routerSubmit(bytesOf(requestMessage(CaptureT{})));
    routerCancel(id);
    routerCancel(999);  // no such request: nothing happens
    for (RouterEndpoint* endpoint : {&one, &two}) {
        // The deadline is the present moment, so this takes the part already queued and does not
        // wait.
        std::optional<RouterRequest> part = endpoint->mailbox().takeUntil(std::chrono::steady_clock::now());
        ASSERT_TRUE(part.has_value());
        EXPECT_TRUE(part->cancelled->load());
    }
    // Cancelling only raises the flag. The request stays open until both endpoints have reported
    // their parts.
    EXPECT_TRUE(recorder.completionsOf(id).empty());
    one.partDone(id, Status::Cancelled);
    two.partDone(id, Status::Ok);
    ASSERT_TRUE(recorder.waitForCompletion(id));
    EXPECT_EQ(recorder.completionsOf(id)[0].status, Status::Cancelled);
}

TEST_F(Router, DestroyedEndpointSettlesWhatItOwed) {
    struct Case {
        Status earlier;  // what the other part reported first
        Status expected;
    };
    // An endpoint that goes away counts as Failed for its part. After Ok that becomes the result,
    // but after Cancelled or Unsupported the earlier status stands.
    for (const Case& c : {Case{Status::Ok, Status::Failed}, Case{Status::Cancelled, Status::Cancelled},
                          Case{Status::Unsupported, Status::Unsupported}}) {
        // Both endpoints end with each round, which frees their addresses for the next one.
        RouterEndpoint stays(device(1));
        uint64_t id;
        {
            RouterEndpoint goes(device(2));
            id = routerSubmit(bytesOf(requestMessage(CaptureT{})));
            // Must come before the inner scope ends, so that this status is the first one
            // reported.
            stays.partDone(id, c.earlier);
        }
        ASSERT_TRUE(recorder.waitForCompletion(id));
        const auto done = recorder.completionsOf(id);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, c.expected);
    }
}

TEST_F(Router, ClosedMailboxDropsPostsAndYieldsNothing) {
    RouterEndpoint one(device(1));
    const uint64_t first = routerSubmit(bytesOf(requestMessage(CaptureT{})));
    one.mailbox().close();
    routerSubmit(bytesOf(requestMessage(CaptureT{})));
    EXPECT_EQ(queued(one), std::vector<uint64_t>{first});
    // The first request is still in the queue, yet a closed mailbox gives out nothing, so an empty
    // result does not mean an empty queue.
    EXPECT_FALSE(one.mailbox().takeUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5)).has_value());
}

TEST_F(Router, SecondRegistrationOfAnAddressIsAnAssertion) {
    RouterEndpoint one(device(4));
    {
        RouterEndpoint again(device(4));
    }
    // The assertion is logged and the program carries on. The expected text stops before the line
    // number, so moving the assertion within its file does not break the test.
    EXPECT_TRUE(log.contains("qz_ASSERT failed: ctx.registry.contains(m_address) == false (lib/src/router/qzrouter_context:"));
}

// Does not use the fixture, since that would open the router. Zero is also the answer to an
// invalid message, so a caller cannot tell the two apart.
TEST(RouterClosed, CompleteImmediateAndSubmitRefuse) {
    test::EventRecorder recorder;
    eventOpen(recorder.callback(), Bytes());
    EXPECT_EQ(routerCompleteImmediate(0, Status::Ok), 0u);
    EXPECT_EQ(routerSubmit(test::bytesOf(test::requestMessage(CaptureT{}))), 0u);
    eventClose();
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace qz
