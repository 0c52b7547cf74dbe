// Renditions and their releases: files read back as written, a deleted file queues one release
// per kind together with its deletion, and the queue is emptied all or nothing. Notes of copies to
// derive gather the copies of a photo, and keep the photo from the thumbnail backfill.
#include <gtest/gtest.h>

#include "core/qzcore_time.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_releases.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_renditions_to_derive.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

// Each test starts with one camera, one photo without files and an emptied list of events. The
// table of renditions is new as well, so the row ids the tests name are 1, 2, 3 in the order of
// adding.
class Renditions : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        camera = newCamera();
        photo = newPhoto(camera);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty photo uuid.
        ASSERT_FALSE(photo.empty());
        // Reading the delivered events also empties the list. Without this the insertions of the
        // camera and the photo would stand in front of the events each test compares.
        delivered();
    }
    // Width, height, hash and the rest keep the defaults of RenditionT, so a file made here also
    // stands for one whose size and hash are unknown.
    static RenditionT file(const String& photoUuid, const char* kind, const char* path) {
        RenditionT rendition;
        rendition.photo_uuid = photoUuid;
        rendition.kind = String(kind);
        rendition.byte_size = 1234;
        rendition.path = String(path);
        return rendition;
    }
    // The order of the input is kept, so comparing the names checks the order of the rows too.
    static std::vector<std::string> kinds(const std::vector<RenditionT>& renditions) {
        std::vector<std::string> names;
        for (const RenditionT& rendition : renditions)
            names.push_back(rendition.kind.str());
        return names;
    }

    String camera;
    String photo;
};

TEST_F(Renditions, AddedFilesReadBackInOrderOfInsertion) {
    RenditionT original = file(photo, "original", "/p/IMG_1.CR3");
    // This is above 4,294,967,295, the largest value of 32 bits, so a size cut to 32 bits anywhere
    // on the way in or out would read back wrong.
    original.byte_size = 50'000'000'000;
    original.width = 8192;
    original.height = 5464;
    original.content_hash = String("ab12");
    original.format = 2;
    original.camera_filename = String("IMG_1.CR3");
    original.referenced = true;
    ASSERT_TRUE(dmAddRendition(original));
    // A pulled file goes into the same table with the same event. It differs from an added one in
    // its sync state, which the checks of rows 1 and 2 below tell apart.
    ASSERT_TRUE(dmAddPulledRendition(file(photo, "original-thumbnail", "/p/IMG_1_t.jpg")));
    EXPECT_EQ(delivered(), (Events{"RowInserted Renditions 1", "RowInserted Renditions 2"}));

    const std::vector<RenditionT> read = dmGetRenditions(photo);
    ASSERT_EQ(kinds(read), (std::vector<std::string>{"original", "original-thumbnail"}));
    EXPECT_EQ(read[0].byte_size, 50'000'000'000);
    EXPECT_EQ(read[0].width, 8192u);
    EXPECT_EQ(read[0].height, 5464u);
    EXPECT_EQ(read[0].content_hash, "ab12");
    EXPECT_EQ(read[0].path, "/p/IMG_1.CR3");
    EXPECT_EQ(read[0].format, 2);
    EXPECT_EQ(read[0].camera_filename, "IMG_1.CR3");
    EXPECT_TRUE(read[0].referenced);
    EXPECT_FALSE(read[1].referenced);
    // Unknown sizes and hashes are stored as 0 and '', never NULL.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM renditions WHERE width IS NULL OR content_hash IS NULL"), 0);

    EXPECT_TRUE(dmRenditionNeedsSync(1));
    EXPECT_FALSE(dmRenditionNeedsSync(2));  // fetched from the server: already reported
    // A row id that does not exist needs no sync; asking for it is answered, not treated as an
    // error.
    EXPECT_FALSE(dmRenditionNeedsSync(3));
    EXPECT_EQ(dmGetRenditionByRowid(2)->kind, "original-thumbnail");
    EXPECT_FALSE(dmGetRenditionByRowid(3));
}

TEST_F(Renditions, SyncMarksAndRowLists) {
    ASSERT_TRUE(dmAddRendition(file(photo, "original", "/a")));
    ASSERT_TRUE(dmAddRendition(file(photo, "original-display", "/b")));
    ASSERT_TRUE(dmAddRendition(file(photo, "original", "/c")));
    EXPECT_TRUE(dmMarkRenditionSynced(2, 5));
    EXPECT_FALSE(dmMarkRenditionSynced(9, 5));  // no such row
    EXPECT_EQ(dmGetUnsyncedRenditionRowids(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(dmGetRenditionRowidsByKind(String("original")), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(dmGetAllRenditionRowids(), (std::vector<int64_t>{1, 2, 3}));
    delivered();
    // Three events come although just row 2 carried a mark: the two rows that were already
    // unsynced are written again as well, and then all three are listed as unsynced.
    EXPECT_TRUE(dmClearRenditionSyncState());
    EXPECT_EQ(delivered().size(), 3u);
    EXPECT_EQ(dmGetUnsyncedRenditionRowids().size(), 3u);
}

TEST_F(Renditions, APathIsNamedWhenAnyPhotoHasARowAtExactlyThatText) {
    const String other = newPhoto(camera);
    // The row belongs to another photo than the fixture's, as the lookup takes a path alone. A
    // change of case in one letter, or text after the full path, makes it a different path.
    ASSERT_TRUE(dmAddRendition(file(other, "original", "/p/CAM_1/TB_000001-a.jpg")));
    EXPECT_EQ(dmIsRenditionPath(String("/p/CAM_1/TB_000001-a.jpg")), true);
    EXPECT_EQ(dmIsRenditionPath(String("/p/CAM_1/TB_000001-A.jpg")), false);
    EXPECT_EQ(dmIsRenditionPath(String("/p/CAM_1/TB_000001-a.jpg.part")), false);
    EXPECT_EQ(dmIsRenditionPath(String()), false);
}

TEST_F(Renditions, PhotosMissingAKindAreLiveOnesOldestCaptureFirst) {
    // The capture times run against the order of creation, so a list in row order would fail. The
    // two deleted photos have the earliest times, 100 and 200, and would come first if they were
    // let in.
    const String later = newPhoto(camera, 3000);
    const String earlier = newPhoto(camera, 500);
    const String deleted = newPhoto(camera, 100);
    const String filesDeleted = newPhoto(camera, 200);
    ASSERT_TRUE(dmDeletePhoto(deleted, 1));
    ASSERT_TRUE(dmDeletePhotoFilesEverywhere(filesDeleted, 1));
    ASSERT_TRUE(dmAddRendition(file(photo, "original-thumbnail", "/t")));
    // A display copy does not stand in for a thumbnail, so this photo stays in the list, while the
    // fixture's photo leaves it by the line above.
    ASSERT_TRUE(dmAddRendition(file(earlier, "original-display", "/d")));
    const String thumbnail("original-thumbnail");
    EXPECT_EQ(dmGetPhotosMissingRendition(thumbnail, 10, 0), (std::vector<String>{earlier, later}));
    EXPECT_EQ(dmGetPhotosMissingRendition(thumbnail, 1, 0), (std::vector<String>{earlier}));
    EXPECT_TRUE(dmGetPhotosMissingRendition(thumbnail, 0, 0).empty());
    // SQLite itself takes a negative LIMIT as no limit at all. Here a count below zero has to give
    // an empty list, the same as zero.
    EXPECT_TRUE(dmGetPhotosMissingRendition(thumbnail, -1, 0).empty());
}

TEST_F(Renditions, DeletingAPathQueuesAReleaseForEachKindItHeld) {
    ASSERT_TRUE(dmAddRendition(file(photo, "original", "/p/shared.jpg")));
    ASSERT_TRUE(dmAddRendition(file(photo, "original-display", "/p/shared.jpg")));
    ASSERT_TRUE(dmAddRendition(file(photo, "original-thumbnail", "/p/thumb.jpg")));
    delivered();
    // One path holds two rows of different kinds, and both go in this call. The deletions are
    // reported first, then one release for each kind, while the thumbnail at another path stays.
    EXPECT_TRUE(dmDeleteRenditionByPath(photo, String("/p/shared.jpg"), 100));
    EXPECT_EQ(delivered(), (Events{"RowDeleted Renditions 1", "RowDeleted Renditions 2",
                                   "RowInserted RenditionReleases 1", "RowInserted RenditionReleases 2"}));
    EXPECT_EQ(kinds(dmGetRenditions(photo)), std::vector<std::string>{"original-thumbnail"});
    EXPECT_EQ(dmGetReleaseKinds(photo), (std::vector<String>{String("original"), String("original-display")}));
    EXPECT_EQ(dmGetReleasePhotoUuidByRowid(2), photo);

    // Finding nothing to delete is a success without events. The photo is part of the match, so
    // the right path under the wrong photo leaves the row in place.
    EXPECT_TRUE(dmDeleteRenditionByPath(photo, String("/p/none.jpg"), 200));  // nothing matched
    EXPECT_TRUE(dmDeleteRenditionByPath(String("other"), String("/p/thumb.jpg"), 200));  // another photo's path
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Renditions, AKindStillQueuedKeepsItsFirstReleaseTime) {
    ASSERT_TRUE(dmAddRendition(file(photo, "original-display", "/d1")));
    ASSERT_TRUE(dmDeleteRenditionByPath(photo, String("/d1"), 100));
    ASSERT_TRUE(dmAddRendition(file(photo, "original-display", "/d2")));
    delivered();
    // The release queued at 100 still waits, so this deletion of the same kind adds no second
    // release and raises no event for one. The queued time stays 100 and does not move to 200.
    EXPECT_TRUE(dmDeleteRenditionByPath(photo, String("/d2"), 200));
    EXPECT_EQ(delivered(), Events{"RowDeleted Renditions 1"});  // the row id was free again
    EXPECT_EQ(queryInt("SELECT queued_at FROM rendition_releases"), 100);
}

TEST_F(Renditions, ReleasesAreListedOncePerPhotoAndDroppedAllOrNothing) {
    const String other = newPhoto(camera);
    // Adding and deleting in turn leaves three releases: row 1 for the photo's original, row 2 for
    // the other photo, row 3 for the photo's display copy. The photo has two of them but is listed
    // once, at the place of its first.
    for (const auto& [uuid, kind, path] : {std::tuple{photo, "original", "/1"}, std::tuple{other, "original", "/2"},
                                           std::tuple{photo, "original-display", "/3"}}) {
        ASSERT_TRUE(dmAddRendition(file(uuid, kind, path)));
        ASSERT_TRUE(dmDeleteRenditionByPath(uuid, String(path), 1));
    }
    EXPECT_EQ(dmGetReleasePhotoUuids(), (std::vector<String>{photo, other}));
    delivered();

    // The trigger refuses the second of the two kinds, so the first deletion has already run when
    // the call fails. That is what shows whether it is undone. A TEMP trigger belongs to the
    // connection and leaves the schema of the file as it was.
    ASSERT_TRUE(execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.rendition_releases "
                        "WHEN OLD.kind = 'original-display' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_FALSE(dmDropReleases(photo, {String("original"), String("original-display")}));
    EXPECT_EQ(dmGetReleaseKinds(photo).size(), 2u);  // the first kind's deletion went back too
    EXPECT_EQ(delivered(), Events{});
    // The trigger has to go before the same kinds can be dropped for real below.
    ASSERT_TRUE(execute("DROP TRIGGER temp.refuse;"));

    // An empty list is a success that changes nothing. A kind that was not queued is passed over
    // and does not undo the deletion of the others, so rows 1 and 3 go and the other photo's row 2
    // remains.
    EXPECT_TRUE(dmDropReleases(photo, {}));
    EXPECT_TRUE(dmDropReleases(photo, {String("original"), String("original-display"), String("never-queued")}));
    EXPECT_EQ(delivered(), (Events{"RowDeleted RenditionReleases 1", "RowDeleted RenditionReleases 3"}));
    EXPECT_EQ(dmGetReleasePhotoUuids(), (std::vector<String>{other}));
}

// Each copy kept out is added to its photo's note on its own; a path given empty leaves the copy's
// entry as it was.
TEST_F(Renditions, CopiesAddedToANoteGatherInIt) {
    ASSERT_TRUE(dmAddRendition(file(photo, "original", "/p/IMG_1.JPG")));
    // The steps build on one another, since they all write to the same photo's note. The third
    // gives two empty paths and changes nothing; the fourth replaces the thumbnail path and keeps
    // the display path of the second.
    const struct {
        const char* thumbnail;
        const char* display;
        const char* noted;  // thumbnail|display after the call
    } steps[] = {
        {"/p/t.jpg", "", "/p/t.jpg|"},
        {"", "/p/d.jpg", "/p/t.jpg|/p/d.jpg"},
        {"", "", "/p/t.jpg|/p/d.jpg"},
        {"/p/t2.jpg", "", "/p/t2.jpg|/p/d.jpg"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(dmAddToRenditionsToDerive(photo, String(step.thumbnail), String(step.display)));
        const std::vector<RenditionsToDerive> notes = dmGetRenditionsToDerive(String(), 8);
        // Still one note after each call: later copies are merged into the photo's note and do not
        // make a new one.
        ASSERT_EQ(notes.size(), 1u) << step.noted;
        EXPECT_EQ(notes[0].thumbnail_path.str() + "|" + notes[0].display_path.str(), step.noted);
        // The note carries the path of the photo's original as well, though no call passes it.
        EXPECT_EQ(notes[0].original_path, "/p/IMG_1.JPG");
    }
}

TEST_F(Renditions, APhotoWithANoteIsLeftToTheDeriveBackfill) {
    const String other = newPhoto(camera);
    ASSERT_TRUE(dmAddRendition(file(photo, "original", "/p/IMG_1.JPG")));
    ASSERT_TRUE(dmAddRendition(file(other, "original", "/p/IMG_2.JPG")));
    // Both photos hold an original and no thumbnail, so both are listed until one of them gets a
    // note.
    ASSERT_EQ(dmGetOriginalsWithoutThumbnail(0, INT64_MAX, 8).size(), 2u);
    ASSERT_TRUE(dmAddToRenditionsToDerive(photo, String("/p/t.jpg"), String()));
    const std::vector<OriginalWithoutThumbnail> left = dmGetOriginalsWithoutThumbnail(0, INT64_MAX, 8);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].photo_uuid, other);
    // No thumbnail was added in between, so taking the note away is enough to bring the photo back
    // to the list.
    ASSERT_TRUE(dmClearRenditionsToDerive(photo));
    EXPECT_EQ(dmGetOriginalsWithoutThumbnail(0, INT64_MAX, 8).size(), 2u);
}

}  // namespace
}  // namespace qz
