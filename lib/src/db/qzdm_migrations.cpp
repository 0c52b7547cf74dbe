// The library's 62 schema migrations, in the order every file goes through them. A migration is
// never edited once released: a new change is a new version at the end. The one exception is a
// faster definition of an index or trigger that finds and derives the same rows; dbMigrate gives
// it to files already past that version. Migrations that move rows keep every row a user made;
// the transfer-activity tables of version 44 have a file of their own.
#include "db/qzdm_migrations.h"

#include <array>

#include "db/qzdm_activity_schema.h"

namespace qz {

namespace {

template <size_t N>
constexpr DbMigration migration(int32_t version, const char (&sql)[N]) {
    return DbMigration{version, sql, N - 1};
}

DbMigration migration(int32_t version, std::string_view sql) {
    return DbMigration{version, sql.data(), sql.size()};
}

// Not a constant: the texts of migrations 44, 51 and 58 are put together as the program starts.
const std::array MIGRATIONS{
    migration(1, R"sql(
        CREATE TABLE camera_models (
            id INTEGER PRIMARY KEY,
            uuid TEXT NOT NULL UNIQUE,
            make TEXT NOT NULL,
            model TEXT NOT NULL,
            UNIQUE(make, model)
        );
        CREATE TABLE cameras (
            id INTEGER PRIMARY KEY,
            uuid TEXT NOT NULL UNIQUE,
            model_id INTEGER NOT NULL REFERENCES camera_models(id),
            serial TEXT NOT NULL
        );
        CREATE TABLE camera_seqnums (
            camera_uuid TEXT NOT NULL UNIQUE,
            next_seqnum INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE TABLE photos (
            id INTEGER PRIMARY KEY,
            uuid TEXT NOT NULL UNIQUE,
            camera_id INTEGER NOT NULL REFERENCES cameras(id),
            seqnum INTEGER NOT NULL,
            camera_filename TEXT NOT NULL,
            captured_at INTEGER NOT NULL,
            width INTEGER NOT NULL,
            height INTEGER NOT NULL
        );
        CREATE TABLE ratings (
            photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid),
            rating INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE TABLE renditions (
            id INTEGER PRIMARY KEY,
            photo_uuid TEXT NOT NULL REFERENCES photos(uuid),
            kind TEXT NOT NULL,
            byte_size INTEGER NOT NULL,
            width INTEGER,
            height INTEGER,
            content_hash TEXT,
            path TEXT NOT NULL
        );
    )sql"),
    migration(2, R"sql(
        CREATE TABLE camera_property_states (
            id INTEGER PRIMARY KEY,
            camera_uuid TEXT NOT NULL,
            property TEXT NOT NULL,
            data BLOB NOT NULL,
            UNIQUE(camera_uuid, property)
        );
    )sql"),
    migration(3, "ALTER TABLE photos ADD COLUMN source INTEGER NOT NULL DEFAULT 0;"),
    migration(4, "ALTER TABLE photos ADD COLUMN format INTEGER NOT NULL DEFAULT 0;"),
    migration(5, R"sql(
        ALTER TABLE photos ADD COLUMN capture_mode INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE photos ADD COLUMN capture_group INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(6, "ALTER TABLE renditions ADD COLUMN format INTEGER NOT NULL DEFAULT 0;"),
    migration(7, R"sql(
        CREATE TABLE nodes (
            id INTEGER PRIMARY KEY,
            uuid TEXT NOT NULL UNIQUE,
            name TEXT NOT NULL,
            platform TEXT NOT NULL,
            app_version TEXT NOT NULL,
            first_seen_at INTEGER NOT NULL,
            last_seen_at INTEGER NOT NULL
        );
    )sql"),
    migration(8, "ALTER TABLE renditions ADD COLUMN camera_filename TEXT NOT NULL DEFAULT '';"),
    migration(9, "ALTER TABLE photos ADD COLUMN recorded_at INTEGER NOT NULL DEFAULT 0;"),
    migration(10, "ALTER TABLE renditions ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;"),
    migration(11, "ALTER TABLE photos ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;"),
    migration(12, "ALTER TABLE cameras ADD COLUMN shutter_count INTEGER NOT NULL DEFAULT 0;"),
    migration(13, R"sql(
        CREATE TABLE pull_state (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            server TEXT NOT NULL,
            cursor TEXT NOT NULL
        );
    )sql"),
    migration(14, R"sql(
        CREATE TABLE capture_sessions (
            id INTEGER PRIMARY KEY,
            uuid TEXT NOT NULL UNIQUE,
            number INTEGER NOT NULL,
            name TEXT NOT NULL,
            photographer TEXT NOT NULL,
            started_at INTEGER NOT NULL,
            synced_at INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE tags (
            target INTEGER NOT NULL,
            target_uuid TEXT NOT NULL,
            tag TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            synced_at INTEGER NOT NULL DEFAULT 0,
            PRIMARY KEY (target, target_uuid, tag)
        );
        CREATE INDEX tags_by_tag ON tags (target, tag, target_uuid);
        CREATE TABLE photo_sessions (
            photo_uuid TEXT NOT NULL UNIQUE REFERENCES photos(uuid),
            session_uuid TEXT NOT NULL,
            updated_at INTEGER NOT NULL,
            synced_at INTEGER NOT NULL DEFAULT 0
        );
        CREATE INDEX photo_sessions_by_session ON photo_sessions (session_uuid, photo_uuid);
    )sql"),
    migration(15, R"sql(
        ALTER TABLE cameras ADD COLUMN forgotten_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE cameras ADD COLUMN forgotten_updated_at INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(16, "ALTER TABLE tags ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;"),
    migration(17, R"sql(
        ALTER TABLE photos ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE capture_sessions ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(18, R"sql(
        CREATE TABLE pull_cursors (
            server TEXT NOT NULL,
            kind TEXT NOT NULL,
            cursor TEXT NOT NULL,
            PRIMARY KEY (server, kind)
        );
        INSERT INTO pull_cursors (server, kind, cursor) SELECT server, 'photos', cursor FROM pull_state;
        DROP TABLE pull_state;
    )sql"),
    migration(19, "ALTER TABLE photos ADD COLUMN files_deleted_at INTEGER NOT NULL DEFAULT 0;"),
    migration(20, "ALTER TABLE ratings ADD COLUMN synced_at INTEGER NOT NULL DEFAULT 0;"),
    migration(21, R"sql(
        CREATE TABLE pull_wanted (
            photo_uuid TEXT NOT NULL PRIMARY KEY,
            camera_uuid TEXT NOT NULL,
            stored_filename TEXT NOT NULL,
            camera_filename TEXT NOT NULL,
            captured_at INTEGER NOT NULL,
            outcome TEXT NOT NULL,
            attempts INTEGER NOT NULL,
            last_attempt_at INTEGER NOT NULL
        );
    )sql"),
    migration(22, "ALTER TABLE pull_wanted ADD COLUMN thumbnail_path TEXT NOT NULL DEFAULT '';"),
    migration(23, R"sql(
        ALTER TABLE ratings ADD COLUMN culled_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE ratings ADD COLUMN culled_updated_at INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(24, R"sql(
        CREATE TABLE device_settings (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            sync_level TEXT NOT NULL
        );
    )sql"),
    migration(25, R"sql(
        ALTER TABLE pull_wanted ADD COLUMN bytes_done INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE pull_wanted ADD COLUMN bytes_total INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(26, "ALTER TABLE pull_wanted ADD COLUMN requested INTEGER NOT NULL DEFAULT 0;"),
    migration(27, R"sql(
        CREATE TABLE account_devices (
            position INTEGER NOT NULL PRIMARY KEY,
            device_id TEXT NOT NULL,
            name TEXT NOT NULL,
            platform TEXT NOT NULL,
            live INTEGER NOT NULL
        );
    )sql"),
    migration(28, R"sql(
        CREATE TABLE photo_histograms (
            photo_uuid TEXT NOT NULL PRIMARY KEY,
            total INTEGER NOT NULL,
            bins BLOB NOT NULL,
            synced_at INTEGER NOT NULL DEFAULT 0
        );
    )sql"),
    migration(29, R"sql(
        ALTER TABLE account_devices ADD COLUMN reports_cameras INTEGER NOT NULL DEFAULT 0;
        CREATE TABLE account_device_cameras (
            device_position INTEGER NOT NULL,
            position INTEGER NOT NULL,
            name TEXT NOT NULL,
            PRIMARY KEY (device_position, position)
        );
    )sql"),
    // Builds before this version stored the pre-release test server by its base address; the
    // library now names servers by their letter.
    migration(30, R"sql(
        CREATE TABLE library (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            node_uuid TEXT NOT NULL,
            server TEXT NOT NULL DEFAULT '',
            account_id TEXT NOT NULL DEFAULT '',
            sync_state TEXT NOT NULL DEFAULT 'off'
        );
        UPDATE pull_cursors SET server = 'S' WHERE server = 'https://staging.tambri.example.com';
    )sql"),
    migration(31, R"sql(
        CREATE TABLE transfers (
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            direction TEXT NOT NULL,
            outcome TEXT NOT NULL,
            reason TEXT NOT NULL DEFAULT '',
            bytes_done INTEGER NOT NULL DEFAULT 0,
            bytes_total INTEGER NOT NULL DEFAULT 0,
            started_at INTEGER NOT NULL,
            finished_at INTEGER NOT NULL DEFAULT 0,
            PRIMARY KEY (photo_uuid, kind, direction)
        ) WITHOUT ROWID;
        CREATE INDEX transfers_finished ON transfers (finished_at);
        CREATE TABLE transfer_batches (
            direction TEXT NOT NULL PRIMARY KEY,
            started_at INTEGER NOT NULL
        ) WITHOUT ROWID;
        ALTER TABLE device_settings ADD COLUMN transfer_history_days INTEGER NOT NULL DEFAULT 7;
    )sql"),
    migration(32, R"sql(
        CREATE TABLE rendition_releases (
            id INTEGER PRIMARY KEY,
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            queued_at INTEGER NOT NULL,
            UNIQUE (photo_uuid, kind)
        );
        CREATE TABLE holder_checks (
            id INTEGER PRIMARY KEY,
            photo_uuid TEXT NOT NULL UNIQUE,
            asked_at INTEGER NOT NULL,
            answered_at INTEGER NOT NULL DEFAULT 0,
            failed INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE photo_holders (
            id INTEGER PRIMARY KEY,
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            position INTEGER NOT NULL,
            device_id TEXT NOT NULL,
            name TEXT NOT NULL,
            live INTEGER NOT NULL,
            is_you INTEGER NOT NULL,
            last_seen_at INTEGER NOT NULL
        );
        CREATE INDEX photo_holders_photo ON photo_holders (photo_uuid);
    )sql"),
    // Row ids for the transfer tables: the old rows are copied in their primary-key order.
    migration(33, R"sql(
        CREATE TABLE transfers_v33 (
            id INTEGER PRIMARY KEY,
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            direction TEXT NOT NULL,
            outcome TEXT NOT NULL,
            reason TEXT NOT NULL DEFAULT '',
            bytes_done INTEGER NOT NULL DEFAULT 0,
            bytes_total INTEGER NOT NULL DEFAULT 0,
            started_at INTEGER NOT NULL,
            finished_at INTEGER NOT NULL DEFAULT 0,
            UNIQUE (photo_uuid, kind, direction)
        );
        INSERT INTO transfers_v33 (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total,
                                   started_at, finished_at)
            SELECT photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, finished_at
            FROM transfers ORDER BY photo_uuid, kind, direction;
        DROP TABLE transfers;
        ALTER TABLE transfers_v33 RENAME TO transfers;
        CREATE INDEX transfers_finished ON transfers (finished_at);
        CREATE TABLE transfer_batches_v33 (
            id INTEGER PRIMARY KEY,
            direction TEXT NOT NULL UNIQUE,
            started_at INTEGER NOT NULL
        );
        INSERT INTO transfer_batches_v33 (direction, started_at)
            SELECT direction, started_at FROM transfer_batches ORDER BY direction;
        DROP TABLE transfer_batches;
        ALTER TABLE transfer_batches_v33 RENAME TO transfer_batches;
    )sql"),
    // Tags that differ only in letter case become one: one spelling per folded text across all
    // targets (the earliest created), and per target the latest times, unsynced when any was.
    migration(34, R"sql(
        CREATE TEMP TABLE tag_spellings (
            tag_key TEXT PRIMARY KEY,
            tag TEXT NOT NULL
        );
        INSERT INTO temp.tag_spellings (tag_key, tag)
            SELECT tag_key, tag FROM (
                SELECT casefold(tag) AS tag_key, tag,
                       row_number() OVER (PARTITION BY casefold(tag) ORDER BY created_at, tag) AS n
                FROM tags)
            WHERE n = 1;
        CREATE TABLE tags_v34 (
            target INTEGER NOT NULL,
            target_uuid TEXT NOT NULL,
            tag TEXT NOT NULL,
            tag_key TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            deleted_at INTEGER NOT NULL DEFAULT 0,
            synced_at INTEGER NOT NULL DEFAULT 0,
            PRIMARY KEY (target, target_uuid, tag_key)
        );
        INSERT INTO tags_v34 (target, target_uuid, tag, tag_key, created_at, deleted_at, synced_at)
            SELECT t.target, t.target_uuid, s.tag, s.tag_key, MAX(t.created_at), MAX(t.deleted_at),
                   CASE WHEN MAX(t.synced_at = 0) THEN 0 ELSE MAX(t.synced_at) END
            FROM tags t JOIN temp.tag_spellings s ON s.tag_key = casefold(t.tag)
            GROUP BY t.target, t.target_uuid, s.tag_key;
        DROP TABLE temp.tag_spellings;
        DROP TABLE tags;
        ALTER TABLE tags_v34 RENAME TO tags;
        CREATE INDEX tags_by_key ON tags (tag_key, target, target_uuid);
    )sql"),
    migration(35, "ALTER TABLE device_settings ADD COLUMN session_uuid TEXT NOT NULL DEFAULT '';"),
    migration(36, R"sql(
        ALTER TABLE account_devices ADD COLUMN paired_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE account_devices ADD COLUMN last_seen_at INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE account_devices ADD COLUMN held_originals INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE account_devices ADD COLUMN held_original_bytes INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE account_devices ADD COLUMN held_displays INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(37, R"sql(
        CREATE TABLE card_objects (
            camera_uuid TEXT NOT NULL,
            handle INTEGER NOT NULL,
            storage_id INTEGER NOT NULL,
            folder TEXT NOT NULL,
            filename TEXT NOT NULL,
            format INTEGER NOT NULL,
            byte_size INTEGER NOT NULL,
            captured_at INTEGER NOT NULL,
            width INTEGER NOT NULL,
            height INTEGER NOT NULL,
            pair_handle INTEGER NOT NULL DEFAULT 0,
            state TEXT NOT NULL,
            photo_uuid TEXT NOT NULL DEFAULT '',
            thumbnail BLOB,
            PRIMARY KEY (camera_uuid, handle)
        );
        CREATE TABLE card_scans (
            camera_uuid TEXT NOT NULL PRIMARY KEY,
            state TEXT NOT NULL,
            scanned_at INTEGER NOT NULL,
            objects INTEGER NOT NULL
        );
        CREATE INDEX photos_by_camera_time ON photos (camera_id, captured_at);
    )sql"),
    // The card tables give way to the import tables, which the next scan fills.
    migration(38, R"sql(
        DROP TABLE card_objects;
        DROP TABLE card_scans;
        CREATE TABLE import_sources (
            source TEXT NOT NULL PRIMARY KEY,
            kind TEXT NOT NULL,
            camera_uuid TEXT NOT NULL,
            path TEXT NOT NULL,
            state TEXT NOT NULL,
            scanned_at INTEGER NOT NULL,
            objects INTEGER NOT NULL,
            kept INTEGER NOT NULL DEFAULT 0
        );
        CREATE TABLE import_objects (
            source TEXT NOT NULL,
            key TEXT NOT NULL,
            camera_uuid TEXT NOT NULL,
            volume TEXT NOT NULL,
            folder TEXT NOT NULL,
            filename TEXT NOT NULL,
            format INTEGER NOT NULL,
            byte_size INTEGER NOT NULL,
            captured_at INTEGER NOT NULL,
            width INTEGER NOT NULL,
            height INTEGER NOT NULL,
            pair_key TEXT NOT NULL DEFAULT '',
            state TEXT NOT NULL,
            photo_uuid TEXT NOT NULL DEFAULT '',
            thumbnail BLOB,
            PRIMARY KEY (source, key)
        );
        ALTER TABLE renditions ADD COLUMN referenced INTEGER NOT NULL DEFAULT 0;
    )sql"),
    migration(39, "ALTER TABLE photos ADD COLUMN origin INTEGER NOT NULL DEFAULT 0;"),
    migration(40, "CREATE INDEX import_objects_pair ON import_objects (source, pair_key);"),
    migration(41, "ALTER TABLE import_objects ADD COLUMN modified_at INTEGER NOT NULL DEFAULT 0;"),
    migration(42, R"sql(
        CREATE INDEX photos_arrival ON photos (COALESCE(NULLIF(recorded_at, 0), captured_at), uuid) WHERE deleted_at = 0;
        CREATE INDEX renditions_photo ON renditions (photo_uuid, kind);
    )sql"),
    migration(43, "ALTER TABLE import_sources ADD COLUMN listing INTEGER NOT NULL DEFAULT 0;"),
    migration(44, transferActivitySchema()),
    // library_held counts every rendition per kind and takes away those of deleted photos.
    migration(45, R"sql(
        CREATE INDEX renditions_kinds ON renditions (kind, byte_size);
        CREATE INDEX renditions_unsent ON renditions (photo_uuid) WHERE synced_at = 0;
        CREATE INDEX photos_deleted ON photos (uuid) WHERE deleted_at != 0;
        CREATE INDEX photos_unsent ON photos (uuid) WHERE synced_at = 0 AND deleted_at = 0;
        CREATE VIEW library_held AS
            SELECT kind, SUM(files) AS files, SUM(bytes) AS bytes FROM (
                SELECT kind, COUNT(*) AS files, COALESCE(SUM(byte_size), 0) AS bytes
                FROM renditions GROUP BY kind
                UNION ALL
                SELECT r.kind, -COUNT(*), -COALESCE(SUM(r.byte_size), 0)
                FROM renditions r JOIN photos p ON r.photo_uuid = p.uuid
                WHERE p.deleted_at != 0 GROUP BY r.kind)
            GROUP BY kind
            HAVING SUM(files) > 0;
        ALTER TABLE import_objects ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;
        CREATE INDEX import_objects_changed ON import_objects (source, changed);
        DROP INDEX import_objects_pair;
        CREATE INDEX import_objects_pair ON import_objects (source, pair_key, state, folder);
    )sql"),
    // Versions 46 and 47 changed nothing that the library reads or writes.
    migration(46, "-- no schema change"),
    migration(47, "-- no schema change"),
    // Whether sync's relay is connected, which the Transfers page shows.
    migration(48, "ALTER TABLE library ADD COLUMN relay_connected INTEGER NOT NULL DEFAULT 0;"),
    // What the pages read at every refresh, found without reading the library whole: each tag
    // key's greatest live spelling and latest use, the keys walked one to the next; and the transfer-activity rows apart by whether only
    // time decides their part in the history (a finished move of a recorded photo, nothing wanted,
    // unsent or failed on the way up), the latest first, from the few rows that need every test.
    migration(49, R"sql(
        CREATE INDEX tags_live_spelling ON tags (tag_key, tag) WHERE created_at > deleted_at;
        CREATE INDEX tags_live_put_on ON tags (tag_key, created_at) WHERE created_at > deleted_at;
        CREATE VIEW tag_keys_live AS
            WITH RECURSIVE keys(tag_key) AS (
                SELECT MIN(tag_key) FROM tags
                UNION ALL
                SELECT (SELECT MIN(t.tag_key) FROM tags t WHERE t.tag_key > keys.tag_key) FROM keys
                WHERE keys.tag_key IS NOT NULL
            )
            SELECT tag_key, tag, last_put_on FROM (
                SELECT k.tag_key,
                       (SELECT MAX(t.tag) FROM tags t WHERE t.tag_key = k.tag_key AND t.created_at > t.deleted_at) AS tag,
                       (SELECT MAX(t.created_at) FROM tags t
                        WHERE t.tag_key = k.tag_key AND t.created_at > t.deleted_at) AS last_put_on
                FROM keys k WHERE k.tag_key IS NOT NULL)
            WHERE last_put_on IS NOT NULL;
        CREATE INDEX transfer_activity_settled
            ON transfer_activity (settled_state, want_outcome, unsent, failed_up_at, recorded, moved_at DESC)
            WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at = -1 AND recorded = 1;
        CREATE INDEX transfer_activity_busy
            ON transfer_activity (photo_uuid, settled_state, want_outcome, unsent, failed_up_at, recorded)
            WHERE NOT (settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at = -1 AND recorded = 1);
    )sql"),
    // The Photos page's word filter: each photo's file name and each original's path, lowered as
    // the filter lowers them, indexed in runs of three characters so that a word of three or more
    // is found without reading every photo. Triggers keep them; only the rows' own changes write.
    // And each camera's live photos by capture time, which the Camera page counts and bounds.
    migration(50, R"sql(
        CREATE INDEX photos_live_by_camera ON photos (camera_id, captured_at) WHERE deleted_at = 0;
        CREATE VIRTUAL TABLE photo_name_words USING fts5(
            text, content='', columnsize=0, tokenize='trigram case_sensitive 1');
        CREATE VIRTUAL TABLE original_path_words USING fts5(
            text, content='', columnsize=0, tokenize='trigram case_sensitive 1');
        INSERT INTO photo_name_words (rowid, text) SELECT id, lower(camera_filename) FROM photos;
        INSERT INTO original_path_words (rowid, text) SELECT id, lower(path) FROM renditions WHERE kind = 'original';
        CREATE TRIGGER photo_name_words_put AFTER INSERT ON photos BEGIN
            INSERT INTO photo_name_words (rowid, text) VALUES (new.id, lower(new.camera_filename));
        END;
        CREATE TRIGGER photo_name_words_renamed AFTER UPDATE OF camera_filename ON photos
        WHEN old.camera_filename IS NOT new.camera_filename BEGIN
            INSERT INTO photo_name_words (photo_name_words, rowid, text)
                VALUES ('delete', old.id, lower(old.camera_filename));
            INSERT INTO photo_name_words (rowid, text) VALUES (new.id, lower(new.camera_filename));
        END;
        CREATE TRIGGER photo_name_words_gone AFTER DELETE ON photos BEGIN
            INSERT INTO photo_name_words (photo_name_words, rowid, text)
                VALUES ('delete', old.id, lower(old.camera_filename));
        END;
        CREATE TRIGGER original_path_words_put AFTER INSERT ON renditions WHEN new.kind = 'original' BEGIN
            INSERT INTO original_path_words (rowid, text) VALUES (new.id, lower(new.path));
        END;
        CREATE TRIGGER original_path_words_moved AFTER UPDATE OF kind, path ON renditions
        WHEN (old.kind = 'original' OR new.kind = 'original') AND (old.kind IS NOT new.kind OR old.path IS NOT new.path)
        BEGIN
            INSERT INTO original_path_words (original_path_words, rowid, text)
                SELECT 'delete', old.id, lower(old.path) WHERE old.kind = 'original';
            INSERT INTO original_path_words (rowid, text) SELECT new.id, lower(new.path) WHERE new.kind = 'original';
        END;
        CREATE TRIGGER original_path_words_gone AFTER DELETE ON renditions WHEN old.kind = 'original' BEGIN
            INSERT INTO original_path_words (original_path_words, rowid, text) VALUES ('delete', old.id, lower(old.path));
        END;
    )sql"),
    // The Transfers page's busy rows read from their index alone: the index holds what
    // transfer_facts reads, and the view transfer_facts_busy lists those rows' facts.
    migration(51, transferFactsBusySchema()),
    // The Photos page's rating filters look a photo up in the few marked rows, and in the rated rows
    // with their stars, without reading its rating's row.
    migration(52, R"sql(
        CREATE INDEX ratings_marked ON ratings (photo_uuid) WHERE culled_at != 0;
        CREATE INDEX ratings_rated ON ratings (photo_uuid, rating) WHERE rating != 0;
    )sql"),
    // The Photos page's words read the originals' paths, and a photo's session, from an index alone:
    // a short word reads every path, a common word looks up each photo's path and session.
    migration(53, R"sql(
        CREATE INDEX renditions_original_paths ON renditions (photo_uuid, id, path, kind) WHERE kind = 'original';
        CREATE INDEX photo_sessions_by_photo ON photo_sessions (photo_uuid, session_uuid);
    )sql"),
    // The word indexes held for a writer that adds many photos and originals in one transaction:
    // indexed one by one, each statement there would write a full-text segment of its own. While
    // its transaction holds a row here, the rows it adds past the ids noted are left to it to index
    // in one statement before it commits, and their renames and deletes before then are theirs too.
    migration(54, R"sql(
        CREATE TABLE word_index_held (photos_after INTEGER NOT NULL, renditions_after INTEGER NOT NULL);
        DROP TRIGGER photo_name_words_put;
        DROP TRIGGER photo_name_words_renamed;
        DROP TRIGGER photo_name_words_gone;
        DROP TRIGGER original_path_words_put;
        DROP TRIGGER original_path_words_moved;
        DROP TRIGGER original_path_words_gone;
        CREATE TRIGGER photo_name_words_put AFTER INSERT ON photos
        WHEN NOT EXISTS (SELECT 1 FROM word_index_held WHERE new.id > photos_after) BEGIN
            INSERT INTO photo_name_words (rowid, text) VALUES (new.id, lower(new.camera_filename));
        END;
        CREATE TRIGGER photo_name_words_renamed AFTER UPDATE OF camera_filename ON photos
        WHEN old.camera_filename IS NOT new.camera_filename BEGIN
            INSERT INTO photo_name_words (photo_name_words, rowid, text)
                SELECT 'delete', old.id, lower(old.camera_filename)
                WHERE NOT EXISTS (SELECT 1 FROM word_index_held WHERE old.id > photos_after);
            INSERT INTO photo_name_words (rowid, text) SELECT new.id, lower(new.camera_filename)
                WHERE NOT EXISTS (SELECT 1 FROM word_index_held WHERE new.id > photos_after);
        END;
        CREATE TRIGGER photo_name_words_gone AFTER DELETE ON photos
        WHEN NOT EXISTS (SELECT 1 FROM word_index_held WHERE old.id > photos_after) BEGIN
            INSERT INTO photo_name_words (photo_name_words, rowid, text)
                VALUES ('delete', old.id, lower(old.camera_filename));
        END;
        CREATE TRIGGER original_path_words_put AFTER INSERT ON renditions
        WHEN new.kind = 'original' AND NOT EXISTS (SELECT 1 FROM word_index_held WHERE new.id > renditions_after)
        BEGIN
            INSERT INTO original_path_words (rowid, text) VALUES (new.id, lower(new.path));
        END;
        CREATE TRIGGER original_path_words_moved AFTER UPDATE OF kind, path ON renditions
        WHEN (old.kind = 'original' OR new.kind = 'original') AND (old.kind IS NOT new.kind OR old.path IS NOT new.path)
        BEGIN
            INSERT INTO original_path_words (original_path_words, rowid, text)
                SELECT 'delete', old.id, lower(old.path) WHERE old.kind = 'original'
                AND NOT EXISTS (SELECT 1 FROM word_index_held WHERE old.id > renditions_after);
            INSERT INTO original_path_words (rowid, text) SELECT new.id, lower(new.path) WHERE new.kind = 'original'
                AND NOT EXISTS (SELECT 1 FROM word_index_held WHERE new.id > renditions_after);
        END;
        CREATE TRIGGER original_path_words_gone AFTER DELETE ON renditions
        WHEN old.kind = 'original' AND NOT EXISTS (SELECT 1 FROM word_index_held WHERE old.id > renditions_after)
        BEGIN
            INSERT INTO original_path_words (original_path_words, rowid, text) VALUES ('delete', old.id, lower(old.path));
        END;
    )sql"),
    // The Photos page walks its orders instead of sorting the library: live photos by capture time
    // and by camera and file name, the rated photos by their stars.
    migration(55, R"sql(
        CREATE INDEX photos_live_by_time ON photos (captured_at, uuid) WHERE deleted_at = 0;
        CREATE INDEX photos_live_by_name ON photos (camera_id, camera_filename, uuid) WHERE deleted_at = 0;
        CREATE INDEX ratings_by_stars ON ratings (rating, photo_uuid) WHERE rating != 0;
    )sql"),
    // The thumbnail and display copy still to be made from a pulled original, kept until the
    // rendition worker recorded them, so that a kill does not lose them.
    migration(56, R"sql(
        CREATE TABLE renditions_to_derive (
            photo_uuid TEXT NOT NULL PRIMARY KEY,
            thumbnail_path TEXT NOT NULL DEFAULT '',
            display_path TEXT NOT NULL DEFAULT ''
        ) WITHOUT ROWID;
    )sql"),
    // Thumbnails and display copies from the server that could not be kept, each asked for again
    // only once its pause is over; the backfill finds the due ones by photo.
    migration(57, R"sql(
        CREATE TABLE rendition_failures (
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            attempts INTEGER NOT NULL,
            failed_at INTEGER NOT NULL,
            due_at INTEGER NOT NULL,
            PRIMARY KEY (photo_uuid, kind)
        ) WITHOUT ROWID;
    )sql"),
    // A thumbnail or display copy from the server that failed shows on the Transfers page as a
    // failed download: the activity rows, made again, hold its time and count among the busy ones.
    migration(58, transferActivityRebuild()),
    // Why an import object failed: its file could not be read, or the photo folder could not take it.
    migration(59, "ALTER TABLE import_objects ADD COLUMN failure TEXT NOT NULL DEFAULT '';"),
    // The size the server lists for a wanted original, so that a try outside the listing (asked for,
    // or again after its pause) knows a body shorter or longer than it.
    migration(60, "ALTER TABLE pull_wanted ADD COLUMN listed_bytes INTEGER NOT NULL DEFAULT 0;"),
    // The tries at a file from the server that ended without it, per photo and file kind, kept so
    // that a restart neither starts a file's count again nor adds a session's tries into its pause;
    // its changes reach the application as the wanted originals' do. A file of the kind kept here by any road (fetched, made from the kept original, imported)
    // ends its tries, its copy's failure and its failed download.
    migration(61, R"sql(
        CREATE TABLE pull_misses (
            photo_uuid TEXT NOT NULL,
            kind TEXT NOT NULL,
            tries INTEGER NOT NULL DEFAULT 0,
            misses INTEGER NOT NULL DEFAULT 0,
            first_miss_at INTEGER NOT NULL DEFAULT 0,
            next_try_at INTEGER NOT NULL DEFAULT 0,
            failures INTEGER NOT NULL DEFAULT 0,
            held INTEGER NOT NULL DEFAULT 0,
            reason TEXT NOT NULL DEFAULT '',
            UNIQUE (photo_uuid, kind)
        );
        CREATE INDEX pull_misses_held ON pull_misses (held) WHERE held != 0;
        CREATE TRIGGER pull_misses_kept AFTER INSERT ON renditions
        WHEN NEW.path != '' AND NEW.kind IN ('original', 'original-thumbnail', 'original-display')
        BEGIN
            DELETE FROM pull_misses WHERE photo_uuid = NEW.photo_uuid AND kind = NEW.kind;
            DELETE FROM rendition_failures WHERE photo_uuid = NEW.photo_uuid AND kind = NEW.kind;
            DELETE FROM transfers WHERE photo_uuid = NEW.photo_uuid AND direction = 'down' AND outcome = 'failed'
                AND kind = CASE NEW.kind WHEN 'original-thumbnail' THEN 'thumbnail'
                                         WHEN 'original-display' THEN 'display' ELSE 'original' END;
        END;
    )sql"),
    // A photo deleted, or whose files are deleted on every device, has no original left to fetch:
    // its wanted download goes with the deletion, in the same statement, and so do a deleted
    // photo's transfers and the failed downloads of one whose files are gone, so that the Transfers
    // page and its figures never list them. A want or transfer written for such a photo afterwards
    // (a try that ends after the deletion) is not kept. What earlier versions left goes once.
    migration(62, R"sql(
        CREATE TRIGGER photos_gone_transfers AFTER UPDATE OF deleted_at, files_deleted_at ON photos
        WHEN NEW.deleted_at != 0 OR NEW.files_deleted_at != 0
        BEGIN
            DELETE FROM pull_wanted WHERE photo_uuid = NEW.uuid;
            DELETE FROM transfers WHERE photo_uuid = NEW.uuid
                AND (NEW.deleted_at != 0 OR (direction = 'down' AND outcome = 'failed'));
        END;
        CREATE TRIGGER photos_removed_transfers AFTER DELETE ON photos
        BEGIN
            DELETE FROM pull_wanted WHERE photo_uuid = OLD.uuid;
            DELETE FROM transfers WHERE photo_uuid = OLD.uuid;
        END;
        CREATE TRIGGER pull_wanted_of_gone BEFORE INSERT ON pull_wanted
        WHEN EXISTS (SELECT 1 FROM photos WHERE uuid = NEW.photo_uuid AND (deleted_at != 0 OR files_deleted_at != 0))
        BEGIN
            SELECT RAISE(IGNORE);
        END;
        CREATE TRIGGER transfers_of_deleted BEFORE INSERT ON transfers
        WHEN EXISTS (SELECT 1 FROM photos WHERE uuid = NEW.photo_uuid AND deleted_at != 0)
        BEGIN
            SELECT RAISE(IGNORE);
        END;
        DELETE FROM pull_wanted
            WHERE photo_uuid IN (SELECT uuid FROM photos WHERE deleted_at != 0 OR files_deleted_at != 0);
        DELETE FROM transfers WHERE photo_uuid IN (SELECT uuid FROM photos WHERE deleted_at != 0)
            OR (direction = 'down' AND outcome = 'failed'
                AND photo_uuid IN (SELECT uuid FROM photos WHERE files_deleted_at != 0));
    )sql"),
    // The tries held for the server to send files again whose files are still waited for: not those
    // of a photo deleted or whose files are deleted everywhere, nor an original no longer wanted
    // (stopped, failed, or its want gone). What the Transfers page says of the server's trouble and
    // what the puller takes for it both read this. Whether the sync level still wants a copy the
    // puller settles as each pass begins and ends.
    migration(63, R"sql(
        CREATE VIEW held_pull_misses AS
            SELECT m.* FROM pull_misses m
            WHERE m.held != 0
              AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.uuid = m.photo_uuid
                              AND (p.deleted_at != 0 OR p.files_deleted_at != 0))
              AND (m.kind != 'original' OR EXISTS (SELECT 1 FROM pull_wanted w
                                                   WHERE w.photo_uuid = m.photo_uuid AND w.outcome = 'waiting'));
    )sql"),
    // An import looks up each listed file among the camera's photos by the stem of its name, in
    // any case, the deleted ones too.
    migration(64, "CREATE INDEX photos_by_camera_name ON photos (camera_id, camera_filename COLLATE NOCASE);"),
};

static_assert(std::tuple_size_v<decltype(MIGRATIONS)> == 64);

}  // namespace

std::span<const DbMigration> dmMigrations() { return MIGRATIONS; }

}  // namespace qz
