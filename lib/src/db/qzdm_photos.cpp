// The photos table. Insertion takes the camera's row, its next number and the row itself in one
// immediate transaction, so a number is never used twice and a failed insertion gives its number
// back. Deletion times are compared strictly, so an older or repeated deletion changes nothing.
#include "db/qzdm_photos.h"

#include "core/qzcore_time.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"
#include "db/qzdm_seqnums.h"

namespace qz {

namespace {

// Both public insertions come through here and differ only in syncedAt: 0 leaves the photo waiting
// to be sent, any other time counts it as sent.
std::optional<String> insertPhoto(const PhotoT& photo, int64_t syncedAt) {
    // The transaction opens before the camera is looked up and the number is taken. Each early
    // return below leaves it without a commit, which is how a failed insertion gives up its
    // number.
    DbTransaction transaction(dbGetConnection());
    static thread_local DbCachedStatement selectCamera("SELECT id FROM cameras WHERE uuid = ?;");
    // A photo row refers to its camera by row id, while callers know only the camera's uuid. A
    // camera that is not registered ends the insertion here, before any number is taken.
    const std::optional<int64_t> cameraId = dmReadInt64(selectCamera.run(transaction).bindText(1, photo.camera_uuid));
    if (!cameraId)
        return std::nullopt;
    int64_t seqnum = photo.seqnum;
    // Only 0 asks for a new number. A photo that arrives with seqnum 57 is stored with 57, and
    // dmNextSeqnum is not called.
    if (seqnum == 0) {
        const std::optional<int64_t> next = dmNextSeqnum(photo.camera_uuid, photo.captured_at);
        if (!next)
            return std::nullopt;
        seqnum = *next;
    }
    // The uuid is settled before the insert because it is also the return value, whether it was
    // given or made here.
    const String uuid = photo.uuid.empty() ? uuidV7() : photo.uuid;
    // Only a conflict on uuid is passed over in silence: the statement then finishes without
    // adding a row, and the caller gets the uuid of the photo already there. A violation of
    // another constraint still fails the insertion.
    static thread_local DbCachedStatement insert(
        "INSERT INTO photos (uuid, camera_id, seqnum, camera_filename, captured_at, width, height, source, format, "
        "capture_mode, capture_group, recorded_at, origin, synced_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(uuid) DO NOTHING;");
    const bool inserted = dmFinished(insert.run(transaction)
                                         .bindText(1, uuid)
                                         .bindInt64(2, *cameraId)
                                         .bindInt64(3, seqnum)
                                         .bindText(4, photo.camera_filename)
                                         .bindInt64(5, photo.captured_at)
                                         .bindInt64(6, photo.width)
                                         .bindInt64(7, photo.height)
                                         .bindInt64(8, photo.source)
                                         .bindInt64(9, photo.format)
                                         .bindInt64(10, photo.capture_mode)
                                         .bindInt64(11, static_cast<int64_t>(photo.capture_group))
                                         .bindInt64(12, photo.recorded_at)
                                         .bindInt64(13, static_cast<int64_t>(photo.origin))
                                         .bindInt64(14, syncedAt));
    // The uuid is handed out only after the commit succeeds, so a caller never holds the uuid of a
    // row that was not stored.
    if (!inserted || !transaction.commit())
        return std::nullopt;
    return uuid;
}

// Reads the columns of dmGetPhoto's query.
PhotoT readPhoto(const DbStatement::Run& row) {
    // The fields are set by name because the query's column order differs from the order of the
    // struct. Column 1 is the camera's uuid, which comes from the joined cameras row and not from
    // photos.
    PhotoT photo;
    photo.uuid = row.columnText(0);
    photo.camera_uuid = row.columnText(1);
    photo.seqnum = row.columnInt64(2);
    photo.camera_filename = row.columnText(3);
    photo.captured_at = row.columnInt64(4);
    // SQLite integers are signed and 64 bits wide, so the narrower fields are widened when bound
    // in insertPhoto and cast back here.
    photo.width = static_cast<uint32_t>(row.columnInt64(5));
    photo.height = static_cast<uint32_t>(row.columnInt64(6));
    photo.source = static_cast<uint8_t>(row.columnInt64(7));
    photo.format = static_cast<uint8_t>(row.columnInt64(8));
    photo.capture_mode = static_cast<uint8_t>(row.columnInt64(9));
    // The cast undoes the one in insertPhoto bit for bit. A group with all 64 bits set is stored
    // as -1 and comes back as the same unsigned number.
    photo.capture_group = static_cast<uint64_t>(row.columnInt64(10));
    photo.recorded_at = row.columnInt64(11);
    photo.deleted_at = row.columnInt64(12);
    photo.files_deleted_at = row.columnInt64(13);
    photo.origin = static_cast<PhotoOrigin>(row.columnInt64(14));
    return photo;
}

// Runs one of the deletion updates, bound (time, uuid, time).
bool updateDeletionTime(DbCachedStatement& update, const String& uuid, int64_t time) {
    // The time is bound twice, once as the new value and once for the comparison in the WHERE.
    // With 500 stored, a time of 400 or 500 matches no row and 600 replaces it; a live photo has 0
    // there, so any positive time wins. The statement finishes in each of these cases.
    return dmFinished(update.run().bindInt64(1, time).bindText(2, uuid).bindInt64(3, time));
}

}  // namespace

std::optional<String> dmInsertPhoto(const PhotoT& photo) { return insertPhoto(photo, 0); }

// The current time is not 0, so a pulled photo stays out of dmGetUnsyncedPhotoUuids and is not
// offered back to the server.
std::optional<String> dmInsertPulledPhoto(const PhotoT& photo) { return insertPhoto(photo, nowMicros()); }

std::optional<PhotoT> dmGetPhoto(const String& uuid) {
    // The join turns the stored camera row id back into the camera's uuid. The column order here
    // is the one readPhoto depends on.
    static thread_local DbCachedStatement select(
        "SELECT p.uuid, c.uuid, p.seqnum, p.camera_filename, p.captured_at, p.width, p.height, p.source, p.format, "
        "p.capture_mode, p.capture_group, p.recorded_at, p.deleted_at, p.files_deleted_at, p.origin "
        "FROM photos p JOIN cameras c ON c.id = p.camera_id WHERE p.uuid = ?;");
    return dmReadRow(select.run().bindText(1, uuid), readPhoto);
}

std::optional<String> dmGetPhotoUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT uuid FROM photos WHERE id = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

std::optional<String> dmFindPhotoByCaptureGroup(const String& cameraUuid, uint64_t captureGroup) {
    // Group 0 means that a photo has no group, so a search for it would match unrelated photos of
    // the camera.
    if (captureGroup == 0)
        return std::nullopt;
    // When several photos of the camera carry the group, the highest row id picks the one inserted
    // last.
    static thread_local DbCachedStatement select(
        "SELECT p.uuid FROM photos p JOIN cameras c ON c.id = p.camera_id WHERE c.uuid = ? AND p.capture_group = ? "
        "ORDER BY p.id DESC LIMIT 1;");
    // The cast is the same as on insertion, so groups above the signed range still compare equal
    // to what was stored.
    return dmReadText(select.run().bindText(1, cameraUuid).bindInt64(2, static_cast<int64_t>(captureGroup)));
}

bool dmDeletePhoto(const String& uuid, int64_t time) {
    // The unsent mark is set in the same UPDATE as the time, so a deletion that loses the
    // comparison does not make the photo due to be sent.
    static thread_local DbCachedStatement update(
        "UPDATE photos SET deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > deleted_at;");
    return updateDeletionTime(update, uuid, time);
}

bool dmRemoveUnkeptPhoto(const String& uuid) {
    static thread_local DbCachedStatement links("DELETE FROM photo_sessions WHERE photo_uuid = ?;");
    // The tags table is narrowed by target as well as by uuid, so only tags with target 0 are
    // removed.
    static thread_local DbCachedStatement tags("DELETE FROM tags WHERE target = 0 AND target_uuid = ?;");
    static thread_local DbCachedStatement renditions("DELETE FROM renditions WHERE photo_uuid = ?;");
    static thread_local DbCachedStatement ratings("DELETE FROM ratings WHERE photo_uuid = ?;");
    static thread_local DbCachedStatement histograms("DELETE FROM photo_histograms WHERE photo_uuid = ?;");
    static thread_local DbCachedStatement photo("DELETE FROM photos WHERE uuid = ?;");
    DbTransaction transaction(dbGetConnection());
    // Each statement has one placeholder, the photo's uuid, which lets one loop run them all. The
    // photo's own row goes last, after the rows that refer to it. A new table keyed by photo needs
    // its own statement in this list, or its rows would stay behind.
    for (DbCachedStatement* statement : {&links, &tags, &renditions, &ratings, &histograms, &photo})
        statement->run(transaction).bindText(1, uuid).step();
    return transaction.commit();
}

bool dmDeletePhotoFilesEverywhere(const String& uuid, int64_t time) {
    static thread_local DbCachedStatement update(
        "UPDATE photos SET files_deleted_at = ?, synced_at = 0 WHERE uuid = ? AND ? > files_deleted_at;");
    return updateDeletionTime(update, uuid, time);
}

bool dmApplyServerPhotoDeletion(const String& uuid, int64_t time) {
    // synced_at is left out on purpose of the rule for server changes: a sent photo is not queued
    // again, and one that still waits with a local change keeps waiting.
    static thread_local DbCachedStatement update("UPDATE photos SET deleted_at = ? WHERE uuid = ? AND ? > deleted_at;");
    return updateDeletionTime(update, uuid, time);
}

bool dmApplyServerFilesDeletion(const String& uuid, int64_t time) {
    static thread_local DbCachedStatement update(
        "UPDATE photos SET files_deleted_at = ? WHERE uuid = ? AND ? > files_deleted_at;");
    return updateDeletionTime(update, uuid, time);
}

bool dmSetPhotoDimensionsIfUnknown(const String& uuid, uint32_t width, uint32_t height) {
    // A zero in either dimension would leave the row counting as unknown while still marking it as
    // unsent.
    if (width == 0 || height == 0)
        return false;
    // Both values are written even when only one was missing: a row with 6000 by 0 given 6000 by
    // 4000 gets both. Once neither is 0, a later call matches no row, returns false and does not
    // make the photo due to be sent.
    static thread_local DbCachedStatement update(
        "UPDATE photos SET width = ?, height = ?, synced_at = 0 WHERE uuid = ? AND (width = 0 OR height = 0) "
        "RETURNING uuid;");
    return dmGotRow(update.run().bindInt64(1, width).bindInt64(2, height).bindText(3, uuid));
}

bool dmPhotoNeedsSync(const String& uuid) {
    // The unsent test is part of the WHERE, so a photo that does not exist and one already sent
    // both give no row and thus false.
    static thread_local DbCachedStatement select("SELECT 1 FROM photos WHERE uuid = ? AND synced_at = 0;");
    return dmGotRow(select.run().bindText(1, uuid));
}

std::vector<String> dmGetUnsyncedPhotoUuids() {
    static thread_local DbCachedStatement select("SELECT uuid FROM photos WHERE synced_at = 0 ORDER BY id;");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

bool dmMarkPhotoSynced(const String& uuid, int64_t time) {
    // RETURNING gives a row only when the uuid matched, which tells an unknown photo from a marked
    // one. A time of 0 would leave the photo unsent.
    static thread_local DbCachedStatement update("UPDATE photos SET synced_at = ? WHERE uuid = ? RETURNING uuid;");
    return dmGotRow(update.run().bindInt64(1, time).bindText(2, uuid));
}

bool dmClearPhotoSyncState() {
    // Every photo becomes unsent, deleted ones included, so their deletions are sent again too.
    static thread_local DbCachedStatement update("UPDATE photos SET synced_at = 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

}  // namespace qz
