// The sync level by name in device_settings and the pull cursors of the last server written.
#include <gtest/gtest.h>

#include "db/qzdm_sync_level.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

// Checks that a sync level survives the trip through its name in the settings row, and that pull
// cursors are kept for one server at a time. Names are matched exactly on reading, while a value
// outside the enum is written under the name ingest. A cursor write for a new server replaces the
// rows of the old one, and a failed write must leave those rows in place.
class SyncLevels : public test::DmTest {};

TEST_F(SyncLevels, NamesMatchExactly) {
    EXPECT_EQ(dmSyncLevelFromName("originals"), SyncLevel::Originals);
    EXPECT_EQ(dmSyncLevelFromName("ingest"), SyncLevel::Ingest);
    for (const char* name : {"Originals", "original", "", "off"})
        EXPECT_FALSE(dmSyncLevelFromName(name)) << name;
    EXPECT_EQ(dmSyncLevelName(SyncLevel::Thumbnails), "thumbnails");
    EXPECT_EQ(dmSyncLevelName(static_cast<SyncLevel>(9)), "ingest");
}

TEST_F(SyncLevels, StoredLevelReadsBackAndOtherTextsAreNoLevel) {
    EXPECT_FALSE(dmGetSyncLevel());  // no row
    ASSERT_TRUE(dmSetSyncLevel(SyncLevel::Display));
    EXPECT_EQ(dmGetSyncLevel(), SyncLevel::Display);
    EXPECT_EQ(queryInt("SELECT transfer_history_days FROM device_settings"), 7);  // the other columns' defaults
    // The cast value has no name of its own, so the setter still succeeds and stores the fallback
    // text.
    ASSERT_TRUE(dmSetSyncLevel(static_cast<SyncLevel>(9)));
    EXPECT_EQ(queryText("SELECT sync_level FROM device_settings"), "ingest");
    // The row exists in each round, so the missing level comes from its text and not from a
    // missing row.
    for (const char* stored : {"", "Display", "everything"}) {
        ASSERT_TRUE(execute(std::string("UPDATE device_settings SET sync_level = '") + stored + "'"));
        EXPECT_FALSE(dmGetSyncLevel()) << stored;
    }
}

TEST_F(SyncLevels, CursorsBelongToTheLastServerWritten) {
    EXPECT_FALSE(dmGetPullCursor(String("A"), String("photos")));
    ASSERT_TRUE(dmSetPullCursor(String("A"), String("photos"), String("10")));
    ASSERT_TRUE(dmSetPullCursor(String("A"), String("tags"), String("20")));
    ASSERT_TRUE(dmSetPullCursor(String("A"), String("photos"), String("11")));
    EXPECT_EQ(dmGetPullCursor(String("A"), String("photos")), String("11"));
    EXPECT_EQ(dmGetPullCursor(String("A"), String("tags")), String("20"));

    // One write for B drops both rows of A, photos and tags, although its kind is a third one.
    ASSERT_TRUE(dmSetPullCursor(String("B"), String("ratings"), String("1")));
    EXPECT_EQ(queryText("SELECT group_concat(server || '/' || kind || '/' || cursor) FROM pull_cursors"),
              "B/ratings/1");
}

TEST_F(SyncLevels, FailedCursorWriteLeavesTheTableAsItWas) {
    ASSERT_TRUE(dmSetPullCursor(String("A"), String("photos"), String("10")));
    // A trigger that refuses new cursors makes the upsert fail after the delete of server A's rows.
    ASSERT_TRUE(execute("CREATE TRIGGER refuse BEFORE INSERT ON pull_cursors BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    // The delete and the insert are undone together, so A still reads 10.
    EXPECT_FALSE(dmSetPullCursor(String("B"), String("photos"), String("1")));
    EXPECT_EQ(dmGetPullCursor(String("A"), String("photos")), String("10"));
}

}  // namespace
}  // namespace qz
