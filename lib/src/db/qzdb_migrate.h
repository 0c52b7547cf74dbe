// Schema migrations: the file's PRAGMA user_version is the last migration applied, and each
// migration commits together with its version, so a file is never left half-migrated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz {

class DbConnection;

struct DbMigration {
    int32_t version;
    const char* sql;
    size_t length;  // bytes of sql
};

// Applies, in order, every migration above the file's version, each in its own immediate
// transaction. False, logged, for a list that is not ascending or has an empty migration, for a
// file newer than the list's last version (left untouched) and for a migration that fails (the
// file stays at the version before it). Then a file that existed before gets, in one more
// transaction, every index and trigger that a new file would have and that it lacks or defines
// otherwise; that step's failure is logged and does not fail the call.
bool dbMigrate(DbConnection& connection, std::span<const DbMigration> migrations);

}  // namespace qz
