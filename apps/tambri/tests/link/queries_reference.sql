-- The named queries that read through indexes, as they were written first: plain scans of the
-- library whose rows and order the present ones must give exactly. Only the tests read this file.

-- name: activity_status
-- The Transfers page's figures, over the history window of the transfer_facts view (done
-- transfers finished within it). "Moved" counts every byte moved in the window, so that its rise
-- over time is the rate. Column 20 is "1" while sync's relay is connected, "0" otherwise (and
-- without the library row).
WITH window AS (
    SELECT CASE WHEN d.days = 0 THEN 0
                ELSE CAST(strftime('%s', 'now') AS INTEGER) * 1000000 - d.days * 86400000000 END AS since,
           d.days AS days
    FROM (SELECT COALESCE((SELECT transfer_history_days FROM device_settings WHERE id = 1), 7) AS days) d
),
today AS (SELECT CAST(strftime('%s', 'now', 'localtime', 'start of day', 'utc') AS INTEGER) * 1000000 AS since),
moves AS (SELECT t.* FROM transfers t, window WHERE t.outcome = 'active' OR t.finished_at >= window.since),
facts AS (SELECT state, direction FROM transfer_facts)
SELECT
    (SELECT COUNT(*) FROM moves WHERE direction = 'down' AND outcome = 'active'),
    (SELECT COUNT(*) FROM facts WHERE state IN ('queued', 'waiting')),
    (SELECT COUNT(*) FROM moves WHERE direction = 'down' AND outcome = 'done'),
    (SELECT COALESCE(SUM(bytes_total), 0) FROM moves WHERE direction = 'down' AND outcome = 'done'),
    (SELECT COALESCE(SUM(bytes_done), 0) FROM moves WHERE direction = 'down'),
    (SELECT COALESCE(SUM(bytes_done), 0) FROM moves WHERE direction = 'down' AND outcome = 'active'),
    (SELECT COALESCE(SUM(bytes_total), 0) FROM moves WHERE direction = 'down' AND outcome = 'active'),
    (SELECT COUNT(*) FROM moves WHERE direction = 'up' AND outcome = 'active'),
    (SELECT COUNT(*) FROM moves WHERE direction = 'up' AND outcome = 'done'),
    (SELECT COALESCE(SUM(bytes_done), 0) FROM moves WHERE direction = 'up'),
    (SELECT COALESCE(SUM(bytes_done), 0) FROM moves WHERE direction = 'up' AND outcome = 'active'),
    (SELECT COALESCE(SUM(bytes_total), 0) FROM moves WHERE direction = 'up' AND outcome = 'active'),
    (SELECT COUNT(*) FROM facts WHERE state = 'waiting'),
    (SELECT COUNT(*) FROM facts WHERE state = 'failed'),
    (SELECT COUNT(*) FROM facts WHERE state = 'not uploaded'),
    (SELECT COUNT(*) FROM transfers, today WHERE outcome = 'done' AND finished_at >= today.since),
    (SELECT COALESCE(SUM(bytes_total), 0) FROM transfers, today WHERE outcome = 'done' AND finished_at >= today.since),
    (SELECT COALESCE(MAX(finished_at), 0) FROM transfers WHERE outcome = 'done'),
    COALESCE((SELECT sync_state FROM library WHERE id = 1), 'off'),
    (SELECT days FROM window),
    CASE WHEN (SELECT relay_connected FROM library WHERE id = 1) = 1 THEN '1' ELSE '0' END,
    CASE WHEN EXISTS (SELECT 1 FROM held_pull_misses) THEN '1' ELSE '0' END;

-- name: photo_tags_addable
-- Every live tag of the library not on this photo, one spelling per key, with when it was last
-- put on anything; most recent first.
SELECT MAX(tag), MAX(created_at) AS last_put_on FROM tags
WHERE created_at > deleted_at
  AND tag_key NOT IN (SELECT tag_key FROM tags WHERE target = 0 AND target_uuid = ?1 AND created_at > deleted_at)
GROUP BY tag_key
ORDER BY last_put_on DESC, tag_key;

-- name: session_tags_addable
-- Every live tag of the library not on this session, as for a photo.
SELECT MAX(tag), MAX(created_at) AS last_put_on FROM tags
WHERE created_at > deleted_at
  AND tag_key NOT IN (SELECT tag_key FROM tags WHERE target = 2 AND target_uuid = ?1 AND created_at > deleted_at)
GROUP BY tag_key
ORDER BY last_put_on DESC, tag_key;

-- name: library_page
-- The photos page: at most 1,000 live photos that pass every filter at once, in the order of ?1:
-- newest / oldest (capture time), imported-newest / imported-oldest (when the photo came into this
-- library), best (rating, then newest), camera (model, serial, file name); uuid breaks every tie,
-- so pages are stable. ?2 tags: every one is on the photo, as stored. ?3 words, lower-cased: each
-- is found in the photo's file names, camera, session and tags lowered with lower() (ASCII, as the
-- words were). ?4 marked, ?5 not marked, ?6 unrated ("1" to apply); ?7 stars: at least that many.
-- Column 20 counts the photos that match. Unfiltered, newest and oldest come from the camera-and-
-- time index; filters are sets built once (ratings, tags) or tests per photo (words).
WITH filtered AS NOT MATERIALIZED (
    SELECT p.id, p.uuid, p.camera_id, p.captured_at, p.recorded_at, p.camera_filename
    FROM photos p
    WHERE p.deleted_at = 0
      AND (?4 != '1' OR p.uuid IN (SELECT photo_uuid FROM ratings WHERE culled_at != 0))
      AND (?5 != '1' OR p.uuid NOT IN (SELECT photo_uuid FROM ratings WHERE culled_at != 0))
      AND (?6 != '1' OR p.uuid NOT IN (SELECT photo_uuid FROM ratings WHERE rating != 0))
      AND (CAST(?7 AS INTEGER) <= 0 OR p.uuid IN (SELECT photo_uuid FROM ratings WHERE rating >= CAST(?7 AS INTEGER)))
      AND (json_array_length(?2) = 0 OR p.uuid IN (
              SELECT target_uuid FROM tags WHERE target = 0 AND created_at > deleted_at
                AND tag IN (SELECT value FROM json_each(?2))
              GROUP BY target_uuid HAVING COUNT(DISTINCT tag) = (SELECT COUNT(DISTINCT value) FROM json_each(?2))))
      AND (json_array_length(?3) = 0 OR NOT EXISTS (SELECT 1 FROM json_each(?3) word WHERE instr(lower(
              p.camera_filename || char(10) ||
              (SELECT m.model || char(10) || c.serial FROM cameras c JOIN camera_models m ON m.id = c.model_id
               WHERE c.id = p.camera_id) || char(10) ||
              COALESCE((SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' LIMIT 1), '')
              || char(10) ||
              COALESCE((SELECT s.name FROM photo_sessions ps JOIN capture_sessions s ON s.uuid = ps.session_uuid
                        WHERE ps.photo_uuid = p.uuid), '') || char(10) ||
              COALESCE((SELECT group_concat(tag, char(10)) FROM tags WHERE target = 0 AND target_uuid = p.uuid
                        AND created_at > deleted_at), '')), word.value) = 0))
),
unfiltered AS MATERIALIZED (
    SELECT json_array_length(?2) = 0 AND json_array_length(?3) = 0 AND ?4 != '1' AND ?5 != '1' AND ?6 != '1'
           AND CAST(?7 AS INTEGER) <= 0 AS yes
),
-- Unfiltered, the newest (or oldest) thousand lie within each camera's newest (oldest) thousand,
-- which the camera-and-time index gives without sorting the library.
edges AS MATERIALIZED (
    SELECT cam.id AS camera_id,
           CASE WHEN ?1 = 'oldest' THEN -9223372036854775808 ELSE
               COALESCE((SELECT h.captured_at FROM photos h WHERE h.camera_id = cam.id AND h.deleted_at = 0
                         ORDER BY h.captured_at DESC LIMIT 1 OFFSET 999), -9223372036854775808) END AS since,
           CASE WHEN ?1 != 'oldest' THEN 9223372036854775807 ELSE
               COALESCE((SELECT h.captured_at FROM photos h WHERE h.camera_id = cam.id AND h.deleted_at = 0
                         ORDER BY h.captured_at LIMIT 1 OFFSET 999), 9223372036854775807) END AS until
    FROM cameras cam, unfiltered WHERE unfiltered.yes AND ?1 IN ('newest', 'oldest')
),
page AS (
    SELECT id FROM (
        SELECT p.id FROM edges e JOIN photos p ON p.camera_id = e.camera_id AND p.captured_at BETWEEN e.since AND e.until
        WHERE p.deleted_at = 0
        ORDER BY CASE WHEN ?1 = 'oldest' THEN p.captured_at END, CASE WHEN ?1 = 'oldest' THEN p.uuid END,
                 CASE WHEN ?1 != 'oldest' THEN p.captured_at END DESC, p.uuid DESC
        LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT f.id FROM filtered f, unfiltered WHERE NOT unfiltered.yes AND ?1 = 'oldest'
        ORDER BY f.captured_at, f.uuid LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT f.id FROM filtered f, unfiltered WHERE ?1 NOT IN ('oldest', 'imported-newest',
        'imported-oldest', 'best', 'camera') AND NOT (unfiltered.yes AND ?1 = 'newest')
        ORDER BY f.captured_at DESC, f.uuid DESC LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT id FROM filtered WHERE ?1 = 'imported-newest'
        ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at) DESC, uuid DESC LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT id FROM filtered WHERE ?1 = 'imported-oldest'
        ORDER BY COALESCE(NULLIF(recorded_at, 0), captured_at), uuid LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT f.id FROM filtered f LEFT JOIN ratings r ON r.photo_uuid = f.uuid WHERE ?1 = 'best'
        ORDER BY COALESCE(r.rating, 0) DESC, f.captured_at DESC, f.uuid DESC LIMIT 1000)
    UNION ALL
    SELECT id FROM (SELECT f.id FROM filtered f JOIN cameras c ON c.id = f.camera_id
        JOIN camera_models m ON m.id = c.model_id WHERE ?1 = 'camera'
        ORDER BY m.model, c.serial, f.camera_filename, f.uuid LIMIT 1000)
)
SELECT p.uuid, p.camera_filename, p.captured_at,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.width ELSE p.height END, NULL, NULL, NULL,
       m.model,
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1),
       COALESCE(r.rating, 0), NULL, NULL, COALESCE(r.culled_at != 0, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 0 AND target_uuid = p.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key)),
       c.serial, s.number, s.name, p.recorded_at,
       (SELECT CASE WHEN yes THEN (SELECT COUNT(*) FROM photos WHERE deleted_at = 0) ELSE (SELECT COUNT(*) FROM filtered) END FROM unfiltered)
FROM page
JOIN photos p ON p.id = page.id
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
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

-- name: transfer_states
SELECT state, direction, COUNT(*) FROM transfer_facts GROUP BY state, direction ORDER BY state, direction;

-- name: transfer_page
-- The Transfers page: at most 500 photos of the transfer list (the transfer_facts view, over the
-- history window) in the order of ?1: latest / oldest (last activity), largest (file size), state
-- (its text, then latest); uuid breaks ties. ?2 states: the photo's is one of them (none: any).
-- ?3 words, lower-cased: each is found in the file names, camera, session, tags and state lowered
-- with lower(). Columns 29 to 34 are the outcomes down then up of thumbnail, display and original;
-- 28 the reason of the latest failure; column 35 counts the photos that match.
WITH matching AS MATERIALIZED (
    SELECT f.photo_uuid AS uuid, f.state, f.direction, f.last_activity_at, f.captured_at, f.byte_size
    FROM transfer_facts f
    LEFT JOIN photos p ON p.uuid = f.photo_uuid
    LEFT JOIN pull_wanted w ON w.photo_uuid = f.photo_uuid
    LEFT JOIN cameras c ON c.id = p.camera_id
    LEFT JOIN camera_models m ON m.id = c.model_id
    WHERE (json_array_length(?2) = 0 OR f.state IN (SELECT value FROM json_each(?2)))
      AND NOT EXISTS (SELECT 1 FROM json_each(?3) word WHERE instr(lower(
              COALESCE(p.camera_filename, w.camera_filename, '') || char(10) || COALESCE(w.stored_filename, '') ||
              char(10) || COALESCE(m.model, '') || char(10) || COALESCE(c.serial, '') || char(10) || f.state ||
              char(10) ||
              COALESCE((SELECT path FROM renditions WHERE photo_uuid = f.photo_uuid AND kind = 'original' LIMIT 1), '')
              || char(10) ||
              COALESCE((SELECT s.name FROM photo_sessions ps JOIN capture_sessions s ON s.uuid = ps.session_uuid
                        WHERE ps.photo_uuid = f.photo_uuid), '') || char(10) ||
              COALESCE((SELECT group_concat(tag, char(10)) FROM tags WHERE target = 0 AND target_uuid = f.photo_uuid
                        AND created_at > deleted_at), '')), word.value) = 0)
),
page AS (
    SELECT * FROM matching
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
       COALESCE((SELECT path FROM renditions WHERE photo_uuid = page.uuid AND kind = 'original-thumbnail'
                 ORDER BY id DESC LIMIT 1), NULLIF(w.thumbnail_path, ''), ''),
       NULL, m.model, NULL, NULL, NULL, NULL, NULL, NULL, s.name, NULL, NULL,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = page.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = page.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.width ELSE p.height END, NULL,
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 0 AND target_uuid = page.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key)),
       c.serial, s.number, page.last_activity_at, page.direction,
       CASE WHEN page.state = 'failed' THEN
           COALESCE(NULLIF(a.down_original_why, ''), NULLIF(a.up_original_why, ''), NULLIF(a.down_display_why, ''),
                    NULLIF(a.up_display_why, ''), NULLIF(a.down_thumbnail_why, ''), NULLIF(a.up_thumbnail_why, ''), '')
       ELSE '' END,
       a.down_thumbnail, a.down_display, a.down_original, a.up_thumbnail, a.up_display, a.up_original,
       (SELECT COUNT(*) FROM matching)
FROM page
JOIN transfer_activity a ON a.photo_uuid = page.uuid
LEFT JOIN photos p ON p.uuid = page.uuid
LEFT JOIN pull_wanted w ON w.photo_uuid = page.uuid
LEFT JOIN cameras c ON c.id = p.camera_id
LEFT JOIN camera_models m ON m.id = c.model_id
LEFT JOIN photo_sessions ps ON ps.photo_uuid = page.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY
    CASE ?1 WHEN 'largest' THEN page.byte_size END DESC,
    CASE ?1 WHEN 'state' THEN page.state END,
    CASE ?1 WHEN 'oldest' THEN page.last_activity_at END,
    CASE ?1 WHEN 'oldest' THEN NULL ELSE page.last_activity_at END DESC,
    page.uuid;

-- name: camera_list
-- Every known camera with its library photos, the most recently used first.
SELECT c.uuid, m.make, m.model, c.serial, c.shutter_count,
       COUNT(p.id), COALESCE(MIN(p.captured_at), 0), COALESCE(MAX(p.captured_at), 0)
FROM cameras c
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN photos p ON p.camera_id = c.id AND p.deleted_at = 0
GROUP BY c.id
ORDER BY COALESCE(MAX(p.captured_at), 0) DESC, c.id;

-- name: camera_stage
-- The newest photo of the camera (?1) in scope: the current session (?2) when there is one, else
-- the photos recorded since the application started (?3). Column 15 counts the photos in scope.
WITH scope AS (
    SELECT p.* FROM photos p JOIN cameras c ON c.id = p.camera_id
    WHERE c.uuid = ?1 AND p.deleted_at = 0
      AND CASE WHEN COALESCE(?2, '') != ''
               THEN EXISTS (SELECT 1 FROM photo_sessions WHERE photo_uuid = p.uuid AND session_uuid = ?2)
               ELSE p.recorded_at >= CAST(?3 AS INTEGER) END
)
SELECT p.uuid, p.camera_filename, p.captured_at,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.height ELSE p.width END,
       CASE WHEN (SELECT width - height FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1) * (p.width - p.height) < 0 THEN p.width ELSE p.height END,
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-display' ORDER BY id DESC LIMIT 1),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original-thumbnail' ORDER BY id DESC LIMIT 1),
       COALESCE(r.rating, 0),
       (SELECT path FROM renditions WHERE photo_uuid = p.uuid AND kind = 'original' ORDER BY id LIMIT 1),
       COALESCE(r.culled_at != 0, 0),
       m.model, c.uuid, c.serial, s.number, s.name,
       (SELECT COUNT(*) FROM scope)
FROM scope p
JOIN cameras c ON c.id = p.camera_id
JOIN camera_models m ON m.id = c.model_id
LEFT JOIN ratings r ON r.photo_uuid = p.uuid
LEFT JOIN photo_sessions ps ON ps.photo_uuid = p.uuid
LEFT JOIN capture_sessions s ON s.uuid = ps.session_uuid AND s.deleted_at = 0
ORDER BY p.captured_at DESC, p.id DESC
LIMIT 1;

-- name: library_holdings
SELECT kind, files, bytes FROM library_held ORDER BY kind;

-- name: library_sessions
-- Every live session, the newest first.
SELECT s.uuid, s.number, s.name, s.started_at,
       (SELECT COUNT(*) FROM photo_sessions ps JOIN photos p ON p.uuid = ps.photo_uuid
        WHERE ps.session_uuid = s.uuid AND p.deleted_at = 0),
       (SELECT group_concat(tag, char(31)) FROM (SELECT tag FROM tags WHERE target = 2 AND target_uuid = s.uuid
                                                 AND created_at > deleted_at ORDER BY tag_key))
FROM capture_sessions s
WHERE s.deleted_at = 0
ORDER BY s.started_at DESC, s.id DESC;

-- name: transfer_totals
-- Column 0 the photos in the library, column 8 the originals still to arrive here (wanted and not
-- stopped); columns 1 to 7 are not read.
SELECT (SELECT COUNT(*) FROM photos WHERE deleted_at = 0), 0, 0, 0, 0, 0, 0, 0,
       (SELECT COUNT(*) FROM pull_wanted w WHERE w.outcome != 'stopped'
          AND NOT EXISTS (SELECT 1 FROM renditions WHERE photo_uuid = w.photo_uuid AND kind = 'original'));
