// Copies that could not be kept: each failed attempt counts, the row reads back as recorded, a kept
// copy clears it, and the photos missing a kind pass over those of that kind not yet due.
#include <gtest/gtest.h>

#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_rendition_failures.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

const String kThumbnail("original-thumbnail");
const String kDisplay("original-display");

class RenditionFailures : public test::DmTest {};

TEST_F(RenditionFailures, EachFailedAttemptCountsAndAKeptCopyClearsItsKindOnly) {
    const String photo = newPhoto(newCamera());
    EXPECT_FALSE(dmGetRenditionFailure(photo, kThumbnail));
    // The first time is that of the failed attempt, the second the time the next one is due. A
    // second record for the same photo and kind replaces both times and raises the count, so
    // 100/400 then 500/1100 reads back as attempts 2, failed_at 500, due_at 1100.
    ASSERT_TRUE(dmRecordRenditionFailure(photo, kThumbnail, 100, 400));
    ASSERT_TRUE(dmRecordRenditionFailure(photo, kThumbnail, 500, 1100));
    ASSERT_TRUE(dmRecordRenditionFailure(photo, kDisplay, 600, 900));
    const std::optional<RenditionFailureT> thumbnail = dmGetRenditionFailure(photo, kThumbnail);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->attempts, 2);
    EXPECT_EQ(thumbnail->failed_at, 500);
    EXPECT_EQ(thumbnail->due_at, 1100);
    EXPECT_EQ(dmGetRenditionFailure(photo, kDisplay)->attempts, 1);

    ASSERT_TRUE(dmClearRenditionFailure(photo, kThumbnail));
    EXPECT_FALSE(dmGetRenditionFailure(photo, kThumbnail));
    EXPECT_TRUE(dmGetRenditionFailure(photo, kDisplay));
}

TEST_F(RenditionFailures, TheUsersRetryMakesThePhotosWaitingCopiesDueAtOnce) {
    const String camera = newCamera();
    const String retried = newPhoto(camera, 100);
    const String other = newPhoto(camera, 200);
    for (const String& photo : {retried, other}) {
        ASSERT_TRUE(dmRecordRenditionFailure(photo, kThumbnail, 10, 1000));
        ASSERT_TRUE(dmRecordRenditionFailure(photo, kDisplay, 10, 1000));
    }
    // Asking for the original by hand also sets due_at to 0 for both waiting kinds of that photo,
    // and 0 is due at whatever time the list is read.
    ASSERT_TRUE(dmRequestOriginal(retried));
    EXPECT_EQ(dmGetRenditionFailure(retried, kThumbnail)->due_at, 0);
    EXPECT_EQ(dmGetRenditionFailure(retried, kDisplay)->due_at, 0);
    EXPECT_EQ(dmGetRenditionFailure(retried, kThumbnail)->attempts, 1) << "its attempts still count";
    EXPECT_EQ(dmGetRenditionFailure(other, kThumbnail)->due_at, 1000);
    // At time 500 the other photo still waits for 1000, so it is left out although it has no
    // thumbnail either.
    EXPECT_EQ(dmGetPhotosMissingRendition(kThumbnail, 10, 500), std::vector<String>{retried});
}

TEST_F(RenditionFailures, PhotosMissingAKindPassOverThoseOfThatKindNotYetDue) {
    const String camera = newCamera();
    const String waiting = newPhoto(camera, 100);
    const String due = newPhoto(camera, 200);
    const String otherKind = newPhoto(camera, 300);
    ASSERT_TRUE(dmRecordRenditionFailure(waiting, kThumbnail, 10, 1000));
    ASSERT_TRUE(dmRecordRenditionFailure(due, kThumbnail, 10, 500));
    ASSERT_TRUE(dmRecordRenditionFailure(otherKind, kDisplay, 10, 1000));
    // A photo is listed from the moment its due time is reached, not after it: a due_at of 500 is
    // held back at 499 and listed at 500. The photo whose failure is of the display kind appears
    // in each case, since that wait says nothing about thumbnails. The lists follow the capture
    // times 100, 200 and 300, not the due times.
    const struct {
        int64_t now;
        std::vector<String> missing;
    } cases[] = {
        {499, {otherKind}},
        {500, {due, otherKind}},
        {999, {due, otherKind}},
        {1000, {waiting, due, otherKind}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dmGetPhotosMissingRendition(kThumbnail, 10, c.now), c.missing) << c.now;
}

}  // namespace
}  // namespace qz
