// The ratings table. Rating and culling are merged separately, each by its own update time, with
// greater-or-equal winning; a losing local write leaves the row, its synced_at included, as it was.
// A server record that loses a part leaves the row unsent, since the server lacks that part.
#include "db/qzdm_ratings.h"

#include "db/qzdm_rows.h"

namespace qz {

// Upserts on photo_uuid let the database compare the incoming time with the stored one, so no
// caller has to read the row before writing. Local writes go through dmSetRating and
// dmSetPhotoCulled, each touching its own half of the row, while dmApplyServerRating merges both
// halves at once. They share synced_at, where 0 means unsent: a winning local write sets it to 0,
// the sync queries look for that 0, and dmMarkRatingSynced replaces it.
bool dmSetRating(const RatingT& rating) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO ratings (photo_uuid, rating, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET rating = excluded.rating, updated_at = excluded.updated_at, "
        "/* only a winning write makes the rating unsent: a losing one never marks a state to send */ "
        "synced_at = 0 WHERE excluded.updated_at >= ratings.updated_at;");
    return dmFinished(
        upsert.run().bindText(1, rating.photo_uuid).bindInt64(2, rating.rating).bindInt64(3, rating.updated_at));
}

// Setting and lifting a cull take the same path, as culledAt 0 is just another value and
// culledUpdatedAt decides. With 200 stored, a change at 150 alters nothing and one at 200 wins.
bool dmSetPhotoCulled(const String& photoUuid, int64_t culledAt, int64_t culledUpdatedAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, synced_at) "
        "VALUES (?, 0, 0, ?, ?, 0) ON CONFLICT(photo_uuid) DO UPDATE SET culled_at = excluded.culled_at, "
        "culled_updated_at = excluded.culled_updated_at, synced_at = 0 "
        "WHERE excluded.culled_updated_at >= ratings.culled_updated_at;");
    return dmFinished(upsert.run().bindText(1, photoUuid).bindInt64(2, culledAt).bindInt64(3, culledUpdatedAt));
}

// Each half is decided alone. Say the row holds rating 3 at 100 and a cull change at 50, and the
// server lists rating 5 at 120 with a cull change at 40: the row becomes 5 at 120, keeps its cull
// state and gets synced_at 0. The last arm of the WHERE catches rows whose values match but whose
// mark is wrong: unsent although both halves win, or stamped although one half loses. A row
// already stamped and equal to the listing is skipped, so its old stamp stays.
bool dmApplyServerRating(const RatingT& listed, int64_t syncedAt) {
    // ?6 is the stamp, taken only when both parts now hold the listed values.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO ratings (photo_uuid, rating, updated_at, culled_at, culled_updated_at, synced_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(photo_uuid) DO UPDATE SET "
        "rating = CASE WHEN excluded.updated_at >= ratings.updated_at THEN excluded.rating ELSE ratings.rating END, "
        "updated_at = MAX(excluded.updated_at, ratings.updated_at), "
        "culled_at = CASE WHEN excluded.culled_updated_at >= ratings.culled_updated_at "
        "THEN excluded.culled_at ELSE ratings.culled_at END, "
        "culled_updated_at = MAX(excluded.culled_updated_at, ratings.culled_updated_at), "
        "synced_at = CASE WHEN excluded.updated_at >= ratings.updated_at "
        "AND excluded.culled_updated_at >= ratings.culled_updated_at THEN excluded.synced_at ELSE 0 END "
        // Only a row that changes is written, so a listing read again posts no row events.
        "WHERE (excluded.updated_at >= ratings.updated_at "
        "AND (excluded.rating <> ratings.rating OR excluded.updated_at <> ratings.updated_at)) "
        "OR (excluded.culled_updated_at >= ratings.culled_updated_at "
        "AND (excluded.culled_at <> ratings.culled_at OR excluded.culled_updated_at <> ratings.culled_updated_at)) "
        "OR ((ratings.synced_at = 0) <> NOT (excluded.updated_at >= ratings.updated_at "
        "AND excluded.culled_updated_at >= ratings.culled_updated_at));");
    return dmFinished(upsert.run()
                          .bindText(1, listed.photo_uuid)
                          .bindInt64(2, listed.rating)
                          .bindInt64(3, listed.updated_at)
                          .bindInt64(4, listed.culled_at)
                          .bindInt64(5, listed.culled_updated_at)
                          .bindInt64(6, syncedAt));
}

std::optional<RatingT> dmGetRating(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, rating, updated_at, culled_at, culled_updated_at FROM ratings WHERE photo_uuid = ?;");
    return dmReadRow(select.run().bindText(1, photoUuid), [](const DbStatement::Run& row) {
        // The values follow the member order of RatingT. The cast is needed because brace
        // initialization refuses to narrow an int64_t to int8_t.
        return RatingT{row.columnText(0), static_cast<int8_t>(row.columnInt64(1)), row.columnInt64(2),
                       row.columnInt64(3), row.columnInt64(4)};
    });
}

// The stamp is set without comparing update times. A time of 0 would leave the row unsent, since 0
// is the mark the sync queries look for.
bool dmMarkRatingSynced(const String& photoUuid, int64_t time) {
    static thread_local DbCachedStatement update("UPDATE ratings SET synced_at = ? WHERE photo_uuid = ?;");
    return dmFinished(update.run().bindInt64(1, time).bindText(2, photoUuid));
}

// False both for a row already sent and for a photo without a row.
bool dmRatingNeedsSync(const String& photoUuid) {
    static thread_local DbCachedStatement select("SELECT 1 FROM ratings WHERE photo_uuid = ? AND synced_at = 0;");
    return dmGotRow(select.run().bindText(1, photoUuid));
}

// Sorts by the rating's time, not the cull's, so a row created by culling alone, with updated_at
// 0, comes ahead of rated ones.
std::vector<String> dmGetUnsyncedRatingPhotoUuids() {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid FROM ratings WHERE synced_at = 0 ORDER BY updated_at;");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

std::optional<String> dmGetRatingPhotoUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT photo_uuid FROM ratings WHERE rowid = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

}  // namespace qz
