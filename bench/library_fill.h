// The SQL that fills a library of the core's schema with photos for the application's
// benchmarks, in one transaction: two cameras, a session per 500 photos, ratings (one in fifty
// culled), a tag each, and an original, a thumbnail and a display copy each.
#pragma once

#include <string>

inline std::string libraryFillSql(int photos, int photosPerSession) {
    const std::string n = std::to_string(photos);
    return "BEGIN;"
           "INSERT INTO camera_models (uuid, make, model) VALUES ('m1', 'Canon', 'EOS R5'), ('m2', 'Nikon', 'Z 6');"
           "INSERT INTO cameras (uuid, model_id, serial) VALUES ('c1', 1, '0101'), ('c2', 2, '0202');"
           "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < " + n + " / " +
           std::to_string(photosPerSession) + " - 1) "
           "INSERT INTO capture_sessions (uuid, number, name, photographer, started_at) "
           "SELECT printf('s%06d', v), v + 1, 'Shoot ' || v, 'Ana', 1700000000000000 + v * 500000000 FROM k;"
           "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < " + n + " - 1) "
           "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, recorded_at, "
           "  origin, synced_at) "
           "SELECT printf('p%08d', v), 1 + v % 2, v + 1, printf('IMG_%05d.JPG', v % 100000), "
           "  1700000000000000 + v * 1000000, 6000, 4000, 1700000000000000 + v * 1000000 + 500, 1, 1 FROM k;"
           "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, synced_at) "
           "SELECT uuid, id % 6, 1, CASE WHEN id % 50 = 0 THEN 1 ELSE 0 END, 1 FROM photos;"
           "INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at, synced_at) "
           "SELECT uuid, printf('s%06d', (id - 1) / " + std::to_string(photosPerSession) + "), 1, 1 FROM photos;"
           "INSERT INTO tags (target, target_uuid, tag, tag_key, created_at, synced_at) "
           "SELECT 0, uuid, 'tag ' || (id % 40), 'tag ' || (id % 40), 1, 1 FROM photos;"
           "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) "
           "SELECT uuid, 'original', 8000000, '/photos/CAM_1/TB_' || id || '.jpg', 1 FROM photos;"
           "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) "
           "SELECT uuid, 'original-thumbnail', 20000, '/photos/CAM_1/TB_' || id || '-thumbnail.jpg', 1 FROM photos;"
           "INSERT INTO renditions (photo_uuid, kind, byte_size, path, synced_at) "
           "SELECT uuid, 'original-display', 300000, '/photos/CAM_1/TB_' || id || '-display.jpg', 1 FROM photos;"
           "COMMIT;";
}

// The SQL that gives the first `transfers` photos of such a library a transfer of their original
// each, finished a second apart back from now (so within the history window up to 604,800 of
// them): every third down, the rest up; one in fifty failed, one in fifty still under way. A
// further hundredth as many originals are wanted from the server, waiting or failed.
inline std::string transferFillSql(int transfers) {
    const std::string n = std::to_string(transfers);
    return "BEGIN;"
           "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < " + n + " - 1), "
           "now(at) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000000) "
           "INSERT INTO transfers (photo_uuid, kind, direction, outcome, reason, bytes_done, bytes_total, started_at, "
           "  finished_at) "
           "SELECT printf('p%08d', v), 'original', CASE WHEN v % 3 = 0 THEN 'down' ELSE 'up' END, "
           "  CASE v % 50 WHEN 0 THEN 'failed' WHEN 1 THEN 'active' ELSE 'done' END, "
           "  CASE WHEN v % 50 = 0 THEN 'Network' ELSE '' END, CASE WHEN v % 50 = 0 THEN 0 ELSE 4000000 END, "
           "  8000000, now.at - (v + 2) * 1000000, CASE WHEN v % 50 = 1 THEN 0 ELSE now.at - (v + 1) * 1000000 END "
           "FROM k, now;"
           "WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < " + n + " / 100 - 1) "
           "INSERT INTO pull_wanted (photo_uuid, camera_uuid, stored_filename, camera_filename, captured_at, outcome, "
           "  attempts, last_attempt_at) "
           "SELECT printf('w%08d', v), 'c1', 'TB_w' || v || '.jpg', printf('IMG_W%05d.JPG', v), "
           "  1600000000000000 + v * 1000000, CASE WHEN v % 10 = 0 THEN 'failed' ELSE 'waiting' END, v % 2, 0 FROM k;"
           "COMMIT;";
}
