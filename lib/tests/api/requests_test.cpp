// Requests through qzlib.h: refusals of malformed messages, exactly one completion per id, and
// nothing taken while the core is closed.
#include <gtest/gtest.h>

#include <random>

#include "qzlib.h"
#include "support/core_fixture.h"
#include "support/requests.h"

namespace qz {
namespace {

class Requests : public test::CoreTest {};

TEST_F(Requests, MalformedMessagesAreRefusedWithoutAnEvent) {
    std::mt19937 random(3);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 200);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        bytes[0] = static_cast<uint8_t>(bytes[0] % 8);  // a plausible root offset now and then
        EXPECT_EQ(send(bytes), 0u);
    }
    const auto capture = test::requestMessage(CaptureT{});
    for (size_t cut = 1; cut < capture.size(); ++cut)
        EXPECT_EQ(qzSendRequest(capture.data(), cut), 0u) << cut;
    EXPECT_EQ(send(test::requestWithoutOp()), 0u);

    // A union tag beyond the schema verifies but is refused.
    auto odd = test::requestMessage(ScanCardT{});
    for (auto& b : odd)
        if (b == static_cast<uint8_t>(RequestOp::ScanCard)) {
            b = 40;
            break;
        }
    EXPECT_EQ(send(odd), 0u);

    // A marker completion proves everything before it was delivered: nothing but the marker came.
    const uint64_t marker = send(test::requestMessage(CaptureT{}));
    ASSERT_TRUE(recorder.waitForCompletion(marker));
    EXPECT_EQ(recorder.events().size(), 1u);
}

TEST_F(Requests, UnroutableRequestCompletesOnceWithFailed) {
    const uint64_t capture = send(test::requestMessage(CaptureT{}, 2));
    const uint64_t scan = send(test::requestMessage(ScanDevicesT{}));
    ASSERT_NE(capture, 0u);
    ASSERT_NE(scan, 0u);
    EXPECT_EQ(scan, capture + 1);
    const uint64_t marker = send(test::requestMessage(CaptureT{}));
    ASSERT_TRUE(recorder.waitForCompletion(marker));
    for (uint64_t id : {capture, scan}) {
        const auto done = recorder.completionsOf(id);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, Status::Failed);
    }
    EXPECT_EQ(recorder.completionsOf(capture)[0].device, 2u);
    qzCancelRequest(capture);  // already complete: nothing happens
}

TEST_F(Requests, CompletionsArriveInSubmissionOrder) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < 200; ++i)
        ids.push_back(send(test::requestMessage(CaptureT{})));
    ASSERT_TRUE(recorder.waitForCompletion(ids.back()));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(events[i].request, ids[i]);
}

TEST_F(Requests, ClosedCoreTakesNothing) {
    qzClose();
    SetRatingT rating;
    rating.uuid = "p";
    rating.rating = 3;
    EXPECT_EQ(send(test::requestMessage(rating)), 0u);
    EXPECT_EQ(send(test::requestMessage(CaptureT{})), 0u);
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace qz
