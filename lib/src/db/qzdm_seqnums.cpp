// The camera_seqnums counters. The local step adds one per photo; the server merge keeps the
// larger of each value, so a counter never goes back and no number is handed out twice.
#include "db/qzdm_seqnums.h"

#include "db/qzdm_rows.h"

namespace qz {

// Reads the counter, then writes it, in separate statements; the caller's transaction has to hold
// the two together, or two callers could read the same number.
std::optional<int64_t> dmNextSeqnum(const String& cameraUuid, int64_t time) {
    // Being static thread_local, the statement object is built on a thread's first call and kept
    // for that thread, so threads never share its bindings.
    static thread_local DbCachedStatement select("SELECT next_seqnum FROM camera_seqnums WHERE camera_uuid = ?;");
    const std::optional<int64_t> next = dmReadInt64(select.run().bindText(1, cameraUuid));
    // dmReadInt64 gives empty for a failed read as well as for a missing row. If the row does
    // exist, the plain INSERT breaks the unique camera_uuid and the call returns empty, so number
    // 1 is not handed out again.
    if (!next) {
        static thread_local DbCachedStatement insert(
            "INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at) VALUES (?, ?, ?);");
        // Stores 2 because this call itself hands out 1.
        if (!dmFinished(insert.run().bindText(1, cameraUuid).bindInt64(2, 2).bindInt64(3, time)))
            return std::nullopt;
        return 1;
    }
    static thread_local DbCachedStatement update(
        "UPDATE camera_seqnums SET next_seqnum = ?, updated_at = ? WHERE camera_uuid = ?;");
    if (!dmFinished(update.run().bindInt64(1, *next + 1).bindInt64(2, time).bindText(3, cameraUuid)))
        return std::nullopt;
    // The value read before the update is the one taken: with 7 stored, the row moves to 8 and the
    // caller gets 7.
    return next;
}

std::optional<int64_t> dmPeekSeqnum(const String& cameraUuid) {
    static thread_local DbCachedStatement select("SELECT next_seqnum FROM camera_seqnums WHERE camera_uuid = ?;");
    DbStatement::Run run = select.run();
    run.bindText(1, cameraUuid);
    // Steps by hand rather than through dmReadInt64, which would not tell a missing row (the
    // answer is 1) from a failed read (no answer).
    switch (run.step()) {
    case DbStep::Row: return run.columnInt64(0);
    case DbStep::Done: return 1;
    case DbStep::Error: break;
    }
    return std::nullopt;
}

bool dmTakeSeqnums(const String& cameraUuid, int64_t first, int64_t count, int64_t time) {
    // The test on next_seqnum and the write are one statement, so no other writer can come between
    // them. With first 5 and count 3 the row goes from 5 to 8; if it already stands at 6, nothing
    // matches and no row is returned.
    static thread_local DbCachedStatement update(
        "UPDATE camera_seqnums SET next_seqnum = ?, updated_at = ? WHERE camera_uuid = ? AND next_seqnum = ? "
        "RETURNING next_seqnum;");
    if (dmGotRow(update.run().bindInt64(1, first + count).bindInt64(2, time).bindText(3, cameraUuid).bindInt64(4, first)))
        return true;
    // A camera without a counter peeks as 1, so only first = 1 can still succeed by making the
    // row; any other first means that the counter has moved.
    if (first != 1)
        return false;
    // DO NOTHING returns no row when the camera already has a counter, so that case ends as false
    // and leaves the counter alone.
    static thread_local DbCachedStatement insert(
        "INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(camera_uuid) DO NOTHING RETURNING next_seqnum;");
    return dmGotRow(insert.run().bindText(1, cameraUuid).bindInt64(2, first + count).bindInt64(3, time));
}

std::optional<CameraSeqnumT> dmGetSeqnum(const String& cameraUuid) {
    static thread_local DbCachedStatement select(
        "SELECT camera_uuid, next_seqnum, updated_at FROM camera_seqnums WHERE camera_uuid = ?;");
    return dmReadRow(select.run().bindText(1, cameraUuid), [](const DbStatement::Run& row) {
        return CameraSeqnumT{row.columnText(0), row.columnInt64(1), row.columnInt64(2)};
    });
}

bool dmMergeSeqnum(const CameraSeqnumT& seqnum) {
    // The two values are merged separately: stored (8, 100) and incoming (6, 200) become (8, 200).
    // When neither is larger, the WHERE skips the update and the call still returns true.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO camera_seqnums (camera_uuid, next_seqnum, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(camera_uuid) DO UPDATE SET next_seqnum = MAX(next_seqnum, excluded.next_seqnum), "
        "updated_at = MAX(updated_at, excluded.updated_at) "
        "WHERE excluded.next_seqnum > next_seqnum OR excluded.updated_at > updated_at;");
    return dmFinished(upsert.run()
                          .bindText(1, seqnum.camera_uuid)
                          .bindInt64(2, seqnum.next_seqnum)
                          .bindInt64(3, seqnum.updated_at));
}

// Empty when the row does not exist or the read failed.
std::optional<String> dmGetSeqnumCameraUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT camera_uuid FROM camera_seqnums WHERE rowid = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

}  // namespace qz
