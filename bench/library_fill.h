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
