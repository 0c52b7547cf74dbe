// Brings a library file up to the newest schema. The version lives in PRAGMA user_version and is
// written in the same transaction as its migration; a file newer than this build is never touched.
#include "db/qzdb_migrate.h"

#include "core/qzcore_log.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_transaction.h"

namespace qz {

namespace {

bool isWellFormed(std::span<const DbMigration> migrations) {
    int32_t previous = 0;
    for (const DbMigration& migration : migrations) {
        if (migration.version <= previous) {
            logPrintf(QZ_LOG_ERROR,
                      "db: migration list is not ascending - v{} follows v{} (a gap at the end usually means the "
                      "array size and the entries disagree)",
                      migration.version, previous);
            return false;
        }
        if (migration.length == 0) {
            logPrintf(QZ_LOG_ERROR, "db: migration v{} has no SQL", migration.version);
            return false;
        }
        previous = migration.version;
    }
    return true;
}

// The file's schema version; -1 when it cannot be read (logged).
int64_t fileVersion(DbConnection& connection) {
    DbStatement statement;
    if (!statement.prepare(connection, String("PRAGMA user_version;")))
        return -1;
    DbStatement::Run run = statement.run();
    return run.step() == DbStep::Row ? run.columnInt64(0) : -1;
}

bool apply(DbConnection& connection, const DbMigration& migration) {
    DbTransaction transaction(connection);
    transaction.execute(String(std::string_view(migration.sql, migration.length)));
    transaction.execute(qz::format("PRAGMA user_version = {};", migration.version));
    return transaction.commit();
}

}  // namespace

bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations) {
    if (!isWellFormed(migrations))
        return false;
    const int64_t from = fileVersion(connection);
    if (from < 0)
        return false;
    const int64_t target = migrations.empty() ? 0 : migrations.back().version;
    if (from > target) {
        logPrintf(QZ_LOG_ERROR, "db: file schema v{} is newer than this build (v{})", from, target);
        return false;
    }
    for (const DbMigration& migration : migrations) {
        if (migration.version > from && !apply(connection, migration))
            return false;
    }
    if (from < target)
        logPrintf(QZ_LOG_INFO, "db: migrated schema v{} -> v{}", from, target);
    return true;
}

}  // namespace qz
