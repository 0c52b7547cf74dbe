// The rendition_releases queue, read and emptied by server sync. The kinds of one report are
// dropped together or not at all, so a release the server has not heard of is never lost.
#include "db/qzdm_releases.h"

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_rows.h"

namespace qz {

std::vector<String> dmGetReleaseKinds(const String& photoUuid) {
    static thread_local DbCachedStatement select(
        "SELECT kind FROM rendition_releases WHERE photo_uuid = ? ORDER BY id;");
    return dmReadTexts(select.run().bindText(1, photoUuid));
}

bool dmDropReleases(const String& photoUuid, const std::vector<String>& kinds) {
    DbTransaction transaction(dbGetConnection());
    static thread_local DbCachedStatement remove("DELETE FROM rendition_releases WHERE photo_uuid = ? AND kind = ?;");
    for (const String& kind : kinds)
        if (!dmFinished(remove.run(transaction).bindText(1, photoUuid).bindText(2, kind)))
            return false;
    return transaction.commit();
}

std::vector<String> dmGetReleasePhotoUuids() {
    static thread_local DbCachedStatement select(
        "SELECT photo_uuid FROM rendition_releases GROUP BY photo_uuid ORDER BY min(id);");
    DbStatement::Run run = select.run();
    return dmReadTexts(run);
}

std::optional<String> dmGetReleasePhotoUuidByRowid(int64_t rowid) {
    static thread_local DbCachedStatement select("SELECT photo_uuid FROM rendition_releases WHERE id = ?;");
    return dmReadText(select.run().bindInt64(1, rowid));
}

}  // namespace qz
