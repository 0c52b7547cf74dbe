// Prepared statements and their runs. A run binds, steps and reads one execution of a statement
// and resets it when it ends; its first failure is logged once and turns the rest of the run, and
// the transaction it belongs to, into no-ops. Everything here belongs to one connection's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdb_transaction.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qz {

class DbConnection;
class DbTransaction;

enum class DbStep {
    Row = 0,    // a result row is ready
    Done = 1,   // the statement ran to completion
    Error = 2,  // the step failed, or the run was already unusable
};

class DbStatement {
public:
    class Run;

    DbStatement() = default;
    DbStatement(const DbStatement&) = delete;
    DbStatement& operator=(const DbStatement&) = delete;

    // False, logged, when SQLite refuses the text; false without a message on a closed
    // connection or an empty text.
    bool prepare(DbConnection& connection, const String& sql);
    bool isPrepared() const { return m_stmt != nullptr; }
    // A run of it has begun and not ended yet.
    bool isRunning() const { return m_running; }

    Run run();
    Run run(DbTransaction& transaction);

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const;
    };

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    DbConnection* m_connection = nullptr;
    bool m_running = false;
};

// One execution of a statement. Binds use 1-based indexes, columns 0-based. A run of a missing or
// unprepared statement, of a statement that already runs, or inside a transaction that failed or
// never began does nothing: its binds are ignored and its steps return DbStep::Error. A write of
// the library run outside any transaction runs in an immediate transaction of its own, so that the library's
// bookkeeping commits with it: when its last step is done (a failed commit makes that step fail),
// else when the run ends (a write with RETURNING); a failed write is rolled back.
class DbStatement::Run {
public:
    Run(DbStatement* statementOrNull, DbTransaction* transaction);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Run& bindInt64(int index, int64_t value);
    Run& bindDouble(int index, double value);
    // The empty text binds '', never NULL; ill-formed UTF-8 binds its repaired form.
    Run& bindText(int index, const String& text);
    Run& bindBlob(int index, std::span<const uint8_t> bytes);  // empty binds an empty blob
    Run& bindNull(int index);
    DbStep step();

    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    String columnText(int column) const;  // NULL reads as the empty text
    Bytes columnBlob(int column) const;
    bool columnIsNull(int column) const;

    sqlite3_stmt* handle() const;
    sqlite3* db() const;

private:
    // Passes code 0; otherwise logs the verb, makes the run unusable and fails its transaction.
    bool check(int code, const char* verb);

    DbStatement* m_statement;
    DbTransaction* m_transaction;
    bool m_usable = true;
    bool m_started = true;
    bool m_stepped = false;
    std::optional<DbTransaction> m_alone;  // the own transaction of a write run outside any
};

// A statement kept per thread for one SQL text, e.g. a function-local
// `static thread_local DbCachedStatement select("SELECT ...");`. It resolves to the statement
// cached on the calling thread's connection and is prepared again after that connection was
// reopened. While the thread has no open connection its runs do nothing.
class DbCachedStatement {
public:
    explicit DbCachedStatement(std::string_view sql) : m_sql(sql.data()), m_length(sql.size()) {}

    // The statement on the calling thread's open connection; null when it is not open.
    DbStatement* resolve();
    DbStatement::Run run();
    DbStatement::Run run(DbTransaction& transaction);

private:
    const char* m_sql;
    size_t m_length;
    DbStatement* m_statement = nullptr;
    uint64_t m_generation = 0;
};

}  // namespace qz
