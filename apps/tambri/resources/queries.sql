-- The application's named queries over the library the core writes, read on a read-only
-- connection. Each query begins at its "-- name:" line; its columns come in the order of the row
-- type that reads them, and arguments arrive as texts (numbers in decimal, flags "1"/"0", lists as
-- JSON arrays read with json_each). Deleted photos and sessions never show. Only the first
-- statement of each query runs. The core's casefold() is not registered here: nothing calls it.
-- Tags columns join a photo's or session's live tags with U+001F, in the order of their keys.
-- A photo's width and height are shown upright: swapped when its newest thumbnail (always drawn
-- upright) lies the other way, as for a JPEG whose orientation turns it a quarter; the stored
-- sides stay as the file records them, for the other devices read them.

-- name: device_settings
SELECT sync_level FROM device_settings WHERE id = 1;

-- name: library
-- Column 3 is the sync state; the others are not read.
SELECT node_uuid, server, account_id, sync_state FROM library WHERE id = 1;

-- name: live_frames
-- The live feed: photos within the reach (?1 microseconds) of the newest photo's capture, newest
-- first; at most 500, the most the feed keeps. Each camera's newest and its 500th newest come from
-- the camera-and-time index, so the library is never sorted whole.
WITH newest AS MATERIALIZED (
    SELECT MAX((SELECT MAX(captured_at) FROM photos WHERE camera_id = cam.id AND deleted_at = 0)) AS at
    FROM cameras cam
),
edges AS MATERIALIZED (
    SELECT cam.id AS camera_id,
           MAX(newest.at - CAST(?1 AS INTEGER),
               COALESCE((SELECT h.captured_at FROM photos h WHERE h.camera_id = cam.id AND h.deleted_at = 0
                         ORDER BY h.captured_at DESC LIMIT 1 OFFSET 499), -9223372036854775808)) AS since
    FROM cameras cam, newest
)
SELECT p.uuid, p.camera_filename, p.captured_at,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.width ELSE p.height END,
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-display' ORDER BY id DESC LIMIT 1),
       th.path,
       COALESCE(r.rating, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       COALESCE(r.culled_at != 0, 0),
       m.model, c.uuid, c.serial, s.number, s.name
FROM edges e
JOIN photos p ON p.camera_id = e.camera_id AND p.captured_at >= e.since
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN renditions th ON th.id = (SELECT id FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail'
                                    ORDER BY id DESC LIMIT 1)
LEFT JOIN ratings r ON r.photo_uuid = p.uuid
LEFT JOIN photo_sessions ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
WHERE p.deleted_at = 0
ORDER BY p.captured_at DESC, p.uuid DESC
LIMIT 500;

-- name: live_devices
-- The account's devices that are live now, in the server's order, with their cameras joined.
SELECT d.name, d.reports_cameras,
       COALESCE((SELECT group_concat(name, ', ') FROM (SELECT name FROM account_device_cameras
                 WHERE device_position = d.position ORDER BY position)), '')
FROM account_devices d
WHERE d.live != 0
ORDER BY d.position;

-- name: activity_status
-- The Transfers page's figures, over the history window of the transfer_facts view (done
-- transfers finished within it). "Moved" counts every byte moved in the window, so that its rise
-- over time is the rate. Column 20 is "1" while sync's relay is connected, "0" otherwise (and
-- without the library row); column 21 "1" while files still waited for wait for the server to send
-- files again (held_pull_misses). The moves are counted and summed by direction and outcome in one pass
-- over the transfers' covering index, and today's finished ones on that index, direction by
-- direction; the states counted are never those of settled rows (see transfer_states), so only the
-- busy rows' facts are read.
WITH RECURSIVE window AS (
    SELECT CASE WHEN d.days = 0 THEN 0
                ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since,
           d.days AS days
    FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) d
),
today AS (SELECT CAST(strftime('%s', 'now', 'localtime', 'start of day', 'utc') AS INTEGER) * 1000000 AS since),
-- Every direction of the transfers, each found from the last on the index.
directions(direction) AS (
    SELECT MIN(direction) FROM transfers
    UNION ALL
    SELECT (SELECT MIN(t.direction) FROM transfers t WHERE t.direction > d.direction) FROM directions d
    WHERE d.direction IS NOT NULL
),
moved AS MATERIALIZED (
    SELECT direction, outcome, COUNT(*) AS n, SUM(bytes_done) AS done, SUM(bytes_total) AS total
    FROM transfers WHERE outcome = 'active' OR finished_at >= (SELECT since FROM window)
    GROUP BY direction, outcome
),
moves AS (
    SELECT COALESCE(SUM(CASE WHEN direction = 'down' AND outcome = 'active' THEN n END), 0) AS down_active,
           COALESCE(SUM(CASE WHEN direction = 'down' AND outcome = 'done' THEN n END), 0) AS down_done,
           COALESCE(SUM(CASE WHEN direction = 'down' AND outcome = 'done' THEN total END), 0) AS down_done_bytes,
           COALESCE(SUM(CASE WHEN direction = 'down' THEN done END), 0) AS down_moved,
           COALESCE(SUM(CASE WHEN direction = 'down' AND outcome = 'active' THEN done END), 0) AS down_active_done,
           COALESCE(SUM(CASE WHEN direction = 'down' AND outcome = 'active' THEN total END), 0) AS down_active_total,
           COALESCE(SUM(CASE WHEN direction = 'up' AND outcome = 'active' THEN n END), 0) AS up_active,
           COALESCE(SUM(CASE WHEN direction = 'up' AND outcome = 'done' THEN n END), 0) AS up_done,
           COALESCE(SUM(CASE WHEN direction = 'up' THEN done END), 0) AS up_moved,
           COALESCE(SUM(CASE WHEN direction = 'up' AND outcome = 'active' THEN done END), 0) AS up_active_done,
           COALESCE(SUM(CASE WHEN direction = 'up' AND outcome = 'active' THEN total END), 0) AS up_active_total
    FROM moved
),
done_today AS MATERIALIZED (
    SELECT COUNT(*) AS n, COALESCE(SUM(t.bytes_total), 0) AS bytes
    FROM directions d
    JOIN transfers t ON t.direction = d.direction AND t.outcome = 'done' AND t.finished_at >= (SELECT since FROM today)
),
facts AS MATERIALIZED (
    SELECT COUNT(CASE WHEN state IN ('queued', 'waiting') THEN 1 END) AS queued,
           COUNT(CASE WHEN state = 'waiting' THEN 1 END) AS waiting,
           COUNT(CASE WHEN state = 'failed' THEN 1 END) AS failed,
           COUNT(CASE WHEN state = 'not uploaded' THEN 1 END) AS not_uploaded
    FROM transfer_facts_busy
)
SELECT
    moves.down_active, facts.queued, moves.down_done, moves.down_done_bytes, moves.down_moved,
    moves.down_active_done, moves.down_active_total, moves.up_active, moves.up_done, moves.up_moved,
    moves.up_active_done, moves.up_active_total, facts.waiting, facts.failed, facts.not_uploaded,
    done_today.n, done_today.bytes,
    (SELECT COALESCE(MAX(finished_at), 0) FROM transfers WHERE outcome = 'done'),
    COALESCE((SELECT sync_state FROM library WHERE id = 1), 'off'),
    (SELECT days FROM window),
    CASE WHEN (SELECT relay_connected FROM library WHERE id = 1) = 1 THEN '1' ELSE '0' END,
    CASE WHEN EXISTS (SELECT 1 FROM held_pull_misses) THEN '1' ELSE '0' END
FROM moves, facts, done_today;

-- name: account_device_list
SELECT d.name, d.platform, d.live, d.reports_cameras,
       COALESCE((SELECT group_concat(name, ', ') FROM (SELECT name FROM account_device_cameras
                 WHERE device_position = d.position ORDER BY position)), ''),
       d.device_id, d.paired_at, d.last_seen_at, d.held_originals, d.held_original_bytes, d.held_displays
FROM account_devices d
ORDER BY d.position;

-- name: transfer_totals
-- Column 0 the photos in the library, column 8 the originals still to arrive here (wanted and not
-- stopped); columns 1 to 7 are not read. The photos are all rows less the deleted ones: SQLite
-- counts a whole table from its pages without reading its rows.
SELECT (SELECT COUNT(*) FROM photos) - (SELECT COUNT(*) FROM photos WHERE deleted_at != 0), 0, 0, 0, 0, 0, 0, 0,
       (SELECT COUNT(*) FROM pull_wanted w WHERE w.outcome != 'stopped'
          AND NOT EXISTS (SELECT 1 FROM renditions WHERE photo_uuid = w.photo_uuid AND kind = 'original'));

-- name: library_holdings
-- What library_held gives, its deleted photos' files found from those photos' own index rather
-- than by matching every file with its photo.
SELECT kind, SUM(files), SUM(bytes) FROM (
    SELECT kind, COUNT(*) AS files, COALESCE(SUM(byte_size), 0) AS bytes FROM renditions GROUP BY kind
    UNION ALL
    SELECT r.kind, -COUNT(*), -COALESCE(SUM(r.byte_size), 0)
    FROM photos p CROSS JOIN renditions r WHERE p.deleted_at != 0 AND r.photo_uuid = p.uuid GROUP BY r.kind)
GROUP BY kind
HAVING SUM(files) > 0
ORDER BY kind;

-- name: photo_histogram
SELECT total, bins FROM photo_histograms WHERE photo_uuid = ?1;

-- name: transfer_counts
-- Column 3 the photos downloading now; columns 0 to 2 are not read.
SELECT 0, 0, 0, (SELECT COUNT(*) FROM transfer_facts WHERE state = 'downloading');

-- name: photo_detail
-- Column 18 the state of the original here: gone (its files deleted everywhere), here (kept
-- here), downloading (a transfer down under way), failed or waiting (wanted), else not wanted.
SELECT p.uuid, p.camera_filename, p.captured_at, p.recorded_at,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.width ELSE p.height END, p.seqnum, NULL,
       m.model, c.serial,
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-display' ORDER BY id DESC LIMIT 1),
       th.path,
       COALESCE(r.rating, 0), COALESCE(r.culled_at != 0, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 0 AND target_uuid = p.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key)),
       s.number, s.name,
       CASE
           WHEN p.files_deleted_at != 0 THEN 'gone'
           WHEN EXISTS (SELECT 1 FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original') THEN 'here'
           WHEN t.outcome = 'active' THEN 'downloading'
           WHEN w.outcome = 'failed' THEN 'failed'
           WHEN w.outcome = 'waiting' THEN 'waiting'
           ELSE 'not wanted'
       END,
       COALESCE(t.bytes_done, w.bytes_done, 0), COALESCE(t.bytes_total, w.bytes_total, 0)
FROM photos p
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN renditions th ON th.id = (SELECT id FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail'
                                    ORDER BY id DESC LIMIT 1)
LEFT JOIN ratings r ON r.photo_uuid = p.uuid
LEFT JOIN photo_sessions ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
LEFT JOIN transfers t ON t.photo_uuid = p.uuid AND t.kind = 'original' AND t.direction = 'down'
                     AND t.outcome = 'active'
LEFT JOIN pull_wanted w ON w.photo_uuid = p.uuid
WHERE p.uuid = ?1 AND p.deleted_at = 0;

-- name: photo_files
SELECT kind, format, byte_size, width, height, path, camera_filename
FROM renditions WHERE photo_uuid = ?1 ORDER BY id;

-- name: photo_tags_addable
-- Every live tag of the library not on this photo, one spelling per key (the greatest), with when it
-- was last put on anything; most recent first.
SELECT tag, last_put_on FROM tag_keys_live
WHERE tag_key NOT IN (SELECT tag_key FROM tags WHERE target = 0 AND target_uuid = ?1 AND created_at > deleted_at)
ORDER BY last_put_on DESC, tag_key;

-- name: photo_holder_check
-- A stamp that changes with every check asked, whether it is answered, whether it failed.
SELECT id || '-' || asked_at, answered_at != 0, failed FROM holder_checks WHERE photo_uuid = ?1;

-- name: photo_holders
SELECT kind, device_id, name, live, is_you, last_seen_at FROM photo_holders WHERE photo_uuid = ?1
ORDER BY position, id;

-- name: camera
SELECT c.uuid, m.make, m.model, c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id
WHERE c.id = CAST(?1 AS INTEGER);

-- name: camera_list
-- Every known camera with its library photos, the most recently used first; each camera's count,
-- first and last capture come from its live photos' index.
SELECT c.uuid, m.make, m.model, c.serial, c.shutter_count,
       (SELECT COUNT(*) FROM photos p WHERE p.camera_id = c.id AND p.deleted_at = 0),
       COALESCE((SELECT MIN(p.captured_at) FROM photos p WHERE p.camera_id = c.id AND p.deleted_at = 0), 0),
       COALESCE((SELECT MAX(p.captured_at) FROM photos p WHERE p.camera_id = c.id AND p.deleted_at = 0), 0) AS last
FROM cameras c
JOIN camera_models m ON m.id = c.model_id
ORDER BY last DESC, c.id;

-- name: camera_properties
SELECT property, data FROM camera_property_states WHERE camera_uuid = ?1 ORDER BY id;

-- name: camera_stage
-- The newest photo of the camera (?1) in scope: the current session (?2) when there is one, else
-- the photos recorded since the application started (?3). Column 15 counts the photos in scope.
-- A session's photos come from its own links, not from every photo of the camera.
WITH scope AS (
    SELECT p.* FROM photo_sessions ps CROSS JOIN photos p CROSS JOIN cameras c
    WHERE COALESCE(?2, '') != '' AND ps.session_uuid = ?2 AND p.uuid = ps.photo_uuid
      AND c.id = p.camera_id AND c.uuid = ?1 AND p.deleted_at = 0
    UNION ALL
    SELECT p.* FROM cameras c CROSS JOIN photos p
    WHERE COALESCE(?2, '') = '' AND c.uuid = ?1 AND p.camera_id = c.id AND p.deleted_at = 0
      AND p.recorded_at >= CAST(?3 AS INTEGER)
)
SELECT p.uuid, p.camera_filename, p.captured_at,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.width ELSE p.height END,
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-display' ORDER BY id DESC LIMIT 1),
       th.path,
       COALESCE(r.rating, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       COALESCE(r.culled_at != 0, 0),
       m.model, c.uuid, c.serial, s.number, s.name,
       (SELECT COUNT(*) FROM scope)
FROM scope p
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN renditions th ON th.id = (SELECT id FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail'
                                    ORDER BY id DESC LIMIT 1)
LEFT JOIN ratings r ON r.photo_uuid = p.uuid
LEFT JOIN photo_sessions ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY p.captured_at DESC, p.id DESC
LIMIT 1;

-- name: session_current
SELECT s.uuid, s.number, s.name, s.started_at,
       (SELECT COUNT(*) FROM photo_sessions ps JOIN photos p ON p.uuid = ps.photo_uuid
        WHERE ps.session_uuid = s.uuid AND p.deleted_at = 0),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 2 AND target_uuid = s.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key))
FROM device_settings d JOIN capture_sessions s ON s.uuid = d.session_uuid
WHERE d.id = 1 AND s.deleted_at = 0;

-- name: library_sessions
-- Every live session, the newest first. A session's live photos are its links less those to photos
-- not there and to deleted ones. The links to photos not there are found by walking the links' and
-- the photos' uuid indexes side by side (the ORDER BY, kept by its LIMIT, has SQLite merge them
-- rather than look up every link); the deleted photos come from their own index.
WITH absent(photo_uuid) AS (
    SELECT photo_uuid FROM photo_sessions EXCEPT SELECT uuid FROM photos ORDER BY 1 LIMIT -1
),
uncounted AS MATERIALIZED (
    SELECT ps.session_uuid, COUNT(*) AS photos
    FROM (SELECT photo_uuid FROM absent UNION ALL SELECT uuid FROM photos WHERE deleted_at != 0) x
    CROSS JOIN photo_sessions ps WHERE ps.photo_uuid = x.photo_uuid
    GROUP BY ps.session_uuid
)
SELECT s.uuid, s.number, s.name, s.started_at,
       (SELECT COUNT(*) FROM photo_sessions ps WHERE ps.session_uuid = s.uuid)
       - COALESCE((SELECT photos FROM uncounted u WHERE u.session_uuid = s.uuid), 0),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 2 AND target_uuid = s.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key))
FROM capture_sessions s
WHERE s.deleted_at = 0
ORDER BY s.started_at DESC, s.id DESC;

-- name: session_tags_addable
-- Every live tag of the library not on this session, as for a photo.
SELECT tag, last_put_on FROM tag_keys_live
WHERE tag_key NOT IN (SELECT tag_key FROM tags WHERE target = 2 AND target_uuid = ?1 AND created_at > deleted_at)
ORDER BY last_put_on DESC, tag_key;

-- name: import_sources
-- Column 8 the files not yet imported (a raw file and its JPEG count once), 9 the folders
-- holding files.
SELECT s.source, s.kind, s.camera_uuid, s.path, s.state, s.scanned_at, s.objects, s.kept,
       (SELECT COUNT(*) FROM import_objects o WHERE o.source = s.source AND o.pair_key = '' AND o.state = 'new'),
       (SELECT COUNT(DISTINCT o.folder) FROM import_objects o WHERE o.source = s.source),
       s.listing
FROM import_sources s
ORDER BY s.source;

-- name: import_objects
-- A source's files, a raw file and its JPEG companion as one object (the companion's name and
-- size in columns 11 and 12), the newest capture first; column 13 says why a failed one failed.
SELECT o.key, o.camera_uuid, o.folder, o.filename, o.format, o.byte_size, o.captured_at, o.width, o.height,
       o.state, o.photo_uuid, COALESCE(c.filename, ''), COALESCE(c.byte_size, 0), o.failure
FROM import_objects o
LEFT JOIN import_objects c ON c.source = o.source AND c.pair_key = o.key
WHERE o.source = ?1 AND o.pair_key = ''
ORDER BY o.captured_at DESC, o.key;

-- name: import_objects_since
-- The same, for the objects written after the listing number ?2 (either half of a pair).
SELECT o.key, o.camera_uuid, o.folder, o.filename, o.format, o.byte_size, o.captured_at, o.width, o.height,
       o.state, o.photo_uuid, COALESCE(c.filename, ''), COALESCE(c.byte_size, 0), o.failure
FROM import_objects o
LEFT JOIN import_objects c ON c.source = o.source AND c.pair_key = o.key
WHERE o.source = ?1 AND o.pair_key = ''
  AND (o.changed > CAST(?2 AS INTEGER) OR c.changed > CAST(?2 AS INTEGER))
ORDER BY o.captured_at DESC, o.key;

-- name: import_thumbnail
SELECT thumbnail FROM import_objects WHERE source = ?1 AND key = ?2;

-- name: transfer_history_days
SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7);

-- name: library_page
-- The photos page: at most 1,000 live photos that pass every filter at once, in the order of ?1:
-- newest / oldest (capture time), imported-newest / imported-oldest (when the photo came into this
-- library), best (rating, then newest), camera (model, serial, file name); uuid breaks every tie,
-- so pages are stable. ?2 tags: every one is on the photo, as stored. ?3 words, lower-cased: each
-- is found in the photo's file names, camera, session and tags lowered with lower() (ASCII, as the
-- words were). ?4 marked, ?5 not marked, ?6 unrated ("1" to apply); ?7 stars: at least that many.
-- Column 20 counts the photos that match.
-- A word is in a photo's text when it is in one of its parts (a word never holds a line break). A
-- word found in few photos (fewer than a tenth, counted through the full-text indexes and the
-- session and camera indexes) is gathered as a set, each part searched once (a word of one or two
-- characters reads the file names and paths whole); a common word is tested on each photo, part by
-- part until one holds it (file name, camera, session, original's path, tags), each looked up for
-- that photo alone, so that no set of what holds it is made.
-- The filters start from the smallest set asked for (the words, the tags, the marked photos, those
-- with enough stars when few have them), else every live photo. Without such a set, the page walks
-- the order's index and tests each photo until it has a page, instead of sorting every match:
-- capture time, arrival, stars then capture time, camera then file name; and the rating filters
-- alone are counted from the rating indexes, the rest by reading every live photo in table order.
WITH RECURSIVE spellings(tag_key, tag) AS (
    SELECT * FROM (SELECT tag_key, tag FROM tags
                   WHERE created_at > deleted_at AND (json_array_length(?2) > 0 OR json_array_length(?3) > 0)
                   ORDER BY tag_key, tag LIMIT 1)
    UNION ALL
    SELECT CASE WHEN EXISTS (SELECT 1 FROM tags t WHERE t.created_at > t.deleted_at AND t.tag_key = s.tag_key
                             AND t.tag > s.tag) THEN s.tag_key
                ELSE (SELECT MIN(t.tag_key) FROM tags t WHERE t.created_at > t.deleted_at AND t.tag_key > s.tag_key) END,
           COALESCE((SELECT MIN(t.tag) FROM tags t WHERE t.created_at > t.deleted_at AND t.tag_key = s.tag_key
                     AND t.tag > s.tag),
                    (SELECT MIN(t.tag) FROM tags t WHERE t.created_at > t.deleted_at
                     AND t.tag_key = (SELECT MIN(u.tag_key) FROM tags u WHERE u.created_at > u.deleted_at
                                      AND u.tag_key > s.tag_key)))
    FROM spellings s WHERE s.tag_key IS NOT NULL
),
camera_ids(id) AS (
    SELECT MIN(camera_id) FROM photos WHERE json_array_length(?3) > 0
    UNION ALL
    SELECT (SELECT MIN(camera_id) FROM photos WHERE camera_id > camera_ids.id) FROM camera_ids WHERE id IS NOT NULL
),
-- Every photo less the deleted: SQLite counts a whole index without reading its rows.
live AS MATERIALIZED (SELECT (SELECT COUNT(*) FROM photos) - (SELECT COUNT(*) FROM photos WHERE deleted_at != 0) AS n),
-- The cameras each word is found in, and those nothing is known of (every word is in them).
word_cameras AS MATERIALIZED (
    SELECT w.key AS word, c.id AS camera_id FROM json_each(?3) w CROSS JOIN cameras c CROSS JOIN camera_models m
    WHERE m.id = c.model_id AND (instr(lower(m.model), w.value) > 0 OR instr(lower(c.serial), w.value) > 0)
    UNION ALL
    SELECT w.key, u.id FROM json_each(?3) w CROSS JOIN camera_ids u
    WHERE u.id IS NOT NULL AND u.id NOT IN (SELECT c.id FROM cameras c JOIN camera_models m ON m.id = c.model_id)
),
-- Each word; a short one with the file names that hold it, read in turn up to a tenth of the live
-- photos and one more: the read stops early when the word is common, and they are all of its names
-- when it is not. The file names, paths and tags read for every photo are matched with a LIKE
-- pattern, which folds ASCII case as lower() does and reads a text about twice as fast as
-- instr(lower(...)); a word holding a capital is in no lowered text, so it has none. (OFFSET 0
-- makes the pattern once per word, not once per file name.)
word_names AS MATERIALIZED (
    SELECT key, value, pattern, '"' || replace(value, '"', '""') || '"' AS phrase,
           CASE WHEN length(value) < 3 THEN
               (SELECT json_group_array(id) FROM (SELECT p.id FROM photos p WHERE p.camera_filename LIKE pattern ESCAPE '\'
                                                  LIMIT (SELECT n / 10 + 1 FROM live))) END AS short_ids
    FROM (SELECT key, value, CASE WHEN NOT value GLOB '*[A-Z]*'
                                  THEN '%' || replace(replace(replace(value, '\', '\\'), '%', '\%'), '_', '\_') || '%' END AS pattern
          FROM json_each(?3) LIMIT -1 OFFSET 0)
),
-- Each word, and whether it is tested on each photo: found a tenth of the live photos' number of
-- times or more.
word_counts AS MATERIALIZED (
    SELECT w.key, w.value, w.pattern, w.phrase, w.short_ids,
           (SELECT COUNT(*) FROM (
               SELECT 1 FROM photo_name_words n WHERE w.short_ids IS NULL AND n.photo_name_words MATCH w.phrase
               UNION ALL
               SELECT 1 FROM json_each(w.short_ids)
               UNION ALL
               SELECT 1 FROM original_path_words o WHERE o.original_path_words MATCH w.phrase
               UNION ALL
               SELECT 1 FROM capture_sessions s CROSS JOIN photo_sessions ps
               WHERE instr(lower(s.name), w.value) > 0 AND ps.session_uuid = s.uuid
               UNION ALL
               SELECT 1 FROM cameras c CROSS JOIN camera_models m CROSS JOIN photos p
               WHERE m.id = c.model_id AND (instr(lower(m.model), w.value) > 0 OR instr(lower(c.serial), w.value) > 0)
                 AND p.camera_id = c.id AND p.deleted_at = 0
               LIMIT (SELECT n / 10 + 1 FROM live))) > (SELECT n / 10 FROM live) AS tested
    FROM word_names w
),
-- For a tested word, whether any file name, camera, session, original's path or tag holds it: a
-- part that none holds is not looked at on each photo (a short word found in file names is taken
-- to be in some path, rather than reading every path to know). The file names a short word read
-- stay out of these rows, which each photo reads.
words AS MATERIALIZED (
    SELECT w.key, w.value, w.pattern, w.phrase, w.tested,
           w.tested AND CASE WHEN w.short_ids IS NULL
                             THEN EXISTS (SELECT 1 FROM photo_name_words n WHERE n.photo_name_words MATCH w.phrase)
                             ELSE json_array_length(w.short_ids) > 0 END AS in_names,
           w.tested AND EXISTS (SELECT 1 FROM word_cameras c WHERE c.word = w.key) AS in_cameras,
           w.tested AND EXISTS (SELECT 1 FROM capture_sessions s WHERE instr(lower(s.name), w.value) > 0) AS in_sessions,
           w.tested AND CASE WHEN w.short_ids IS NULL
                             THEN EXISTS (SELECT 1 FROM original_path_words o WHERE o.original_path_words MATCH w.phrase)
                             WHEN json_array_length(w.short_ids) > 0 THEN 1
                             ELSE EXISTS (SELECT 1 FROM renditions r INDEXED BY renditions_original_paths
                                          WHERE r.kind = 'original' AND r.path LIKE w.pattern ESCAPE '\') END AS in_paths,
           w.tested AND EXISTS (SELECT 1 FROM spellings s WHERE s.tag_key IS NOT NULL
                                AND instr(lower(s.tag), w.value) > 0) AS in_tags
    FROM word_counts w
),
-- The sessions whose name holds a word: a tested word is looked up through each photo's session
-- rather than listing every photo of those sessions.
word_sessions AS MATERIALIZED (
    SELECT w.key AS word, s.uuid AS session_uuid FROM json_each(?3) w CROSS JOIN capture_sessions s
    WHERE instr(lower(s.name), w.value) > 0
),
-- The live photos of the sessions whose name holds the word: their links counted from the session
-- index, less the links to photos not there (found by merging the two uuid indexes) and to
-- deleted photos.
session_photos AS MATERIALIZED (
    SELECT (SELECT COUNT(*) FROM word_sessions s CROSS JOIN photo_sessions ps INDEXED BY photo_sessions_by_session
            WHERE ps.session_uuid = s.session_uuid)
           - (SELECT COUNT(*) FROM (SELECT photo_uuid FROM photo_sessions INDEXED BY photo_sessions_by_photo
                                    WHERE session_uuid IN (SELECT session_uuid FROM word_sessions)
                                    EXCEPT SELECT uuid FROM photos ORDER BY 1))
           - (SELECT COUNT(*) FROM photos d INDEXED BY photos_deleted CROSS JOIN photo_sessions ps
              WHERE d.deleted_at != 0 AND ps.photo_uuid = d.uuid
                AND ps.session_uuid IN (SELECT session_uuid FROM word_sessions)) AS n
),
-- The photos that hold every gathered word, by id, each part searched once (a short word reads the
-- paths whole, from their index).
said AS MATERIALIZED (
    SELECT id FROM (
        SELECT w.key AS word, p.id AS id FROM words w CROSS JOIN photo_name_words n CROSS JOIN photos p
        WHERE NOT w.tested AND length(w.value) >= 3 AND n.photo_name_words MATCH w.phrase AND p.id = n.rowid
        UNION ALL
        SELECT w.key, j.value FROM words w CROSS JOIN word_names s CROSS JOIN json_each(s.short_ids) j
        WHERE NOT w.tested AND s.key = w.key
        UNION ALL
        SELECT w.key, p.id FROM words w CROSS JOIN word_cameras c CROSS JOIN photos p
        WHERE NOT w.tested AND c.word = w.key AND p.camera_id = c.camera_id
        UNION ALL
        SELECT w.key, p.id FROM words w CROSS JOIN word_sessions s CROSS JOIN photo_sessions ps CROSS JOIN photos p
        WHERE NOT w.tested AND s.word = w.key AND ps.session_uuid = s.session_uuid AND p.uuid = ps.photo_uuid
        UNION ALL
        SELECT w.key, p.id FROM words w CROSS JOIN original_path_words o CROSS JOIN renditions r CROSS JOIN photos p
        WHERE NOT w.tested AND length(w.value) >= 3 AND o.original_path_words MATCH w.phrase AND r.id = o.rowid
          AND r.kind = 'original' AND r.id = (SELECT MIN(id) FROM renditions WHERE photo_uuid = r.photo_uuid AND kind = 'original')
          AND p.uuid = r.photo_uuid
        UNION ALL
        SELECT w.key, p.id FROM words w CROSS JOIN renditions r INDEXED BY renditions_original_paths CROSS JOIN photos p
        WHERE NOT w.tested AND length(w.value) < 3 AND r.kind = 'original' AND r.path LIKE w.pattern ESCAPE '\'
          AND r.id = (SELECT MIN(id) FROM renditions WHERE photo_uuid = r.photo_uuid AND kind = 'original')
          AND p.uuid = r.photo_uuid
        UNION ALL
        SELECT w.key, p.id FROM words w CROSS JOIN spellings s CROSS JOIN tags t CROSS JOIN photos p
        WHERE NOT w.tested AND s.tag_key IS NOT NULL AND instr(lower(s.tag), w.value) > 0
          AND t.tag_key = s.tag_key AND t.tag = s.tag AND t.target = 0 AND t.created_at > t.deleted_at
          AND p.uuid = t.target_uuid)
    GROUP BY id
    HAVING COUNT(DISTINCT word) = (SELECT COUNT(*) FROM words WHERE NOT tested)
),
-- The photos that carry every tag asked for, found through each matching spelling's rows.
tagged AS MATERIALIZED (
    SELECT t.target_uuid AS uuid FROM spellings s CROSS JOIN tags t
    WHERE s.tag_key IS NOT NULL AND s.tag IN (SELECT value FROM json_each(?2))
      AND t.tag_key = s.tag_key AND t.tag = s.tag AND t.target = 0 AND t.created_at > t.deleted_at
    GROUP BY t.target_uuid HAVING COUNT(DISTINCT t.tag) = (SELECT COUNT(DISTINCT value) FROM json_each(?2))
),
-- The rating filters alone (not marked, unrated, stars) counted by merging uuids read in order from
-- the indexes, or from the few marked, rather than by testing each photo.
merged AS MATERIALIZED (
    SELECT CASE WHEN CAST(?7 AS INTEGER) > 0 THEN (SELECT COUNT(*) FROM (
                    SELECT photo_uuid FROM ratings INDEXED BY ratings_rated
                    WHERE rating != 0 AND rating >= CAST(?7 AS INTEGER) AND ?6 != '1'
                    INTERSECT SELECT uuid FROM photos
                    EXCEPT SELECT uuid FROM photos WHERE deleted_at != 0
                    EXCEPT SELECT photo_uuid FROM ratings INDEXED BY ratings_marked WHERE culled_at != 0 AND ?5 = '1'
                    ORDER BY 1))
                WHEN ?6 = '1' THEN (SELECT COUNT(*) FROM (
                    SELECT uuid FROM photos
                    EXCEPT SELECT uuid FROM photos WHERE deleted_at != 0
                    EXCEPT SELECT photo_uuid FROM ratings INDEXED BY ratings_rated WHERE rating != 0
                    EXCEPT SELECT photo_uuid FROM ratings INDEXED BY ratings_marked WHERE culled_at != 0 AND ?5 = '1'
                    ORDER BY 1))
                ELSE (SELECT n FROM live) - (SELECT COUNT(*) FROM ratings r INDEXED BY ratings_marked
                    WHERE r.culled_at != 0
                      AND EXISTS (SELECT 1 FROM photos p WHERE p.uuid = r.photo_uuid AND p.deleted_at = 0))
           END AS n
),
-- Enough stars is a set to start from when held by fewer than a tenth of the live photos.
plan AS MATERIALIZED (
    SELECT CASE WHEN EXISTS (SELECT 1 FROM words WHERE NOT tested) THEN 'said'
                WHEN json_array_length(?2) > 0 THEN 'tagged'
                WHEN ?4 = '1' THEN 'marked'
                WHEN CAST(?7 AS INTEGER) > 0
                     AND (json_array_length(?3) > 0 OR (SELECT n FROM merged) < (SELECT n / 10 FROM live)) THEN 'stars'
                ELSE 'all' END AS drive,
           json_array_length(?2) = 0 AND json_array_length(?3) = 0 AND ?4 != '1' AND ?5 != '1' AND ?6 != '1'
           AND CAST(?7 AS INTEGER) <= 0 AS unfiltered
),
candidates AS (
    SELECT said.id FROM plan CROSS JOIN said WHERE plan.drive = 'said'
    UNION ALL
    SELECT p.id FROM plan CROSS JOIN tagged CROSS JOIN photos p WHERE plan.drive = 'tagged' AND p.uuid = tagged.uuid
    UNION ALL
    SELECT p.id FROM plan CROSS JOIN ratings r CROSS JOIN photos p
    WHERE plan.drive = 'marked' AND r.culled_at != 0 AND p.uuid = r.photo_uuid
    UNION ALL
    SELECT p.id FROM plan CROSS JOIN ratings r CROSS JOIN photos p
    WHERE plan.drive = 'stars' AND r.rating != 0 AND r.rating >= CAST(?7 AS INTEGER) AND p.uuid = r.photo_uuid
),
-- Every filter as a test of one photo; the ratings are looked up in their small indexes.
filtered AS NOT MATERIALIZED (
    SELECT p.id, p.uuid, p.camera_id, p.captured_at, p.recorded_at, p.camera_filename
    FROM photos p
    WHERE p.deleted_at = 0
      AND (?4 != '1' OR EXISTS (SELECT 1 FROM ratings r INDEXED BY ratings_marked
                                WHERE r.photo_uuid = p.uuid AND r.culled_at != 0))
      AND (?5 != '1' OR NOT EXISTS (SELECT 1 FROM ratings r INDEXED BY ratings_marked
                                    WHERE r.photo_uuid = p.uuid AND r.culled_at != 0))
      AND (?6 != '1' OR NOT EXISTS (SELECT 1 FROM ratings r INDEXED BY ratings_rated
                                    WHERE r.photo_uuid = p.uuid AND r.rating != 0))
      AND (CAST(?7 AS INTEGER) <= 0 OR EXISTS (SELECT 1 FROM ratings r INDEXED BY ratings_rated
                                               WHERE r.photo_uuid = p.uuid AND r.rating != 0
                                                 AND r.rating >= CAST(?7 AS INTEGER)))
      AND (json_array_length(?2) = 0 OR +p.uuid IN (SELECT uuid FROM tagged))
      -- (a gathered word is not tested here: with one, only the photos gathered are read)
      AND (json_array_length(?3) = 0 OR NOT EXISTS (
              SELECT 1 FROM words w WHERE w.tested AND NOT (w.in_names AND p.camera_filename LIKE w.pattern ESCAPE '\')
                AND NOT (w.in_cameras AND (w.key, p.camera_id) IN (SELECT word, camera_id FROM word_cameras))
                AND NOT (w.in_sessions AND EXISTS (
                        SELECT 1 FROM photo_sessions ps INDEXED BY photo_sessions_by_photo WHERE ps.photo_uuid = p.uuid
                          AND (w.key, +ps.session_uuid) IN (SELECT word, session_uuid FROM word_sessions)))
                AND NOT (w.in_paths AND COALESCE((SELECT path FROM renditions INDEXED BY renditions_original_paths
                                                     WHERE photo_uuid = p.uuid AND kind = 'original'
                                                     ORDER BY id LIMIT 1), '') LIKE w.pattern ESCAPE '\')
                AND NOT (w.in_tags AND EXISTS (SELECT 1 FROM tags t WHERE t.target = 0 AND t.target_uuid = p.uuid
                                               AND t.created_at > t.deleted_at AND t.tag LIKE w.pattern ESCAPE '\'))))
),
driven AS MATERIALIZED (SELECT f.* FROM candidates k CROSS JOIN filtered f WHERE f.id = k.id),
-- Every live photo is read in table order, which is quicker than through an index.
chosen AS NOT MATERIALIZED (
    SELECT * FROM driven
    UNION ALL
    SELECT * FROM (SELECT * FROM filtered ORDER BY id LIMIT (SELECT CASE WHEN drive = 'all' THEN -1 ELSE 0 END FROM plan))
),
total AS MATERIALIZED (
    SELECT CASE WHEN plan.unfiltered THEN (SELECT n FROM live)
                WHEN json_array_length(?2) = 0 AND json_array_length(?3) = 0 AND ?4 != '1' THEN (SELECT n FROM merged)
                -- A common word found only in session names, and no other filter: counted from the sessions.
                WHEN plan.drive = 'all' AND json_array_length(?3) = 1 AND ?5 != '1' AND ?6 != '1'
                     AND (SELECT in_sessions AND NOT (in_names OR in_cameras OR in_paths OR in_tags) FROM words)
                     THEN (SELECT n FROM session_photos)
                WHEN plan.drive = 'all' THEN (SELECT COUNT(*) FROM (SELECT 1 FROM filtered ORDER BY id LIMIT -1))
                ELSE (SELECT COUNT(*) FROM driven) END AS n
    FROM plan
),
-- Without a set to start from, the page walks the order; a set already gathered is sorted, which
-- costs no more than gathering it did (a walk can read the whole library when the matches lie at
-- the far end of the order).
walk AS MATERIALIZED (SELECT plan.unfiltered OR plan.drive = 'all' AS yes FROM plan),
-- The best order's walk: each number of stars from the most down, with the matches found before
-- it, until a page is found. The page is then sorted from those numbers of stars; the photos of
-- none (or fewer) are sorted only when the rated fall short of a page.
levels(rating, found) AS (
    SELECT (SELECT MAX(rating) FROM ratings INDEXED BY ratings_by_stars WHERE rating != 0 AND rating > 0), 0
    FROM walk WHERE walk.yes AND ?1 = 'best' AND ?6 != '1'
    UNION ALL
    SELECT (SELECT MAX(r.rating) FROM ratings r INDEXED BY ratings_by_stars
            WHERE r.rating != 0 AND r.rating > 0 AND r.rating < l.rating),
           l.found + (SELECT COUNT(*) FROM ratings r INDEXED BY ratings_by_stars CROSS JOIN filtered f
                      WHERE r.rating != 0 AND r.rating = l.rating AND f.uuid = r.photo_uuid)
    FROM levels l WHERE l.rating IS NOT NULL AND l.found < 1000
),
-- The camera order's walk: the page lies within each camera's first thousand matches by file name
-- (a blob sorts after every text, so a camera with fewer gives all).
named AS MATERIALIZED (
    SELECT c.id AS camera_id,
           COALESCE((SELECT h.camera_filename FROM filtered h WHERE h.camera_id = c.id
                     ORDER BY h.camera_filename, h.uuid LIMIT 1 OFFSET 999), x'') AS until
    FROM cameras c, walk WHERE walk.yes AND ?1 = 'camera'
),
-- Each order either walks or sorts; the other's LIMIT is 0.
page AS (
    SELECT id FROM (SELECT id FROM filtered
        WHERE ?1 NOT IN ('oldest', 'imported-newest', 'imported-oldest', 'best', 'camera')
        ORDER BY captured_at DESC, uuid DESC LIMIT (SELECT 1000 * yes FROM walk))
    UNION ALL
    SELECT id FROM (SELECT id FROM filtered WHERE ?1 = 'oldest'
        ORDER BY captured_at, uuid LIMIT (SELECT 1000 * yes FROM walk))
    UNION ALL
    SELECT id FROM (SELECT id FROM filtered WHERE ?1 = 'imported-newest'
        ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at) DESC, uuid DESC LIMIT (SELECT 1000 * yes FROM walk))
    UNION ALL
    SELECT id FROM (SELECT id FROM filtered WHERE ?1 = 'imported-oldest'
        ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at), uuid LIMIT (SELECT 1000 * yes FROM walk))
    UNION ALL
    -- Every order's sort in one branch, keyed as the result is ordered: a branch for each order
    -- would make the statement several times slower to prepare.
    SELECT id FROM (SELECT f.id FROM chosen f
        WHERE (?1 != 'best' OR NOT (SELECT yes FROM walk) OR COALESCE((SELECT rating FROM ratings WHERE photo_uuid = f.uuid), 0) <= 0)
          AND (?1 != 'camera' OR EXISTS (SELECT 1 FROM cameras c JOIN camera_models m ON m.id = c.model_id WHERE c.id = f.camera_id))
        ORDER BY CASE ?1 WHEN 'best' THEN COALESCE((SELECT rating FROM ratings WHERE photo_uuid = f.uuid), 0) END DESC,
                 CASE ?1 WHEN 'camera' THEN (SELECT m.model FROM cameras c JOIN camera_models m ON m.id = c.model_id
                                             WHERE c.id = f.camera_id) END,
                 CASE ?1 WHEN 'camera' THEN (SELECT serial FROM cameras WHERE id = f.camera_id) END,
                 CASE ?1 WHEN 'camera' THEN f.camera_filename END,
                 CASE ?1 WHEN 'oldest' THEN f.captured_at
                         WHEN 'imported-oldest' THEN COALESCE(NULLIF(f.recorded_at, 0), f.captured_at) END,
                 CASE ?1 WHEN 'imported-newest' THEN COALESCE(NULLIF(f.recorded_at, 0), f.captured_at) WHEN 'oldest' THEN NULL
                         WHEN 'imported-oldest' THEN NULL WHEN 'camera' THEN NULL ELSE f.captured_at END DESC,
                 CASE WHEN ?1 IN ('oldest', 'imported-oldest', 'camera') THEN f.uuid END, f.uuid DESC
        LIMIT (SELECT CASE WHEN ?1 = 'best' AND yes THEN max(0, 1000 - COALESCE((SELECT MAX(found) FROM levels), 0))
                           ELSE 1000 * NOT yes END FROM walk))
    UNION ALL
    SELECT id FROM (SELECT f.id FROM ratings r INDEXED BY ratings_by_stars CROSS JOIN filtered f
        WHERE r.rating != 0 AND r.rating >= (SELECT MIN(rating) FROM levels WHERE found < 1000)
          AND f.uuid = r.photo_uuid
        ORDER BY r.rating DESC, f.captured_at DESC, f.uuid DESC LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT f.id FROM named e CROSS JOIN filtered f JOIN cameras c ON c.id = f.camera_id
        JOIN camera_models m ON m.id = c.model_id WHERE f.camera_id = e.camera_id AND f.camera_filename <= e.until
        ORDER BY m.model, c.serial, f.camera_filename, f.uuid LIMIT 1000)
)
SELECT p.uuid, p.camera_filename, p.captured_at,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.width ELSE p.height END, NULL, NULL, NULL,
       m.model,
       th.path,
       COALESCE(r.rating, 0), NULL, NULL, COALESCE(r.culled_at != 0, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 0 AND target_uuid = p.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key)),
       c.serial, s.number, s.name, p.recorded_at,
       (SELECT n FROM total)
FROM page
JOIN photos p ON p.id = page.id
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN renditions th ON th.id = (SELECT id FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail'
                                    ORDER BY id DESC LIMIT 1)
LEFT JOIN ratings r ON r.photo_uuid = p.uuid
LEFT JOIN photo_sessions ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY
    CASE ?1 WHEN 'best' THEN COALESCE(r.rating, 0) END DESC,
    CASE ?1 WHEN 'camera' THEN m.model END, CASE ?1 WHEN 'camera' THEN c.serial END,
    CASE ?1 WHEN 'camera' THEN p.camera_filename END,
    CASE ?1 WHEN 'oldest' THEN p.captured_at WHEN 'imported-oldest' THEN COALESCE(NULLIF(p.recorded_at, 0), p.captured_at) END,
    CASE ?1 WHEN 'imported-newest' THEN COALESCE(NULLIF(p.recorded_at, 0), p.captured_at) WHEN 'oldest' THEN NULL
            WHEN 'imported-oldest' THEN NULL WHEN 'camera' THEN NULL ELSE p.captured_at END DESC,
    CASE WHEN ?1 IN ('oldest', 'imported-oldest', 'camera') THEN p.uuid END,
    p.uuid DESC;

-- name: library_count
-- The live photos: every photo less the deleted (see library_page's live).
SELECT (SELECT COUNT(*) FROM photos) - (SELECT COUNT(*) FROM photos WHERE deleted_at != 0);

-- name: library_marked
-- Every live photo marked for culling, in the order the ratings were written.
SELECT r.photo_uuid FROM ratings r
WHERE r.culled_at != 0 AND r.photo_uuid NOT IN (SELECT uuid FROM photos WHERE deleted_at != 0)
  AND EXISTS (SELECT 1 FROM photos WHERE uuid = r.photo_uuid);

-- name: transfer_states
-- The rows of transfer_facts counted by state and direction. Those that only time places in the
-- history (finished moves of recorded photos, nothing else going on) are state '' and direction ''
-- and are counted on their index, the others (the "busy" ones) through transfer_facts_busy, which
-- reads them from theirs.
WITH window AS (
    SELECT CASE WHEN d.days = 0 THEN 0
                ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since
    FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) d
),
counts AS (
    SELECT state, direction, COUNT(*) AS n FROM transfer_facts_busy GROUP BY state, direction
    UNION ALL
    SELECT '', '', COUNT(*) FROM transfer_activity, window
    WHERE settled_state = '' AND want_outcome = '' AND unsent = 0 AND failed_up_at = -1 AND failed_down_at = -1
      AND recorded = 1 AND moved_at >= window.since
)
SELECT state, direction, SUM(n) FROM counts GROUP BY state, direction HAVING SUM(n) > 0 ORDER BY state, direction;

-- name: transfer_page
-- The Transfers page: at most 500 photos of the transfer list (the transfer_facts view, over the
-- history window) in the order of ?1: latest / oldest (last activity), largest (file size), state
-- (its text, then latest); uuid breaks ties. ?2 states: the photo's is one of them (none: any).
-- ?3 words, lower-cased: each is found in the file names, camera, session, tags and state lowered
-- with lower(). Columns 29 to 34 are the outcomes down then up of thumbnail, display and original;
-- 28 the reason of the latest failure (of a waiting one: what the server said at its last try);
-- column 35 counts the photos that match.
-- The rows only time places in the list (as in transfer_states, "settled") are read from their
-- index, the latest first, and in the latest and state orders no further than a page; the others
-- ("busy") through transfer_facts_busy, from their own index.
WITH window AS (
    SELECT CASE WHEN d.days = 0 THEN 0
                ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since
    FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) d
),
-- A photo's text for the words, lowered, before and after its state.
texts AS NOT MATERIALIZED (
    SELECT x.photo_uuid AS uuid,
           lower(COALESCE(p.camera_filename, w.camera_filename, '') || char(10) || COALESCE(w.stored_filename, '') ||
                 char(10) || COALESCE(m.model, '') || char(10) || COALESCE(c.serial, '') || char(10)) AS before,
           lower(char(10) ||
                 COALESCE((SELECT path FROM renditions WHERE photo_uuid = x.photo_uuid AND kind = 'original' LIMIT 1),
                          '') || char(10) ||
                 COALESCE((SELECT s.name FROM photo_sessions ps JOIN capture_sessions s ON s.uuid = ps.session_uuid
                           WHERE ps.photo_uuid = x.photo_uuid), '') || char(10) ||
                 COALESCE((SELECT group_concat(tag, char(10)) FROM tags WHERE target = 0 AND target_uuid = x.photo_uuid
                           AND created_at > deleted_at), '')) AS after
    FROM transfer_activity x
    LEFT JOIN photos p ON p.uuid = x.photo_uuid
    LEFT JOIN pull_wanted w ON w.photo_uuid = x.photo_uuid
    LEFT JOIN cameras c ON c.id = p.camera_id
    LEFT JOIN camera_models m ON m.id = c.model_id
),
busy AS (
    SELECT f.photo_uuid AS uuid, f.state, f.direction, f.last_activity_at, f.captured_at, f.byte_size
    FROM transfer_facts_busy f
    WHERE (json_array_length(?2) = 0 OR f.state IN (SELECT value FROM json_each(?2)))
      AND (json_array_length(?3) = 0 OR NOT EXISTS (SELECT 1 FROM json_each(?3) word, texts t
              WHERE t.uuid = f.photo_uuid AND instr(t.before || lower(f.state) || t.after, word.value) = 0))
),
settled AS NOT MATERIALIZED (
    SELECT a.photo_uuid AS uuid, '' AS state, '' AS direction, a.moved_at AS last_activity_at, a.captured_at,
           a.byte_size
    FROM transfer_activity a
    WHERE a.settled_state = '' AND a.want_outcome = '' AND a.unsent = 0 AND a.failed_up_at = -1
      AND a.failed_down_at = -1 AND a.recorded = 1 AND a.moved_at >= (SELECT since FROM window)
      AND (json_array_length(?2) = 0 OR '' IN (SELECT value FROM json_each(?2)))
),
-- With words, the settled rows that have them, in one pass; without, none.
said AS MATERIALIZED (
    SELECT * FROM settled f
    WHERE json_array_length(?3) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(?3) word, texts t
              WHERE t.uuid = f.uuid AND instr(t.before || t.after, word.value) = 0)
),
page AS (
    SELECT * FROM (
        SELECT * FROM busy
        UNION ALL
        SELECT * FROM (SELECT * FROM settled WHERE json_array_length(?3) = 0 AND ?1 NOT IN ('largest', 'oldest')
                       ORDER BY last_activity_at DESC, uuid LIMIT 500)
        UNION ALL
        SELECT * FROM (SELECT * FROM settled WHERE json_array_length(?3) = 0 AND ?1 IN ('largest', 'oldest')
                       ORDER BY CASE ?1 WHEN 'largest' THEN byte_size END DESC,
                                CASE ?1 WHEN 'oldest' THEN last_activity_at END,
                                CASE ?1 WHEN 'oldest' THEN NULL ELSE last_activity_at END DESC, uuid
                       LIMIT 500)
        UNION ALL
        SELECT * FROM said)
    ORDER BY
        CASE ?1 WHEN 'largest' THEN byte_size END DESC,
        CASE ?1 WHEN 'state' THEN state END,
        CASE ?1 WHEN 'oldest' THEN last_activity_at END,
        CASE ?1 WHEN 'oldest' THEN NULL ELSE last_activity_at END DESC,
        uuid
    LIMIT 500
)
SELECT page.uuid,
       COALESCE((SELECT path FROM renditions WHERE photo_uuid = page.uuid AND kind = 'original' ORDER BY id LIMIT 1),
                w.stored_filename, ''),
       COALESCE(p.camera_filename, w.camera_filename, ''),
       page.captured_at, page.state,
       CASE WHEN a.active_direction != '' THEN a.active_done ELSE a.want_done END,
       CASE WHEN a.active_direction != '' THEN a.active_total ELSE a.want_total END,
       page.byte_size,
       COALESCE(th.path, NULLIF(w.thumbnail_path, ''), ''),
       NULL, m.model, NULL, NULL, NULL, NULL, NULL, NULL, s.name, NULL, NULL,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (th.width - th.height) * (p.width - p.height) < 0 THEN p.width ELSE p.height END, NULL,
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 0 AND target_uuid = page.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key)),
       c.serial, s.number, page.last_activity_at, page.direction,
       CASE WHEN page.state = 'failed' THEN
           COALESCE(NULLIF(a.down_original_why, ''), NULLIF(a.up_original_why, ''), NULLIF(a.down_display_why, ''),
                    NULLIF(a.up_display_why, ''), NULLIF(a.down_thumbnail_why, ''), NULLIF(a.up_thumbnail_why, ''), '')
            WHEN page.state = 'waiting' THEN
           COALESCE((SELECT reason FROM pull_misses WHERE photo_uuid = page.uuid AND kind = 'original'), '')
       ELSE '' END,
       a.down_thumbnail, a.down_display, a.down_original, a.up_thumbnail, a.up_display, a.up_original,
       (SELECT COUNT(*) FROM busy) + (SELECT COUNT(*) FROM settled WHERE json_array_length(?3) = 0) +
           (SELECT COUNT(*) FROM said)
FROM page
JOIN transfer_activity a ON a.photo_uuid = page.uuid
LEFT JOIN photos p ON p.uuid = page.uuid
LEFT JOIN pull_wanted w ON w.photo_uuid = page.uuid
LEFT JOIN cameras c ON c.id = p.camera_id
LEFT JOIN camera_models m ON m.id = c.model_id
LEFT JOIN renditions th ON th.id = (SELECT id FROM renditions WHERE photo_uuid = page.uuid AND kind = 'original-thumbnail'
                                    ORDER BY id DESC LIMIT 1)
LEFT JOIN photo_sessions ps ON ps.photo_uuid = page.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY
    CASE ?1 WHEN 'largest' THEN page.byte_size END DESC,
    CASE ?1 WHEN 'state' THEN page.state END,
    CASE ?1 WHEN 'oldest' THEN page.last_activity_at END,
    CASE ?1 WHEN 'oldest' THEN NULL ELSE page.last_activity_at END DESC,
    page.uuid;

-- name: transfer_retriable
-- The photos whose original can be asked for again: waiting, stopped, or failed on the way down.
SELECT photo_uuid FROM transfer_facts
WHERE state IN ('waiting', 'stopped') OR (state = 'failed' AND direction = 'down')
ORDER BY last_activity_at DESC, photo_uuid;
