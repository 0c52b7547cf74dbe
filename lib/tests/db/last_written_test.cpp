// What the library was last written as (its run's generation and the last commit in its log), which
// a library file standing at its path must hold to be taken up: after every way the library is
// written, the file holds just what was noted, and a copy taken before is never that.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "db/qzdb_context.h"
#include "db/qzdb_statement.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Runs `sql` on a plain connection of its own to `path`, as another part of this process may.
bool execOn(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    done = done && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return done;
}

bool checkpoint(int mode) {
    return sqlite3_wal_checkpoint_v2(dbGetConnection().handle(), "main", mode, nullptr, nullptr) == SQLITE_OK;
}

bool insertRows(int rows, const char* prefix) {
    DbTransaction transaction(dbGetConnection());
    DbCachedStatement insert("INSERT INTO t (k, v) VALUES (?1, ?2);");
    for (int row = 0; row < rows; ++row)
        insert.run(transaction).bindText(1, String(prefix + std::to_string(row))).bindInt64(2, row).step();
    return transaction.commit();
}

struct WayOfWriting {
    const char* name;
    std::function<bool(const std::string& library, const std::string& other)> write;
    bool moves;  // the library's last write moved on
};

const WayOfWriting kWays[] = {
    {"Transaction", [](const std::string&, const std::string&) { return insertRows(3, "a"); }, true},
    // Pages written to the log before the commit and written again are written over in place, and
    // the checksums of the frames from there on written again at the commit.
    {"TransactionSpillingPagesItWritesAgain",
     [](const std::string&, const std::string&) {
         dbGetConnection().execute(String("PRAGMA cache_size = 8;"));
         DbTransaction transaction(dbGetConnection());
         return transaction.execute(String("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                           "WHERE i < 3000) INSERT INTO t (k, v) SELECT printf('s%05d', i), i FROM n;"
                                           "UPDATE t SET v = v + 1;")) &&
                transaction.commit();
     },
     true},
    {"WriteAfterTheLogStartedAgain",
     [](const std::string&, const std::string&) {
         return insertRows(1, "b") && checkpoint(SQLITE_CHECKPOINT_RESTART) && insertRows(1, "c");
     },
     true},
    {"CheckpointAlone", [](const std::string&, const std::string&) { return checkpoint(SQLITE_CHECKPOINT_PASSIVE); },
     false},
    {"AnotherConnectionOfTheProgram",
     [](const std::string& library, const std::string&) {
         return execOn(library, "INSERT INTO t (k, v) VALUES ('other', 1);");
     },
     true},
    {"AnotherDatabase",
     [](const std::string&, const std::string& other) {
         return execOn(other, "PRAGMA journal_mode = WAL; CREATE TABLE u (x); INSERT INTO u VALUES (1);");
     },
     false},
};

class LibraryLastWritten : public test::DbTest, public testing::WithParamInterface<WayOfWriting> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
        DbTransaction transaction(dbGetConnection());
        ASSERT_TRUE(transaction.execute(String("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL);")));
        ASSERT_TRUE(transaction.commit());
    }
};

TEST_P(LibraryLastWritten, IsWhatTheFileHoldsAfterEachWayOfWriting) {
    const WayOfWriting& way = GetParam();
    const DbWritten before = dbLastWritten();
    ASSERT_EQ(dbWrittenInFile(dbPath()), before);
    // A copy of the library as it stands now, log and all.
    const fs::path copy = dir / "copy";
    fs::create_directories(copy);
    for (const char* suffix : {"", "-wal"})
        fs::copy_file(dbPath().str() + suffix, copy / (std::string("tambri_db.sqlite") + suffix));
    const String copied((copy / "tambri_db.sqlite").string());
    ASSERT_EQ(dbWrittenInFile(copied), before);

    ASSERT_TRUE(way.write(dbPath().str(), (dir / "other.sqlite").string()));
    EXPECT_EQ(dbLastWritten() != before, way.moves);
    EXPECT_EQ(dbWrittenInFile(dbPath()), dbLastWritten());
    // The copy taken before is no more what was last written, once it was written.
    EXPECT_EQ(dbWrittenInFile(copied) != dbLastWritten(), way.moves);
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryLastWritten, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<WayOfWriting>& param) { return std::string(param.param.name); });

// A copy of the library file alone, taken once the log was written into it, and the library then
// written on and closed (its log written into the file and gone): the library opened again is not
// that copy, though neither has a log and no write came since the open.
class LibraryAsOpened : public test::DbTest {};

TEST_F(LibraryAsOpened, IsNoCopyOfItTakenBeforeItsLastRunEnded) {
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    {
        DbTransaction transaction(dbGetConnection());
        ASSERT_TRUE(transaction.execute(String("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL);")));
        ASSERT_TRUE(transaction.commit());
    }
    ASSERT_TRUE(insertRows(2, "a"));
    ASSERT_TRUE(checkpoint(SQLITE_CHECKPOINT_TRUNCATE));
    const fs::path copy = dir / "copy.sqlite";
    fs::copy_file(dbPath().str(), copy);
    ASSERT_TRUE(insertRows(2, "b"));
    dbClose();
    ASSERT_FALSE(fs::exists(dbPath().str() + "-wal"));

    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    EXPECT_EQ(dbWrittenInFile(dbPath()), dbLastWritten());
    EXPECT_NE(dbWrittenInFile(String(copy.string())), dbLastWritten());
}

}  // namespace
}  // namespace qz
