// Migrations: the checks on the list, one transaction per version, and upgrades of older files
// that keep their rows and end with the schema of a new file.
#include <gtest/gtest.h>

#include <array>

#include "core/qzcore_format.h"
#include "core/qzcore_time.h"
#include "db/qzdb_migrate.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryInt;
using test::queryTexts;

// Runs dbMigrate over the first entries of a migration list and checks what the file holds where
// it stops. Most upgrade tests go to an older version, insert rows in that version's shape, apply
// the next step and read what it made of them. Schemas are compared with those of a second file
// that was migrated from empty to the same version. The helpers share the connection opened on
// dbPath() for each test, and the fixture's log shows what a migration reported.
class Migrate : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        ASSERT_TRUE(file.openFile(dbPath()));
    }
    // The connection closes before the base tears down, the reverse of SetUp, so the file is no
    // longer held open by then.
    void TearDown() override {
        file.close();
        test::DbTest::TearDown();
    }
    // The argument is a count of entries but is used as a version number; the two agree as long as
    // the list runs from 1 without gaps. It must not exceed the size of the list, which is a
    // precondition of first().
    bool migrateTo(size_t version) { return dbMigrate(file, dmMigrations().first(version)); }
    bool run(const char* sql) { return file.execute(String(sql)); }
    std::string row(const std::string& sql) {
        const std::vector<std::string> rows = queryTexts(file, sql);
        return rows.empty() ? std::string("(none)") : rows.front();
    }
    // Passes the text on as a pointer and a length without copying it here. The callers give
    // string literals, which live as long as the program.
    static DbMigration entry(int32_t version, std::string_view sql) { return {version, sql.data(), sql.size()}; }
    // "photo state/direction" of each photo the Transfers page lists, by uuid.
    std::vector<std::string> facts() {
        // A photo with neither state nor direction comes out as "uuid /", which the tests expect
        // for photos that are listed with nothing to report.
        return queryTexts(file, "SELECT photo_uuid || ' ' || state || '/' || direction FROM transfer_facts"
                                " ORDER BY photo_uuid");
    }
    // The photos whose stored activity row is not what the view computes.
    std::vector<std::string> activityUnlikeTheView() {
        // EXCEPT compares whole rows, so a stored row that differs from the view in a single
        // column is listed. Both sides are read with SELECT *, so the table and the view need the
        // same columns in the same order.
        return queryTexts(file, "SELECT photo_uuid FROM (SELECT * FROM transfer_activity EXCEPT"
                                " SELECT * FROM transfer_activity_of)");
    }

    // Every schema object with its defining text, as a new file of the same version has it.
    static std::vector<std::string> schemaOf(DbConnection& connection) {
        // Indexes that SQLite makes by itself for a key have NULL as their sql, and joining NULL
        // with || would turn the whole line into NULL. Sorting by name leaves out of the
        // comparison the order in which objects were created, but the defining text has to match
        // to the letter.
        return queryTexts(connection,
                          "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_schema ORDER BY name");
    }
    std::vector<std::string> newFileSchema(size_t version) {
        // The folder is declared before the connection, so the connection closes before the folder
        // goes. The checks are EXPECT since ASSERT cannot be used in a function that returns a
        // value.
        test::TempDir other;
        DbConnection connection;
        EXPECT_TRUE(connection.openFile(String((other / "new.sqlite").string())));
        EXPECT_TRUE(dbMigrate(connection, dmMigrations().first(version)));
        return schemaOf(connection);
    }

    DbConnection file;
};

TEST_F(Migrate, OlderFilesUpgradeToTheNewFileSchemaAndKeepTheirRows) {
    // Each start version gets a folder and a connection of its own; the fixture's file is not used
    // here. A version can join this list only if the insert below is valid in its schema.
    for (size_t from : {1, 13, 17, 30, 33, 37, 43, 44, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 57, 60}) {
        SCOPED_TRACE(from);
        test::TempDir folder;
        DbConnection connection;
        ASSERT_TRUE(connection.openFile(String((folder / "old.sqlite").string())));
        ASSERT_TRUE(dbMigrate(connection, dmMigrations().first(from)));
        // The same insert runs at version 1 and at version 60, so it names just columns that exist
        // at every listed version. The photo has id 7 and the rendition id 5, so that the word
        // indexes below show whose rowid they return.
        ASSERT_TRUE(connection.execute(
            String("INSERT INTO camera_models (id, uuid, make, model) VALUES (1, 'm1', 'Make', 'Model');"
                   "INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'c1', 1, 'S1');"
                   "INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
                   " VALUES (7, 'p1', 1, 3, 'IMG_0003.JPG', 1000, 6000, 4000);"
                   "INSERT INTO ratings (photo_uuid, rating, updated_at) VALUES ('p1', 4, 2000);"
                   "INSERT INTO renditions (id, photo_uuid, kind, byte_size, path)"
                   " VALUES (5, 'p1', 'original', 10, '/Photos/TB_0003.JPG');")));
        ASSERT_TRUE(dbMigrate(connection, dmMigrations()));
        // The 64 is the newest version written out, here, in the next check and in the test of a
        // file at the newest version. A new migration has to raise all three.
        EXPECT_TRUE(log.contains(qz::format("db: migrated schema v{} -> v64", from).str()));
        EXPECT_EQ(queryInt(connection, "PRAGMA user_version"), 64);
        EXPECT_EQ(queryTexts(connection, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        // The insert gave no synced_at, deleted_at or origin, so the zeros are column defaults. A
        // NULL in any of them would make the whole joined text NULL.
        EXPECT_EQ(queryTexts(connection,
                             "SELECT uuid || ' ' || camera_filename || ' ' || synced_at || ' ' || "
                             "deleted_at || ' ' || origin FROM photos WHERE id = 7"),
                  std::vector<std::string>{"p1 IMG_0003.JPG 0 0 0"});
        EXPECT_EQ(queryInt(connection, "SELECT rating FROM ratings WHERE photo_uuid = 'p1'"), 4);
        // and the rating filters' indexes hold the ratings already there
        EXPECT_EQ(queryInt(connection, "SELECT rating FROM ratings INDEXED BY ratings_rated "
                                       "WHERE photo_uuid = 'p1' AND rating != 0"),
                  4);
        // and so do the Photos page's order indexes
        EXPECT_EQ(queryInt(connection, "SELECT rating FROM ratings INDEXED BY ratings_by_stars "
                                       "WHERE rating != 0 AND rating = 4 AND photo_uuid = 'p1'"),
                  4);
        // INDEXED BY allows no other plan: with the index missing or unusable the statement fails.
        // A 7 was thus found through the index, which shows that the upgrade filled it from the
        // existing row.
        EXPECT_EQ(queryInt(connection, "SELECT id FROM photos INDEXED BY photos_live_by_time "
                                       "WHERE captured_at = 1000 AND deleted_at = 0"),
                  7);
        EXPECT_EQ(queryInt(connection, "SELECT id FROM photos INDEXED BY photos_live_by_name "
                                       "WHERE camera_id = 1 AND camera_filename = 'IMG_0003.JPG' AND deleted_at = 0"),
                  7);
        // the word filter's indexes hold the rows already there
        EXPECT_EQ(queryTexts(connection, "SELECT path FROM renditions INDEXED BY renditions_original_paths "
                                         "WHERE photo_uuid = 'p1' AND kind = 'original'"),
                  std::vector<std::string>{"/Photos/TB_0003.JPG"});
        // The phrase is a piece from the middle of IMG_0003.JPG in lower case, so the index has to
        // find parts of words and ignore case. The rowid is the id of the photo.
        EXPECT_EQ(queryInt(connection, "SELECT rowid FROM photo_name_words WHERE photo_name_words MATCH '\"g_0003.j\"'"),
                  7);
        // Here the piece crosses a folder border in /Photos/TB_0003.JPG, and the rowid is the id
        // of the rendition, 5, not that of the photo.
        EXPECT_EQ(queryInt(connection,
                           "SELECT rowid FROM original_path_words WHERE original_path_words MATCH '\"os/tb_\"'"),
                  5);
        EXPECT_EQ(schemaOf(connection), newFileSchema(dmMigrations().size()));
    }
}

TEST_F(Migrate, PullStateBecomesTheCursorOfKindPhotos) {
    ASSERT_TRUE(migrateTo(17));
    // A cursor in pull_state has a server but no kind. Version 18 files it under 'photos' with its
    // value unchanged, so the position already reached is not lost.
    ASSERT_TRUE(run("INSERT INTO pull_state (id, server, cursor) VALUES (1, 'P', 'c-41');"));
    ASSERT_TRUE(migrateTo(18));
    EXPECT_EQ(queryTexts(file, "SELECT server || ' ' || kind || ' ' || cursor FROM pull_cursors"),
              std::vector<std::string>{"P photos c-41"});
    EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'pull_state'"), 0);
}

TEST_F(Migrate, PreReleaseServerAddressBecomesItsLetter) {
    ASSERT_TRUE(migrateTo(29));
    ASSERT_TRUE(
        run("INSERT INTO pull_cursors VALUES ('https://staging.tambri.example.com', 'photos', 'a');"
            "INSERT INTO pull_cursors VALUES ('https://elsewhere.example.com', 'photos', 'b');"));
    ASSERT_TRUE(migrateTo(30));
    // Just the first address is replaced by its letter. The other one keeps its text, and its row
    // stays too, so a server the step does not recognise loses nothing.
    EXPECT_EQ(queryTexts(file, "SELECT server || ' ' || cursor FROM pull_cursors ORDER BY cursor"),
              (std::vector<std::string>{"S a", "https://elsewhere.example.com b"}));
    // The rewrite stays within the cursors and makes no library row.
    EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM library"), 0);
}

TEST_F(Migrate, TransfersGainRowIdsInKeyOrderAndKeepEveryValue) {
    ASSERT_TRUE(migrateTo(32));
    // The rows go in out of key order on purpose, p2 before p1 and 'up' before 'down', so that ids
    // given in order of insertion would fail the checks below.
    ASSERT_TRUE(
        run("INSERT INTO transfers VALUES ('p2', 'original', 'up', 'failed', 'gone', 5, 9, 100, 200);"
            "INSERT INTO transfers VALUES ('p1', 'thumbnail', 'down', 'done', '', 3, 3, 10, 20);"
            "INSERT INTO transfers VALUES ('p1', 'display', 'up', 'active', '', 1, 8, 30, 0);"
            "INSERT INTO transfer_batches VALUES ('up', 70);"
            "INSERT INTO transfer_batches VALUES ('down', 60);"));
    ASSERT_TRUE(migrateTo(33));
    // Ids follow photo, then kind: p1 display is 1, p1 thumbnail is 2 and p2 original is 3. The
    // empty reason leaves two spaces in a row in the expected text.
    EXPECT_EQ(
        queryTexts(file,
                   "SELECT id || ' ' || photo_uuid || ' ' || kind || ' ' || direction || ' ' || outcome || ' ' || "
                   "reason || ' ' || bytes_done || ' ' || bytes_total || ' ' || started_at || ' ' || "
                   "finished_at FROM transfers ORDER BY id"),
        (std::vector<std::string>{"1 p1 display up active  1 8 30 0", "2 p1 thumbnail down done  3 3 10 20",
                                  "3 p2 original up failed gone 5 9 100 200"}));
    EXPECT_EQ(queryTexts(file, "SELECT id || ' ' || direction || ' ' || started_at FROM transfer_batches ORDER BY id"),
              (std::vector<std::string>{"1 down 60", "2 up 70"}));
    // The indexes SQLite makes for keys have no sql and are filtered out, which leaves those
    // created by a statement.
    EXPECT_EQ(queryTexts(file,
                         "SELECT name FROM sqlite_schema WHERE tbl_name = 'transfers' AND type = 'index' "
                         "AND sql IS NOT NULL"),
              std::vector<std::string>{"transfers_finished"});
}

TEST_F(Migrate, TagsThatDifferOnlyInCaseBecomeOneWithTheFirstSpelling) {
    ASSERT_TRUE(migrateTo(33));
    // target, target_uuid, tag, created_at, synced_at, deleted_at
    ASSERT_TRUE(
        run("INSERT INTO tags VALUES (0, 'p1', 'Beach', 10, 5, 0);"
            "INSERT INTO tags VALUES (0, 'p1', 'beach', 20, 0, 30);"
            "INSERT INTO tags VALUES (0, 'p2', 'BEACH', 15, 7, 0);"
            "INSERT INTO tags VALUES (2, 's1', 'Straße', 40, 9, 0);"
            "INSERT INTO tags VALUES (2, 's1', 'STRASSE', 50, 8, 0);"));
    ASSERT_TRUE(migrateTo(34));
    // For p1 the spelling comes from the row created at 10, the creation time 20 and the deletion
    // 30 from the later one. Sync times 5 and 0 merge to 0, while 9 and 8 merge to 9. The lone
    // BEACH of p2 is respelled too, because the first spelling counts across photos. The key folds
    // ß to ss, so Straße and STRASSE meet in strasse, which plain lowercasing would not do.
    EXPECT_EQ(queryTexts(file,
                         "SELECT target || ' ' || target_uuid || ' ' || tag || ' ' || tag_key || ' ' || created_at || "
                         "' ' || deleted_at || ' ' || synced_at FROM tags ORDER BY target, target_uuid"),
              (std::vector<std::string>{"0 p1 Beach beach 20 30 0", "0 p2 Beach beach 15 0 7",
                                        "2 s1 Straße strasse 50 0 9"}));
    EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('tags_by_tag', 'tag_spellings')"), 0);
    // Temp objects would last until the connection closes, so the step has to remove any it made
    // itself.
    EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM temp.sqlite_schema"), 0);
}

TEST_F(Migrate, TransferActivityStartsFilledFromExistingRows) {
    ASSERT_TRUE(migrateTo(43));
    ASSERT_TRUE(
        run("INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at)"
            " VALUES ('unsent', 1, 1, 'a.jpg', 100, 1, 1, 0), ('sent', 1, 2, 'b.jpg', 200, 1, 1, 5);"
            "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at,"
            " outcome, attempts, last_attempt_at) VALUES ('remote', 'c', 's.jpg', 'c.jpg', 300, 'waiting', 0, 0);"));
    ASSERT_TRUE(migrateTo(44));
    // 'sent' has a sync time and no wanted download, so it gets no row. 'remote' is known from
    // pull_wanted alone, hence recorded 0, and its 'waiting' turns into the state 'queued'.
    // 'unsent' has a photos row with synced_at 0, hence recorded 1 and unsent 1.
    EXPECT_EQ(queryTexts(file,
                         "SELECT photo_uuid || ' ' || recorded || ' ' || unsent || ' ' || captured_at || ' ' || "
                         "settled_state FROM transfer_activity ORDER BY photo_uuid"),
              (std::vector<std::string>{"remote 0 0 300 queued", "unsent 1 1 100 "}));
}

// The rows of a library kept before version 58 are computed afresh: a failed thumbnail or display
// copy from the server, held as a settled row until then, becomes a failed download, and the
// triggers made again keep the rows from then on.
TEST_F(Migrate, TransferActivityIsMadeAgainWithTheFailedCopiesFromTheServer) {
    ASSERT_TRUE(migrateTo(57));
    const std::string now = std::to_string(nowMicros());
    const std::string seeded =
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at) VALUES"
        " ('thumbnail', 1, 1, 'a.jpg', 100, 1, 1, 5), ('display', 1, 2, 'b.jpg', 200, 1, 1, 5),"
        " ('arrived', 1, 3, 'c.jpg', 300, 1, 1, 5), ('upload', 1, 4, 'd.jpg', 400, 1, 1, 5);"
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, started_at, finished_at) VALUES"
        " ('thumbnail', 'thumbnail', 'down', 'failed', 'Not found', " + now + ", " + now + "),"
        " ('display', 'display', 'down', 'failed', 'No space', " + now + ", " + now + "),"
        " ('arrived', 'display', 'down', 'done', '', " + now + ", " + now + "),"
        " ('upload', 'original', 'up', 'failed', 'Offline', " + now + ", " + now + ");";
    ASSERT_TRUE(run(seeded.c_str()));
    // At version 57 the failed upload alone has a state. The two failed downloads look just like
    // the finished one, with state and direction empty.
    EXPECT_EQ(facts(),
              (std::vector<std::string>{"arrived /", "display /", "thumbnail /", "upload failed/up"}));
    ASSERT_TRUE(migrateTo(58));
    EXPECT_EQ(facts(), (std::vector<std::string>{"arrived /", "display failed/down",
                                                                 "thumbnail failed/down", "upload failed/up"}));
    // The three failed photos count as busy; 'arrived', whose state is empty, is left out.
    EXPECT_EQ(queryTexts(file, "SELECT photo_uuid FROM transfer_facts_busy ORDER BY photo_uuid"),
              (std::vector<std::string>{"display", "thumbnail", "upload"}));
    // No migration runs between these updates and the next check, so the new states come from the
    // triggers. They are tried both ways: failed to done clears the state, done to failed sets it.
    ASSERT_TRUE(run("UPDATE transfers SET outcome = 'done', reason = '' WHERE photo_uuid = 'thumbnail';"
                    "UPDATE transfers SET outcome = 'failed', reason = 'Gone' WHERE photo_uuid = 'arrived';"));
    EXPECT_EQ(facts(), (std::vector<std::string>{"arrived failed/down", "display failed/down",
                                                                 "thumbnail /", "upload failed/up"}));
    EXPECT_EQ(activityUnlikeTheView(), std::vector<std::string>{});
}

// Version 62 takes away the wanted downloads and transfers that earlier versions kept for deleted
// photos and for photos whose files are gone everywhere, which the Transfers page listed as stopped.
TEST_F(Migrate, WantsAndTransfersOfDeletedPhotosGoOnce) {
    ASSERT_TRUE(migrateTo(61));
    const std::string now = std::to_string(nowMicros());
    // deleted_at is set on 'deleted' and files_deleted_at on 'gone', one mark each, so that the
    // two reasons are tested apart. 'kept' has neither mark but the same stopped want and a
    // finished upload, to show that the step spares it.
    const std::string seeded =
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, synced_at,"
        " deleted_at, files_deleted_at) VALUES ('deleted', 1, 1, 'a.jpg', 100, 1, 1, 5, 9, 0),"
        " ('gone', 1, 2, 'b.jpg', 200, 1, 1, 5, 0, 9), ('kept', 1, 3, 'c.jpg', 300, 1, 1, 5, 0, 0);"
        "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome,"
        " attempts, last_attempt_at) VALUES ('deleted', 'c1', 'a', 'a.jpg', 100, 'stopped', 0, " + now + "),"
        " ('gone', 'c1', 'b', 'b.jpg', 200, 'stopped', 0, " + now + "),"
        " ('kept', 'c1', 'c', 'c.jpg', 300, 'stopped', 0, " + now + ");"
        "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, started_at, finished_at) VALUES"
        " ('deleted', 'original', 'up', 'done', '', " + now + ", " + now + "),"
        " ('gone', 'thumbnail', 'down', 'failed', 'Not found', " + now + ", " + now + "),"
        " ('gone', 'original', 'up', 'done', '', " + now + ", " + now + "),"
        " ('kept', 'original', 'up', 'done', '', " + now + ", " + now + ");";
    ASSERT_TRUE(run(seeded.c_str()));
    EXPECT_EQ(facts(),
              (std::vector<std::string>{"deleted stopped/down", "gone stopped/down", "kept stopped/down"}));
    ASSERT_TRUE(migrateTo(62));
    // 'deleted' loses its row altogether. 'gone' stays listed without a state, since its want and
    // its failed download went.
    EXPECT_EQ(facts(), (std::vector<std::string>{"gone /", "kept stopped/down"}));
    // A deleted photo loses even its finished upload, while 'gone' keeps that one and loses just
    // the failed thumbnail download.
    EXPECT_EQ(queryTexts(file, "SELECT photo_uuid || ' ' || kind FROM transfers ORDER BY photo_uuid"),
              (std::vector<std::string>{"gone original", "kept original"}));
    EXPECT_EQ(activityUnlikeTheView(), std::vector<std::string>{});
}

TEST_F(Migrate, FileAtTheNewestVersionTakesTheIndexesAndTriggersOfANewFile) {
    ASSERT_TRUE(dbMigrate(file, dmMigrations()));
    // A trigger as version 44 first defined it, and an index gone missing.
    ASSERT_TRUE(
        run("DROP TRIGGER photos_activity_added;"
            "CREATE TRIGGER photos_activity_added AFTER INSERT ON photos FOR EACH ROW BEGIN"
            " DELETE FROM transfer_activity WHERE photo_uuid = NEW.uuid;"
            " INSERT INTO transfer_activity SELECT * FROM transfer_activity_of WHERE photo_uuid = NEW.uuid; END;"
            "DROP INDEX renditions_photo;"
            "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height)"
            " VALUES ('p1', 1, 1, 'a.jpg', 100, 1, 1);"));
    // Read before the renewal and compared again after it: putting new triggers in place must not
    // lose or change the rows the old ones wrote.
    const std::vector<std::string> activity =
        queryTexts(file, "SELECT photo_uuid || ' ' || unsent || ' ' || captured_at FROM transfer_activity");
    ASSERT_EQ(activity, std::vector<std::string>{"p1 1 100"});

    // No version is left to apply, so this call only compares the indexes and triggers. It finds
    // two that differ, the trigger with the older text and the missing index, and puts both right.
    ASSERT_TRUE(dbMigrate(file, dmMigrations()));
    EXPECT_TRUE(log.contains("[INFO] db: renewed 2 index(es) and trigger(s) to this build's definitions"));
    EXPECT_EQ(schemaOf(file), newFileSchema(dmMigrations().size()));
    EXPECT_EQ(queryTexts(file, "SELECT photo_uuid || ' ' || unsent || ' ' || captured_at FROM transfer_activity"),
              activity);
    EXPECT_EQ(queryInt(file, "PRAGMA user_version"), 64);

    const size_t logged = log.lines().size();
    ASSERT_TRUE(dbMigrate(file, dmMigrations()));
    EXPECT_EQ(log.lines().size(), logged + 1);  // "db: opened :memory:" of the comparison, nothing renewed
}

TEST_F(Migrate, RenewalThatCannotBeWrittenLeavesTheFileAsItWasAndStillOpens) {
    ASSERT_TRUE(dbMigrate(file, dmMigrations()));
    // Dropping the index frees its pages, and VACUUM gives them back. Without it the renewal could
    // put the index into the free pages and would not run out of room.
    ASSERT_TRUE(run("DROP INDEX renditions_photo; VACUUM;"));
    const int64_t pages = queryInt(file, "PRAGMA page_count");
    ASSERT_EQ(queryInt(file, qz::format("PRAGMA max_page_count = {}", pages).str()), pages);
    // dbMigrate still returns true: without the index queries give the same results, so the failed
    // renewal is logged and the library can open.
    EXPECT_TRUE(dbMigrate(file, dmMigrations()));
    EXPECT_TRUE(log.contains("[ERROR] db: could not renew 1 index(es) and trigger(s) - the file keeps its own"));
    EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'renditions_photo'"), 0);
    EXPECT_EQ(queryTexts(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(Migrate, MalformedListsAreRefusedBeforeTheFileIsRead) {
    // The third entry repeats version 2, which is refused like a step back: each version has to be
    // greater than the one before.
    const std::array ascending{entry(1, "CREATE TABLE a (x);"), entry(2, "CREATE TABLE b (x);"),
                               entry(2, "CREATE TABLE c (x);")};
    // The message says "v0 follows v0" because the check starts from 0, so the first version has
    // to be at least 1.
    const std::array startsAtZero{entry(0, "CREATE TABLE a (x);")};
    const std::array emptySql{entry(1, "CREATE TABLE a (x);"), entry(2, "")};
    const struct {
        std::span<const DbMigration> list;
        const char* message;
    } cases[] = {
        {ascending,
         "db: migration list is not ascending - v2 follows v2 (a gap at the end usually means the array "
         "size and the entries disagree)"},
        {startsAtZero, "db: migration list is not ascending - v0 follows v0"},
        {emptySql, "db: migration v2 has no SQL"},
    };
    for (const auto& [list, message] : cases) {
        EXPECT_FALSE(dbMigrate(file, list));
        EXPECT_TRUE(log.contains(message)) << message;
        // Two of the lists begin with a valid entry, yet table a is not created: the whole list is
        // checked before its first statement runs.
        EXPECT_EQ(queryInt(file, "SELECT COUNT(*) FROM sqlite_schema"), 0);
        EXPECT_EQ(queryInt(file, "PRAGMA user_version"), 0);
    }
}

TEST_F(Migrate, FailingMigrationLeavesThePreviousVersionAndTheNextStartRetries) {
    // The second entry fails after it has already created table b, so b has to be rolled back
    // while version 1, committed on its own, stays.
    const std::array broken{entry(1, "CREATE TABLE a (x);"),
                            entry(2, "CREATE TABLE b (x); INSERT INTO nowhere VALUES (1);")};
    EXPECT_FALSE(dbMigrate(file, broken));
    EXPECT_TRUE(log.contains("db: failed to execute statement - no such table: nowhere (1)"));
    EXPECT_EQ(queryInt(file, "PRAGMA user_version"), 1);
    EXPECT_EQ(queryTexts(file, "SELECT name FROM sqlite_schema"), std::vector<std::string>{"a"});

    // The mended entry creates b again, which would fail with an existing table if the failed run
    // had left it behind.
    const std::array mended{entry(1, "CREATE TABLE a (x);"), entry(2, "CREATE TABLE b (x);")};
    EXPECT_TRUE(dbMigrate(file, mended));
    EXPECT_TRUE(log.contains("db: migrated schema v1 -> v2"));
    EXPECT_EQ(queryInt(file, "PRAGMA user_version"), 2);
}

TEST_F(Migrate, FullDiskStopsBetweenVersionsNeverInsideOne) {
    // Too few pages for the whole schema but enough for the first versions, so the migration runs
    // out of room part of the way.
    ASSERT_EQ(queryInt(file, "PRAGMA max_page_count = 40"), 40);
    EXPECT_FALSE(dbMigrate(file, dmMigrations()));
    EXPECT_TRUE(log.contains("database or disk is full (13)"));
    // Where it stops depends on how many pages each version takes, so the test asks for a range
    // and not for an exact version.
    const int64_t reached = queryInt(file, "PRAGMA user_version");
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, 50);
    EXPECT_EQ(queryTexts(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The version reached serves as the count of entries for a new file. Equal schemas show that
    // nothing of the version that failed was left behind.
    EXPECT_EQ(schemaOf(file), newFileSchema(static_cast<size_t>(reached)));

    // The page limit belongs to the connection and is not stored in the file, so opening the file
    // again lifts it.
    file.close();  // the next start, with room again, finishes the job
    ASSERT_TRUE(file.openFile(dbPath()));
    EXPECT_TRUE(dbMigrate(file, dmMigrations()));
    EXPECT_EQ(schemaOf(file), newFileSchema(dmMigrations().size()));
}

}  // namespace
}  // namespace qz
