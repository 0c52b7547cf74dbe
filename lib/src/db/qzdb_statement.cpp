// Prepared statements, their runs and the per-thread cached statements. A run that starts also
// resets its statement when it ends, and every step lets the connection post the row events of a
// transaction that committed meanwhile.
#include "db/qzdb_statement.h"

#include <sqlite3.h>

#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"

namespace qz {

namespace {

// The address SQLite binds for an empty blob, so that it is a blob and not NULL.
const uint8_t empty_byte = 0;

}  // namespace

void DbStatement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

bool DbStatement::prepare(DbConnection& connection, const String& sql) {
    QZ_ASSERT(m_stmt == nullptr);
    if (!connection.isOpen() || sql.empty())
        return false;
    sqlite3_stmt* stmt = nullptr;
    const int code = sqlite3_prepare_v2(connection.handle(), sql.c_str(), static_cast<int>(sql.size() + 1), &stmt,
                                        nullptr);
    if (code != SQLITE_OK) {
        dbLogFailure(connection.handle(), "prepare statement", code);
        sqlite3_finalize(stmt);
        return false;
    }
    m_stmt.reset(stmt);
    m_connection = &connection;
    return true;
}

DbStatement::Run DbStatement::run() { return Run(this, nullptr); }

DbStatement::Run DbStatement::run(DbTransaction& transaction) { return Run(this, &transaction); }

DbStatement::Run::Run(DbStatement* statementOrNull, DbTransaction* transaction)
    : m_statement(statementOrNull), m_transaction(transaction) {
    // Inside a transaction that failed or never began, a statement would run in autocommit or
    // after a part of the write was lost; that failure has been logged already, and so has a
    // thread without an open connection (no statement).
    if (!m_statement || (transaction && !transaction->isUsable())) {
        m_usable = false;
        m_started = false;
        return;
    }
    const DbStatement& statement = *m_statement;
    if (!statement.isPrepared() || statement.m_running) {
        QZ_ASSERT(statement.isPrepared());
        QZ_ASSERT(statement.m_running == false);
        m_usable = false;
        m_started = false;
        return;
    }
    m_statement->m_running = true;
}

DbStatement::Run::~Run() {
    if (!m_started)
        return;
    sqlite3_stmt* stmt = m_statement->m_stmt.get();
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
    m_statement->m_running = false;
    // A write with RETURNING ends its own transaction once reset; a failed one rolls back.
    if (m_alone && m_usable)
        m_alone->commit();
    m_alone.reset();
    m_statement->m_connection->drainPendingEventsIfReady();
    m_statement->m_connection->giveBackLogRoomIfDue();
}

bool DbStatement::Run::check(int code, const char* verb) {
    if (code == SQLITE_OK)
        return true;
    dbLogFailure(db(), verb, code);
    m_usable = false;
    if (m_transaction)
        m_transaction->markFailed();
    return false;
}

DbStatement::Run& DbStatement::Run::bindInt64(int index, int64_t value) {
    if (m_usable)
        check(sqlite3_bind_int64(handle(), index, value), "bind int64");
    return *this;
}

DbStatement::Run& DbStatement::Run::bindDouble(int index, double value) {
    if (m_usable)
        check(sqlite3_bind_double(handle(), index, value), "bind double");
    return *this;
}

DbStatement::Run& DbStatement::Run::bindText(int index, const String& text) {
    if (!m_usable)
        return *this;
    // The library holds valid UTF-8 only: ill-formed text from outside is stored repaired, and a
    // lookup by such text finds what was stored for it.
    const bool wellFormed = isUtf8(text.view());
    const std::string fixed = wellFormed ? std::string() : repaired(text.view());
    const std::string_view bound = wellFormed ? text.view() : std::string_view(fixed);
    check(sqlite3_bind_text64(handle(), index, bound.data() ? bound.data() : "", bound.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          "bind text");
    return *this;
}

DbStatement::Run& DbStatement::Run::bindBlob(int index, std::span<const uint8_t> bytes) {
    if (m_usable) {
        const void* data = bytes.empty() ? &empty_byte : bytes.data();
        check(sqlite3_bind_blob64(handle(), index, data, bytes.size(), SQLITE_TRANSIENT), "bind blob");
    }
    return *this;
}

DbStatement::Run& DbStatement::Run::bindNull(int index) {
    if (m_usable)
        check(sqlite3_bind_null(handle(), index), "bind null");
    return *this;
}

DbStep DbStatement::Run::step() {
    if (!m_usable)
        return DbStep::Error;
    if (!m_stepped) {
        m_stepped = true;
        // A write of the library outside any transaction takes one of its own, which looks at the
        // library's file first as every transaction does, and stamps the run's generation in the
        // same commit while that is due.
        DbConnection& connection = *m_statement->m_connection;
        if (!m_transaction && connection.keepsGeneration() && sqlite3_stmt_readonly(handle()) == 0 &&
            sqlite3_get_autocommit(connection.handle()) != 0) {
            m_alone.emplace(connection);
            if (!m_alone->isUsable()) {
                m_alone.reset();
                m_usable = false;
                return DbStep::Error;
            }
            m_transaction = &*m_alone;
        }
    }
    const int code = sqlite3_step(handle());
    if (code == SQLITE_DONE && m_alone && !m_alone->commit()) {
        m_usable = false;
        return DbStep::Error;
    }
    m_statement->m_connection->drainPendingEventsIfReady();
    if (code == SQLITE_ROW)
        return DbStep::Row;
    if (code == SQLITE_DONE)
        return DbStep::Done;
    check(code, "step statement");
    return DbStep::Error;
}

int64_t DbStatement::Run::columnInt64(int column) const { return sqlite3_column_int64(handle(), column); }

double DbStatement::Run::columnDouble(int column) const { return sqlite3_column_double(handle(), column); }

String DbStatement::Run::columnText(int column) const {
    const unsigned char* text = sqlite3_column_text(handle(), column);
    if (!text)
        return String();
    return String(std::string_view(reinterpret_cast<const char*>(text), sqlite3_column_bytes(handle(), column)));
}

Bytes DbStatement::Run::columnBlob(int column) const {
    const void* data = sqlite3_column_blob(handle(), column);
    return Bytes(data, static_cast<size_t>(sqlite3_column_bytes(handle(), column)));
}

bool DbStatement::Run::columnIsNull(int column) const {
    return sqlite3_column_type(handle(), column) == SQLITE_NULL;
}

sqlite3_stmt* DbStatement::Run::handle() const { return m_statement ? m_statement->m_stmt.get() : nullptr; }

sqlite3* DbStatement::Run::db() const { return sqlite3_db_handle(handle()); }

DbStatement* DbCachedStatement::resolve() {
    DbConnection& connection = dbGetConnection();
    // A connection that could not be opened keeps its old generation; its statements are gone.
    if (!connection.isOpen())
        return nullptr;
    if (m_generation == connection.generation())
        return m_statement;
    m_statement = &connection.prepareCached(String(std::string_view(m_sql, m_length)));
    m_generation = connection.generation();
    return m_statement;
}

DbStatement::Run DbCachedStatement::run() { return DbStatement::Run(resolve(), nullptr); }

DbStatement::Run DbCachedStatement::run(DbTransaction& transaction) {
    return DbStatement::Run(resolve(), &transaction);
}

}  // namespace qz
