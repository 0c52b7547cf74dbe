// Photos and ratings: insertion with numbering, deletion times that only move forward, and the
// merge rules by which the later rating or culling wins and only a winning write is to be sent.
#include <gtest/gtest.h>

#include "core/qzcore_time.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_tags.h"
#include "db/qzdm_ratings.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

// Runs the photo and rating functions against a test database and checks each write three ways:
// the value returned, the row read back, and the change events that delivered() hands over. Since
// delivered() also empties the list, it is called after preparation so that the next comparison
// sees just the writes under test. The sync state runs through nearly all tests: synced_at 0 means
// still to be sent, so a row is first marked synced and then watched for a return to 0. The
// Ratings fixture builds on the Photos one and adds a photo to rate.
class Photos : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        camera = newCamera();
        ASSERT_FALSE(camera.empty());
        // Drops the events of the camera's own insertion; the tests compare whole event lists,
        // which would otherwise start with them.
        delivered();
    }
    // Reads the column itself, because dmPhotoNeedsSync gives only yes or no and cannot show that
    // an earlier mark such as 2 was left untouched.
    static int64_t syncedAt(const String& uuid) {
        return queryInt("SELECT synced_at FROM photos WHERE uuid = '" + uuid.str() + "'");
    }

    String camera;
};

TEST_F(Photos, InsertedPhotosGetNewIdsAndTheCamerasNextNumbers) {
    const String first = newPhoto(camera);
    const String second = newPhoto(camera);
    ASSERT_EQ(first.size(), 36u);
    // In the 36-character text form the version digit follows 8 digits, a hyphen, 4 digits and a
    // second hyphen, which puts it at index 14. Version 7 ids begin with a timestamp.
    EXPECT_EQ(first.view()[14], '7');
    EXPECT_NE(first, second);
    EXPECT_EQ(dmGetPhoto(first)->seqnum, 1);
    EXPECT_EQ(dmGetPhoto(second)->seqnum, 2);
    EXPECT_TRUE(dmPhotoNeedsSync(first));
    // The first photo creates the camera's counter row and the second updates it, and both times
    // the counter's event comes before the photo's. The number ending each event is the rowid,
    // which the lookup of rowid 2 below turns back into a uuid.
    EXPECT_EQ(delivered(), (Events{"RowInserted CameraSeqnums 1", "RowInserted Photos 1",
                                   "RowUpdated CameraSeqnums 1", "RowInserted Photos 2"}));
    EXPECT_EQ(dmGetPhotoUuidByRowid(2), second);
}

TEST_F(Photos, EveryFieldReadsBackAsWritten) {
    PhotoT photo;
    photo.uuid = String("0190a1b2-0000-7000-8000-000000000001");
    photo.camera_uuid = camera;
    photo.seqnum = 77;
    photo.camera_filename = String("DSC_0077.NEF");
    photo.captured_at = 1'700'000'000'000'000;
    // Half a second after captured_at, so that two time columns swapped on writing or reading
    // would show.
    photo.recorded_at = 1'700'000'000'500'000;
    photo.width = 8256;
    photo.height = 5504;
    photo.source = 1;
    photo.format = 2;
    photo.capture_mode = 1;
    // Above the largest signed 64-bit value. SQLite integers are signed, so this one, 16 below
    // 2^64, would be held as -16 in an integer column and must come back with the same bits.
    photo.capture_group = 0xFFFF'FFFF'FFFF'FFF0u;
    photo.origin = PhotoOrigin::CardReader;
    ASSERT_EQ(dmInsertPhoto(photo), photo.uuid);
    const std::optional<PhotoT> read = dmGetPhoto(photo.uuid);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->camera_uuid, camera);
    EXPECT_EQ(read->seqnum, 77);
    EXPECT_EQ(read->camera_filename, "DSC_0077.NEF");
    EXPECT_EQ(read->captured_at, photo.captured_at);
    EXPECT_EQ(read->recorded_at, photo.recorded_at);
    EXPECT_EQ(read->width, 8256u);
    EXPECT_EQ(read->height, 5504u);
    EXPECT_EQ(read->source, 1);
    EXPECT_EQ(read->format, 2);
    EXPECT_EQ(read->capture_mode, 1);
    EXPECT_EQ(read->capture_group, photo.capture_group);
    EXPECT_EQ(read->deleted_at, 0);
    EXPECT_EQ(read->files_deleted_at, 0);
    EXPECT_EQ(read->origin, PhotoOrigin::CardReader);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM camera_seqnums"), 0);  // a given number takes none
}

TEST_F(Photos, UnknownCameraInsertsNothingAndTakesNoNumber) {
    PhotoT photo;
    photo.camera_uuid = String("nobody");
    // The failed insertion must leave neither a counter row nor an event, so the next photo of a
    // real camera finds no gap in the numbers.
    EXPECT_FALSE(dmInsertPhoto(photo));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM camera_seqnums"), 0);
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Photos, PulledPhotoCountsAsSentAndAnExistingOneStaysAsItWas) {
    PhotoT photo;
    photo.uuid = String("pulled-1");
    photo.camera_uuid = camera;
    photo.seqnum = 5;
    photo.camera_filename = String("A.JPG");
    // Taken before the insertion, as a lower bound: the pulled photo's synced_at is the current
    // time and not a value the caller passes.
    const int64_t before = nowMicros();
    ASSERT_EQ(dmInsertPulledPhoto(photo), photo.uuid);
    EXPECT_GE(syncedAt(photo.uuid), before);
    EXPECT_FALSE(dmPhotoNeedsSync(photo.uuid));
    delivered();
    photo.camera_filename = String("B.JPG");
    // The uuid comes back although nothing is written, so the return value does not tell a new
    // photo from one already there. The file name and the empty event list do.
    EXPECT_EQ(dmInsertPulledPhoto(photo), photo.uuid);
    EXPECT_EQ(dmGetPhoto(photo.uuid)->camera_filename, "A.JPG");
    EXPECT_EQ(delivered(), Events{});
}

// A photo an import could not keep a file for goes without a trace: no tombstone, no session
// link, no tags, no renditions; other photos keep theirs.
TEST_F(Photos, AnUnkeptPhotoIsTakenBackWithoutADeletionMark) {
    const String unkept = newPhoto(camera);
    const String kept = newPhoto(camera);
    // Both photos get the same link, tag and rendition, so that a removal reaching too far would
    // show in the rows of the kept one.
    for (const String& uuid : {unkept, kept}) {
        PhotoSessionT link;
        link.photo_uuid = uuid;
        link.session_uuid = String("session-1");
        link.updated_at = 5;
        ASSERT_TRUE(dmSetPhotoSession(link));
        ASSERT_TRUE(dmAddTag(TagTarget::Photo, uuid, String("beach"), 5));
        RenditionT rendition;
        rendition.photo_uuid = uuid;
        rendition.kind = String("original");
        rendition.path = String("/photos/" + uuid.str());
        ASSERT_TRUE(dmAddRendition(rendition));
    }
    EXPECT_TRUE(dmRemoveUnkeptPhoto(unkept));
    EXPECT_FALSE(dmGetPhoto(unkept).has_value());
    // These two tables name the photo in photo_uuid. Tags can have other targets and use
    // target_uuid, hence the separate query below.
    for (const char* table : {"photo_sessions", "renditions"})
        EXPECT_EQ(queryInt(std::string("SELECT COUNT(*) FROM ") + table + " WHERE photo_uuid = '" + unkept.str() + "'"), 0)
            << table;
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tags WHERE target_uuid = '" + unkept.str() + "'"), 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photos WHERE deleted_at != 0"), 0);
    EXPECT_TRUE(dmGetPhoto(kept).has_value());
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM renditions WHERE photo_uuid = '" + kept.str() + "'"), 1);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tags WHERE target_uuid = '" + kept.str() + "'"), 1);
}

TEST_F(Photos, DeletionTimesOnlyMoveForwardAndOnlyLocalOnesAreToBeSent) {
    using Deletion = bool (*)(const String&, int64_t);
    // Both deletion times follow the same rules, so each column is paired with its local and its
    // server function and put through the same steps.
    const struct {
        const char* column;
        Deletion local;
        Deletion server;
    } cases[] = {{"deleted_at", dmDeletePhoto, dmApplyServerPhotoDeletion},
                 {"files_deleted_at", dmDeletePhotoFilesEverywhere, dmApplyServerFilesDeletion}};
    for (const auto& [column, local, server] : cases) {
        SCOPED_TRACE(column);
        const String uuid = newPhoto(camera);
        const std::string time = std::string("SELECT ") + column + " FROM photos WHERE uuid = '" + uuid.str() + "'";
        // A new photo is unsent already. Without this mark, synced_at would be 0 before the local
        // deletion and the check for 0 would prove nothing.
        ASSERT_TRUE(dmMarkPhotoSynced(uuid, 1));
        delivered();

        EXPECT_TRUE(local(uuid, 100));
        EXPECT_EQ(queryInt(time), 100);
        EXPECT_EQ(syncedAt(uuid), 0);
        ASSERT_TRUE(dmMarkPhotoSynced(uuid, 2));
        // The deletion and the mark that followed it; taking them here leaves the list empty for
        // the writes that must change nothing.
        EXPECT_EQ(delivered().size(), 2u);

        EXPECT_TRUE(local(uuid, 50));   // older: no change, still true
        EXPECT_TRUE(local(uuid, 100));  // equal: no change
        // 80 is earlier than the stored 100, so the server's time loses too, and is still reported
        // as success.
        EXPECT_TRUE(server(uuid, 80));
        EXPECT_EQ(delivered(), Events{});
        EXPECT_EQ(queryInt(time), 100);
        EXPECT_EQ(syncedAt(uuid), 2);

        // 150 is later than 100 and moves the time forward, as a local deletion would, but
        // synced_at keeps its 2.
        EXPECT_TRUE(server(uuid, 150));
        EXPECT_EQ(queryInt(time), 150);
        EXPECT_EQ(syncedAt(uuid), 2);  // the server's own change is not sent back
        EXPECT_TRUE(local(String("nobody"), 1));
    }
}

TEST_F(Photos, DimensionsAreFilledOnlyWhileUnknown) {
    const String uuid = newPhoto(camera);
    ASSERT_TRUE(dmMarkPhotoSynced(uuid, 1));
    delivered();
    // One zero side is enough for a refusal, and the photo's dimensions stay unknown for the next
    // call.
    EXPECT_FALSE(dmSetPhotoDimensionsIfUnknown(uuid, 0, 100));
    EXPECT_TRUE(dmSetPhotoDimensionsIfUnknown(uuid, 6000, 4000));
    EXPECT_EQ(syncedAt(uuid), 0);
    EXPECT_EQ(delivered(), Events{"RowUpdated Photos 1"});
    // False here means nothing was written: 6000 by 4000 is known by now. A missing photo gives
    // the same answer, so callers cannot tell the two apart.
    EXPECT_FALSE(dmSetPhotoDimensionsIfUnknown(uuid, 10, 10));
    EXPECT_FALSE(dmSetPhotoDimensionsIfUnknown(String("nobody"), 10, 10));
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(dmGetPhoto(uuid)->width, 6000u);
}

TEST_F(Photos, SyncMarksAndTheUnsentList) {
    const String a = newPhoto(camera);
    const String b = newPhoto(camera);
    const String c = newPhoto(camera);
    EXPECT_TRUE(dmMarkPhotoSynced(b, 9));
    EXPECT_FALSE(dmMarkPhotoSynced(String("nobody"), 9));
    EXPECT_TRUE(dmDeletePhoto(c, 5));
    // a was never marked, and c was never marked either and is deleted besides; a deletion has to
    // reach the server as well. Only b, marked at 9, is left out.
    EXPECT_EQ(dmGetUnsyncedPhotoUuids(), (std::vector<String>{a, c}));  // deleted ones included
    EXPECT_FALSE(dmPhotoNeedsSync(b));
    EXPECT_FALSE(dmPhotoNeedsSync(String("nobody")));
    delivered();
    EXPECT_TRUE(dmClearPhotoSyncState());
    // Every row is updated, even a and c, which were unsent before, so each of the three photos
    // gives an event.
    EXPECT_EQ(delivered(), (Events{"RowUpdated Photos 1", "RowUpdated Photos 2", "RowUpdated Photos 3"}));
    EXPECT_EQ(dmGetUnsyncedPhotoUuids().size(), 3u);
}

TEST_F(Photos, CaptureGroupFindsTheNewestPhotoOfTheCamera) {
    PhotoT photo;
    photo.camera_uuid = camera;
    photo.capture_group = 42;
    ASSERT_TRUE(dmInsertPhoto(photo));
    // The same struct without a uuid goes in twice and makes two photos of group 42. The second is
    // the newest, and it is deleted next to show that the search does not pass over it for the
    // first.
    const String second = dmInsertPhoto(photo).value();
    ASSERT_TRUE(dmDeletePhoto(second, 1));
    EXPECT_EQ(dmFindPhotoByCaptureGroup(camera, 42), second);  // deleted ones included
    // Group 0 finds nothing, and a group number counts only within its camera: 42 is unknown to
    // the second one.
    EXPECT_FALSE(dmFindPhotoByCaptureGroup(camera, 0));
    EXPECT_FALSE(dmFindPhotoByCaptureGroup(newCamera("2"), 42));
}

class Ratings : public Photos {
protected:
    void SetUp() override {
        // Must come first: it sets up the database and the camera that newPhoto needs.
        Photos::SetUp();
        photo = newPhoto(camera);
        delivered();
    }
    // Hides the function of the same name in Photos, so that the tests below read the rating's
    // sync time and not the photo's.
    static int64_t syncedAt(const String& uuid) {
        return queryInt("SELECT synced_at FROM ratings WHERE photo_uuid = '" + uuid.str() + "'");
    }
    String photo;
};

TEST_F(Ratings, TheLaterRatingWinsAndTiesGoToTheNewcomer) {
    EXPECT_TRUE(dmSetRating(RatingT{photo, 3, 100}));
    // Same time as the stored rating, 100, and still it replaces the 3: a write loses only if its
    // time is earlier.
    EXPECT_TRUE(dmSetRating(RatingT{photo, 4, 100}));
    EXPECT_EQ(dmGetRating(photo)->rating, 4);
    EXPECT_EQ(delivered(), (Events{"RowInserted Ratings 1", "RowUpdated Ratings 1"}));
    EXPECT_EQ(dmGetRatingPhotoUuidByRowid(1), photo);
}

TEST_F(Ratings, AnOlderPulledRatingNeverOverwritesANewerLocalOne) {
    ASSERT_TRUE(dmSetRating(RatingT{photo, 5, 200}));  // local, not yet sent
    delivered();
    // 150 is before 200, so the write loses. It returns true all the same, so the result does not
    // say whether the rating was taken.
    EXPECT_TRUE(dmSetRating(RatingT{photo, 1, 150}));  // from the server, older
    EXPECT_EQ(delivered(), Events{});
    const std::optional<RatingT> rating = dmGetRating(photo);
    EXPECT_EQ(rating->rating, 5);
    EXPECT_EQ(rating->updated_at, 200);
    EXPECT_TRUE(dmRatingNeedsSync(photo));  // still to be sent

    ASSERT_TRUE(dmMarkRatingSynced(photo, 300));
    // The comparison is with the stored rating's time, 200, and not with the sync time, 300; 199
    // loses by one.
    EXPECT_TRUE(dmSetRating(RatingT{photo, 2, 199}));  // a losing write never marks the row unsent
    EXPECT_EQ(syncedAt(photo), 300);
}

TEST_F(Ratings, CullingHasItsOwnTimeAndARowMadeByItLosesToAnyRating) {
    // Makes the row with rating 0 at time 0, so even a rating from time 1 is later and wins below.
    // The culling time 500 takes no part in that.
    EXPECT_TRUE(dmSetPhotoCulled(photo, 500, 500));
    std::optional<RatingT> rating = dmGetRating(photo);
    EXPECT_EQ(rating->rating, 0);
    EXPECT_EQ(rating->updated_at, 0);
    EXPECT_TRUE(dmSetRating(RatingT{photo, 3, 1}));
    EXPECT_TRUE(dmSetPhotoCulled(photo, 0, 400));  // older: loses
    rating = dmGetRating(photo);
    EXPECT_EQ(rating->rating, 3);
    EXPECT_EQ(rating->culled_at, 500);
    EXPECT_EQ(rating->culled_updated_at, 500);
    ASSERT_TRUE(dmMarkRatingSynced(photo, 9));
    EXPECT_TRUE(dmSetPhotoCulled(photo, 0, 500));  // equal: wins, and is to be sent
    EXPECT_EQ(dmGetRating(photo)->culled_at, 0);
    EXPECT_EQ(syncedAt(photo), 0);
    // 2 is later than the rating's own time 1 and wins, though it is far below the culling's 500.
    EXPECT_TRUE(dmSetRating(RatingT{photo, 4, 2}));  // the rating's merge leaves culling alone
    EXPECT_EQ(dmGetRating(photo)->culled_updated_at, 500);
}

TEST_F(Ratings, UnsentRatingsOldestFirst) {
    const String other = newPhoto(camera);
    const String third = newPhoto(camera);
    ASSERT_TRUE(dmSetRating(RatingT{photo, 1, 30}));
    ASSERT_TRUE(dmSetRating(RatingT{other, 1, 10}));
    ASSERT_TRUE(dmSetRating(RatingT{third, 1, 20}));
    ASSERT_TRUE(dmMarkRatingSynced(third, 1));
    // Unlike dmMarkPhotoSynced, which returns false for an unknown photo, this succeeds without a
    // row.
    EXPECT_TRUE(dmMarkRatingSynced(String("nobody"), 1));
    // The order follows the rating times, 10 before 30, and not the order of insertion, which
    // would put photo first.
    EXPECT_EQ(dmGetUnsyncedRatingPhotoUuids(), (std::vector<String>{other, photo}));
    EXPECT_FALSE(dmRatingNeedsSync(third));
    EXPECT_FALSE(dmRatingNeedsSync(String("nobody")));
    EXPECT_FALSE(dmGetRating(String("nobody")));
}

}  // namespace
}  // namespace qz
