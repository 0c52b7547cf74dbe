// The schema of a new library file: every table with its columns in order, every index with its
// key, the views and triggers, and what opening a file of each version does.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "db/qzdm_word_index.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryInt;
using test::queryTexts;

// This fixture leaves the library closed until a test calls openLibrary, so a test can first put a
// file of its own in that place.
class Schema : public test::DbTest {
protected:
    // The file, migrated and opened as the core opens it.
    DbConnection& openLibrary() {
        // The fatal assertions of gtest cannot be used in a function that returns a value, so a
        // failed open is recorded here and the test goes on.
        EXPECT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
        return dbGetConnection();
    }
    // The texts are joined with a comma between them and none at the ends: a and b give a,b, and
    // an empty list gives an empty string. An empty text keeps its place, which the key of
    // photos_arrival relies on.
    static std::string joined(const std::vector<std::string>& texts) {
        std::string all;
        for (size_t i = 0; i < texts.size(); ++i)
            all += (i ? "," : "") + texts[i];
        return all;
    }
    // SQLite's own objects, such as the automatic indexes behind UNIQUE and PRIMARY KEY, begin
    // with sqlite_ and are left out. The names come back in byte order, the order in which a
    // std::map of strings runs, so the two can be compared directly.
    static std::vector<std::string> namesOf(DbConnection& connection, const char* type) {
        return queryTexts(connection, std::string("SELECT name FROM sqlite_schema WHERE type = '") + type +
                                          "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    }
};

TEST_F(Schema, NewFileGetsEveryTableWithItsColumnsInOrder) {
    // The key is the table and the value its columns in order, joined by commas. A migration that
    // adds, drops or reorders a column has to change the entry here.
    const std::map<std::string, std::string> tables = {
        {"camera_models", "id,uuid,make,model"},
        {"cameras", "id,uuid,model_id,serial,shutter_count,forgotten_at,forgotten_updated_at"},
        {"camera_seqnums", "camera_uuid,next_seqnum,updated_at"},
        {"photos",
         "id,uuid,camera_id,seqnum,camera_filename,captured_at,width,height,source,format,capture_mode,"
         "capture_group,recorded_at,synced_at,deleted_at,files_deleted_at,origin"},
        {"ratings", "photo_uuid,rating,updated_at,synced_at,culled_at,culled_updated_at"},
        // the word filter's full-text indexes and the tables that hold them
        {"photo_name_words", "text"},
        {"photo_name_words_config", "k,v"},
        {"photo_name_words_data", "id,block"},
        {"photo_name_words_idx", "segid,term,pgno"},
        {"original_path_words", "text"},
        {"original_path_words_config", "k,v"},
        {"original_path_words_data", "id,block"},
        {"original_path_words_idx", "segid,term,pgno"},
        {"renditions",
         "id,photo_uuid,kind,byte_size,width,height,content_hash,path,format,camera_filename,"
         "synced_at,referenced"},
        {"renditions_to_derive", "photo_uuid,thumbnail_path,display_path"},
        {"rendition_failures", "photo_uuid,kind,attempts,failed_at,due_at"},
        {"pull_misses", "photo_uuid,kind,tries,misses,first_miss_at,next_try_at,failures,held,reason"},
        {"camera_property_states", "id,camera_uuid,property,data"},
        {"word_index_held", "photos_after,renditions_after"},
        {"nodes", "id,uuid,name,platform,app_version,first_seen_at,last_seen_at"},
        {"capture_sessions", "id,uuid,number,name,photographer,started_at,synced_at,deleted_at"},
        {"photo_sessions", "photo_uuid,session_uuid,updated_at,synced_at"},
        {"tags", "target,target_uuid,tag,tag_key,created_at,deleted_at,synced_at"},
        {"pull_cursors", "server,kind,cursor"},
        {"pull_wanted",
         "photo_uuid,camera_uuid,stored_filename,camera_filename,captured_at,outcome,attempts,"
         "last_attempt_at,thumbnail_path,bytes_done,bytes_total,requested,listed_bytes"},
        {"device_settings", "id,sync_level,transfer_history_days,session_uuid"},
        {"account_devices",
         "position,device_id,name,platform,live,reports_cameras,paired_at,last_seen_at,"
         "held_originals,held_original_bytes,held_displays"},
        {"photo_histograms", "photo_uuid,total,bins,synced_at"},
        {"account_device_cameras", "device_position,position,name"},
        {"library", "id,node_uuid,server,account_id,sync_state,relay_connected"},
        {"transfers", "id,photo_uuid,kind,direction,outcome,reason,bytes_done,bytes_total,started_at,finished_at"},
        {"transfer_batches", "id,direction,started_at"},
        {"rendition_releases", "id,photo_uuid,kind,queued_at"},
        {"holder_checks", "id,photo_uuid,asked_at,answered_at,failed"},
        {"photo_holders", "id,photo_uuid,kind,position,device_id,name,live,is_you,last_seen_at"},
        {"import_sources", "source,kind,camera_uuid,path,state,scanned_at,objects,kept,listing"},
        {"import_objects",
         "source,key,camera_uuid,volume,folder,filename,format,byte_size,captured_at,width,"
         "height,pair_key,state,photo_uuid,thumbnail,modified_at,changed,failure"},
        {"transfer_activity",
         "photo_uuid,down_thumbnail,down_thumbnail_at,down_thumbnail_why,down_display,down_display_at,"
         "down_display_why,down_original,down_original_at,down_original_why,up_thumbnail,up_thumbnail_at,"
         "up_thumbnail_why,up_display,up_display_at,up_display_why,up_original,up_original_at,up_original_why,"
         "active_direction,active_done,active_total,active_at,moved_at,failed_up_at,failed_down_at,wanted,"
         "want_outcome,want_attempts,want_done,want_total,want_tried_at,recorded,unsent,captured_at,byte_size,"
         "settled_state,settled_direction"},
    };
    DbConnection& connection = openLibrary();
    std::vector<std::string> expectedNames;
    for (const auto& [table, columns] : tables) {
        expectedNames.push_back(table);
        // The cid is the position of the column in the table. For a table that does not exist this
        // gives an empty string, so it fails under its own name.
        EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")),
                  columns)
            << table;
    }
    // The loop finds a table that is absent or differs; this comparison also finds one too many.
    EXPECT_EQ(namesOf(connection, "table"), expectedNames);  // pull_state, card_objects and card_scans are gone
    // The version after the last migration. It is repeated in the log texts of the tests further
    // down, and the file of a newer build there is one above it, so a new migration moves them
    // together.
    EXPECT_EQ(queryInt(connection, "PRAGMA user_version"), 64);
    EXPECT_EQ(queryTexts(connection, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(Schema, ConstraintsAndTypesAreThoseOfTheLibrary) {
    DbConnection& connection = openLibrary();
    // name, type, not null, default, primary-key position, for a column of each kind
    const std::map<std::string, std::string> columns = {
        {"renditions.width", "INTEGER|0||0"},
        {"renditions.camera_filename", "TEXT|1|''|0"},
        {"import_objects.thumbnail", "BLOB|0||0"},
        {"library.sync_state", "TEXT|1|'off'|0"},
        {"library.relay_connected", "INTEGER|1|0|0"},
        {"device_settings.transfer_history_days", "INTEGER|1|7|0"},
        {"account_devices.position", "INTEGER|1||1"},
        {"tags.tag_key", "TEXT|1||3"},
        {"transfer_activity.moved_at", "INTEGER|1||0"},
    };
    for (const auto& [column, expected] : columns) {
        // The part before the dot is the table and the rest the column: renditions.width is split
        // into renditions and width.
        const size_t dot = column.find('.');
        const std::string table = column.substr(0, dot), name = column.substr(dot + 1);
        // The column notnull has to be quoted, because NOTNULL is an operator in SQLite. Gluing
        // the four fields together in the query gives one text per column to compare.
        EXPECT_EQ(joined(queryTexts(connection,
                                    "SELECT type || '|' || \"notnull\" || '|' || COALESCE(dflt_value, '') || '|' || pk "
                                    "FROM pragma_table_info('" +
                                        table + "') WHERE name = '" + name + "'")),
                  expected)
            << column;
    }
    // This choice reaches beyond storage: SQLite calls no update hook for a table WITHOUT ROWID. A
    // table that joins or leaves this list therefore also changes whether its writes can raise row
    // events.
    EXPECT_EQ(queryTexts(connection, "SELECT name FROM pragma_table_list WHERE wr ORDER BY name"),  // WITHOUT ROWID
              (std::vector<std::string>{"original_path_words_config", "original_path_words_idx", "photo_name_words_config",
                                        "photo_name_words_idx", "rendition_failures", "renditions_to_derive",
                                        "transfer_activity"}));
    EXPECT_NE(
        joined(queryTexts(connection, "SELECT sql FROM sqlite_schema WHERE name = 'library'")).find("CHECK (id = 1)"),
        std::string::npos);
}

TEST_F(Schema, IndexesViewsAndTriggersAreExactlyTheLibrarysOwn) {
    // The value is the table, a colon and the key columns in order. An expression has no column
    // name and counts as an empty text, so photos_arrival reads photos:,uuid. The WHERE clause of
    // a partial index does not show here, which is why different indexes, such as photos_deleted
    // and photos_unsent, can have the same value.
    const std::map<std::string, std::string> indexes = {
        {"photo_sessions_by_session", "photo_sessions:session_uuid,photo_uuid"},
        {"photo_sessions_by_photo", "photo_sessions:photo_uuid,session_uuid"},
        {"transfers_finished", "transfers:finished_at"},
        {"photo_holders_photo", "photo_holders:photo_uuid"},
        {"tags_by_key", "tags:tag_key,target,target_uuid"},
        {"photos_by_camera_time", "photos:camera_id,captured_at"},
        {"photos_live_by_camera", "photos:camera_id,captured_at"},
        {"photos_arrival", "photos:,uuid"},  // the first key is an expression
        {"renditions_photo", "renditions:photo_uuid,kind"},
        {"renditions_original_paths", "renditions:photo_uuid,id,path,kind"},
        {"transfers_moving", "transfers:direction,outcome,finished_at,kind,bytes_done,bytes_total"},
        {"renditions_kinds", "renditions:kind,byte_size"},
        {"renditions_unsent", "renditions:photo_uuid"},
        {"photos_deleted", "photos:uuid"},
        {"photos_unsent", "photos:uuid"},
        {"ratings_marked", "ratings:photo_uuid"},
        {"ratings_rated", "ratings:photo_uuid,rating"},
        {"photos_live_by_time", "photos:captured_at,uuid"},
        {"photos_live_by_name", "photos:camera_id,camera_filename,uuid"},
        {"photos_by_camera_name", "photos:camera_id,camera_filename"},
        {"pull_misses_held", "pull_misses:held"},
        {"ratings_by_stars", "ratings:rating,photo_uuid"},
        {"import_objects_changed", "import_objects:source,changed"},
        {"import_objects_pair", "import_objects:source,pair_key,state,folder"},
        {"tags_live_put_on", "tags:tag_key,created_at"},
        {"tags_live_spelling", "tags:tag_key,tag"},
        {"transfer_activity_busy",
         "transfer_activity:photo_uuid,settled_state,want_outcome,unsent,failed_up_at,failed_down_at,recorded,"
         "settled_direction,want_done,want_tried_at,active_direction,active_at,moved_at,captured_at,byte_size"},
        {"transfer_activity_settled",
         "transfer_activity:settled_state,want_outcome,unsent,failed_up_at,failed_down_at,recorded,moved_at"},
    };
    DbConnection& connection = openLibrary();
    std::vector<std::string> expectedNames;
    for (const auto& [index, key] : indexes) {
        expectedNames.push_back(index);
        // For an index that does not exist the table comes back empty, so the compared text is a
        // bare colon and fails under the name looked for.
        const std::string table =
            joined(queryTexts(connection, "SELECT tbl_name FROM sqlite_schema WHERE name = '" + index + "'"));
        EXPECT_EQ(table + ":" +
                      joined(queryTexts(connection, "SELECT COALESCE(name, '') FROM pragma_index_info('" + index +
                                                        "') ORDER BY seqno")),
                  key);
    }
    EXPECT_EQ(namesOf(connection, "index"), expectedNames);
    // NULLIF turns a recorded_at of 0 into NULL, and COALESCE then takes captured_at: 0 and 5 sort
    // as 5, 9 and 5 sort as 9. SQLite uses an index on an expression only for queries that write
    // the same expression, so changing the text on one side alone loses the index.
    EXPECT_NE(joined(queryTexts(connection, "SELECT sql FROM sqlite_schema WHERE name = 'photos_arrival'"))
                  .find("(COALESCE(NULLIF(recorded_at, 0), captured_at), uuid) WHERE deleted_at = 0"),
              std::string::npos);
    // The clause keeps the other kinds out of the index. A query has to ask for kind 'original'
    // itself before SQLite can use it.
    EXPECT_NE(joined(queryTexts(connection, "SELECT sql FROM sqlite_schema WHERE name = 'renditions_original_paths'"))
                  .find("WHERE kind = 'original'"),
              std::string::npos);
    EXPECT_EQ(namesOf(connection, "view"),
              (std::vector<std::string>{"held_pull_misses", "library_held", "tag_keys_live", "transfer_activity_of",
                                        "transfer_facts", "transfer_facts_busy"}));
    EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('tag_keys_live')")),
              "tag_key,tag,last_put_on");
    EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('library_held')")), "kind,files,bytes");
    EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('transfer_facts')")),
              "photo_uuid,state,direction,last_activity_at,captured_at,byte_size,want_live,unsent,since");
    // The two views are compared with each other and not with a fixed list, so a column added to
    // one and forgotten in the other fails. The same holds for transfer_activity_of and its table
    // below.
    EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('transfer_facts_busy')")),
              joined(queryTexts(connection, "SELECT name FROM pragma_table_info('transfer_facts')")));
    EXPECT_EQ(joined(queryTexts(connection, "SELECT name FROM pragma_table_info('transfer_activity_of')")),
              joined(queryTexts(connection, "SELECT name FROM pragma_table_info('transfer_activity')")));
    // Only the names are compared. What the triggers of the word indexes do is checked by real
    // writes in the next test.
    EXPECT_EQ(joined(namesOf(connection, "trigger")),
              "original_path_words_gone,original_path_words_moved,original_path_words_put,photo_name_words_gone,"
              "photo_name_words_put,photo_name_words_renamed,"
              "photos_activity_added,photos_activity_changed,photos_activity_gone,photos_gone_transfers,"
              "photos_removed_transfers,pull_misses_kept,pull_wanted_activity_added,pull_wanted_activity_changed,"
              "pull_wanted_activity_gone,pull_wanted_of_gone,renditions_activity_added,renditions_activity_changed,"
              "renditions_activity_gone,transfers_activity_added,transfers_activity_changed,transfers_activity_gone,"
              "transfers_of_deleted");
}

// The word filter's indexes find, for any run of three characters or more, exactly the photos
// whose lowered file name and the originals whose lowered path hold it, through inserts, renames,
// moves, changes of kind and deletes: indexed row by row, or held by a transaction that adds many
// and indexed at its end, whether the rows it changes were there before the hold or not.
TEST_F(Schema, WordIndexesHoldTheNamesAndPathsOfTheirRowsThroughEveryChange) {
    // The rows bring the hard cases: a double quote within a name, letters outside ASCII, and a
    // thumbnail, whose path must stay out of the index of originals. Photo 2 has both a thumbnail
    // and an original, so its paths tell the kinds apart.
    const char* const added = R"sql(
        INSERT INTO camera_models (id, uuid, make, model) VALUES (1, 'm1', 'Make', 'Model');
        INSERT INTO cameras (id, uuid, model_id, serial) VALUES (1, 'c1', 1, 'S1');
        INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES
            (1, 'p1', 1, 1, 'IMG_0001.JPG', 1, 1, 1), (2, 'p2', 1, 2, 'IMG_0002.CR3', 2, 1, 1),
            (3, 'p3', 1, 3, 'DSC"0003.JPG', 3, 1, 1), (4, 'p4', 1, 4, 'Été_4.jpg', 4, 1, 1);
        INSERT INTO renditions (id, photo_uuid, kind, byte_size, path) VALUES
            (1, 'p1', 'original', 1, '/Photos/TB_0001.JPG'), (2, 'p2', 'original-thumbnail', 1, '/Photos/TB_0002-t.jpg'),
            (3, 'p2', 'original', 1, '/Photos/TB_0002.CR3'), (4, 'p3', 'original', 1, '/Photos/Été/TB_0003.JPG');
    )sql";
    // The changes to rows 1 to 4 cover a rename, an update that leaves the name alone, deletes, a
    // move, and a change of kind in both directions: rendition 3 stops being an original and
    // rendition 2 becomes one. Rows 5 and 6 are added and then changed or deleted in the same
    // transaction, so under a hold this happens before they are indexed.
    const char* const changed = R"sql(
        UPDATE photos SET camera_filename = 'IMG_0102.JPG' WHERE id = 2;
        UPDATE photos SET width = 6000 WHERE id = 1;
        DELETE FROM photos WHERE id = 4;
        UPDATE renditions SET path = '/Moved/TB_0001.JPG' WHERE id = 1;
        UPDATE renditions SET kind = 'original-display' WHERE id = 3;
        UPDATE renditions SET kind = 'original' WHERE id = 2;
        DELETE FROM renditions WHERE id = 4;
        INSERT INTO photos (id, uuid, camera_id, seqnum, camera_filename, captured_at, width, height) VALUES
            (5, 'p5', 1, 5, 'IMG_0005.JPG', 5, 1, 1), (6, 'p6', 1, 6, 'IMG_0006.JPG', 6, 1, 1);
        INSERT INTO renditions (id, photo_uuid, kind, byte_size, path) VALUES
            (5, 'p5', 'original', 1, '/Photos/TB_0005.JPG'), (6, 'p6', 'original', 1, '/Photos/TB_0006.JPG');
        UPDATE photos SET camera_filename = 'IMG_0505.JPG' WHERE id = 5;
        UPDATE renditions SET path = '/Moved/TB_0005.JPG' WHERE id = 5;
        DELETE FROM photos WHERE id = 6;
        DELETE FROM renditions WHERE id = 6;
    )sql";
    // Without a hold the triggers index each row as it is written. With the hold first, rows 1 to
    // 4 are new to the index as well. With the hold after them, they are already indexed, so
    // changing them has to correct old entries while rows 5 and 6 wait for the end.
    enum class Held { Never, BeforeTheRowsWereAdded, AfterTheRowsWereAdded };
    for (const Held held : {Held::Never, Held::BeforeTheRowsWereAdded, Held::AfterTheRowsWereAdded}) {
        SCOPED_TRACE(static_cast<int>(held));
        // Each round needs a new file. The library is closed first, and the -wal and -shm files go
        // with the main one, since a leftover log does not belong to the file that takes its
        // place. Removing a file that is not there is no error.
        dbClose();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(dbPath().str() + suffix);
        DbConnection& connection = openLibrary();
        if (held == Held::AfterTheRowsWereAdded) {
            // Run before the transaction and without a hold, so these rows are indexed as they are
            // written.
            ASSERT_TRUE(connection.execute(String(added)));
        }
        {
            DbTransaction transaction(connection);
            if (held != Held::Never) {
                // The hold is taken inside the transaction and before its first write, so the rows
                // that follow are the ones it covers.
                ASSERT_TRUE(dmHoldWordIndexes(transaction));
            }
            if (held != Held::AfterTheRowsWereAdded) {
                ASSERT_TRUE(transaction.execute(String(added)));
            }
            ASSERT_TRUE(transaction.execute(String(changed)));
            if (held != Held::Never) {
                // This has to come before the commit. Otherwise the held rows would be in the file
                // while a search of the words could not find them.
                ASSERT_TRUE(dmIndexHeldWords(transaction));
            }
            ASSERT_TRUE(transaction.commit());
        }
        // No hold may outlast its transaction, or rows added later would go on waiting to be
        // indexed.
        EXPECT_EQ(queryInt(connection, "SELECT COUNT(*) FROM word_index_held"), 0);
        // Each word has at least three characters, the shortest run the indexes can find. Some
        // must now find different things in the two indexes: 0002 is gone from the names, since
        // photo 2 became IMG_0102.JPG, but is in the path of rendition 2, which is now an
        // original. Others, such as 0006 and tb_0003, belonged to deleted rows and must find
        // nothing.
        for (const char* word : {"img", "img_01", ".jpg", "g_0", "0002", "c\"0", "été", "ÉTÉ", "moved/", "photos/",
                                 "-t.jpg", "tb_0003", "cr3", "0505", "0006", "nothing"}) {
            SCOPED_TRACE(word);
            // In a full-text query a phrase stands in double quotes, with a quote inside it
            // doubled: c"0 is searched as "c""0". The quotes also keep the signs - . / and _ from
            // being read as query syntax.
            const std::string quoted = "'\"' || replace('" + std::string(word) + "', '\"', '\"\"') || '\"'";
            // The same question is answered twice: by the index, and by reading through the photos
            // with instr, which does not use the index. The row id in the index is the id of the
            // photo, so the two lists must be equal.
            EXPECT_EQ(queryTexts(connection, "SELECT rowid FROM photo_name_words WHERE photo_name_words MATCH " +
                                                 quoted + " ORDER BY rowid"),
                      queryTexts(connection, std::string("SELECT id FROM photos WHERE instr(lower(camera_filename), '") +
                                                 word + "') > 0 ORDER BY id"));
            // The scan takes originals alone, so rendition 3 must have left the index with its
            // change of kind and rendition 2 must have entered it.
            EXPECT_EQ(queryTexts(connection, "SELECT rowid FROM original_path_words WHERE original_path_words MATCH " +
                                                 quoted + " ORDER BY rowid"),
                      queryTexts(connection, std::string("SELECT id FROM renditions WHERE kind = 'original' AND "
                                                         "instr(lower(path), '") +
                                                 word + "') > 0 ORDER BY id"));
        }
        // This insert stores no text. Naming the table as the column gives a command to FTS5,
        // which goes through the index and fails the statement if its inner tables do not agree.
        // That reaches damage which none of the words above would touch.
        EXPECT_TRUE(connection.execute(
            String("INSERT INTO photo_name_words (photo_name_words) VALUES ('integrity-check');"
                   "INSERT INTO original_path_words (original_path_words) VALUES ('integrity-check');")));
    }
}

TEST_F(Schema, NewFileLogsTheWholeMigrationOnceAndACurrentFileNothing) {
    openLibrary();
    // A new file has user_version 0, and the whole way to the current version is logged as one
    // line, not one for each step.
    EXPECT_TRUE(log.contains("[INFO] db: migrated schema v0 -> v64"));
    dbClose();
    // The second open finds the file at the current version and has nothing to migrate. The log
    // keeps the lines of both opens, so the count stays 1.
    openLibrary();
    EXPECT_EQ(log.count("migrated"), 1u);
}

TEST_F(Schema, FileOfANewerBuildIsRefusedAndLeftUntouched) {
    {
        // A bare connection runs no migrations, so the file holds just this table and a version
        // one above the current. The scope closes it before its bytes are read, so that nothing of
        // it is still on the way to the file.
        DbConnection connection;
        ASSERT_TRUE(connection.openFile(dbPath()));
        ASSERT_TRUE(connection.execute(String("CREATE TABLE future (x); PRAGMA user_version = 65;")));
    }
    const std::string before = test::readFile(dbPath().str());
    EXPECT_FALSE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    EXPECT_TRUE(log.contains("db: file schema v65 is newer than this build (v64)"));
    // All the bytes are compared, so the version has to be checked before anything is written.
    // Even a switch of the journal mode to WAL would change the header of the file.
    EXPECT_EQ(test::readFile(dbPath().str()), before);
    EXPECT_EQ(dbGetTableIdLookup(), nullptr);  // the component stays closed
}

TEST_F(Schema, TableIdsFollowTheTableNamesExactly) {
    // Some tables share the id of the one they belong with: a change to pull_misses is reported as
    // PullWanted, one to transfer_batches as Transfers. Tables without an id and unknown names
    // both give None. The text has to match exactly, so Photos and a name with a space after it
    // are unknown, although SQLite itself ignores case in table names.
    const std::vector<std::pair<const char*, TableId>> cases = {
        {"camera_models", TableId::CameraModels},
        {"cameras", TableId::Cameras},
        {"camera_seqnums", TableId::CameraSeqnums},
        {"photos", TableId::Photos},
        {"ratings", TableId::Ratings},
        {"renditions", TableId::Renditions},
        {"camera_property_states", TableId::CameraPropertyStates},
        {"nodes", TableId::Nodes},
        {"capture_sessions", TableId::CaptureSessions},
        {"tags", TableId::Tags},
        {"photo_sessions", TableId::PhotoSessions},
        {"pull_wanted", TableId::PullWanted},
        {"pull_misses", TableId::PullWanted},
        {"account_devices", TableId::AccountDevices},
        {"account_device_cameras", TableId::AccountDevices},
        {"photo_histograms", TableId::PhotoHistograms},
        {"library", TableId::Library},
        {"transfers", TableId::Transfers},
        {"transfer_batches", TableId::Transfers},
        {"rendition_releases", TableId::RenditionReleases},
        {"holder_checks", TableId::Holders},
        {"photo_holders", TableId::Holders},
        {"import_sources", TableId::Imports},
        {"import_objects", TableId::Imports},
        {"pull_cursors", TableId::None},
        {"device_settings", TableId::None},
        {"transfer_activity", TableId::None},
        {"Photos", TableId::None},
        {"photos ", TableId::None},
        {"", TableId::None},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(dmTableIdLookup(name), id) << name;
}

}  // namespace
}  // namespace qz
