// The library database fixture of the db tests.
#include "support/db_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include "db/qzdb_context.h"

namespace qz::test {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

// GoogleTest calls this before it destroys the fixture, so the database closes while dir and log
// still exist.
void DbTest::TearDown() { dbClose(); }

std::vector<std::string> queryTexts(DbConnection& connection, std::string_view sql) {
    std::vector<std::string> texts;
    DbStatement statement;
    if (!statement.prepare(connection, String(sql)))
        return texts;
    DbStatement::Run run = statement.run();
    while (run.step() == DbStep::Row)
        texts.push_back(run.columnText(0).str());
    return texts;
}

// A stored -1 reads the same as no row or a statement that could not be prepared.
int64_t queryInt(DbConnection& connection, std::string_view sql) {
    DbStatement statement;
    if (!statement.prepare(connection, String(sql)))
        return -1;
    DbStatement::Run run = statement.run();
    return run.step() == DbStep::Row ? run.columnInt64(0) : -1;
}

ReaderHoldingTheFile::ReaderHoldingTheFile(const String& path) {
    sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    // BEGIN alone takes no lock in SQLite. The SELECT starts the read, and the open transaction
    // then keeps the shared lock until COMMIT.
    const bool reading = sqlite3_exec(m_db, "BEGIN; SELECT COUNT(*) FROM sqlite_schema;", nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
    EXPECT_TRUE(reading) << sqlite3_errmsg(m_db);
}

ReaderHoldingTheFile::~ReaderHoldingTheFile() {
    // After an earlier release this COMMIT finds no transaction, and its error is ignored.
    release();
    sqlite3_close_v2(m_db);
}

void ReaderHoldingTheFile::release() { sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr); }

// Only the effective user changes; the real one stays root, which is what lets the destructor
// switch back.
UnprivilegedScope::UnprivilegedScope() {
    if (geteuid() == 0)
        m_switched = seteuid(kNobody) == 0;
}

UnprivilegedScope::~UnprivilegedScope() {
    if (m_switched && seteuid(0) != 0)
        ADD_FAILURE() << "could not return to the root user";
}

}  // namespace qz::test
