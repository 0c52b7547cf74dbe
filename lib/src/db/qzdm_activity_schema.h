// The transfer-activity schema of version 44: one stored row per photo that is moving or waiting
// between this computer and the server, computed by the view transfer_activity_of and kept equal
// to it by triggers on the four source tables, and the view transfer_facts that the application
// reads against the transfer-history window; version 51's view of the same facts for the rows
// that need every test; and version 58's rebuild of all of it, which adds a failed thumbnail or
// display copy from the server. The texts are put together as the program starts; what version 58
// added is marked {58:...} in them, so that the earlier versions' texts stay as they were.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

namespace detail {

// The table and the view. The outcome and direction tests of the active, moved and failed columns
// go through a unary plus so that SQLite finds a photo's transfers by its key instead of scanning
// transfers_moving, which would read every photo's transfers. The photos are the union of the
// three sources written as DISTINCT over UNION ALL, the form in which SQLite narrows every source
// to the one photo asked for.
inline constexpr std::string_view ACTIVITY_TABLE_AND_VIEW = R"sql(
        CREATE TABLE transfer_activity (
            photo_uuid TEXT NOT NULL PRIMARY KEY,
            down_thumbnail TEXT NOT NULL,
            down_thumbnail_at INTEGER NOT NULL,
            down_thumbnail_why TEXT NOT NULL,
            down_display TEXT NOT NULL,
            down_display_at INTEGER NOT NULL,
            down_display_why TEXT NOT NULL,
            down_original TEXT NOT NULL,
            down_original_at INTEGER NOT NULL,
            down_original_why TEXT NOT NULL,
            up_thumbnail TEXT NOT NULL,
            up_thumbnail_at INTEGER NOT NULL,
            up_thumbnail_why TEXT NOT NULL,
            up_display TEXT NOT NULL,
            up_display_at INTEGER NOT NULL,
            up_display_why TEXT NOT NULL,
            up_original TEXT NOT NULL,
            up_original_at INTEGER NOT NULL,
            up_original_why TEXT NOT NULL,
            active_direction TEXT NOT NULL,
            active_done INTEGER NOT NULL,
            active_total INTEGER NOT NULL,
            active_at INTEGER NOT NULL,
            moved_at INTEGER NOT NULL,
            failed_up_at INTEGER NOT NULL,{58:
            failed_down_at INTEGER NOT NULL,}
            wanted INTEGER NOT NULL,
            want_outcome TEXT NOT NULL,
            want_attempts INTEGER NOT NULL,
            want_done INTEGER NOT NULL,
            want_total INTEGER NOT NULL,
            want_tried_at INTEGER NOT NULL,
            recorded INTEGER NOT NULL,
            unsent INTEGER NOT NULL,
            captured_at INTEGER NOT NULL,
            byte_size INTEGER NOT NULL,
            settled_state TEXT NOT NULL,
            settled_direction TEXT NOT NULL
        ) WITHOUT ROWID;
        CREATE VIEW transfer_activity_of AS
            SELECT b.*,
                CASE
                    WHEN b.active_direction = 'up' THEN 'uploading'
                    WHEN (b.want_outcome NOT IN ('', 'stopped') AND b.want_done > 0) OR b.active_direction = 'down'
                        THEN 'downloading'
                    WHEN b.want_outcome = 'failed' THEN 'failed'
                    WHEN b.want_outcome = 'waiting' AND b.want_attempts = 0 THEN 'queued'
                    WHEN b.want_outcome = 'waiting' THEN 'waiting'
                    ELSE ''
                END AS settled_state,
                CASE
                    WHEN b.active_direction = 'up' THEN 'up'
                    WHEN b.active_direction = 'down' OR b.want_outcome NOT IN ('', 'stopped') THEN 'down'
                    ELSE ''
                END AS settled_direction
            FROM (
                SELECT u.photo_uuid AS photo_uuid,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'down'), '') AS down_thumbnail,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'down'), 0) AS down_thumbnail_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'down'), '') AS down_thumbnail_why,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'down'), '') AS down_display,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'down'), 0) AS down_display_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'down'), '') AS down_display_why,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'down'), '') AS down_original,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'down'), 0) AS down_original_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'down'), '') AS down_original_why,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'up'), '') AS up_thumbnail,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'up'), 0) AS up_thumbnail_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'thumbnail' AND t.direction = 'up'), '') AS up_thumbnail_why,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'up'), '') AS up_display,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'up'), 0) AS up_display_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'display' AND t.direction = 'up'), '') AS up_display_why,
                    COALESCE((SELECT t.outcome FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'up'), '') AS up_original,
                    COALESCE((SELECT MAX(t.started_at, t.finished_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'up'), 0) AS up_original_at,
                    COALESCE((SELECT t.reason FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND t.kind = 'original' AND t.direction = 'up'), '') AS up_original_why,
                    COALESCE((SELECT MAX(t.direction) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'active'), '') AS active_direction,
                    COALESCE((SELECT SUM(t.bytes_done) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'active'), 0) AS active_done,
                    COALESCE((SELECT SUM(t.bytes_total) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'active'), 0) AS active_total,
                    COALESCE((SELECT MAX(t.started_at) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'active'), 0) AS active_at,
                    COALESCE((SELECT MAX(MAX(t.started_at, t.finished_at)) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome != 'active'), -1) AS moved_at,
                    COALESCE((SELECT MAX(MAX(t.started_at, t.finished_at)) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'failed' AND +t.direction = 'up'), -1) AS failed_up_at,{58:
                    COALESCE((SELECT MAX(MAX(t.started_at, t.finished_at)) FROM transfers t
                        WHERE t.photo_uuid = u.photo_uuid AND +t.outcome = 'failed' AND +t.direction = 'down'
                            AND +t.kind IN ('thumbnail', 'display')), -1) AS failed_down_at,}
                    EXISTS (SELECT 1 FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid) AS wanted,
                    COALESCE((SELECT w.outcome FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), '') AS want_outcome,
                    COALESCE((SELECT w.attempts FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), 0) AS want_attempts,
                    COALESCE((SELECT w.bytes_done FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), 0) AS want_done,
                    COALESCE((SELECT w.bytes_total FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), 0) AS want_total,
                    COALESCE((SELECT w.last_attempt_at FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), 0) AS want_tried_at,
                    EXISTS (SELECT 1 FROM photos p WHERE p.uuid = u.photo_uuid AND p.deleted_at = 0) AS recorded,
                    EXISTS (SELECT 1 FROM photos p WHERE p.uuid = u.photo_uuid AND p.deleted_at = 0
                        AND (p.synced_at = 0 OR EXISTS (SELECT 1 FROM renditions r WHERE r.photo_uuid = p.uuid
                            AND r.kind = 'original-thumbnail' AND r.synced_at = 0))) AS unsent,
                    COALESCE((SELECT p.captured_at FROM photos p WHERE p.uuid = u.photo_uuid AND p.deleted_at = 0),
                        (SELECT w.captured_at FROM pull_wanted w WHERE w.photo_uuid = u.photo_uuid), 0) AS captured_at,
                    COALESCE((SELECT r.byte_size FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid
                        WHERE r.photo_uuid = u.photo_uuid AND r.kind = 'original' AND p.deleted_at = 0), 0) AS byte_size
                FROM (SELECT DISTINCT photo_uuid FROM (
                    SELECT photo_uuid FROM transfers
                    UNION ALL
                    SELECT photo_uuid FROM pull_wanted
                    UNION ALL
                    SELECT p.uuid FROM photos p
                    WHERE p.deleted_at = 0 AND (p.synced_at = 0 OR EXISTS (SELECT 1 FROM renditions r
                        WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.synced_at = 0)))
                ) u
            ) b;
    )sql";

// One photo's row made again, as every trigger does it for the photo it names ({photo}): the row
// goes when the photo has no transfer, wanted download or unsent upload, and is otherwise written
// where it differs from the row held (the upsert's clause, ACTIVITY_CHANGED, ends the text), so
// that a change that leaves it as it was writes nothing. It has the columns of
// transfer_activity_of for that photo but reads each source once: the photo's transfers in one
// pass over their key, its pull_wanted and photos rows and two rendition look-ups, where the view
// runs thirty-odd correlated subqueries.
inline constexpr std::string_view ACTIVITY_REFRESH = R"sql(
            DELETE FROM transfer_activity WHERE photo_uuid = {photo}
                AND NOT EXISTS (SELECT 1 FROM transfers WHERE photo_uuid = {photo})
                AND NOT EXISTS (SELECT 1 FROM pull_wanted WHERE photo_uuid = {photo})
                AND NOT EXISTS (SELECT 1 FROM photos p WHERE p.uuid = {photo} AND p.deleted_at = 0
                    AND (p.synced_at = 0 OR EXISTS (SELECT 1 FROM renditions r
                        WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.synced_at = 0)));
            INSERT INTO transfer_activity
            SELECT b.*,
                CASE
                    WHEN b.active_direction = 'up' THEN 'uploading'
                    WHEN (b.want_outcome NOT IN ('', 'stopped') AND b.want_done > 0) OR b.active_direction = 'down'
                        THEN 'downloading'
                    WHEN b.want_outcome = 'failed' THEN 'failed'
                    WHEN b.want_outcome = 'waiting' AND b.want_attempts = 0 THEN 'queued'
                    WHEN b.want_outcome = 'waiting' THEN 'waiting'
                    ELSE ''
                END,
                CASE
                    WHEN b.active_direction = 'up' THEN 'up'
                    WHEN b.active_direction = 'down' OR b.want_outcome NOT IN ('', 'stopped') THEN 'down'
                    ELSE ''
                END
            FROM (
                SELECT {photo} AS photo_uuid, t.*,
                    w.photo_uuid IS NOT NULL AS wanted,
                    COALESCE(w.outcome, '') AS want_outcome,
                    COALESCE(w.attempts, 0) AS want_attempts,
                    COALESCE(w.bytes_done, 0) AS want_done,
                    COALESCE(w.bytes_total, 0) AS want_total,
                    COALESCE(w.last_attempt_at, 0) AS want_tried_at,
                    p.uuid IS NOT NULL AS recorded,
                    p.uuid IS NOT NULL AND (p.synced_at = 0 OR EXISTS (SELECT 1 FROM renditions r
                        WHERE r.photo_uuid = p.uuid AND r.kind = 'original-thumbnail' AND r.synced_at = 0)) AS unsent,
                    COALESCE(p.captured_at, w.captured_at, 0) AS captured_at,
                    COALESCE((SELECT r.byte_size FROM renditions r WHERE r.photo_uuid = p.uuid AND r.kind = 'original'),
                        0) AS byte_size
                FROM (
                    SELECT
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'down' THEN outcome END), '') AS down_thumbnail,
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'down' THEN MAX(started_at, finished_at) END), 0) AS down_thumbnail_at,
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'down' THEN reason END), '') AS down_thumbnail_why,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'down' THEN outcome END), '') AS down_display,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'down' THEN MAX(started_at, finished_at) END), 0) AS down_display_at,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'down' THEN reason END), '') AS down_display_why,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'down' THEN outcome END), '') AS down_original,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'down' THEN MAX(started_at, finished_at) END), 0) AS down_original_at,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'down' THEN reason END), '') AS down_original_why,
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'up' THEN outcome END), '') AS up_thumbnail,
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'up' THEN MAX(started_at, finished_at) END), 0) AS up_thumbnail_at,
                        COALESCE(MAX(CASE WHEN kind = 'thumbnail' AND direction = 'up' THEN reason END), '') AS up_thumbnail_why,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'up' THEN outcome END), '') AS up_display,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'up' THEN MAX(started_at, finished_at) END), 0) AS up_display_at,
                        COALESCE(MAX(CASE WHEN kind = 'display' AND direction = 'up' THEN reason END), '') AS up_display_why,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'up' THEN outcome END), '') AS up_original,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'up' THEN MAX(started_at, finished_at) END), 0) AS up_original_at,
                        COALESCE(MAX(CASE WHEN kind = 'original' AND direction = 'up' THEN reason END), '') AS up_original_why,
                        COALESCE(MAX(CASE WHEN outcome = 'active' THEN direction END), '') AS active_direction,
                        COALESCE(SUM(CASE WHEN outcome = 'active' THEN bytes_done END), 0) AS active_done,
                        COALESCE(SUM(CASE WHEN outcome = 'active' THEN bytes_total END), 0) AS active_total,
                        COALESCE(MAX(CASE WHEN outcome = 'active' THEN started_at END), 0) AS active_at,
                        COALESCE(MAX(CASE WHEN outcome != 'active' THEN MAX(started_at, finished_at) END), -1) AS moved_at,
                        COALESCE(MAX(CASE WHEN outcome = 'failed' AND direction = 'up' THEN MAX(started_at, finished_at) END),
                            -1) AS failed_up_at{58:,
                        COALESCE(MAX(CASE WHEN outcome = 'failed' AND direction = 'down' AND kind IN ('thumbnail', 'display')
                            THEN MAX(started_at, finished_at) END), -1) AS failed_down_at}
                    FROM transfers WHERE photo_uuid = {photo}
                ) t
                LEFT JOIN pull_wanted w ON w.photo_uuid = {photo}
                LEFT JOIN photos p ON p.uuid = {photo} AND p.deleted_at = 0
            ) b
            WHERE b.unsent OR b.wanted OR EXISTS (SELECT 1 FROM transfers WHERE photo_uuid = {photo})
    )sql";

// The text of the given version: what version 58 added ({58:...}) kept from 58 on, else left out.
inline std::string activityText(std::string_view text, int version) {
    constexpr std::string_view added = "{58:";
    std::string made;
    for (;;) {
        const size_t mark = text.find(added);
        made.append(text.substr(0, mark));
        if (mark == std::string_view::npos)
            return made;
        const size_t end = text.find('}', mark);
        if (version >= 58)
            made.append(text.substr(mark + added.size(), end - mark - added.size()));
        text.remove_prefix(end + 1);
    }
}

// The columns of transfer_activity after its key, in order.
inline constexpr std::string_view ACTIVITY_COLUMNS[] = {
    "down_thumbnail", "down_thumbnail_at", "down_thumbnail_why", "down_display", "down_display_at",
    "down_display_why", "down_original", "down_original_at", "down_original_why", "up_thumbnail",
    "up_thumbnail_at", "up_thumbnail_why", "up_display", "up_display_at", "up_display_why", "up_original",
    "up_original_at", "up_original_why", "active_direction", "active_done", "active_total", "active_at",
    "moved_at", "failed_up_at", "failed_down_at", "wanted", "want_outcome", "want_attempts", "want_done",
    "want_total", "want_tried_at", "recorded", "unsent", "captured_at", "byte_size", "settled_state",
    "settled_direction",
};

// The end of the refresh's insert: a photo's row held already takes the new values only where
// some differ.
inline std::string activityChanged(int version) {
    std::string set;
    std::string held;
    std::string made;
    for (const std::string_view column : ACTIVITY_COLUMNS) {
        if (column == "failed_down_at" && version < 58)
            continue;
        const std::string name(column);
        const char* comma = set.empty() ? "" : ", ";
        set += comma + name + " = excluded." + name;
        held += comma + std::string("transfer_activity.") + name;
        made += comma + std::string("excluded.") + name;
    }
    return "            ON CONFLICT(photo_uuid) DO UPDATE SET " + set + "\n            WHERE (" + held +
           ") IS NOT (" + made + ");\n    ";
}

// The twelve triggers: the change each follows, the photo it concerns and, for renditions, the
// kinds the row reads (the original's size and whether its thumbnail is sent), so that the other
// copies of a photo leave the row alone.
struct ActivityTrigger {
    std::string_view name;
    std::string_view change;
    std::string_view photo;
    std::string_view when = {};
};
inline constexpr ActivityTrigger ACTIVITY_TRIGGERS[] = {
    {"transfers_activity_added", "AFTER INSERT ON transfers", "NEW.photo_uuid"},
    {"transfers_activity_changed", "AFTER UPDATE ON transfers", "NEW.photo_uuid"},
    {"transfers_activity_gone", "AFTER DELETE ON transfers", "OLD.photo_uuid"},
    {"pull_wanted_activity_added", "AFTER INSERT ON pull_wanted", "NEW.photo_uuid"},
    {"pull_wanted_activity_changed", "AFTER UPDATE ON pull_wanted", "NEW.photo_uuid"},
    {"pull_wanted_activity_gone", "AFTER DELETE ON pull_wanted", "OLD.photo_uuid"},
    {"photos_activity_added", "AFTER INSERT ON photos", "NEW.uuid"},
    {"photos_activity_changed", "AFTER UPDATE OF synced_at, deleted_at, captured_at ON photos", "NEW.uuid"},
    {"photos_activity_gone", "AFTER DELETE ON photos", "OLD.uuid"},
    {"renditions_activity_added", "AFTER INSERT ON renditions", "NEW.photo_uuid",
     "NEW.kind IN ('original', 'original-thumbnail')"},
    {"renditions_activity_changed", "AFTER UPDATE OF synced_at, byte_size ON renditions", "NEW.photo_uuid",
     "NEW.kind IN ('original', 'original-thumbnail') OR OLD.kind IN ('original', 'original-thumbnail')"},
    {"renditions_activity_gone", "AFTER DELETE ON renditions", "OLD.photo_uuid",
     "OLD.kind IN ('original', 'original-thumbnail')"},
};

// The first filling, then the index transfers_moving (made by version 44 only), which the view
// transfer_facts follows.
inline constexpr std::string_view ACTIVITY_FILL = R"sql(
        INSERT INTO transfer_activity SELECT * FROM transfer_activity_of;)sql";
inline constexpr std::string_view ACTIVITY_MOVING_INDEX = R"sql(
        CREATE INDEX transfers_moving ON transfers (direction, outcome, finished_at, kind, bytes_done, bytes_total);)sql";

// What follows a facts view's name: its columns and the rows it lists, up to where the rows may be
// narrowed further.
inline constexpr std::string_view ACTIVITY_FACTS = R"sql( AS
            SELECT f.photo_uuid AS photo_uuid,
                CASE
                    WHEN f.settled_state != '' THEN f.settled_state
                    WHEN f.stopped_recently AND f.want_done > 0 THEN 'downloading'
                    WHEN f.unsent = 1 AND f.syncing THEN 'not uploaded'
                    WHEN f.stopped_recently THEN 'stopped'
                    WHEN f.failed_up_at >= f.since THEN 'failed'{58:
                    WHEN f.failed_down_at >= f.since THEN 'failed'}
                    ELSE ''
                END AS state,
                CASE
                    WHEN f.settled_state != '' THEN f.settled_direction
                    WHEN f.stopped_recently AND f.want_done > 0 THEN 'down'
                    WHEN f.unsent = 1 AND f.syncing THEN 'up'
                    WHEN f.stopped_recently THEN 'down'
                    WHEN f.failed_up_at >= f.since THEN 'up'{58:
                    WHEN f.failed_down_at >= f.since THEN 'down'}
                    ELSE ''
                END AS direction,
                MAX(f.active_at,
                    CASE WHEN f.moved_at >= f.since THEN f.moved_at ELSE 0 END,
                    CASE WHEN f.stopped_recently THEN f.want_tried_at ELSE 0 END) AS last_activity_at,
                f.captured_at AS captured_at,
                f.byte_size AS byte_size,
                (f.want_outcome NOT IN ('', 'stopped') OR f.stopped_recently) AS want_live,
                (f.unsent = 1 AND f.syncing) AS unsent,
                f.since AS since
            FROM (
                SELECT a.*, w.since AS since, w.syncing AS syncing,
                       (a.want_outcome = 'stopped' AND a.want_tried_at != 0 AND a.want_tried_at >= w.since)
                           AS stopped_recently
                FROM transfer_activity a, (
                    SELECT CASE WHEN d.days = 0 THEN 0
                                ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000
                           END AS since,
                           EXISTS (SELECT 1 FROM library WHERE sync_state != 'off') AS syncing
                    FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7)
                              AS days) d
                ) w
            ) f
            WHERE (f.active_direction != '' OR f.moved_at >= f.since OR f.want_outcome NOT IN ('', 'stopped')
                   OR f.stopped_recently OR (f.unsent = 1 AND f.syncing))
              AND (f.recorded = 1 OR f.want_outcome NOT IN ('', 'stopped') OR f.stopped_recently))sql";

// The busy rows' index, which holds every column the facts view reads, and the start of their
// facts view; then what ends that view, after ACTIVITY_FACTS. The settled rows' index, as version
// 58 makes it again.
inline constexpr std::string_view ACTIVITY_BUSY_INDEX_AND_VIEW = R"sql(
        CREATE INDEX transfer_activity_busy ON transfer_activity (photo_uuid, settled_state, want_outcome, unsent,
            failed_up_at, {58:failed_down_at, }recorded, settled_direction, want_done, want_tried_at, active_direction, active_at,
            moved_at, captured_at, byte_size)
            WHERE NOT (settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at = -1 AND {58:failed_down_at = -1
                       AND }recorded = 1);
        CREATE VIEW transfer_facts_busy)sql";
inline constexpr std::string_view ACTIVITY_BUSY_END = R"sql(
              AND NOT (f.settled_state = '' AND f.want_outcome = '' AND f.unsent = 0 AND f.failed_up_at = -1
                       AND {58:f.failed_down_at = -1 AND }f.recorded = 1);
    )sql";
inline constexpr std::string_view ACTIVITY_SETTLED_INDEX = R"sql(
        CREATE INDEX transfer_activity_settled
            ON transfer_activity (settled_state, want_outcome, unsent, failed_up_at, failed_down_at, recorded,
                moved_at DESC)
            WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at = -1 AND failed_down_at = -1
                AND recorded = 1;
    )sql";

// The table and the view, each trigger with its photo put into the refresh, then the filling,
// (in version 44) the index transfers_moving, and transfer_facts, as the given version has them.
inline std::string activitySchema(int version) {
    std::string text = activityText(ACTIVITY_TABLE_AND_VIEW, version);
    const std::string changed = activityChanged(version);
    const std::string refreshOfVersion = activityText(ACTIVITY_REFRESH, version);
    for (const ActivityTrigger& trigger : ACTIVITY_TRIGGERS) {
        text.append("    CREATE TRIGGER ").append(trigger.name).append(" ").append(trigger.change);
        text.append(" FOR EACH ROW");
        if (!trigger.when.empty())
            text.append(" WHEN ").append(trigger.when);
        text.append(" BEGIN");
        for (std::string_view refresh = refreshOfVersion;;) {
            const size_t mark = refresh.find("{photo}");
            text.append(refresh.substr(0, mark));
            if (mark == std::string_view::npos)
                break;
            text.append(trigger.photo);
            refresh.remove_prefix(mark + std::string_view("{photo}").size());
        }
        text.append(changed);
        text.append("    END;\n");
    }
    text.append(ACTIVITY_FILL);
    if (version == 44)
        text.append(ACTIVITY_MOVING_INDEX);
    return text.append("\n        CREATE VIEW transfer_facts")
        .append(activityText(ACTIVITY_FACTS, version))
        .append(";\n    ");
}

// The busy rows' index and facts view as the given version has them.
inline std::string activityBusy(int version) {
    return activityText(ACTIVITY_BUSY_INDEX_AND_VIEW, version) + activityText(ACTIVITY_FACTS, version) +
           activityText(ACTIVITY_BUSY_END, version);
}

// Version 58's text: everything of the activity schema dropped but the index transfers_moving,
// then made again as version 58 has it, the table filled afresh from the view.
inline std::string activityRebuild() {
    std::string text = R"sql(
        DROP VIEW transfer_facts_busy;
        DROP VIEW transfer_facts;
        DROP VIEW transfer_activity_of;)sql";
    for (const ActivityTrigger& trigger : ACTIVITY_TRIGGERS)
        text.append("\n        DROP TRIGGER ").append(trigger.name).append(";");
    text.append("\n        DROP TABLE transfer_activity;");
    return text + activitySchema(58) + activityBusy(58) + std::string(ACTIVITY_SETTLED_INDEX);
}

}  // namespace detail

// The table, the view, the twelve triggers, the first filling, the index transfers_moving and the
// view transfer_facts, in this order; put together on first use (as a compile-time constant, its
// 75 KB exceed what clang evaluates at compile time), so that the migration list, itself built as
// the program starts, never reads it before it is made.
inline const std::string& transferActivitySchema() {
    static const std::string text = detail::activitySchema(44);
    return text;
}

// The facts of the busy rows (those not settled: see transfer_activity_settled), read from the busy
// index alone, which this text widens to hold every column the view reads; the pages' queries read
// the settled rows apart, on their own index. Put together on first use, as above.
inline const std::string& transferFactsBusySchema() {
    static const std::string text = "\n        DROP INDEX transfer_activity_busy;" + detail::activityBusy(51);
    return text;
}

// The activity schema made again with each photo's latest failed thumbnail or display copy from
// the server (failed_down_at, -1 when none), which makes its row busy and its state "failed", down,
// within the history window; the rows held are computed afresh. Put together on first use, as above.
inline const std::string& transferActivityRebuild() {
    static const std::string text = detail::activityRebuild();
    return text;
}

}  // namespace qz
