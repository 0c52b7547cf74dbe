// One connection to the library database file, owned and used by exactly one thread. It keeps
// the prepared statements of its thread and turns every committed row change into a row event:
// events wait in a pending list until their transaction commits and a rollback drops them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/qzcore_string.h"
#include "db/qzdb_statement.h"

struct sqlite3;

namespace qz {

class DbConnection {
public:
    DbConnection();
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Opens the file with the given SQLite flags; false, logged, when SQLite fails or opens the
    // file read-only. `displayName` names the file in log lines.
    bool open(const char* path, int flags, const char* displayName);
    // Read-write and created when missing; an empty path fails without a message.
    bool openFile(const String& path);
    bool openMemory();
    // Finalises every cached statement and closes the handle; the generation stays.
    void close();

    bool isOpen() const { return m_db != nullptr; }
    // Open, with no transaction open and no statement of its running: closing it now cuts nothing
    // short that its thread is in the middle of.
    bool isIdle() const;
    sqlite3* handle() const { return m_db.get(); }
    // Number of successful opens of this object; a cached statement prepared for an older
    // generation belongs to a connection that has since been closed.
    uint64_t generation() const { return m_generation; }

    // Runs one or more statements; false, logged, on failure. Posts the row events of a
    // transaction that committed during the call.
    bool execute(const String& sql);
    // The statement prepared once for exactly this text on this open connection. A failed
    // preparation stays cached unprepared until the connection closes.
    DbStatement& prepareCached(const String& sql);
    // Posts the pending row events, in the order of their changes, once their transaction has
    // committed; otherwise does nothing.
    void drainPendingEventsIfReady();
    // The row events waiting for the open transaction's commit; those from `count` on are dropped
    // when the savepoint that made them is undone.
    size_t pendingEventCount() const { return m_pendingEvents.size(); }
    void dropPendingEventsFrom(size_t count);
    // Once no transaction is open after a write the data folder refused for room while the library's
    // log held room of its own (dbLogFailure): the log's pages go into the library file, without
    // waiting for readers and taking no writer's lock, so that the next write writes over the log's
    // room and cuts its file to what it wrote; only a folder still short of room then is told full.
    // Does nothing otherwise; cheap enough to ask after every statement.
    void giveBackLogRoomIfDue();

    // The library's generation: once a run, the library file is stamped with a new generation (the
    // file's application id, a header field), at the open or else with the run's first write
    // transaction that changed rows, so that the library as opened is told from a copy of it taken
    // before (the commits in its log tell every later state: dbLastWritten).
    // Off, the connection writes as any other (what a benchmark compares the bookkeeping against).
    void keepGeneration(bool keep = true) { m_keepsGeneration = keep; }
    bool keepsGeneration() const { return m_keepsGeneration; }
    // Before a write transaction of the library's connection: whether it may write (dbMayWrite).
    bool mayWrite() const;
    // Row changes made on this connection so far; a write moved them.
    int64_t totalChanges() const;
    // Inside an open transaction that changed rows since `changesAtBegin`: stamps a new generation
    // while one is due (dbGenerationStampIsDue). False when the stamp failed (the transaction must
    // not commit).
    bool stampWrite(int64_t changesAtBegin);
    // Inside an open transaction: stamps a new generation, whatever was written. False, logged, on failure.
    bool stampGeneration();
    // After the transaction stamped committed: notes its generation (dbNoteGeneration).
    void stampCommitted();
    // The generation the file holds as this connection reads it now; empty when it cannot be read.
    std::optional<uint32_t> generationInFile() const;

    // The authorizer: lets every action through, deletes row by row.
    int onAuthorize(int action, const char* name);
    void onRowChange(int operation, std::string_view table, int64_t rowid);
    void onCommit();
    void onRollback();
    // After each commit, with the pages the library's log holds: has the library's checkpointer
    // checkpoint when one is due (see the log's bounds in the source). Always SQLITE_OK.
    int onLogCommit(const char* database, int pages);
    // Puts the log's pages in the file, as far as readers let it, taking no writer's lock (its
    // flushes hold up no write); true when every page of the log is in the file, so that the next
    // write starts the log again at the head of its file. Waits on the disk's flushes.
    bool checkpointPassively();

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    void setDefaults();
    // Takes up the bound of the log's file the last look at the room chose, when it changed: before
    // each write, as any connection's write may be the one that starts the log again.
    void takeUpLogFileBound();

    std::unique_ptr<sqlite3, Closer> m_db;
    uint64_t m_generation = 0;
    std::vector<Bytes> m_pendingEvents;
    bool m_committed = false;
    std::unordered_map<std::string, DbStatement> m_statements;
    std::string m_droppingTable;  // the table a DROP being prepared asked about
    int m_logPages = 0;            // what the log held at the last commit; fewer once it restarted
    int m_logPagesAtNextLook = 0;  // when the room of the data folder is looked at again
    int64_t m_logFileBound = 0;    // the journal_size_limit this connection has
    bool m_keepsGeneration = false;
    std::optional<uint32_t> m_stamped;  // the generation of the transaction stamped, until noted
};

// Logs "db: failed to {verb} - {message} ({code})" at ERROR, with the connection's message, or
// SQLite's text for the code when there is no connection. A failure that may have come from the
// library's files is laid on the data folder by looking at the folder, not by its code: while the
// folder is held, the failure is the folder's (the calling thread keeps its cause); else the folder
// is held when dbLookAtDataFolder finds it in trouble. A lack of room is told to the folder watch,
// but while the library's own log holds some: that room is given back first
// (DbConnection::giveBackLogRoomIfDue). A folder that looks well is still held when the failure's
// errno is the folder's (read-only, refused, full).
void dbLogFailure(sqlite3* db, const char* verb, int code);

}  // namespace qz
