// The rendition_failures table: a failed attempt adds to a row's count, a kept copy removes it.
#include "db/qzdm_rendition_failures.h"

#include "db/qzdm_rows.h"

namespace qz {

// Counts failed attempts at keeping a copy, with one row for each pair of photo and kind. The
// first failure inserts attempts 1; each later one adds 1 and replaces both times, so after three
// the row says 3 with the times of the third. The caller chooses dueAt, as no pause is worked out
// here. dmClearRenditionFailure deletes the row, so a failure after it counts from 1 again.
bool dmRecordRenditionFailure(const String& photoUuid, const String& kind, int64_t failedAt, int64_t dueAt) {
    static thread_local DbCachedStatement upsert(
        "INSERT INTO rendition_failures (photo_uuid, kind, attempts, failed_at, due_at) VALUES (?, ?, 1, ?, ?) "
        "ON CONFLICT(photo_uuid, kind) DO UPDATE SET attempts = rendition_failures.attempts + 1, "
        "failed_at = excluded.failed_at, due_at = excluded.due_at;");
    return dmFinished(upsert.run().bindText(1, photoUuid).bindText(2, kind).bindInt64(3, failedAt).bindInt64(4, dueAt));
}

bool dmClearRenditionFailure(const String& photoUuid, const String& kind) {
    static thread_local DbCachedStatement remove("DELETE FROM rendition_failures WHERE photo_uuid = ? AND kind = ?;");
    return dmFinished(remove.run().bindText(1, photoUuid).bindText(2, kind));
}

std::optional<RenditionFailureT> dmGetRenditionFailure(const String& photoUuid, const String& kind) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind, attempts, failed_at, due_at FROM rendition_failures "
        "WHERE photo_uuid = ? AND kind = ?;");
    return dmReadRow(select.run().bindText(1, photoUuid).bindText(2, kind), [](const DbStatement::Run& row) {
        // The select list has the same order as the members of RenditionFailureT, and the two have
        // to change together.
        return RenditionFailureT{row.columnText(0), row.columnText(1), row.columnInt64(2), row.columnInt64(3),
                                 row.columnInt64(4)};
    });
}

}  // namespace qz
