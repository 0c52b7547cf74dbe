// The transport over a test backend: device ids, attach and detach, routed requests, waiting
// events, and closing with cameras attached and requests outstanding.
#include <gtest/gtest.h>

#include "event/qzevent_context.h"
#include "router/qzrouter_context.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/requests.h"
#include "support/test_backend.h"
#include "support/wait_until.h"
#include "transport/qztransport_context.h"

namespace qz {
namespace {

using test::bytesOf;
using test::requestMessage;
using test::waitUntil;

// Keys by which the backend knows its cameras. They are separate from the device ids the transport
// hands out, which count up from 1.
constexpr uint64_t kCameraA = 0xA, kCameraB = 0xB;

// Opens the event and router layers around each test; the tests open the transport themselves,
// because some must prepare the backend first. TearDown runs before the members are destroyed, so
// the backend and recorder outlive the layers that use them.
class Transport : public testing::Test {
protected:
    void SetUp() override {
        // Events come up first, so the recorder is listening before the router or the transport
        // has anything to post.
        eventOpen(recorder.callback(), Bytes());
        routerOpen();
    }
    void TearDown() override {
        // Closes in the reverse order of opening. Tests that close the transport themselves reach
        // this as a second close, which therefore has to be harmless.
        transportClose();
        routerClose();
        eventClose();
    }

    // Sends a ScanDevices request and waits for its completion: the scan it causes is done then.
    Status scanNow() {
        // The returned id ties the completion to this request, so events from earlier scans cannot
        // satisfy the wait.
        const uint64_t id = routerSubmit(bytesOf(requestMessage(ScanDevicesT{})));
        EXPECT_TRUE(recorder.waitForCompletion(id));
        return recorder.completionsOf(id).at(0).status;
    }
    // Polls, since the device is made on another thread: until then the backend returns null for
    // the key, which counts as "not yet".
    bool waitForDeviceId(uint64_t key, uint32_t expected) {
        return waitUntil([&] {
            const auto device = backend.device(key);
            return device && device->deviceId == expected;
        });
    }
    // Counts in the events recorded so far and does not wait, so callers first finish a scan or a
    // close that would have posted the event.
    int count(EventKind kind, uint32_t device) const {
        int n = 0;
        for (const auto& e : recorder.events())
            n += e.kind == kind && e.device == device;
        return n;
    }

    test::LogCapture log;
    test::EventRecorder recorder;
    test::TestBackend backend;
};

TEST(TransportFlags, BothBitsMeanNoBackends) {
    test::LogCapture log;
    // With both flag bits set (1 | 2 = 3) a null backend is accepted and the open still succeeds.
    // No router or event layer is open here.
    EXPECT_TRUE(transportOpen(3, nullptr));
    transportClose();
    EXPECT_TRUE(log.contains("[INFO] transport: no camera backends - this session receives photos but does not tether"));
}

// Camera A gets id 1 and B gets 2; when A goes and returns it gets 3, so a request still addressed
// to the old id cannot reach the new connection.
TEST_F(Transport, AttachDetachAndReattachGiveNewIds) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    EXPECT_EQ(scanNow(), Status::Ok);
    ASSERT_TRUE(waitForDeviceId(kCameraA, 1));
    backend.setPresent(kCameraB, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraB, 2));

    backend.setPresent(kCameraA, false);
    scanNow();
    EXPECT_EQ(count(EventKind::Detach, 1), 1);
    // The backend keeps its record of a device after the transport has destroyed it, which is what
    // lets the test look at it here.
    EXPECT_TRUE(backend.device(kCameraA)->destroyed);

    backend.setPresent(kCameraA, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraA, 3));  // unplugged and plugged in again: a new id
    EXPECT_EQ(count(EventKind::Detach, 2), 0);
}

// The second scan reports a camera that is already attached. Had that used up an id, B would get 3
// instead of 2.
TEST_F(Transport, SameKeyTwiceKeepsOneDevice) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    scanNow();
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraA, 1));
    backend.setPresent(kCameraB, true);
    scanNow();
    EXPECT_TRUE(waitForDeviceId(kCameraB, 2));  // no id was spent on the second sight of A
}

TEST_F(Transport, RefusedOpenLeavesTheDeviceUnattached) {
    transportOpen(0, &backend);
    backend.refuseOpen(kCameraA, true);
    backend.setPresent(kCameraA, true);
    scanNow();
    // A refused camera leaves no device behind, and the id of 1 below shows that the refusal used
    // up no number either.
    EXPECT_EQ(backend.device(kCameraA), nullptr);
    backend.refuseOpen(kCameraA, false);
    scanNow();
    EXPECT_TRUE(waitForDeviceId(kCameraA, 1));  // offered again at a later scan
}

// Device 0 addresses every attached camera, and the request still gets one completion. Here A
// answers Ok and B Unsupported, and the combined status is Unsupported.
TEST_F(Transport, DeviceRequestsReachTheirDeviceAndComplete) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    backend.setPresent(kCameraB, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraB, 2));
    backend.device(kCameraB)->answer = Status::Unsupported;
    const uint64_t toA = routerSubmit(bytesOf(requestMessage(CaptureT{}, 1)));
    const uint64_t toAll = routerSubmit(bytesOf(requestMessage(AutofocusT{}, 0)));
    ASSERT_TRUE(recorder.waitForCompletion(toA));
    ASSERT_TRUE(recorder.waitForCompletion(toAll));
    EXPECT_EQ(recorder.completionsOf(toA).at(0).status, Status::Ok);
    EXPECT_EQ(recorder.completionsOf(toAll).at(0).status, Status::Unsupported);
    // A saw both the capture addressed to it and the autofocus for everyone; B saw the autofocus
    // alone, so the capture did not leak to it.
    EXPECT_EQ(backend.device(kCameraA)->submitted, 2);
    EXPECT_EQ(backend.device(kCameraB)->submitted, 1);
}

TEST_F(Transport, BackendRequestsItDoesNotHandle) {
    transportOpen(0, &backend);
    EXPECT_EQ(scanNow(), Status::Ok);
    // Has no device id, so it goes to the backend like a scan does, but this backend does not take
    // it. It must still be completed, or a caller would wait for ever.
    const uint64_t control = routerSubmit(bytesOf(requestMessage(VirtualCameraControlT{})));
    ASSERT_TRUE(recorder.waitForCompletion(control));
    EXPECT_EQ(recorder.completionsOf(control).at(0).status, Status::Unsupported);
}

TEST_F(Transport, VanishedDeviceSettlesWhatItOwedBeforeItsDetach) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraA, 1));
    // The device now keeps requests without answering, which leaves the capture outstanding when
    // the camera disappears.
    backend.device(kCameraA)->holdRequests = true;
    const uint64_t owed = routerSubmit(bytesOf(requestMessage(CaptureT{}, 1)));
    // The camera may be removed only once the request has reached the device; earlier, the test
    // could end up checking a request that was never owed by it.
    ASSERT_TRUE(waitUntil([&] { return backend.device(kCameraA)->submitted > 0; }));
    backend.setPresent(kCameraA, false);
    scanNow();
    const auto events = recorder.events();
    // The list's size stands for "not found", being one past the last valid index.
    size_t completedAt = events.size(), detachedAt = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == EventKind::CompletedRequest && events[i].request == owed)
            completedAt = i;
        if (events[i].kind == EventKind::Detach && events[i].device == 1)
            detachedAt = i;
    }
    ASSERT_LT(completedAt, events.size());
    EXPECT_EQ(events[completedAt].status, Status::Failed);
    // The order matters to a listener that forgets a device at its Detach: the failed completion
    // has to arrive while the id still means something.
    EXPECT_LT(completedAt, detachedAt);

    // Id 1 belongs to no device any more. The request is failed, and exactly once, instead of
    // being dropped.
    const uint64_t late = routerSubmit(bytesOf(requestMessage(CaptureT{}, 1)));
    ASSERT_TRUE(recorder.waitForCompletion(late));
    EXPECT_EQ(recorder.completionsOf(late).size(), 1u);
    EXPECT_EQ(recorder.completionsOf(late)[0].status, Status::Failed);
}

TEST_F(Transport, LongWaitsAreReportedOnceAndEndOnce) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraA, 1));
    // Reads the same clock, in microseconds, that waitingSince is given in, so a start time in the
    // past imitates a long wait without the test sleeping.
    const auto steadyMicros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    backend.device(kCameraA)->waitingSince = steadyMicros() - 1'000'000;  // a short wait: nothing
    scanNow();
    EXPECT_EQ(count(EventKind::Waiting, 1), 0);
    // 3.1 seconds is reported where 1 second was not. The second scan sees the same wait still
    // running and must not report it again.
    backend.device(kCameraA)->waitingSince = steadyMicros() - 3'100'000;
    scanNow();
    scanNow();
    EXPECT_EQ(count(EventKind::Waiting, 1), 1);
    // Zero means the device is no longer waiting. Two scans follow again, to show that the end is
    // also posted a single time.
    backend.device(kCameraA)->waitingSince = 0;
    scanNow();
    scanNow();
    EXPECT_EQ(count(EventKind::WaitingEnded, 1), 1);
}

TEST_F(Transport, CloseWithCamerasAndOutstandingRequestsEndsEverything) {
    transportOpen(0, &backend);
    backend.setPresent(kCameraA, true);
    backend.setPresent(kCameraB, true);
    scanNow();
    ASSERT_TRUE(waitForDeviceId(kCameraB, 2));
    backend.device(kCameraA)->holdRequests = true;
    backend.device(kCameraB)->holdRequests = true;
    const uint64_t owed = routerSubmit(bytesOf(requestMessage(CaptureT{}, 0)));
    // Both devices must hold the request before the close, so that it is owed by two cameras at
    // once and still ends in one failed completion.
    ASSERT_TRUE(waitUntil(
        [&] { return backend.device(kCameraA)->submitted > 0 && backend.device(kCameraB)->submitted > 0; }));
    transportClose();
    EXPECT_TRUE(backend.device(kCameraA)->destroyed);
    EXPECT_TRUE(backend.device(kCameraB)->destroyed);
    ASSERT_TRUE(recorder.waitForCompletion(owed));
    EXPECT_EQ(recorder.completionsOf(owed).at(0).status, Status::Failed);
    // Read after the completion has arrived. The router and event layers are still open at this
    // point, so the missing Detach is not due to them being closed.
    EXPECT_EQ(count(EventKind::Detach, 1), 0);  // devices ended by the close post no Detach
}

// The test's own thread plays the main thread. The backend thread waits for work to run there
// while transportClose waits for the backend to end, so the two would block each other unless the
// close runs that work.
TEST_F(Transport, CloseOnTheMainThreadRunsWorkTheBackendWaitsFor) {
    // Set before the open, because the backend thread may scan as soon as it exists.
    backend.scanOnMainThread(true);
    transportOpen(0, &backend);
    // Once the backend thread's scan waits on the main thread, close.
    ASSERT_TRUE(waitUntil([&] { return backend.mainThreadWaits() > 0; }));
    transportClose();
    // The close ran the task: no scan sat out the backend's own 10 s bound.
    EXPECT_GT(backend.mainThreadRuns(), 0);
    EXPECT_EQ(backend.mainThreadGiveUps(), 0);
}

// Repeats the full life of all three layers to bring out state left over from one open to the
// next, and races between a close and running work.
TEST(TransportCycles, FiftyOpenAttachCloseCycles) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        test::EventRecorder recorder;  // request ids start again at 1 with every open
        eventOpen(recorder.callback(), Bytes());
        routerOpen();
        test::TestBackend backend;
        // Present before the open, so the camera is there for the first scan of the cycle.
        backend.setPresent(kCameraA, true);
        transportOpen(0, &backend);
        const uint64_t scan = routerSubmit(bytesOf(requestMessage(ScanDevicesT{})));
        ASSERT_TRUE(recorder.waitForCompletion(scan));
        // Deliberately not waited for: the close comes while the capture may be queued, running or
        // done, and has to cope with each.
        const uint64_t capture = routerSubmit(bytesOf(requestMessage(CaptureT{}, 1)));
        ASSERT_NE(capture, 0u);
        transportClose();
        routerClose();
        eventClose();
        // Checked before it is dereferenced. The backend belongs to this cycle, so the device seen
        // here was made and destroyed within it.
        ASSERT_NE(backend.device(kCameraA), nullptr);
        ASSERT_TRUE(backend.device(kCameraA)->destroyed);
    }
}

}  // namespace
}  // namespace qz
