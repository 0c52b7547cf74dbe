// Holding the word indexes: a row of word_index_held, written and removed in the writer's own
// transaction, so no other connection ever sees it; it notes the last photo and rendition ids
// before the hold, and the triggers leave every row past them to dmIndexHeldWords.
#include "db/qzdm_word_index.h"

#include "db/qzdb_statement.h"
#include "db/qzdm_rows.h"

namespace qz {

bool dmHoldWordIndexes(DbTransaction& transaction) {
    static thread_local DbCachedStatement hold(
        "INSERT INTO word_index_held (photos_after, renditions_after) "
        "SELECT (SELECT IFNULL(MAX(id), 0) FROM photos), (SELECT IFNULL(MAX(id), 0) FROM renditions) "
        "WHERE NOT EXISTS (SELECT 1 FROM word_index_held);");
    DbStatement::Run run = hold.run(transaction);
    return dmFinished(run);
}

bool dmIndexHeldWords(DbTransaction& transaction) {
    static thread_local DbCachedStatement names(
        "INSERT INTO photo_name_words (rowid, text) SELECT id, lower(camera_filename) FROM photos "
        "WHERE id > (SELECT photos_after FROM word_index_held);");
    static thread_local DbCachedStatement paths(
        "INSERT INTO original_path_words (rowid, text) SELECT id, lower(path) FROM renditions "
        "WHERE kind = 'original' AND id > (SELECT renditions_after FROM word_index_held);");
    static thread_local DbCachedStatement release("DELETE FROM word_index_held;");
    for (DbCachedStatement* statement : {&names, &paths, &release}) {
        DbStatement::Run run = statement->run(transaction);
        if (!dmFinished(run))
            return false;
    }
    return true;
}

}  // namespace qz
