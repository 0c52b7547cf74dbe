// The pull_misses table: one row per photo and file kind, written whole by the puller, its one
// writer but for the user's retry, which makes a photo's files due.
#include "db/qzdm_pull_misses.h"

#include "db/qzdm_rows.h"

namespace qz {

std::optional<PullMissT> dmGetPullMiss(const String& photoUuid, const String& kind) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind, tries, misses, first_miss_at, next_try_at, failures, held, reason "
        "FROM pull_misses WHERE photo_uuid = ? AND kind = ?;");
    // The lambda reads by position, in the order of the SELECT list above. The held flag is stored
    // as an integer, and any value but 0 reads as true.
    return dmReadRow(select.run().bindText(1, photoUuid).bindText(2, kind), [](const DbStatement::Run& row) {
        return PullMissT{row.columnText(0),  row.columnText(1),       row.columnInt64(2),
                         row.columnInt64(3), row.columnInt64(4),      row.columnInt64(5),
                         row.columnInt64(6), row.columnInt64(7) != 0, row.columnText(8)};
    });
}

bool dmPutPullMiss(const PullMissT& miss) {
    // Every column outside the key is replaced and nothing is added up here. To count one more
    // try, a caller has to pass the full row with the new count: passing tries 1 over a stored 4
    // leaves 1.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO pull_misses (photo_uuid, kind, tries, misses, first_miss_at, next_try_at, failures, held, reason) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(photo_uuid, kind) DO UPDATE SET tries = excluded.tries, "
        "misses = excluded.misses, first_miss_at = excluded.first_miss_at, next_try_at = excluded.next_try_at, "
        "failures = excluded.failures, held = excluded.held, reason = excluded.reason;");
    return dmFinished(upsert.run()
                          .bindText(1, miss.photo_uuid)
                          .bindText(2, miss.kind)
                          .bindInt64(3, miss.tries)
                          .bindInt64(4, miss.misses)
                          .bindInt64(5, miss.first_miss_at)
                          .bindInt64(6, miss.next_try_at)
                          .bindInt64(7, miss.failures)
                          .bindInt64(8, miss.held ? 1 : 0)
                          .bindText(9, miss.reason));
}

bool dmClearPullMiss(const String& photoUuid, const String& kind) {
    static thread_local DbCachedStatement remove("DELETE FROM pull_misses WHERE photo_uuid = ? AND kind = ?;");
    return dmFinished(remove.run().bindText(1, photoUuid).bindText(2, kind));
}

bool dmHasHeldPullMisses() {
    // EXISTS yields one row holding 0 or 1 even when nothing is held, so the fallback to false
    // matters only when no row could be read.
    static thread_local DbCachedStatement select("SELECT EXISTS (SELECT 1 FROM held_pull_misses);");
    DbStatement::Run run = select.run();
    return dmReadRow(run, [](const DbStatement::Run& row) { return row.columnInt64(0) != 0; }).value_or(false);
}

bool dmHasHeldPullMissesTriedBefore(int64_t when) {
    // The comparison is strict: a try held at 1000 counts for a `when` of 1001 but not for 1000.
    static thread_local DbCachedStatement select(
        "SELECT EXISTS (SELECT 1 FROM held_pull_misses WHERE next_try_at < ?);");
    return dmReadRow(select.run().bindInt64(1, when), [](const DbStatement::Run& row) {
               return row.columnInt64(0) != 0;
           }).value_or(false);
}

bool dmReleaseHeldPullMisses() {
    // This works on pull_misses itself and not on held_pull_misses, so held rows that are no
    // longer waited for are released as well. The counts of tries, misses and failures stay.
    static thread_local DbCachedStatement update(
        "UPDATE pull_misses SET held = 0, next_try_at = 0 WHERE held != 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

// A held row is released when held_pull_misses no longer lists it, or when it is a copy that
// nothing asks for. With all three flags false, a held display copy is always released, while a
// held thumbnail stays as long as its photo has a waiting row in pull_wanted. With
// displaysOfWantedOriginals true, the display copy stays on that same condition. Rows of kind
// 'original' can leave only by the first way.
bool dmReleaseUnwaitedPullMisses(const WantedCopies& wanted) {
    // A copy is waited for while the level wants it, or as the face of an original still wanted
    // (only a thumbnail, or at the originals level a display copy too, which is then made here).
    static thread_local DbCachedStatement update(
        "UPDATE pull_misses SET held = 0, next_try_at = 0 WHERE held != 0 AND ("
        "NOT EXISTS (SELECT 1 FROM held_pull_misses h WHERE h.photo_uuid = pull_misses.photo_uuid "
        "AND h.kind = pull_misses.kind) "
        "OR (kind != 'original' AND NOT (kind = 'original-thumbnail' AND ?1 != 0) "
        "AND NOT (kind = 'original-display' AND ?2 != 0) "
        "AND NOT ((kind = 'original-thumbnail' OR ?3 != 0) AND EXISTS (SELECT 1 FROM pull_wanted w "
        "WHERE w.photo_uuid = pull_misses.photo_uuid AND w.outcome = 'waiting'))));");
    // The placeholders are numbered, so these positions belong to ?1, ?2 and ?3 wherever those
    // stand in the statement.
    return dmFinished(update.run()
                          .bindInt64(1, wanted.thumbnails ? 1 : 0)
                          .bindInt64(2, wanted.displays ? 1 : 0)
                          .bindInt64(3, wanted.displaysOfWantedOriginals ? 1 : 0));
}

bool dmMakePullMissesDue(const String& photoUuid) {
    // The row is matched by photo alone, so all its file kinds become due at once. The held flag
    // and the counts are not changed.
    static thread_local DbCachedStatement update("UPDATE pull_misses SET next_try_at = 0 WHERE photo_uuid = ?;");
    return dmFinished(update.run().bindText(1, photoUuid));
}

std::vector<std::pair<String, String>> dmGetHeldPullMisses(int32_t limit) {
    // A held try's next_try_at is when it was made.
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind FROM held_pull_misses ORDER BY next_try_at, photo_uuid, kind LIMIT ?;");
    // Uuid and kind settle equal times, so a limited list picks the same files each time. SQLite
    // reads a negative limit as no limit.
    return dmReadRows(select.run().bindInt64(1, limit), [](const DbStatement::Run& row) {
        return std::pair<String, String>(row.columnText(0), row.columnText(1));
    });
}

std::vector<String> dmGetHeldPullMissPhotos(int32_t limit) {
    // DISTINCT is applied before the limit, so a photo with both its original and its thumbnail
    // held takes one place, not two. No order is promised.
    static thread_local DbCachedStatement select(
        "SELECT DISTINCT photo_uuid FROM held_pull_misses LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, limit), [](const DbStatement::Run& row) { return row.columnText(0); });
}

std::vector<String> dmGetPhotosWithServerThumbnail(int32_t limit) {
    // A thumbnail counts when it has a path and a synced_at other than 0. The newest first goes by
    // the row id of the rendition, not by when the photo was taken or inserted.
    static thread_local DbCachedStatement select(
        "SELECT r.photo_uuid FROM renditions r JOIN photos p ON p.uuid = r.photo_uuid "
        "WHERE r.kind = 'original-thumbnail' AND r.path != '' AND r.synced_at != 0 AND p.deleted_at = 0 "
        "ORDER BY r.id DESC LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, limit), [](const DbStatement::Run& row) { return row.columnText(0); });
}

}  // namespace qz
