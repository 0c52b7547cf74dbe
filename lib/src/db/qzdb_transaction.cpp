// Immediate transactions with sticky failure: nothing runs inside a transaction that failed or
// never began, and committing one rolls it back and reports failure. A nested one is a savepoint;
// undoing it also drops the row events its writes left pending, which no rollback hook reports.
#include "db/qzdb_transaction.h"

#include <sqlite3.h>

#include "db/qzdb_connection.h"

namespace qz {

namespace {

const char* const kSavepoint = "SAVEPOINT qz_nested;";
const char* const kRelease = "RELEASE qz_nested;";
// Savepoint names stack: these name the innermost one, which is this transaction's.
const char* const kUndoSavepoint = "ROLLBACK TO qz_nested; RELEASE qz_nested;";

}  // namespace

DbTransaction::DbTransaction(DbConnection& connection) : m_connection(connection) {
    m_nested = m_connection.isOpen() && sqlite3_get_autocommit(m_connection.handle()) == 0;
    m_eventMark = m_connection.pendingEventCount();
    // Nothing is written into a file put in the library's place.
    if (!m_nested && !m_connection.mayWrite())
        return;
    m_active = m_connection.execute(String(m_nested ? kSavepoint : "BEGIN IMMEDIATE;"));
    m_changesAtBegin = m_connection.totalChanges();
}

DbTransaction::~DbTransaction() {
    if (m_active)
        undo();
}

bool DbTransaction::commit() {
    if (!m_active)
        return false;
    if (m_failed) {
        undo();
        return false;
    }
    if (!m_nested && !m_connection.stampWrite(m_changesAtBegin)) {
        undo();
        return false;
    }
    if (!m_connection.execute(String(m_nested ? kRelease : "COMMIT;")))
        return false;
    m_active = false;
    if (!m_nested)
        m_connection.stampCommitted();
    return true;
}

bool DbTransaction::rollback() {
    if (!m_active)
        return false;
    return undo();
}

bool DbTransaction::undo() {
    m_active = false;
    // A full disk or a lost lock may have made SQLite end the whole transaction already: there is
    // nothing left to roll back, and trying would only log a second failure.
    const bool ended = sqlite3_get_autocommit(m_connection.handle()) != 0;
    if (!m_nested) {
        const bool undone = ended || m_connection.execute(String("ROLLBACK;"));
        m_connection.giveBackLogRoomIfDue();
        return undone;
    }
    m_connection.dropPendingEventsFrom(m_eventMark);
    return ended || m_connection.execute(String(kUndoSavepoint));
}

bool DbTransaction::execute(const String& sql) {
    if (!isUsable())
        return false;
    if (m_connection.execute(sql))
        return true;
    markFailed();
    return false;
}

}  // namespace qz
