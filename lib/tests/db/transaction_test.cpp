// Transactions: all or nothing, sticky failure, nothing run when BEGIN or COMMIT failed, and one
// begun inside another lands with the outer one or is undone alone.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryInt;

class Transaction : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
        ASSERT_TRUE(dbGetConnection().execute(String("CREATE TABLE scratch (v UNIQUE);")));
        ASSERT_TRUE(other.openFile(dbPath()));
    }
    void TearDown() override {
        other.close();
        test::DbTest::TearDown();
    }
    static DbStep insert(DbTransaction& transaction, int64_t value) {
        static thread_local DbCachedStatement statement("INSERT INTO scratch (v) VALUES (?);");
        return statement.run(transaction).bindInt64(1, value).step();
    }
    static int64_t rows() { return queryInt(dbGetConnection(), "SELECT COUNT(*) FROM scratch"); }
    // Another writer of the same file, on a connection of its own.
    DbConnection other;
};

TEST_F(Transaction, CommittedWriteLandsWhole) {
    DbTransaction transaction(dbGetConnection());
    EXPECT_EQ(insert(transaction, 1), DbStep::Done);
    EXPECT_EQ(insert(transaction, 2), DbStep::Done);
    EXPECT_TRUE(transaction.commit());
    EXPECT_FALSE(transaction.commit());  // ended: nothing more is executed
    EXPECT_FALSE(transaction.rollback());
    EXPECT_EQ(rows(), 2);
}

TEST_F(Transaction, RolledBackWriteLeavesNothing) {
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insert(transaction, 1), DbStep::Done);
        EXPECT_TRUE(transaction.rollback());
        EXPECT_FALSE(transaction.rollback());
        EXPECT_FALSE(transaction.commit());
    }
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insert(transaction, 2), DbStep::Done);
    }  // left without a commit
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(log.contains("[ERROR]"));
}

TEST_F(Transaction, FailedStatementMakesTheCommitARollbackAndSkipsTheRest) {
    DbTransaction transaction(dbGetConnection());
    EXPECT_EQ(insert(transaction, 1), DbStep::Done);
    EXPECT_EQ(insert(transaction, 1), DbStep::Error);
    EXPECT_FALSE(transaction.isUsable());
    EXPECT_EQ(insert(transaction, 2), DbStep::Error);  // skipped, not run
    EXPECT_FALSE(transaction.execute(String("INSERT INTO scratch VALUES (3);")));
    EXPECT_FALSE(transaction.commit());
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(log.count("[ERROR] db: failed to step statement - UNIQUE constraint failed: scratch.v (2067)"), 1u);
}

TEST_F(Transaction, StatementsOnATransactionWhoseBeginFailedDoNothing) {
    DbTransaction holder(other);  // holds the write lock
    ASSERT_TRUE(holder.isUsable());
    sqlite3_busy_timeout(dbGetConnection().handle(), 0);  // fail at once instead of after 5 s

    DbTransaction transaction(dbGetConnection());
    EXPECT_TRUE(log.contains("[WARNING] db: the library is busy - could not execute statement within"));
    EXPECT_FALSE(transaction.isUsable());
    EXPECT_EQ(insert(transaction, 1), DbStep::Error);
    EXPECT_FALSE(transaction.execute(String("INSERT INTO scratch VALUES (2);")));
    EXPECT_TRUE(holder.commit());  // the lock is free again: nothing may land afterwards either
    EXPECT_EQ(insert(transaction, 3), DbStep::Error);
    EXPECT_FALSE(transaction.commit());
    EXPECT_EQ(rows(), 0);
}

TEST_F(Transaction, FailedCommitStaysOpenAndTheDestructorRollsBack) {
    // With a rollback journal a reader blocks the commit; WAL never does.
    other.close();
    dbCloseKeeperForTests();
    ASSERT_TRUE(dbGetConnection().execute(String("PRAGMA journal_mode=DELETE;")));
    sqlite3_busy_timeout(dbGetConnection().handle(), 0);
    test::ReaderHoldingTheFile reader(dbPath());
    {
        DbTransaction transaction(dbGetConnection());
        EXPECT_EQ(insert(transaction, 1), DbStep::Done);
        EXPECT_FALSE(transaction.commit());
        EXPECT_TRUE(log.contains("[WARNING] db: the library is busy - could not execute statement within"));
        reader.release();
    }
    EXPECT_EQ(rows(), 0);
}

// A disk that takes nothing more: SQLite may end the transaction itself when a write or COMMIT
// fails for it. Undoing one that SQLite already ended is no second failure: nothing is logged
// beyond the failure itself, and the connection takes the next transaction.
TEST_F(Transaction, ATransactionTheDiskEndedIsNotRolledBackTwice) {
    const int64_t pages = queryInt(dbGetConnection(), "PRAGMA page_count");
    ASSERT_TRUE(dbGetConnection().execute(String(("PRAGMA max_page_count = " + std::to_string(pages + 2) + ";").c_str())));
    {
        DbTransaction transaction(dbGetConnection());
        ASSERT_TRUE(transaction.isUsable());
        EXPECT_FALSE(transaction.execute(String("INSERT INTO scratch (v) VALUES (zeroblob(1000000));")));
        EXPECT_FALSE(transaction.commit());
    }
    for (const test::LoggedLine& line : log.lines())
        EXPECT_EQ(line.text.find("no transaction is active"), std::string::npos) << line.text;
    ASSERT_TRUE(dbGetConnection().execute(String("PRAGMA max_page_count = 1073741823;")));
    DbTransaction next(dbGetConnection());
    EXPECT_EQ(insert(next, 7), DbStep::Done);
    EXPECT_TRUE(next.commit());
    EXPECT_EQ(rows(), 1);
}

TEST_F(Transaction, NestedTransactionLandsWithTheOuterOrIsUndoneAlone) {
    // How the inner transaction ends: committed, rolled back, left, or failed by a statement.
    const struct {
        const char* name;
        bool innerCommits;
        void (*end)(DbTransaction&);
    } cases[] = {
        {"committed", true, [](DbTransaction& inner) { EXPECT_TRUE(inner.commit()); }},
        {"rolled back", false, [](DbTransaction& inner) { EXPECT_TRUE(inner.rollback()); }},
        {"left", false, [](DbTransaction&) {}},
        {"failed", false,
         [](DbTransaction& inner) {
             EXPECT_EQ(insert(inner, 1), DbStep::Error);  // 1 is the outer's
             EXPECT_FALSE(inner.commit());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dbGetConnection().execute(String("DELETE FROM scratch;")));
        DbTransaction outer(dbGetConnection());
        EXPECT_EQ(insert(outer, 1), DbStep::Done);
        {
            DbTransaction inner(dbGetConnection());
            ASSERT_TRUE(inner.isUsable());
            EXPECT_EQ(insert(inner, 2), DbStep::Done);
            c.end(inner);
        }
        EXPECT_TRUE(outer.isUsable());
        EXPECT_EQ(insert(outer, 3), DbStep::Done);
        EXPECT_EQ(queryInt(other, "SELECT COUNT(*) FROM scratch"), 0);  // nothing seen before the outer commit
        ASSERT_TRUE(outer.commit());
        EXPECT_EQ(rows(), c.innerCommits ? 3 : 2);
    }
    // The outer one undone takes the committed inner one with it.
    ASSERT_TRUE(dbGetConnection().execute(String("DELETE FROM scratch;")));
    {
        DbTransaction outer(dbGetConnection());
        DbTransaction inner(dbGetConnection());
        EXPECT_EQ(insert(inner, 4), DbStep::Done);
        EXPECT_TRUE(inner.commit());
    }
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace qz
