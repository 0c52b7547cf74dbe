// Which tries held for the server to send files again still wait for a file: what the Transfers
// page says of the server's trouble and what the puller takes for it, and the release of those
// that no longer do, one table each.
#include <gtest/gtest.h>

#include <string>

#include "core/qzcore_format.h"
#include "db/qzdm_pull_misses.h"
#include "db/qzdm_pull_wanted.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// Checks when a held try for a photo's file still counts, with one table of cases for what is
// reported and one for what is released. Each case empties the tables, lets put() write one photo,
// want and held try, and then asks the data functions. For reporting, an original counts only
// while its want is waiting, whereas thumbnails and display copies count without a want; a
// deletion of the photo or its files ends it for all kinds. For release, the copies wanted at the
// current level matter too. A release clears the hold but keeps the row and its count of tries.
enum class Photo { Live, Deleted, FilesDeleted, NoRow };

// One starting situation. The name serves only to mark the failing case in the output, and held
// says whether the try waits on the server or is an ordinary one.
struct HeldRow {
    const char* name;
    const char* kind;
    bool held;
    const char* want;  // the original's want outcome, or "" for none
    Photo photo;
};

class HeldPullMisses : public test::DmTest {
protected:
    // The photo "p" as the case has it, and its file of the kind with a try held or not.
    static void put(const HeldRow& row) {
        // Ignored from the second case on: the tests empty the photos, wants and misses between
        // cases but leave the camera, whose id the photos refer to.
        ASSERT_TRUE(execute("INSERT OR IGNORE INTO cameras (id, uuid, model_id, serial) VALUES (1, 'cam', 1, 's');"));
        // Without a row the want alone stands for the photo, as for one known only from the
        // server.
        if (row.photo != Photo::NoRow) {
            ASSERT_TRUE(execute("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width,"
                                " height) VALUES ('p', 1, 1, 'IMG_1.JPG', 5, 1, 1);"));
        }
        if (*row.want != '\0') {
            PullWantedT want;
            want.photo_uuid = "p";
            want.camera_uuid = "cam";
            want.stored_filename = "f";
            want.camera_filename = "IMG_1.JPG";
            // Beginning a want makes it waiting, whatever outcome is asked for, so the case's
            // outcome is set by the update that follows. That needs no condition, as there is only
            // one want.
            ASSERT_TRUE(dmBeginPullWanted(want));
            ASSERT_TRUE(execute(qz::format("UPDATE pull_wanted SET outcome = '{}';", row.want).str()));
        }
        // Deleted after the want was written: a deletion takes the want with it.
        if (row.photo == Photo::Deleted) {
            ASSERT_TRUE(execute("UPDATE photos SET deleted_at = 9 WHERE uuid = 'p';"));
        }
        if (row.photo == Photo::FilesDeleted) {
            ASSERT_TRUE(execute("UPDATE photos SET files_deleted_at = 9 WHERE uuid = 'p';"));
        }
        // The values 2 and 7 differ from what a release writes, so the second test can tell an
        // untouched row from a released one.
        ASSERT_TRUE(execute(qz::format("INSERT INTO pull_misses (photo_uuid, kind, tries, next_try_at, held, reason)"
                                       " VALUES ('p', '{}', 2, 7, {}, 'HTTP 500');",
                                       row.kind, row.held ? 1 : 0)
                                .str()));
    }
};

TEST_F(HeldPullMisses, TroubleIsSaidOnlyOfFilesStillWaitedFor) {
    struct Case {
        HeldRow row;
        bool said;
    };
    // The outcome matters for originals only: a display copy is reported even though its original
    // failed, while an original with a stopped, failed or missing want is not.
    const Case cases[] = {
        {{"original wanted", "original", true, "waiting", Photo::Live}, true},
        {{"original wanted, known only from the server", "original", true, "waiting", Photo::NoRow}, true},
        {{"original stopped", "original", true, "stopped", Photo::Live}, false},
        {{"original failed", "original", true, "failed", Photo::Live}, false},
        {{"original no longer wanted", "original", true, "", Photo::Live}, false},
        {{"original of a deleted photo", "original", true, "waiting", Photo::Deleted}, false},
        {{"original whose files are deleted everywhere", "original", true, "waiting", Photo::FilesDeleted}, false},
        {{"thumbnail", "original-thumbnail", true, "", Photo::Live}, true},
        {{"display copy", "original-display", true, "failed", Photo::Live}, true},
        {{"thumbnail of a deleted photo", "original-thumbnail", true, "", Photo::Deleted}, false},
        {{"display copy of a photo whose files are deleted", "original-display", true, "", Photo::FilesDeleted}, false},
        {{"original not held", "original", false, "waiting", Photo::Live}, false},
        {{"thumbnail not held", "original-thumbnail", false, "", Photo::Live}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.name);
        // All cases share one database and the same photo uuid, so rows left by the case before
        // would clash with the new ones or be counted with them.
        ASSERT_TRUE(execute("DELETE FROM pull_misses; DELETE FROM pull_wanted; DELETE FROM photos;"));
        put(c.row);
        // The yes-or-no answer, the list of photos and held_pull_misses itself must agree;
        // otherwise the page could announce trouble and list no photo, or the reverse.
        EXPECT_EQ(dmHasHeldPullMisses(), c.said);
        EXPECT_EQ(dmGetHeldPullMissPhotos(10).size(), c.said ? 1u : 0u);
        EXPECT_EQ(queryText("SELECT COUNT(*) FROM held_pull_misses"), c.said ? "1" : "0");
    }
}

TEST_F(HeldPullMisses, FilesTheLevelNoLongerWaitsForAreReleased) {
    // The flags stand for thumbnails, display copies and originals, in that order. With all three
    // false only the rows are wanted, and a file can be waited for only through its original's
    // want.
    constexpr WantedCopies rowsOnly{false, false, false};
    constexpr WantedCopies thumbnails{true, false, false};
    constexpr WantedCopies displays{true, true, false};
    constexpr WantedCopies originals{true, false, true};
    struct Case {
        HeldRow row;
        WantedCopies wanted;
        bool stillHeld;
    };
    // A waiting original keeps its thumbnail held even at rowsOnly. For a display copy it does so
    // at the originals level, though the display flag is false there, but not at the thumbnails
    // level. Once the original has failed or stopped, neither copy is kept by it. The original
    // itself depends on its want and not on the level: waiting is held at rowsOnly, stopped is
    // released even at originals.
    const Case cases[] = {
        {{"thumbnail the level wants", "original-thumbnail", true, "", Photo::Live}, thumbnails, true},
        {{"thumbnail of an original still wanted", "original-thumbnail", true, "waiting", Photo::Live}, rowsOnly, true},
        {{"thumbnail of an original that failed", "original-thumbnail", true, "failed", Photo::Live}, rowsOnly, false},
        {{"thumbnail of an original stopped", "original-thumbnail", true, "stopped", Photo::Live}, rowsOnly, false},
        {{"thumbnail of no original wanted", "original-thumbnail", true, "", Photo::Live}, rowsOnly, false},
        {{"display copy the level wants", "original-display", true, "", Photo::Live}, displays, true},
        {{"display copy below its level", "original-display", true, "waiting", Photo::Live}, thumbnails, false},
        {{"display copy of an original still wanted", "original-display", true, "waiting", Photo::Live}, originals,
         true},
        {{"display copy of an original that failed", "original-display", true, "failed", Photo::Live}, originals,
         false},
        {{"original still wanted", "original", true, "waiting", Photo::Live}, rowsOnly, true},
        {{"original stopped", "original", true, "stopped", Photo::Live}, originals, false},
        {{"thumbnail of a deleted photo", "original-thumbnail", true, "", Photo::Deleted}, displays, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.name);
        ASSERT_TRUE(execute("DELETE FROM pull_misses; DELETE FROM pull_wanted; DELETE FROM photos;"));
        put(c.row);
        ASSERT_TRUE(dmReleaseUnwaitedPullMisses(c.wanted));
        // Released: no longer held, and due at once should it be wanted again; its count is kept.
        EXPECT_EQ(queryText("SELECT held || ' ' || next_try_at || ' ' || tries FROM pull_misses"),
                  c.stillHeld ? "1 7 2" : "0 0 2");
    }
}

}  // namespace
}  // namespace qz
