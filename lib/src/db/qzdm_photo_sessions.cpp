// The photo_sessions table: a photo's link to its session, merged by its update time with
// greater-or-equal winning; a losing link leaves the row, its synced_at included, as it was.
#include "db/qzdm_photo_sessions.h"

#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Reads photo_uuid, session_uuid, updated_at.
PhotoSessionT readLink(const DbStatement::Run& run) {
    // Both dmGetPhotoSession and dmGetUnsyncedPhotoSessions select these three columns in this
    // order.
    return PhotoSessionT{run.columnText(0), run.columnText(1), run.columnInt64(2)};
}

}  // namespace

bool dmSetPhotoSession(const PhotoSessionT& link) {
    // Only the times are compared, inside the statement, so no read has to come first. With
    // updated_at 200 stored, a link from 150 fails the WHERE and changes nothing, while one from
    // 200 or 250 replaces the session and sets synced_at to 0. Setting the same link again with
    // the same time therefore makes it due to be sent again.
    static thread_local DbCachedStatement upsert(
        "INSERT INTO photo_sessions (photo_uuid, session_uuid, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(photo_uuid) DO UPDATE SET session_uuid = excluded.session_uuid, "
        "updated_at = excluded.updated_at, synced_at = 0 WHERE excluded.updated_at >= photo_sessions.updated_at;");
    return dmFinished(
        upsert.run().bindText(1, link.photo_uuid).bindText(2, link.session_uuid).bindInt64(3, link.updated_at));
}

std::optional<PhotoSessionT> dmGetPhotoSession(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE photo_uuid = ?;");
    return dmReadRow(select.run().bindText(1, photoUuid), readLink);
}

std::vector<String> dmGetSessionPhotoUuids(const String& sessionUuid) {
    // Sorting by photo uuid makes the result independent of the order in which the links were set.
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid FROM photo_sessions WHERE session_uuid = ? ORDER BY photo_uuid;");
    return dmReadTexts(select.run().bindText(1, sessionUuid));
}

std::vector<PhotoSessionT> dmGetUnsyncedPhotoSessions() {
    // A synced_at of 0 is the mark of an unsent link, and the row id gives the list a fixed order.
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, session_uuid, updated_at FROM photo_sessions WHERE synced_at = 0 ORDER BY rowid;");
    DbStatement::Run run = select.run();
    return dmReadRows(run, readLink);
}

std::optional<String> dmGetPhotoSessionPhotoUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT photo_uuid FROM photo_sessions WHERE rowid = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

bool dmPhotoSessionNeedsSync(const String& photoUuid) {
    static thread_local DbCachedStatement select("SELECT synced_at FROM photo_sessions WHERE photo_uuid = ?;");
    return dmUnsent(select.run().bindText(1, photoUuid));
}

bool dmMarkPhotoSessionSynced(const String& photoUuid, int64_t time) {
    // An UPDATE that matches no row still finishes without error, so RETURNING supplies a row as
    // the proof that the link exists. The time must not be 0, since that would leave the link
    // marked as unsent.
    static thread_local DbCachedStatement update(
        "UPDATE photo_sessions SET synced_at = ? WHERE photo_uuid = ? RETURNING photo_uuid;");
    return dmGotRow(update.run().bindInt64(1, time).bindText(2, photoUuid));
}

bool dmClearPhotoSessionSyncState() {
    // There is no WHERE, so every link becomes unsent and dmGetUnsyncedPhotoSessions lists them
    // all again.
    static thread_local DbCachedStatement update("UPDATE photo_sessions SET synced_at = 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

}  // namespace qz
