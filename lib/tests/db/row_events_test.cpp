// Row events: committed changes reach the event callback after the commit, in the order of the
// changes; rolled-back, failed and empty changes raise none; every deleted row raises its event.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <thread>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {


class RowEvents : public test::DmTest {
protected:
    static DbStep insertCamera(DbTransaction& transaction, int64_t id) {
        // A prepared statement belongs to one connection and each thread has its own connection,
        // so the cached statement is kept per thread. The uuid is made from the id: 8 gives 'c8'.
        // Different ids therefore never clash, and repeating an id is a sure way to make the write
        // fail.
        static thread_local DbCachedStatement insert(
            "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (?, 'c' || ?1, 1, 'serial');");
        return insert.run(transaction).bindInt64(1, id).step();
    }
};

using test::Events;

TEST_F(RowEvents, CommittedChangesArriveAfterTheCommitInOrder) {
    DbTransaction transaction(dbGetConnection());
    // Photo 5 is added, changed and deleted within one transaction. The events are not merged into
    // the net result, so all three are expected, with the rendition's between them. Deleting the
    // photo raises no event for its rendition row.
    ASSERT_TRUE(transaction.execute(
        String("INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
               " VALUES (5, 'p5', 1, 1, 'a.jpg', 1, 1, 1);"
               "UPDATE photos SET synced_at = 9 WHERE id = 5;"
               "INSERT INTO renditions (id, photo_uuid, kind, byte_size, path) VALUES (3, 'p5', 'original', 1, 'x');"
               "DELETE FROM photos WHERE id = 5;")));
    // A cached statement run in the transaction takes its place in the same sequence, after the
    // four changes of the plain SQL.
    EXPECT_EQ(insertCamera(transaction, 8), DbStep::Done);
    EXPECT_EQ(delivered(), Events{});  // nothing before the commit
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(delivered(), (Events{"RowInserted Photos 5", "RowUpdated Photos 5", "RowInserted Renditions 3",
                                   "RowDeleted Photos 5", "RowInserted Cameras 8"}));
}

TEST_F(RowEvents, RolledBackTransactionPostsNoEvents) {
    {
        // Three ways to end without a commit follow: an explicit rollback, leaving the scope with
        // neither call, and a failed write.
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insertCamera(transaction, 1), DbStep::Done);
        EXPECT_TRUE(transaction.rollback());
    }
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insertCamera(transaction, 2), DbStep::Done);
    }
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insertCamera(transaction, 3), DbStep::Done);
        EXPECT_EQ(insertCamera(transaction, 3), DbStep::Error);  // a constraint fails the write
        // The first insert of camera 3 had succeeded, but after a failed write the transaction
        // refuses to commit, so that row is lost too.
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(delivered(), Events{});
    // A later commit would bring out events that were merely held back. Seeing camera 4 alone
    // shows the earlier ones were dropped.
    DbTransaction transaction(dbGetConnection());
    EXPECT_EQ(insertCamera(transaction, 4), DbStep::Done);
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(delivered(), Events{"RowInserted Cameras 4"});  // none of the earlier ones came late
}

TEST_F(RowEvents, UndoneNestedTransactionPostsNoneOfItsEvents) {
    DbTransaction outer(dbGetConnection());
    EXPECT_EQ(insertCamera(outer, 1), DbStep::Done);
    {
        // A second transaction on the same connection nests in the open one. Its rollback takes
        // back camera 2 and its event, and leaves camera 1 and the outer transaction as they were.
        DbTransaction inner(dbGetConnection());
        EXPECT_EQ(insertCamera(inner, 2), DbStep::Done);
        EXPECT_TRUE(inner.rollback());
    }
    {
        DbTransaction inner(dbGetConnection());
        EXPECT_EQ(insertCamera(inner, 3), DbStep::Done);
        EXPECT_TRUE(inner.commit());
    }
    EXPECT_EQ(delivered(), Events{});  // a nested commit is not the commit
    ASSERT_TRUE(outer.commit());
    EXPECT_EQ(delivered(), (Events{"RowInserted Cameras 1", "RowInserted Cameras 3"}));
}

TEST_F(RowEvents, EachChangeRaisesTheEventOfWhatItDid) {
    ASSERT_TRUE(
        execute("INSERT INTO nodes (id, uuid, name, platform, app_version, first_seen_at, last_seen_at)"
                " VALUES (1, 'n1', 'Desk', 'linux', '0.1.0', 1, 1);"));
    ASSERT_EQ(delivered(), Events{"RowInserted Nodes 1"});  // autocommit posts at once
    // The cases run in order against node 1. An insert turned away by the unique uuid raises
    // nothing, and one that becomes an update through ON CONFLICT is reported as an update of row
    // 1, not as an insert. A table without an id of its own still raises an event, under None.
    const struct {
        const char* sql;
        Events events;
    } cases[] = {
        {"INSERT OR IGNORE INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at)"
         " VALUES ('n1', 'x', 'x', 'x', 2, 2);",
         {}},
        {"INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at)"
         " VALUES ('n1', 'x', 'x', 'x', 2, 2) ON CONFLICT (uuid) DO NOTHING;",
         {}},
        {"INSERT INTO nodes (uuid, name, platform, app_version, first_seen_at, last_seen_at)"
         " VALUES ('n1', 'Laptop', 'linux', '0.1.0', 2, 2) ON CONFLICT (uuid) DO UPDATE SET name = excluded.name;",
         {"RowUpdated Nodes 1"}},
        {"UPDATE nodes SET name = 'y' WHERE uuid = 'nobody';", {}},
        {"INSERT INTO pull_cursors VALUES ('P', 'photos', 'c');", {"RowInserted None 1"}},
        {"INSERT INTO transfers (photo_uuid, kind, direction, outcome, started_at)"
         " VALUES ('p1', 'original', 'up', 'active', 5);",  // its transfer_activity row raises nothing
         {"RowInserted Transfers 1"}},
    };
    for (const auto& [sql, events] : cases) {
        ASSERT_TRUE(execute(sql)) << sql;
        EXPECT_EQ(delivered(), events) << sql;
    }
    // The activity row was really written, so the single event above means that it stayed silent,
    // not that it was absent.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM transfer_activity"), 1);
}

TEST_F(RowEvents, TheWordIndexesWrittenWithAPhotoAndItsOriginalRaiseNothing) {
    // These writes also change the full-text tables, through triggers on photos and renditions.
    // Their rows must not appear as events: a listener would get row ids of tables it knows
    // nothing of.
    const struct {
        const char* sql;
        Events events;
    } cases[] = {
        {"INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
         " VALUES (1, 'p1', 1, 1, 'IMG_0001.JPG', 1, 1, 1);",
         {"RowInserted Photos 1"}},
        {"INSERT INTO renditions (id, photo_uuid, kind, byte_size, path) VALUES (1, 'p1', 'original', 1, '/a/1.JPG');",
         {"RowInserted Renditions 1"}},
        {"UPDATE photos SET camera_filename = 'IMG_0002.JPG' WHERE id = 1;", {"RowUpdated Photos 1"}},
        {"DELETE FROM renditions WHERE id = 1;", {"RowDeleted Renditions 1"}},
    };
    for (const auto& [sql, events] : cases) {
        ASSERT_TRUE(execute(sql)) << sql;
        EXPECT_EQ(delivered(), events) << sql;
    }
    // The renamed photo is found by a piece from the middle of its new name, IMG_0002.JPG, in
    // lower case. So the index was written although it raised no event.
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM photo_name_words WHERE photo_name_words MATCH '\"g_0002\"'"), 1);
}

TEST_F(RowEvents, DeleteWithoutWhereRaisesAnEventForEveryRow) {
    // For account_devices the position is the integer primary key and so the row id, which is why
    // its events below end in 0 and 1.
    ASSERT_TRUE(
        execute("INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'a', 1, 's'), (2, 'b', 1, 's');"
                "INSERT INTO account_devices (position, device_id, name, platform, live)"
                " VALUES (0, 'd0', 'A', 'linux', 1), (1, 'd1', 'B', 'ios', 0);"));
    delivered();
    // SQLite normally empties a table in one go when DELETE has no WHERE, without reporting the
    // rows. The events exist only if the rows are visited one by one, which has to hold for plain
    // SQL here and for the cached statement that follows.
    ASSERT_TRUE(execute("DELETE FROM cameras;"));
    static thread_local DbCachedStatement clearDevices("DELETE FROM account_devices;");
    EXPECT_EQ(clearDevices.run().step(), DbStep::Done);
    EXPECT_EQ(delivered(), (Events{"RowDeleted Cameras 1", "RowDeleted Cameras 2", "RowDeleted AccountDevices 0",
                                   "RowDeleted AccountDevices 1"}));
    // Dropping a table, which also asks to delete its rows, still drops it.
    ASSERT_TRUE(execute("CREATE TABLE scratch (v); INSERT INTO scratch VALUES (1); DROP TABLE scratch;"));
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'scratch'"), 0);
}

TEST_F(RowEvents, ReturningStatementEndedEarlyPostsWhenItsRunEnds) {
    ASSERT_TRUE(execute("INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'a', 1, 's'), (2, 'b', 1, 's');"));
    delivered();
    static thread_local DbCachedStatement forget("UPDATE cameras SET forgotten_at = 7 RETURNING id;");
    {
        DbStatement::Run run = forget.run();
        // SQLite makes all the changes of a RETURNING statement before it hands out the first row.
        // One step therefore updates both cameras, and the rest of the rows need not be read.
        ASSERT_EQ(run.step(), DbStep::Row);
    }  // its change commits here, in autocommit
    EXPECT_EQ(delivered(), (Events{"RowUpdated Cameras 1", "RowUpdated Cameras 2"}));
    dbCloseConnection();
    EXPECT_EQ(delivered(), Events{});  // and only once
}

TEST_F(RowEvents, FailedCommitPostsNothingAndItsRollbackNeither) {
    // SQLite can leave WAL mode only while no other connection has the file open, so the keeper is
    // closed before the journal mode is changed.
    dbCloseKeeperForTests();
    ASSERT_TRUE(execute("PRAGMA journal_mode=DELETE;"));  // a reader blocks a commit only then
    // The reader is released further down on this same thread, so waiting for it could not help.
    // With no timeout the commit fails at once.
    sqlite3_busy_timeout(dbGetConnection().handle(), 0);
    // In this journal mode a reader does not hinder the insert, which stays in the writer's cache.
    // It is the commit that needs the file to itself.
    test::ReaderHoldingTheFile reader(dbPath());
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insertCamera(transaction, 1), DbStep::Done);
        EXPECT_FALSE(transaction.commit());
        EXPECT_EQ(delivered(), Events{});
        // The transaction ends after the reader has let go, so nothing but the rollback keeps
        // camera 1 out of the file.
        reader.release();
    }
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM cameras"), 0);
}

TEST_F(RowEvents, WritersOnTwoThreadsBothLandEveryRow) {
    constexpr int kRowsPerThread = 150;
    // The ranges 1 to 150 and 1001 to 1150 do not meet, so the writers compete for the file but
    // not for a key. The result of the insert needs no check of its own, as a failed write makes
    // the commit return false.
    auto write = [](int64_t first) {
        for (int64_t id = first; id < first + kRowsPerThread; ++id) {
            DbTransaction transaction(dbGetConnection());
            insertCamera(transaction, id);
            EXPECT_TRUE(transaction.commit());
        }
        dbCloseConnection();
    };
    std::thread one(write, 1);
    std::thread two(write, 1001);
    one.join();
    two.join();
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM cameras"), 2 * kRowsPerThread);
    const Events events = delivered();
    // The order between the two threads is not fixed, so the events are counted and not compared
    // in sequence. 300 events with 300 different texts mean that none was lost and none came
    // twice.
    EXPECT_EQ(events.size(), 2u * kRowsPerThread);
    EXPECT_EQ(std::set<std::string>(events.begin(), events.end()).size(), 2u * kRowsPerThread);
    EXPECT_FALSE(log.contains("[ERROR]"));
}

TEST_F(RowEvents, FullDiskFailsTheWriteWithAClearLineAndNoEvents) {
    const int64_t pages = queryInt("PRAGMA page_count");
    ASSERT_EQ(queryInt(qz::format("PRAGMA max_page_count = {}", pages).str()), pages);
    const std::vector<uint8_t> bins(256 * 1024, 7);
    static thread_local DbCachedStatement insert(
        "INSERT INTO photo_histograms (photo_uuid, total, bins) VALUES ('p1', 1, ?);");
    DbTransaction transaction(dbGetConnection());
    EXPECT_EQ(insertCamera(transaction, 1), DbStep::Done);
    // The small camera row still fits into the pages there are; a blob of 256 KiB does not. Its
    // failure takes the camera row with it, as the count of 0 below shows.
    EXPECT_EQ(insert.run(transaction).bindBlob(1, bins).step(), DbStep::Error);
    EXPECT_FALSE(transaction.commit());
    EXPECT_TRUE(log.contains("[ERROR] db: failed to step statement - database or disk is full (13)"));
    EXPECT_EQ(delivered(), Events{});
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM cameras"), 0);
    EXPECT_EQ(test::queryTexts(dbGetConnection(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace qz
