// Capture sessions, photo links and the current session: numbering, the current session made by
// opening one, deletion times that only move forward, and server merges that never undo a local
// deletion nor mark a local change as sent.
#include <gtest/gtest.h>

#include <thread>

#include "db/qzdb_context.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_sessions.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

using test::Events;

// Fixture for the session tests. Its helpers go through the public calls, except syncedAt, which
// reads the stored mark directly, because dmSessionNeedsSync only tells sent from unsent and not
// which mark was kept.
class Sessions : public test::DmTest {
protected:
    // The empty uuid asks dmInsertSession to make one and to make the session current. Number 0
    // asks for the next free number. A failed insert comes back as an empty string, so tests that
    // expect success check for that.
    static String open(uint32_t number = 0, int64_t startedAt = 1000) {
        return dmInsertSession(CaptureSessionT{String(), number, String("Shoot"), String("Ana"), startedAt, 0})
            .value_or(String());
    }
    static String current() {
        const std::optional<CaptureSessionT> session = dmGetCurrentSession();
        return session ? session->uuid : String();
    }
    static int64_t syncedAt(const String& uuid) {
        return queryInt("SELECT synced_at FROM capture_sessions WHERE uuid = '" + uuid.str() + "'");
    }
};

TEST_F(Sessions, OpenedSessionsAreNumberedPastTheLargestEverGiven) {
    // With no sessions stored, the largest number counts as 0, so the first one given is 1.
    EXPECT_EQ(dmGetSession(open())->number, 1u);
    ASSERT_FALSE(open(3).empty());
    const String seventh = open(7);
    ASSERT_TRUE(dmDeleteSession(seventh, 5));
    EXPECT_EQ(dmGetSession(open())->number, 8u);  // the deleted session's number still counts
    // Number 3 is already taken by an earlier session, so numbers are not unique and only the uuid
    // identifies a session.
    const String again = open(3);                 // a requested number is stored as it is
    EXPECT_EQ(dmGetSession(again)->number, 3u);
}

TEST_F(Sessions, AnOpenedSessionBecomesCurrentInOneWrite) {
    const String uuid = open();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(current(), uuid);
    EXPECT_TRUE(dmSessionNeedsSync(uuid));
    // device_settings raises events without a table id.
    EXPECT_EQ(delivered(), (Events{"RowInserted CaptureSessions 1", "RowInserted None 1"}));
    // The settings row was created just to hold the current session, so its other text starts out
    // empty.
    EXPECT_EQ(queryText("SELECT sync_level FROM device_settings"), "");
    // The 1 in the RowInserted event above is this rowid, which lets a listener get from an event
    // to the session's uuid.
    EXPECT_EQ(dmGetSessionUuidByRowid(1), uuid);
}

TEST_F(Sessions, ARecordWithAUuidIsStoredOnceAndLeavesTheCurrentSession) {
    const String currentUuid = open();
    // Reading the delivered events also drains them, so the next check sees only what the record
    // below causes.
    delivered();
    const CaptureSessionT record{String("s-given"), 4, String("Given"), String(""), 50, 0};
    EXPECT_EQ(dmInsertSession(record), record.uuid);
    EXPECT_EQ(current(), currentUuid);
    // No second event for device_settings appears, which shows that the settings row was not
    // written at all.
    EXPECT_EQ(delivered(), Events{"RowInserted CaptureSessions 2"});
    // A uuid that is already stored is refused with an empty result, and the refused insert raises
    // no event.
    EXPECT_FALSE(dmInsertSession(record));
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Sessions, ANewSessionThatCannotBeMadeCurrentLeavesNothing) {
    // The trigger lets the session row go in and then aborts the settings write that follows in
    // the same opening. The session row must be rolled back with it, and its event must not be
    // delivered.
    ASSERT_TRUE(execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.device_settings "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_TRUE(open().empty());
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM capture_sessions"), 0);
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(Sessions, TheCurrentSessionMustExistAndBeLive) {
    const String live = open();
    const String deleted = open();
    ASSERT_TRUE(dmDeleteSession(deleted, 10));
    // This session was current when it was deleted, yet it cannot be chosen again: a deleted
    // session is refused just like an unknown one.
    EXPECT_FALSE(dmSetCurrentSession(deleted));
    EXPECT_FALSE(dmSetCurrentSession(String("nobody")));
    EXPECT_TRUE(dmSetCurrentSession(live));
    EXPECT_EQ(current(), live);
    // An empty uuid is the way to have no current session, so it succeeds where an unknown uuid
    // fails.
    EXPECT_TRUE(dmSetCurrentSession(String()));
    EXPECT_EQ(queryText("SELECT session_uuid FROM device_settings"), "");
    EXPECT_FALSE(dmGetCurrentSession());
}

TEST_F(Sessions, SettingTheCurrentSessionCreatesTheSettingsRow) {
    ASSERT_TRUE(dmApplyServerSession(CaptureSessionT{String("s1"), 1, String("A"), String("B"), 5, 0}));
    EXPECT_TRUE(dmSetCurrentSession(String("s1")));
    // In SQL, joining NULL to text gives NULL, so the result "/s1" also proves that sync_level was
    // created as empty text and not as NULL.
    EXPECT_EQ(queryText("SELECT sync_level || '/' || session_uuid FROM device_settings WHERE id = 1"), "/s1");
}

TEST_F(Sessions, DeletingTheCurrentSessionEndsItAtOnce) {
    const String uuid = open();
    ASSERT_TRUE(dmDeleteSession(uuid, 10));
    // The stored uuid is checked against the session's deletion at reading time, so deleting needs
    // no write to device_settings.
    EXPECT_FALSE(dmGetCurrentSession());
    EXPECT_EQ(queryText("SELECT session_uuid FROM device_settings"), uuid.str());  // kept, but not in effect
    EXPECT_TRUE(dmGetSessions().empty());
    EXPECT_EQ(dmGetSession(uuid)->deleted_at, 10);  // deleted sessions can still be read
}

TEST_F(Sessions, DeletionTimeOnlyMovesForward) {
    const String uuid = open();
    ASSERT_TRUE(dmDeleteSession(uuid, 100));
    // A mark other than 0 makes it visible below whether a deletion call reset it.
    ASSERT_TRUE(dmMarkSessionSynced(uuid, 7));
    delivered();
    // An equal time, an earlier time and an unknown uuid all report success but write nothing: no
    // event is raised and the mark stays at 7.
    EXPECT_TRUE(dmDeleteSession(uuid, 100));
    EXPECT_TRUE(dmDeleteSession(uuid, 90));
    EXPECT_TRUE(dmDeleteSession(String("nobody"), 200));
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(syncedAt(uuid), 7);
    EXPECT_TRUE(dmDeleteSession(uuid, 150));
    EXPECT_EQ(dmGetSession(uuid)->deleted_at, 150);
    // Moving the deletion from 100 to 150 is a new local change, so the mark goes back to 0 and
    // the session is sent again.
    EXPECT_EQ(syncedAt(uuid), 0);
}

TEST_F(Sessions, ServerMergeNeverUndoesALocalDeletionNorMarksItSent) {
    const String uuid = open();
    ASSERT_TRUE(dmDeleteSession(uuid, 300));  // local, not yet sent
    // The server's copy is not deleted (time 0). The merge keeps the larger deletion time, 300
    // over 0, and takes the other fields from the server.
    CaptureSessionT server{uuid, 9, String("Renamed"), String("Bo"), 2000, 0};
    EXPECT_TRUE(dmApplyServerSession(server));
    std::optional<CaptureSessionT> merged = dmGetSession(uuid);
    EXPECT_EQ(merged->deleted_at, 300);
    EXPECT_EQ(merged->name, "Renamed");
    EXPECT_EQ(merged->number, 9u);
    EXPECT_EQ(merged->photographer, "Bo");
    EXPECT_EQ(merged->started_at, 2000);
    EXPECT_TRUE(dmSessionNeedsSync(uuid));

    // Now the server's time is the larger one, 400 over 300, so it is taken. The session still
    // stays unsent.
    server.deleted_at = 400;
    EXPECT_TRUE(dmApplyServerSession(server));
    EXPECT_EQ(dmGetSession(uuid)->deleted_at, 400);
    EXPECT_EQ(syncedAt(uuid), 0);
}

TEST_F(Sessions, PulledSessionCountsAsSentFromItsStart) {
    EXPECT_TRUE(dmApplyServerSession(CaptureSessionT{String("s1"), 1, String(), String(), 5000, 0}));
    // A session first seen from the server gets its start time as its mark, here 5000, so it is
    // not sent straight back.
    EXPECT_EQ(syncedAt(String("s1")), 5000);
    EXPECT_FALSE(dmSessionNeedsSync(String("s1")));
    EXPECT_TRUE(dmApplyServerSession(CaptureSessionT{String("s0"), 2, String(), String(), 0, 0}));
    EXPECT_TRUE(dmSessionNeedsSync(String("s0")));  // a start of 0 leaves it unsent
    EXPECT_EQ(dmGetUnsyncedSessionUuids(), std::vector<String>{String("s0")});
}

TEST_F(Sessions, SyncMarksOfMissingSessionsFail) {
    EXPECT_FALSE(dmMarkSessionSynced(String("nobody"), 1));
    // False here means that there is nothing to send, not that the session was sent. Only the
    // marking call reports a missing session as a failure.
    EXPECT_FALSE(dmSessionNeedsSync(String("nobody")));
    const String uuid = open();
    EXPECT_TRUE(dmMarkSessionSynced(uuid, 1));
    EXPECT_TRUE(dmGetUnsyncedSessionUuids().empty());
    EXPECT_TRUE(dmClearSessionSyncState());
    EXPECT_EQ(dmGetUnsyncedSessionUuids(), std::vector<String>{uuid});
}

TEST_F(Sessions, ListedLatestStartFirst) {
    const String a = open(0, 100);
    const String b = open(0, 300);
    const String c = open(0, 300);
    std::vector<String> order;
    for (const CaptureSessionT& session : dmGetSessions())
        order.push_back(session.uuid);
    // The two sessions that start at 300 tie, and the one opened later comes first.
    EXPECT_EQ(order, (std::vector<String>{c, b, a}));
}

TEST_F(Sessions, SessionsOpenedAtOnceOnTwoThreadsGetDifferentNumbers) {
    constexpr int kPerThread = 40;
    // Each thread works on its own connection, so the numbering has to hold across connections.
    // The count is constexpr, so the lambda can use it without capturing it.
    auto openMany = [] {
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_FALSE(open().empty());
        // The connection belongs to the thread, so it is closed here before the thread ends.
        dbCloseConnection();
    };
    std::thread one(openMany);
    std::thread two(openMany);
    one.join();
    two.join();
    // The total of 80 needs every insert to succeed and no number to repeat. Two openings that
    // read the same largest number before either wrote would bring it below 80.
    EXPECT_EQ(queryInt("SELECT COUNT(DISTINCT number) FROM capture_sessions"), 2 * kPerThread);
}

class PhotoSessions : public Sessions {
protected:
    // Hides the syncedAt of the base fixture, so in these tests the name reads the mark of a photo
    // link and not of a session.
    static int64_t syncedAt(const char* photo) {
        return queryInt(std::string("SELECT synced_at FROM photo_sessions WHERE photo_uuid = '") + photo + "'");
    }
};

TEST_F(PhotoSessions, TheLaterLinkWinsAndTiesGoToTheNewcomer) {
    const String photo("p1");
    ASSERT_TRUE(dmSetPhotoSession(PhotoSessionT{photo, String("s1"), 100}));
    EXPECT_EQ(delivered(), Events{"RowInserted PhotoSessions 1"});
    ASSERT_TRUE(dmMarkPhotoSessionSynced(photo, 5));
    delivered();

    // 99 is earlier than the stored 100, so the link to s1 and its mark 5 both stay, though the
    // call still returns true.
    EXPECT_TRUE(dmSetPhotoSession(PhotoSessionT{photo, String("s2"), 99}));  // older: nothing changes
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(dmGetPhotoSession(photo)->session_uuid, "s1");
    EXPECT_EQ(syncedAt("p1"), 5);

    // An equal time replaces the link, and the replaced link counts as unsent again.
    EXPECT_TRUE(dmSetPhotoSession(PhotoSessionT{photo, String("s3"), 100}));
    EXPECT_EQ(dmGetPhotoSession(photo)->session_uuid, "s3");
    EXPECT_EQ(syncedAt("p1"), 0);
    EXPECT_TRUE(dmPhotoSessionNeedsSync(photo));
    EXPECT_FALSE(dmGetPhotoSession(String("p2")));
}

TEST_F(PhotoSessions, ListsAndSyncMarks) {
    // The photos are linked out of alphabetical order, pb before pa, so the two lists below can
    // show their different orders. The pc photo goes to s2 and must not appear under s1.
    for (const char* photo : {"pb", "pa", "pc"})
        ASSERT_TRUE(dmSetPhotoSession(PhotoSessionT{String(photo), String(photo[1] == 'c' ? "s2" : "s1"), 1}));
    EXPECT_EQ(dmGetSessionPhotoUuids(String("s1")), (std::vector<String>{String("pa"), String("pb")}));
    ASSERT_TRUE(dmMarkPhotoSessionSynced(String("pa"), 3));
    EXPECT_FALSE(dmMarkPhotoSessionSynced(String("nobody"), 3));
    EXPECT_FALSE(dmPhotoSessionNeedsSync(String("nobody")));
    std::vector<String> unsent;
    for (const PhotoSessionT& link : dmGetUnsyncedPhotoSessions())
        unsent.push_back(link.photo_uuid);
    EXPECT_EQ(unsent, (std::vector<String>{String("pb"), String("pc")}));  // in the order they were made
    EXPECT_TRUE(dmClearPhotoSessionSyncState());
    // Clearing brings pa back among the unsent links, so all three are listed.
    EXPECT_EQ(dmGetUnsyncedPhotoSessions().size(), 3u);
}

}  // namespace
}  // namespace qz
