// Immediate transactions with sticky failure: nothing runs inside a transaction that failed or
// never began, and committing one rolls it back and reports failure.
#include "db/qzdb_transaction.h"

#include "db/qzdb_connection.h"

namespace qz {

DbTransaction::DbTransaction(DbConnection& connection) : m_connection(connection) {
    m_active = m_connection.execute(String("BEGIN IMMEDIATE;"));
}

DbTransaction::~DbTransaction() {
    if (m_active)
        m_connection.execute(String("ROLLBACK;"));
}

bool DbTransaction::commit() {
    if (!m_active)
        return false;
    if (m_failed) {
        m_active = false;
        m_connection.execute(String("ROLLBACK;"));
        return false;
    }
    if (!m_connection.execute(String("COMMIT;")))
        return false;
    m_active = false;
    return true;
}

bool DbTransaction::rollback() {
    if (!m_active)
        return false;
    m_active = false;
    return m_connection.execute(String("ROLLBACK;"));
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
