// The renditions table. Inserts always bind width, height and content hash, so rows written here
// hold 0 and '' where nothing is known, never NULL; a deleted rendition and its queued release
// are committed together.
#include "db/qzdm_renditions.h"

#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

namespace {

// Binds the nine columns that both inserts share, photo_uuid to camera_filename.
DbStatement::Run& bindRendition(DbStatement::Run& run, const RenditionT& rendition) {
    // Parameter 10 is left to the caller because the inserts differ there: referenced in
    // dmAddRendition, synced_at in dmAddPulledRendition.
    return run.bindText(1, rendition.photo_uuid)
        .bindText(2, rendition.kind)
        .bindInt64(3, rendition.byte_size)
        .bindInt64(4, rendition.width)
        .bindInt64(5, rendition.height)
        .bindText(6, rendition.content_hash)
        .bindText(7, rendition.path)
        .bindInt64(8, rendition.format)
        .bindText(9, rendition.camera_filename);
}

// Reads photo_uuid, kind, byte_size, width, height, content_hash, path, format, camera_filename,
// referenced; NULL width, height and hash (rows of older builds) read as 0 and ''.
RenditionT readRendition(const DbStatement::Run& run) {
    // Filled by position, so the select lists of dmGetRenditions and dmGetRenditionByRowid and the
    // members of RenditionT all have to keep this one order.
    return RenditionT{run.columnText(0),
                      run.columnText(1),
                      run.columnInt64(2),
                      static_cast<uint32_t>(run.columnInt64(3)),
                      static_cast<uint32_t>(run.columnInt64(4)),
                      run.columnText(5),
                      run.columnText(6),
                      static_cast<uint8_t>(run.columnInt64(7)),
                      run.columnText(8),
                      run.columnInt64(9) != 0};
}

}  // namespace

// synced_at is not among the columns, so the table's default decides whether the new row counts as
// sent.
bool dmAddRendition(const RenditionT& rendition) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path, format, "
        "camera_filename, referenced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    DbStatement::Run run = insert.run();
    return dmFinished(bindRendition(run, rendition).bindInt64(10, rendition.referenced ? 1 : 0));
}

// A copy that came from the server is stamped as synced on insert, which keeps it out of
// dmGetUnsyncedRenditionRowids and so from being reported back as new. rendition.referenced is not
// written here; the column takes its default.
bool dmAddPulledRendition(const RenditionT& rendition) {
    static thread_local DbCachedStatement insert(
        "INSERT INTO renditions (photo_uuid, kind, byte_size, width, height, content_hash, path, format, "
        "camera_filename, synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    DbStatement::Run run = insert.run();
    return dmFinished(bindRendition(run, rendition).bindInt64(10, nowMicros()));
}

std::vector<RenditionT> dmGetRenditions(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind, byte_size, width, height, content_hash, path, format, camera_filename, referenced "
        "FROM renditions WHERE photo_uuid = ? ORDER BY id;");
    return dmReadRows(select.run().bindText(1, photoUuid), readRendition);
}

std::optional<RenditionT> dmGetRenditionByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid, kind, byte_size, width, height, content_hash, path, format, camera_filename, referenced "
        "FROM renditions WHERE id = ?;");
    return dmReadRow(select.run().bindInt64(1, rowid), readRendition);
}

// SELECT EXISTS yields one row holding 0 or 1, so the fallback 0 matters only when the read fails,
// which then counts as false.
bool dmHasOriginalWithoutPhoto() {
    static thread_local DbCachedStatement select(
        "SELECT EXISTS (SELECT 1 FROM renditions r WHERE r.kind = 'original' AND "
        "NOT EXISTS (SELECT 1 FROM photos p WHERE p.uuid = r.photo_uuid));");
    DbStatement::Run run = select.run();
    return dmReadInt64(run).value_or(0) != 0;
}

std::vector<String> dmGetPhotosMissingRendition(const String& kind, int limit, int64_t now) {
    // SQLite takes a negative LIMIT as no limit at all, so without this check a limit of -1 would
    // return every matching photo.
    if (limit <= 0)
        return {};
    // The left join keeps photos without a rendition of the kind, and r.id IS NULL picks exactly
    // those. The two side tables act differently: a rendition_failures row due at 500 hides the
    // photo while now is below 500, whereas a pull_misses row only moves it back in the order.
    // Photos without a miss sort as 0 and come first, the oldest capture leading.
    static thread_local DbCachedStatement select(
        "SELECT p.uuid FROM photos p LEFT JOIN renditions r ON r.photo_uuid = p.uuid AND r.kind = ?1 "
        "WHERE r.id IS NULL AND p.deleted_at = 0 AND p.files_deleted_at = 0 "
        "AND NOT EXISTS (SELECT 1 FROM rendition_failures f WHERE f.photo_uuid = p.uuid AND f.kind = ?1 "
        "AND f.due_at > ?3) "
        "ORDER BY COALESCE((SELECT m.next_try_at FROM pull_misses m WHERE m.photo_uuid = p.uuid AND m.kind = ?1), 0), "
        "p.captured_at ASC, p.uuid ASC LIMIT ?2;");
    return dmReadTexts(select.run().bindText(1, kind).bindInt64(2, limit).bindInt64(3, now));
}

// Pages through originals by id, with after exclusive and until inclusive: after 10 and until 20
// covers ids 11 to 20. Passing the last id received as the next after continues without repeats.
// Photos already queued in renditions_to_derive are skipped, so their thumbnail is not asked for
// twice. The fourth column tells whether a display copy exists already.
std::vector<OriginalWithoutThumbnail> dmGetOriginalsWithoutThumbnail(int64_t after, int64_t until, int32_t limit) {
    static thread_local DbCachedStatement select(
        "SELECT r.id, r.photo_uuid, r.path, EXISTS (SELECT 1 FROM renditions AS d WHERE d.photo_uuid = r.photo_uuid "
        "AND d.kind = 'original-display') FROM renditions AS r JOIN photos AS p ON p.uuid = r.photo_uuid "
        "WHERE r.kind = 'original' AND r.id > ? AND r.id <= ? AND r.path != '' AND p.deleted_at = 0 "
        "AND p.files_deleted_at = 0 AND NOT EXISTS (SELECT 1 FROM renditions AS t WHERE t.photo_uuid = r.photo_uuid "
        "AND t.kind = 'original-thumbnail') AND NOT EXISTS (SELECT 1 FROM renditions_to_derive AS n "
        "WHERE n.photo_uuid = r.photo_uuid) ORDER BY r.id LIMIT ?;");
    return dmReadRows(select.run().bindInt64(1, after).bindInt64(2, until).bindInt64(3, limit),
                      [](const DbStatement::Run& row) {
                          return OriginalWithoutThumbnail{row.columnInt64(0), row.columnText(1), row.columnText(2),
                                                          row.columnInt64(3) != 0};
                      });
}

std::optional<bool> dmIsRenditionPath(const String& path) {
    static thread_local DbCachedStatement select("SELECT EXISTS (SELECT 1 FROM renditions WHERE path = ?);");
    DbStatement::Run run = select.run();
    run.bindText(1, path);
    const std::optional<int64_t> named = dmReadInt64(run);
    // A failed read is kept apart from "no": returning false here would tell the caller that no
    // rendition uses the file when that is not known.
    if (!named)
        return std::nullopt;
    return *named != 0;
}

std::vector<std::pair<String, int64_t>> dmGetNewestKeptFiles(int limit) {
    static thread_local DbCachedStatement select(
        "SELECT path, byte_size FROM renditions WHERE referenced = 0 AND path <> '' ORDER BY id DESC LIMIT ?;");
    DbStatement::Run run = select.run();
    run.bindInt64(1, limit);
    std::vector<std::pair<String, int64_t>> files;
    // Stepping ends at the first result that is not a row, be it the end or an error, and the
    // files read so far are returned.
    while (run.step() == DbStep::Row)
        files.emplace_back(run.columnText(0), run.columnInt64(1));
    return files;
}

// MAX over an empty table is NULL, which COALESCE turns into 0; a failed read gives 0 as well.
int64_t dmGetLastRenditionRowid() {
    static thread_local DbCachedStatement select("SELECT COALESCE(MAX(id), 0) FROM renditions;");
    auto run = select.run();
    return dmReadInt64(run).value_or(0);
}

bool dmRenditionNeedsSync(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT synced_at FROM renditions WHERE id = ?;");
    return dmUnsent(select.run().bindInt64(1, rowid));
}

std::vector<int64_t> dmGetUnsyncedRenditionRowids() {
    static thread_local DbCachedStatement select("SELECT id FROM renditions WHERE synced_at = 0 ORDER BY id;");
    DbStatement::Run run = select.run();
    return dmReadInt64s(run);
}

// RETURNING yields a row only when the update matched one, so this is false for a rowid that no
// longer exists, unlike dmMarkRatingSynced, which is true then too.
bool dmMarkRenditionSynced(int64_t rowid, int64_t time) {
    static thread_local DbCachedStatement update("UPDATE renditions SET synced_at = ? WHERE id = ? RETURNING id;");
    return dmGotRow(update.run().bindInt64(1, time).bindInt64(2, rowid));
}

// Touches every row, so dmGetUnsyncedRenditionRowids lists the whole table afterwards.
bool dmClearRenditionSyncState() {
    static thread_local DbCachedStatement update("UPDATE renditions SET synced_at = 0;");
    DbStatement::Run run = update.run();
    return dmFinished(run);
}

std::vector<int64_t> dmGetRenditionRowidsByKind(const String& kind) {
    static thread_local DbCachedStatement select("SELECT id FROM renditions WHERE kind = ? ORDER BY id;");
    return dmReadInt64s(select.run().bindText(1, kind));
}

std::vector<int64_t> dmGetAllRenditionRowids() {
    static thread_local DbCachedStatement select("SELECT id FROM renditions ORDER BY id;");
    DbStatement::Run run = select.run();
    return dmReadInt64s(run);
}

// Several rows of a photo can share one path, so the delete may return more than one kind, and
// each gets its own release. A path that matches nothing queues nothing, and the call still
// commits.
bool dmDeleteRenditionByPath(const String& photoUuid, const String& path, int64_t time) {
    DbTransaction transaction(dbGetConnection());
    std::vector<String> kinds;
    {
        // The block ends the delete's run before the queue is written and the transaction
        // committed.
        static thread_local DbCachedStatement remove(
            "DELETE FROM renditions WHERE photo_uuid = ? AND path = ? RETURNING kind;");
        DbStatement::Run run = remove.run(transaction);
        run.bindText(1, photoUuid).bindText(2, path);
        DbStep step;
        // The last step is kept after the loop because both the normal end and an error leave it;
        // only the error has to give up before the commit.
        while ((step = run.step()) == DbStep::Row)
            kinds.push_back(run.columnText(0));
        if (step == DbStep::Error)
            return false;
    }
    // A release still waiting for the same photo and kind keeps its entry, and with it its
    // queued_at and its place in the order by id.
    static thread_local DbCachedStatement queue(
        "INSERT INTO rendition_releases (photo_uuid, kind, queued_at) VALUES (?, ?, ?) "
        "ON CONFLICT (photo_uuid, kind) DO NOTHING;");
    for (const String& kind : kinds)
        if (!dmFinished(queue.run(transaction).bindText(1, photoUuid).bindText(2, kind).bindInt64(3, time)))
            return false;
    return transaction.commit();
}

}  // namespace qz
