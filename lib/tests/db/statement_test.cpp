// Statements and their runs: binding and reading every type, failures that end a run, and the
// per-thread cached statements across closed and reopened connections.
#include <gtest/gtest.h>

#include <array>

#include "db/qzdb_context.h"
#include "db/qzdm_migrations.h"
#include "support/db_fixture.h"

namespace qz {
namespace {

using test::queryInt;
using test::queryTexts;

// Fixture that opens a migrated database for each test and adds a scratch table for the statements
// to work on.
class Statement : public test::DbTest {
protected:
    void SetUp() override {
        test::DbTest::SetUp();
        ASSERT_TRUE(dbOpen(dbPath(), dmMigrations(), dmTableIdLookup));
        // The column has no declared type, so SQLite stores each value with the type it was bound
        // with and typeof can reveal it.
        ASSERT_TRUE(dbGetConnection().execute(String("CREATE TABLE scratch (v);")));
    }
    static DbConnection& connection() { return dbGetConnection(); }
};

TEST_F(Statement, BindsAndColumnsRoundTripEveryType) {
    const std::array<uint8_t, 3> blob{1, 0, 255};
    static thread_local DbCachedStatement insert("INSERT INTO scratch (v) VALUES (?), (?), (?), (?), (?), (?), (?);");
    // The run is a temporary that ends with this full expression, which leaves the cached
    // statement free for its next use.
    EXPECT_EQ(insert.run()
                  .bindInt64(1, -9'000'000'000)
                  .bindDouble(2, 2.5)
                  .bindText(3, String("Straße"))
                  .bindText(4, String())
                  .bindBlob(5, blob)
                  .bindBlob(6, {})
                  .bindNull(7)
                  .step(),
              DbStep::Done);
    // SQLite binds a null pointer as NULL, and empty text or an empty blob can easily carry one.
    // The fourth and sixth types show that both keep their own type.
    EXPECT_EQ(queryTexts(connection(), "SELECT typeof(v) FROM scratch ORDER BY rowid"),
              (std::vector<std::string>{"integer", "real", "text", "text", "blob", "blob", "null"}));

    static thread_local DbCachedStatement select("SELECT v FROM scratch ORDER BY rowid;");
    DbStatement::Run run = select.run();
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_EQ(run.columnInt64(0), -9'000'000'000);
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_EQ(run.columnDouble(0), 2.5);
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_EQ(run.columnText(0), "Straße");
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_TRUE(run.columnText(0).empty());
    // Both empty text and NULL read back as an empty string, so only columnIsNull tells them
    // apart.
    EXPECT_FALSE(run.columnIsNull(0));
    ASSERT_EQ(run.step(), DbStep::Row);
    // The blob has a zero byte in the middle, so it must be read by its length and not up to a
    // terminator.
    EXPECT_TRUE(std::ranges::equal(run.columnBlob(0).span(), blob));
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_TRUE(run.columnBlob(0).empty());
    ASSERT_EQ(run.step(), DbStep::Row);
    EXPECT_TRUE(run.columnIsNull(0));
    EXPECT_TRUE(run.columnText(0).empty());
    EXPECT_EQ(run.step(), DbStep::Done);
}

TEST_F(Statement, IllFormedTextIsBoundRepaired) {
    static thread_local DbCachedStatement insert("INSERT INTO scratch (v) VALUES (?), (?);");
    // The literal is split because b would otherwise be read as another hex digit of the escape.
    // The cut-off sequence E2 82 becomes one replacement character (EFBFBD), while the two stray
    // 80 bytes become one each.
    EXPECT_EQ(insert.run().bindText(1, String("a\xE2\x82" "b")).bindText(2, String("\x80\x80")).step(), DbStep::Done);
    EXPECT_EQ(queryTexts(connection(), "SELECT hex(v) FROM scratch ORDER BY rowid"),
              (std::vector<std::string>{"61EFBFBD62", "EFBFBDEFBFBD"}));
}

TEST_F(Statement, FailedBindEndsTheRunWithoutTouchingTheDatabase) {
    static thread_local DbCachedStatement insert("INSERT INTO scratch (v) VALUES (?);");
    {
        DbStatement::Run run = insert.run();
        // The statement has a single parameter, so index 2 is out of range. The valid bind after
        // it does not clear the failure, and step reports it without inserting anything.
        run.bindInt64(2, 1);
        run.bindInt64(1, 1);
        EXPECT_EQ(run.step(), DbStep::Error);
    }
    // One message for the whole run: neither the later bind nor the failed step logs this error
    // again.
    EXPECT_EQ(log.count("[ERROR] db: failed to bind int64 - column index out of range (25)"), 1u);
    EXPECT_EQ(queryInt(connection(), "SELECT COUNT(*) FROM scratch"), 0);
    EXPECT_EQ(insert.run().bindInt64(1, 1).step(), DbStep::Done);  // the next run starts afresh
}

TEST_F(Statement, SecondRunWhileTheFirstIsInScopeDoesNothing) {
    ASSERT_TRUE(connection().execute(String("INSERT INTO scratch VALUES (1), (2);")));
    static thread_local DbCachedStatement select("SELECT v FROM scratch ORDER BY v;");
    DbStatement::Run first = select.run();
    ASSERT_EQ(first.step(), DbStep::Row);
    {
        // A statement has one position in its rows, so it can serve one run at a time. The second
        // run is refused, and neither its step nor its end may reset the statement, or the first
        // would lose its place.
        DbStatement::Run second = select.run();
        EXPECT_EQ(second.step(), DbStep::Error);
    }
    EXPECT_TRUE(log.contains("[ERROR] qz_ASSERT failed: statement.m_running == false (lib/src/db/qzdb_statement:"));
    EXPECT_EQ(first.columnInt64(0), 1);
    // The first run moves on to 2 as if the second had never been there.
    ASSERT_EQ(first.step(), DbStep::Row);
    EXPECT_EQ(first.columnInt64(0), 2);
}

TEST_F(Statement, SingleRowReadLeavesTheStatementReadyForTheNextCall) {
    ASSERT_TRUE(connection().execute(String("INSERT INTO scratch VALUES (7), (8);")));
    static thread_local DbCachedStatement select("SELECT v FROM scratch WHERE v >= ? ORDER BY v;");
    // Starting from 7 there are two matching rows, but only one is read. The end of the run must
    // reset the statement, since SQLite refuses to bind while one is partway through its rows.
    for (int64_t from : {7, 8, 7}) {
        DbStatement::Run run = select.run();
        ASSERT_EQ(run.bindInt64(1, from).step(), DbStep::Row);
        EXPECT_EQ(run.columnInt64(0), from);
    }
}

TEST_F(Statement, CachedStatementFollowsItsThreadsConnectionThroughCloseAndReopen) {
    static thread_local DbCachedStatement count("SELECT COUNT(*) FROM scratch;");
    DbStatement* first = count.resolve();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(count.resolve(), first);
    // Asking the connection for the same SQL text gives the same statement, so the cached
    // statement and prepareCached share one entry.
    EXPECT_EQ(&connection().prepareCached(String("SELECT COUNT(*) FROM scratch;")), first);

    dbCloseConnection();
    EXPECT_NE(count.resolve(), nullptr);  // opened again, and prepared on the new connection
    // A new statement could land at the old address, so the reopening is shown by the generation
    // and not by comparing pointers.
    EXPECT_EQ(connection().generation(), 2u);
    DbStatement::Run run = count.run();
    EXPECT_EQ(run.step(), DbStep::Row);
    EXPECT_EQ(run.columnInt64(0), 0);
}

TEST_F(Statement, ComponentClosedMeansEveryRunFails) {
    static thread_local DbCachedStatement count("SELECT COUNT(*) FROM scratch;");
    ASSERT_EQ(count.run().step(), DbStep::Row);
    // Unlike dbCloseConnection, this closes the whole component, so resolve does not open a new
    // connection. It returns null, and a run made from it gives an error on step.
    dbClose();
    EXPECT_EQ(count.resolve(), nullptr);
    EXPECT_EQ(count.run().step(), DbStep::Error);
    EXPECT_TRUE(log.contains("[ERROR] qz_ASSERT failed: ctx.opened (lib/src/db/qzdb_context:"));
}

TEST_F(Statement, FailedPreparationStaysCachedUntilTheConnectionIsReopened) {
    static thread_local DbCachedStatement broken("SELECT * FROM nowhere;");
    EXPECT_EQ(broken.run().step(), DbStep::Error);
    EXPECT_EQ(broken.run().step(), DbStep::Error);
    // Two runs but one preparation: the second finds the failed entry and does not try again. The
    // isPrepared check below is logged once for each run, hence 2.
    EXPECT_EQ(log.count("[ERROR] db: failed to prepare statement - no such table: nowhere (1)"), 1u);
    EXPECT_TRUE(log.contains("qz_ASSERT failed: prepared (lib/src/db/qzdb_connection:"));
    EXPECT_EQ(log.count("qz_ASSERT failed: statement.isPrepared() (lib/src/db/qzdb_statement:"), 2u);

    ASSERT_TRUE(connection().execute(String("CREATE TABLE nowhere (v);")));
    EXPECT_EQ(broken.run().step(), DbStep::Error);  // still the failed entry of this connection
    dbCloseConnection();
    // The new connection prepares the statement afresh and now finds the table. The table is
    // empty, so the first step gives Done and not Row.
    EXPECT_EQ(broken.run().step(), DbStep::Done);
}

}  // namespace
}  // namespace qz
