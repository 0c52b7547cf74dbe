// A write of the library run outside any transaction: it runs in a transaction of its own,
// committed once its statement is done or its run ends, and rolled back when it fails. What the
// library was last written as moves on with each write that committed, and the file then holds
// just that; a write that changed nothing and a read leave both as they were.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "db/qzdb_context.h"
#include "db/qzdb_statement.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

struct LoneWrite {
    const char* name;
    const char* sql;
    DbStep firstStep;
    bool written;             // the library's last write moved on
    const char* valuesAfter;  // the table's values as another connection reads them afterwards
};

constexpr LoneWrite kLoneWrites[] = {
    {"Insert", "INSERT INTO t (k, v) VALUES ('b', 2);", DbStep::Done, true, "1,2"},
    {"UpsertReturningLeftAtItsRow",
     "INSERT INTO t (k, v) VALUES ('a', 5) ON CONFLICT(k) DO UPDATE SET v = excluded.v RETURNING v;", DbStep::Row,
     true, "5"},
    {"Delete", "DELETE FROM t WHERE k = 'a';", DbStep::Done, true, ""},
    {"ChangingNothing", "INSERT INTO t (k, v) VALUES ('a', 5) ON CONFLICT(k) DO NOTHING;", DbStep::Done, false, "1"},
    {"RefusedByAConstraint", "INSERT INTO t (k, v) VALUES ('b', NULL);", DbStep::Error, false, "1"},
    {"Read", "SELECT v FROM t;", DbStep::Row, false, "1"},
};

class LoneWriteOfTheLibrary : public test::DbTest, public testing::WithParamInterface<LoneWrite> {
protected:
    // Column 0 of every row joined by ",", read on a plain connection of another program.
    std::string read(const char* sql) const {
        sqlite3* db = nullptr;
        std::string joined;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                    joined += (joined.empty() ? "" : ",") + std::string(text ? text : "");
                }
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db);
        return joined;
    }
    int64_t generation() const { return std::stoll(read("PRAGMA application_id;")); }
};

TEST_P(LoneWriteOfTheLibrary, CommitsAsTheLibrarysLastWriteOrNotAtAll) {
    const LoneWrite& c = GetParam();
    ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
    {
        DbTransaction transaction(dbGetConnection());
        ASSERT_TRUE(transaction.execute(String("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER NOT NULL);"
                                               "INSERT INTO t (k, v) VALUES ('a', 1);")));
        ASSERT_TRUE(transaction.commit());
    }
    const DbWritten before = dbLastWritten();
    ASSERT_EQ(dbWrittenInFile(dbPath()), before);
    DbCachedStatement statement{std::string_view(c.sql)};
    {
        DbStatement::Run run = statement.run();
        EXPECT_EQ(run.step(), c.firstStep);
        // A write done is committed as its step ends, before its run does: a failed commit fails it.
        if (c.firstStep == DbStep::Done) {
            EXPECT_EQ(read("SELECT v FROM t ORDER BY k;"), c.valuesAfter);
        }
    }
    EXPECT_NE(sqlite3_get_autocommit(dbGetConnection().handle()), 0) << "a transaction was left open";
    EXPECT_EQ(read("SELECT v FROM t ORDER BY k;"), c.valuesAfter);
    const DbWritten after = dbLastWritten();
    EXPECT_EQ(after != before, c.written);
    EXPECT_EQ(dbWrittenInFile(dbPath()), after);
    // The run's generation, stamped at the open, stays.
    EXPECT_EQ(static_cast<uint32_t>(generation()), before.generation);
    // The library's own connection writes on after it.
    DbCachedStatement next("INSERT INTO t (k, v) VALUES ('z', 26);");
    EXPECT_EQ(next.run().step(), DbStep::Done);
    EXPECT_NE(dbLastWritten(), after);
    EXPECT_EQ(dbWrittenInFile(dbPath()), dbLastWritten());
}

INSTANTIATE_TEST_SUITE_P(Each, LoneWriteOfTheLibrary, testing::ValuesIn(kLoneWrites),
                         [](const testing::TestParamInfo<LoneWrite>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qz
