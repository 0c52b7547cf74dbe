// Event building and request verification.
#include <gtest/gtest.h>

#include <random>

#include "event/qzevent_message.h"
#include "support/requests.h"

namespace qz {
namespace {

// FlatBuffers does not store a scalar equal to its default, and the accessor supplies that default
// on reading, so zero ids come back as 0. The returned event points into the buffer, so the Bytes
// must outlive it.
TEST(EventMessage, AllZeroEventLeavesEveryFieldOut) {
    const Bytes bytes = buildEvent(EventKind::Attach, 0, 0, 0, Status::Ok, TableId::None);
    const Event* event = eventFromMessage(bytes.data(), bytes.size());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->kind(), EventKind::Attach);
    EXPECT_EQ(event->device(), 0u);
    EXPECT_EQ(event->request(), 0u);
}

// The row id and request id are neighbouring integer arguments, so swapping them would still
// compile. Passing 0 and 17 makes a swap show up.
TEST(EventMessage, RowIdComesBeforeRequestIdInTheArguments) {
    const Bytes bytes = buildEvent(EventKind::CompletedRequest, 3, 0, 17, Status::Failed, TableId::None);
    const Event* event = eventFromMessage(bytes.data(), bytes.size());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->kind(), EventKind::CompletedRequest);
    EXPECT_EQ(event->device(), 3u);
    EXPECT_EQ(event->request(), 17u);
    EXPECT_EQ(event->status(), Status::Failed);
    EXPECT_EQ(event->rowid(), 0u);
}

TEST(EventMessage, FullEventIs48BytesAndInline) {
    // Every id is at its maximum, so none equals its default and gets left out; this measures an
    // event with its ids present.
    const Bytes bytes = buildEvent(EventKind::WaitingEnded, 0xFFFFFFFF, ~0ull, ~0ull, Status::Unsupported,
                                   TableId::Imports);
    EXPECT_EQ(bytes.size(), 48u);
    // Growing the event could push it past what Bytes holds inline, and this check would then
    // fail.
    EXPECT_TRUE(bytes.isInline());
    const Event* event = eventFromMessage(bytes.data(), bytes.size());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->rowid(), ~0ull);
    EXPECT_EQ(event->table(), TableId::Imports);
}

TEST(RequestMessage, ShortOrRootlessBuffersAreRefusedBeforeVerifying) {
    // Eleven bytes is one short of the 12 that the random test below uses as its smallest resized
    // message.
    const std::vector<uint8_t> eleven(11, 0x10);
    EXPECT_EQ(requestFromMessage(test::bytesOf(eleven)), nullptr);
    std::vector<uint8_t> rootZero = test::requestMessage(SetRatingT{});
    // The first four bytes hold the little-endian offset of the root table. Zero would make the
    // root point at the offset itself.
    rootZero[0] = rootZero[1] = rootZero[2] = rootZero[3] = 0;
    EXPECT_EQ(requestFromMessage(test::bytesOf(rootZero)), nullptr);
    std::vector<uint8_t> rootPastEnd = test::requestMessage(SetRatingT{});
    // In a message under 256 bytes the upper offset bytes are already zero, so setting the low
    // byte makes the root offset equal the size: just past the last byte.
    rootPastEnd[0] = static_cast<uint8_t>(rootPastEnd.size());
    EXPECT_EQ(requestFromMessage(test::bytesOf(rootPastEnd)), nullptr);
    EXPECT_EQ(requestFromMessage(Bytes()), nullptr);
}

TEST(RequestMessage, AbsentFieldsReadTheirDefaults) {
    SetRatingT rating;
    rating.uuid = "p1";
    // The request is read in place, so its message is kept in a named local for as long as the
    // request is used.
    const Bytes ratingMessage = test::bytesOf(test::requestMessage(rating));
    const Request* request = requestFromMessage(ratingMessage);
    ASSERT_NE(request, nullptr);
    ASSERT_NE(request->op_as_SetRating(), nullptr);
    EXPECT_EQ(request->op_as_SetRating()->rating(), 0);
    EXPECT_EQ(request->op_as_Capture(), nullptr);

    const Bytes virtualMessage = test::bytesOf(test::requestMessage(VirtualCameraControlT{}));
    const Request* control = requestFromMessage(virtualMessage);
    ASSERT_NE(control, nullptr);
    // The default here is 1 and not 0, so a message that leaves the count out asks for one.
    EXPECT_EQ(control->op_as_VirtualCameraControl()->count(), 1u);

    SetCameraPropertyT property;
    const auto propertyMessage = test::requestMessage(property);
    const Bytes propertyBytes = test::bytesOf(propertyMessage);
    // raw is an optional scalar: leaving it out stays distinguishable from sending 0.
    EXPECT_FALSE(requestFromMessage(propertyBytes)->op_as_SetCameraProperty()->raw().has_value());
}

// The generated verifier accepts union tags that it does not know, so a non-null request does not
// prove a known operation. Code that switches on op_type must handle other values.
TEST(RequestMessage, UnionTagOutsideTheSchemaStillVerifies) {
    std::vector<uint8_t> message = test::requestMessage(CaptureT{});
    const Bytes original = test::bytesOf(message);
    const Request* request = requestFromMessage(original);
    ASSERT_NE(request, nullptr);
    // Rewrite the op_type byte in place to 40.
    const uint8_t* base = original.data();
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(request);
    const uint8_t* field = table->GetAddressOf(Request::VT_OP_TYPE);
    ASSERT_NE(field, nullptr);
    // The position is measured in the buffer that the request points into, then applied to the
    // vector with the same layout. GetAddressOf gives null for a field that is not stored, hence
    // the check before it.
    message[static_cast<size_t>(field - base)] = 40;
    const Bytes changed = test::bytesOf(message);
    const Request* odd = requestFromMessage(changed);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(static_cast<int>(odd->op_type()), 40);
}

TEST(RequestMessage, RandomAndTruncatedBytesNeverCrash) {
    // The fixed seed repeats the same byte sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(42);
    OpenSessionT session;
    session.name = "Studio";
    session.tags = {"a", "b"};
    const auto valid = test::requestMessage(session);
    // Tries each proper prefix, from empty to one byte short. Nothing is asserted about
    // acceptance; the point is that reading whatever is accepted does not crash.
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        std::vector<uint8_t> truncated(valid.begin(), valid.begin() + static_cast<long>(cut));
        const Bytes message = test::bytesOf(truncated);
        if (const Request* r = requestFromMessage(message))
            (void)r->op_type();
    }
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes = valid;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // Odd rounds also change the length to 12 to 75 bytes, which cuts the message or pads it
        // with zeros. Shorter ones would be refused before the verifier runs.
        if (round % 2)
            bytes.resize(12 + random() % 64);
        const Bytes message = test::bytesOf(bytes);
        if (const Request* r = requestFromMessage(message)) {
            // A verified buffer is safe to read all the way down.
            if (const OpenSession* s = r->op_as_OpenSession()) {
                // Verification lets optional fields be absent, so name and tags can be null even
                // in an accepted request and need these checks.
                if (s->name())
                    (void)s->name()->str();
                if (s->tags())
                    for (const auto* tag : *s->tags())
                        (void)tag->str();
            }
        }
    }
}

}  // namespace
}  // namespace qz
