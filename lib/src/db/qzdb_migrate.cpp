// Brings a library file up to the newest schema. The version lives in PRAGMA user_version and is
// written in the same transaction as its migration; a file newer than this build is never touched.
// The indexes and triggers of a file that existed before follow the migrations as this build has
// them, so that a better definition of one reaches files already at the newest version.
#include "db/qzdb_migrate.h"

#include <map>
#include <string>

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

struct DerivedObject {
    std::string type;  // "index" or "trigger"
    std::string sql;
};

// The indexes and triggers the file defines, by name; those SQLite makes for constraints have no
// SQL and are left out.
std::map<std::string, DerivedObject> derivedObjects(DbConnection& connection) {
    std::map<std::string, DerivedObject> objects;
    DbStatement statement;
    if (!statement.prepare(connection, String("SELECT type, name, sql FROM sqlite_schema "
                                              "WHERE type IN ('index', 'trigger') AND sql IS NOT NULL;")))
        return objects;
    DbStatement::Run run = statement.run();
    while (run.step() == DbStep::Row)
        objects[run.columnText(1).str()] = DerivedObject{run.columnText(0).str(), run.columnText(2).str()};
    return objects;
}

// The indexes and triggers of a new file made by the migrations, in memory; empty when that failed.
std::map<std::string, DerivedObject> derivedObjectsOfNewFile(std::span<const DbMigration> migrations) {
    DbConnection scratch;
    if (!scratch.openMemory())
        return {};
    for (const DbMigration& migration : migrations)
        if (!scratch.execute(String(std::string_view(migration.sql, migration.length))))
            return {};
    return derivedObjects(scratch);
}

// Drops and creates again, in one transaction, every index and trigger whose definition differs
// from a new file's, and creates those missing. Objects of the file that a new file lacks stay.
// A failure is logged and leaves the file as it was: its own definitions still serve.
void renewDerivedObjects(DbConnection& connection, std::span<const DbMigration> migrations) {
    const std::map<std::string, DerivedObject> wanted = derivedObjectsOfNewFile(migrations);
    const std::map<std::string, DerivedObject> held = derivedObjects(connection);
    std::string changes;
    size_t renewed = 0;
    for (const auto& [name, object] : wanted) {
        const auto found = held.find(name);
        if (found != held.end() && found->second.sql == object.sql)
            continue;
        if (found != held.end())
            changes += qz::format("DROP {} \"{}\";\n", found->second.type, name).str();
        changes += object.sql + ";\n";
        ++renewed;
    }
    if (renewed == 0)
        return;
    DbTransaction transaction(connection);
    transaction.execute(String(std::move(changes)));
    if (!transaction.commit()) {
        logPrintf(QZ_LOG_ERROR, "db: could not renew {} index(es) and trigger(s) - the file keeps its own", renewed);
        return;
    }
    logPrintf(QZ_LOG_INFO, "db: renewed {} index(es) and trigger(s) to this build's definitions", renewed);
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
    if (from > 0)  // a new file has just been given exactly these definitions
        renewDerivedObjects(connection, migrations);
    return true;
}

}  // namespace qz
