// The renditions_to_derive table: one note per photo whose thumbnail or display copy waits to be
// made from its kept original.
#include "db/qzdm_renditions_to_derive.h"

#include "db/qzdm_rows.h"

namespace qz {

// The whole row is replaced, so an empty path here wipes the entry an earlier note had;
// dmAddToRenditionsToDerive is the one that keeps it.
bool dmNoteRenditionsToDerive(const String& photoUuid, const String& thumbnailPath, const String& displayPath) {
    static thread_local DbCachedStatement upsert(
        "INSERT OR REPLACE INTO renditions_to_derive (photo_uuid, thumbnail_path, display_path) VALUES (?, ?, ?);");
    return dmFinished(upsert.run().bindText(1, photoUuid).bindText(2, thumbnailPath).bindText(3, displayPath));
}

bool dmAddToRenditionsToDerive(const String& photoUuid, const String& thumbnailPath, const String& displayPath) {
    // The bare column names are the stored row's, excluded.* the values just bound. With ('t.jpg',
    // '') stored, adding ('', 'd.jpg') leaves ('t.jpg', 'd.jpg').
    static thread_local DbCachedStatement upsert(
        "INSERT INTO renditions_to_derive (photo_uuid, thumbnail_path, display_path) VALUES (?, ?, ?) "
        "ON CONFLICT (photo_uuid) DO UPDATE SET "
        "thumbnail_path = CASE excluded.thumbnail_path WHEN '' THEN thumbnail_path ELSE excluded.thumbnail_path END, "
        "display_path = CASE excluded.display_path WHEN '' THEN display_path ELSE excluded.display_path END;");
    return dmFinished(upsert.run().bindText(1, photoUuid).bindText(2, thumbnailPath).bindText(3, displayPath));
}

bool dmClearRenditionsToDerive(const String& photoUuid) {
    static thread_local DbCachedStatement remove("DELETE FROM renditions_to_derive WHERE photo_uuid = ?;");
    // True also when the photo had no note, since a delete that matches nothing still runs to
    // completion.
    return dmFinished(remove.run().bindText(1, photoUuid));
}

// To page through the notes, pass the last photo_uuid of one page as `after` for the next;
// clearing notes already read then shifts nothing.
std::vector<RenditionsToDerive> dmGetRenditionsToDerive(const String& after, int32_t limit) {
    // COALESCE turns a missing original into '', so the note is still returned and the caller can
    // see that it has no source file. An original recorded with an empty path counts as missing.
    static thread_local DbCachedStatement select(
        "SELECT n.photo_uuid, n.thumbnail_path, n.display_path, COALESCE((SELECT r.path FROM renditions AS r "
        "WHERE r.photo_uuid = n.photo_uuid AND r.kind = 'original' AND r.path != '' LIMIT 1), '') "
        "FROM renditions_to_derive AS n WHERE n.photo_uuid > ? ORDER BY n.photo_uuid LIMIT ?;");
    return dmReadRows(select.run().bindText(1, after).bindInt64(2, limit), [](const DbStatement::Run& row) {
        return RenditionsToDerive{row.columnText(0), row.columnText(1), row.columnText(2), row.columnText(3)};
    });
}

}  // namespace qz
