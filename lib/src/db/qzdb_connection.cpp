// One connection to the library database file. Every connection gets the same defaults (change
// hooks, the casefold function, the busy time-out, WAL journal); row events are built inside the
// update hook and posted only after their transaction committed, in the order of the changes.
#include "db/qzdb_connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>

#include <sqlite3.h>

#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_checkpointer.h"
#include "db/qzdb_context.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

// A checkpoint flushes the journal and the file (two fsyncs); at SQLite's default of 1,000 pages, a
// stream of small commits paid it every few dozen photos. On a data folder short of room it comes
// sooner: once the log holds a quarter of what the folder has free, so that the log never takes the
// last of the room, which a checkpoint itself may need. Every checkpoint is passive: it takes no
// writer's lock, so no write waits on its flushes; the library's checkpointer runs it, so no commit
// does either. Only a log twice past its bound, its commits coming faster than the checkpointer
// catches up with (every checkpoint leaves out what was committed while it ran), is checkpointed by
// the committing thread: that writer then waits on the disk rather than the log take its room.
constexpr int kWalCheckpointPages = 10'000;
constexpr int kWalLookAtRoomFromPages = 256;  // below this the log is too small to matter
constexpr uint64_t kPageBytes = 4096;         // SQLite's page size, which the library keeps
// Once a checkpoint has put every page in the file, the next write starts the log again at the
// head of its file, and that write cuts the file back to this bound (SQLite's journal_size_limit:
// a truncation, no flush). A folder with room keeps a round's file for the next round: cut back, it
// grew again on every commit of that round, which took about an eighth of the speed of a stream of
// small commits; a burst's file past a round's log is cut back to it, so that the burst does not
// keep its room for good. Where a full log would take more than a sixteenth of the free room, the
// file is cut to nothing, and its room goes back to the folder.
constexpr uint64_t kWalKeepFileFromFreeBytes = 16 * kWalCheckpointPages * kPageBytes;
constexpr int64_t kWalSizeLimitBytes = 48 << 20;
constexpr int64_t kWalCutToNothing = 0;
// The bound the last look at the room chose, for every connection of the process: any of them may
// be the writer that starts the log again. Each takes it up after its next commit.
std::atomic<int64_t> g_logFileBound{kWalSizeLimitBytes};
constexpr int kOpenFileFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

void updateHook(void* connection, int operation, const char*, const char* table, sqlite3_int64 rowid) {
    static_cast<DbConnection*>(connection)->onRowChange(operation, table, rowid);
}

int commitHook(void* connection) {
    static_cast<DbConnection*>(connection)->onCommit();
    return 0;  // never turns the commit into a rollback
}

void rollbackHook(void* connection) { static_cast<DbConnection*>(connection)->onRollback(); }

int authorizeHook(void* connection, int action, const char* name, const char*, const char*, const char*) {
    return static_cast<DbConnection*>(connection)->onAuthorize(action, name);
}

void casefold(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const unsigned char* text = sqlite3_value_text(arguments[0]);
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::string folded =
        caseFold(std::string_view(reinterpret_cast<const char*>(text), sqlite3_value_bytes(arguments[0])));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The tables SQLite keeps a full-text index in: its storage, not rows anyone made or follows.
bool isFullTextStorage(std::string_view table) {
    for (const std::string_view suffix : {"_data", "_idx", "_config", "_docsize", "_content"})
        if (table.ends_with(suffix))
            return true;
    return false;
}

// The errno behind a refused write: the one SQLite kept, else (SQLite leaves none after some
// refusals, such as a write to a file system gone read-only) what the database's folder shows; a
// read-only refusal the folder does not explain is a file the library may not write.
int refusalError(sqlite3* db, int code) {
    if (const int error = sqlite3_system_errno(db); error != 0)
        return error;
    const char* file = sqlite3_db_filename(db, "main");
    const int error = file && *file ? folderErrorOfRefusal(std::filesystem::path(file).parent_path()) : 0;
    if (error != 0 || (code & 0xFF) != SQLITE_READONLY)
        return error;
    return code == SQLITE_READONLY_DBMOVED ? ENOENT : EACCES;
}

// Whether a failure may have come from the library's files: not a statement's own refusal (a
// constraint, a misuse, a value out of range), a lack of memory or another writer holding the lock.
bool mayBeTheFiles(int code) {
    if (code == SQLITE_IOERR_NOMEM)
        return false;
    switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_INTERRUPT:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_AUTH:
        return false;
    default:
        return true;
    }
}

int walHook(void* connection, sqlite3*, const char* database, int pages) {
    return static_cast<DbConnection*>(connection)->onLogCommit(database, pages);
}

// The folder the library's file lies in; empty for a connection without a file.
std::filesystem::path libraryFolder(sqlite3* db, const char* database = "main") {
    const char* file = sqlite3_db_filename(db, database);
    return file && *file ? std::filesystem::path(file).parent_path() : std::filesystem::path();
}

// DbConnection::checkpointPassively on any handle and database of it.
bool checkpointLog(sqlite3* db, const char* database) {
    int logged = 0;
    int done = 0;
    const int code = sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, &logged, &done);
    return code == SQLITE_OK && logged == done;
}

// Set on a thread whose connection had a write refused for room while the log held room of its own.
thread_local bool t_logRoomToGiveBack = false;

// The bytes the library's write-ahead log takes on disk; 0 when there is none.
uint64_t logBytes(sqlite3* db) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!file || !*file)
        return 0;
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(std::string(file) + "-wal", error);
    return error ? 0 : bytes;
}

// A write refused for want of room: given back by the log when it holds room of its own, else told.
// Either way the calling thread keeps the cause, so that the request it serves fails saying why.
void refusedForRoom(sqlite3* db) {
    if (logBytes(db) < kFolderRoomForAnyFile) {
        folderWatchWriteFailed(WatchedFolder::Data, ENOSPC, 0);
        return;
    }
    t_logRoomToGiveBack = true;
    const std::filesystem::path folder = libraryFolder(db);
    folderKeepCause(FolderCause{WatchedFolder::Data, String(pathToUtf8(folder)), FolderProblem::Full,
                                folderFreeBytes(folder).value_or(0)});
}

}  // namespace

void dbLogFailure(sqlite3* db, const char* verb, int code) {
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) {
        // Another write held the library longer than any should: the library is busy, no folder's
        // trouble, and the work is tried again by its caller.
        dbNoteBusy();
        logPrintf(QZ_LOG_WARNING, "db: the library is busy - could not {} within {} ms ({})", verb,
                  dbBusyWaitMilliseconds(), code);
        return;
    }
    logPrintf(QZ_LOG_ERROR, "db: failed to {} - {} ({})", verb, db ? sqlite3_errmsg(db) : sqlite3_errstr(code), code);
    if (!db || libraryFolder(db).empty() || !mayBeTheFiles(code))
        return;
    // A lack of room is the folder's, or the log's to give back.
    if ((code & 0xFF) == SQLITE_FULL)
        return refusedForRoom(db);
    // While the data folder is held, any failure of the library's files is the folder's, told once.
    if (const std::optional<FolderCause> held = folderWatchCause(WatchedFolder::Data))
        return folderKeepCause(*held);
    // Whether the folder is in trouble is seen at the folder, never read from the code: a disk gone
    // answers a read as readily with "malformed" (zeroed or short) as with an I/O error.
    if (const FolderProblem problem = dbLookAtDataFolder(); problem != FolderProblem::None)
        return folderWatchLibraryFailed(problem);
    // The folder is there and takes files: a refusal is still the folder's when its errno says so.
    switch (code & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        if (const int error = refusalError(db, code); error == ENOSPC)
            refusedForRoom(db);
        else if (folderProblemOfError(error) != FolderProblem::Other || (code & 0xFF) == SQLITE_READONLY)
            folderWatchWriteFailed(WatchedFolder::Data, error, 0);
        break;
    default:
        break;
    }
}

void DbConnection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

DbConnection::DbConnection() = default;

DbConnection::~DbConnection() { close(); }

bool DbConnection::open(const char* path, int flags, const char* displayName) {
    QZ_ASSERT(m_db == nullptr);
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(path, &db, flags, nullptr);
    if (code != SQLITE_OK) {
        dbLogFailure(db, "open db", code);
        sqlite3_close_v2(db);
        return false;
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        logPrintf(QZ_LOG_ERROR, "db: {} is not writable - opened read-only, which this library cannot use",
                  displayName);
        sqlite3_close_v2(db);
        return false;
    }
    close();  // an old handle, and statements cached while closed, end here
    m_db.reset(db);
    setDefaults();
    ++m_generation;
    logPrintf(QZ_LOG_INFO, "db: opened {}", displayName);
    return true;
}

bool DbConnection::openFile(const String& path) {
    if (path.empty())
        return false;
    return open(path.c_str(), kOpenFileFlags, path.c_str());
}

bool DbConnection::openMemory() { return open("", kOpenFileFlags | SQLITE_OPEN_MEMORY, ":memory:"); }

void DbConnection::setDefaults() {
    sqlite3* db = m_db.get();
    sqlite3_update_hook(db, updateHook, this);
    sqlite3_commit_hook(db, commitHook, this);
    sqlite3_rollback_hook(db, rollbackHook, this);
    if (const int code = sqlite3_set_authorizer(db, authorizeHook, this); code != SQLITE_OK)
        dbLogFailure(db, "set authorizer", code);
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (const int code = sqlite3_create_function_v2(db, "casefold", 1, flags, nullptr, casefold, nullptr, nullptr,
                                                     nullptr);
        code != SQLITE_OK) {
        dbLogFailure(db, "register casefold", code);
        return;
    }
    if (const int code = sqlite3_busy_handler(db, dbBusyWait, nullptr); code != SQLITE_OK) {
        dbLogFailure(db, "set busy handler", code);
        return;
    }
    // Statement journals in memory: a transaction of many writes (an import group) otherwise
    // writes each page a statement touches to a temporary file, two system calls a page.
    m_logFileBound = g_logFileBound.load();
    if (!execute(String(qz::format("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
                                   "PRAGMA journal_size_limit={};",
                                   m_logFileBound))))
        logPrint(QZ_LOG_WARNING, String("db: pragmas not fully applied"));
    sqlite3_wal_hook(db, walHook, this);
}

// A passive checkpoint is due, as SQLite's own autocheckpoint makes one, at kWalCheckpointPages, or
// sooner on a folder short of room; the library's checkpointer runs it. The room is looked at again
// only once the log has grown half the way to a quarter of what was free at the last look: a folder
// with room costs a look a round, a filling one a look a commit near its end, and the log never
// outgrows a quarter of the room last seen.
int DbConnection::onLogCommit(const char* database, int pages) {
    if (pages < m_logPages)  // the log started again, after a checkpoint of this or another connection
        m_logPagesAtNextLook = 0;
    m_logPages = pages;
    const bool full = pages >= kWalCheckpointPages;
    if (!full && pages < std::max(m_logPagesAtNextLook, kWalLookAtRoomFromPages))
        return SQLITE_OK;
    sqlite3* db = m_db.get();
    const std::filesystem::path folder = libraryFolder(db, database);
    const std::optional<uint64_t> freeBytes = folder.empty() ? std::nullopt : folderFreeBytes(folder);
    const uint64_t quarterOfRoomPages = freeBytes ? *freeBytes / 4 / kPageBytes : 0;
    if (!full && (!freeBytes || uint64_t(pages) < quarterOfRoomPages)) {
        // Half the way to a quarter of the room; a room not known is looked for again a while on.
        const uint64_t step = freeBytes ? std::min<uint64_t>(quarterOfRoomPages - pages, kWalCheckpointPages) / 2
                                        : uint64_t{kWalLookAtRoomFromPages};
        m_logPagesAtNextLook = pages + static_cast<int>(std::max<uint64_t>(step, 1));
        return SQLITE_OK;
    }
    m_logPagesAtNextLook = 0;
    const bool room = !freeBytes || *freeBytes >= kWalKeepFileFromFreeBytes;
    g_logFileBound.store(room ? kWalSizeLimitBytes : kWalCutToNothing);
    takeUpLogFileBound();
    const uint64_t boundPages = freeBytes ? std::min<uint64_t>(quarterOfRoomPages, kWalCheckpointPages)
                                          : uint64_t{kWalCheckpointPages};
    if (uint64_t(pages) < 2 * boundPages && dbCheckpointLater(sqlite3_db_filename(db, database)))
        return SQLITE_OK;
    checkpointLog(db, database);  // as far as readers let it: the rest at the next round
    return SQLITE_OK;
}

bool DbConnection::checkpointPassively() { return m_db && checkpointLog(m_db.get(), nullptr); }

void DbConnection::takeUpLogFileBound() {
    const int64_t bound = g_logFileBound.load();
    if (bound == m_logFileBound || !m_db)
        return;
    m_logFileBound = bound;
    sqlite3_exec(m_db.get(), format("PRAGMA journal_size_limit={};", bound).c_str(), nullptr, nullptr, nullptr);
}

void DbConnection::giveBackLogRoomIfDue() {
    if (!t_logRoomToGiveBack || !m_db || sqlite3_get_autocommit(m_db.get()) == 0)
        return;
    t_logRoomToGiveBack = false;
    sqlite3* db = m_db.get();
    // The next write starts the log again at the head of its file, writing over the log's own room,
    // and cuts the file to what it wrote.
    g_logFileBound.store(kWalCutToNothing);
    takeUpLogFileBound();
    const uint64_t logRoom = logBytes(db);
    const bool written = checkpointPassively();
    const uint64_t freeBytes = folderFreeBytes(libraryFolder(db)).value_or(0);
    if (written && freeBytes + logRoom >= kFolderFullBelowBytes) {
        logPrintf(QZ_LOG_INFO,
                  "db: a write found the data folder full - the library's log gives back its room ({} MB free, {} MB "
                  "of log)",
                  freeBytes >> 20, logRoom >> 20);
        return;
    }
    folderWatchWriteFailed(WatchedFolder::Data, ENOSPC, 0);
}

bool DbConnection::mayWrite() const { return !m_keepsGeneration || dbMayWrite(); }

int64_t DbConnection::totalChanges() const { return m_db ? sqlite3_total_changes64(m_db.get()) : 0; }

std::optional<uint32_t> DbConnection::generationInFile() const {
    sqlite3_stmt* statement = nullptr;
    std::optional<uint32_t> generation;
    if (m_db && sqlite3_prepare_v2(m_db.get(), "PRAGMA application_id;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        generation = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return generation;
}

bool DbConnection::stampWrite(int64_t changesAtBegin) {
    if (!m_keepsGeneration || !m_db || !dbGenerationStampIsDue() || totalChanges() == changesAtBegin)
        return true;
    return stampGeneration();
}

bool DbConnection::stampGeneration() {
    if (!m_db)
        return false;
    const std::optional<uint32_t> current = generationInFile();
    if (!current)
        return false;
    // Each run's generation is drawn at random: two runs on copies of one library (this program on
    // another computer, say) hardly ever stamp the same.
    uint32_t next = std::random_device{}() | 1u;
    if (next == *current)
        next += 2;
    const int code = sqlite3_exec(m_db.get(), format("PRAGMA application_id = {};", static_cast<int32_t>(next)).c_str(),
                                  nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        dbLogFailure(m_db.get(), "stamp the library's generation", code);
        return false;
    }
    m_stamped = next;
    return true;
}

void DbConnection::stampCommitted() {
    if (m_stamped)
        dbNoteGeneration(*this, *m_stamped);
    m_stamped.reset();
}

bool DbConnection::isIdle() const {
    if (!m_db || sqlite3_get_autocommit(m_db.get()) == 0)
        return false;
    for (const auto& [sql, statement] : m_statements)
        if (statement.isRunning())
            return false;
    return true;
}

void DbConnection::close() {
    m_stamped.reset();
    m_statements.clear();
    // A library connection closing while another file stands at the library's path writes nothing
    // into it and removes no log or index of its name.
    if (m_db && m_keepsGeneration && !dbMayCheckpointOnClose())
        sqlite3_db_config(m_db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_db.reset();
}

bool DbConnection::execute(const String& sql) {
    if (!m_db)
        return false;
    // Before anything is written: the write may be the one that starts the log again, and cuts its
    // file to the bound another connection chose.
    takeUpLogFileBound();
    const int code = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        dbLogFailure(m_db.get(), "execute statement", code);
    drainPendingEventsIfReady();
    giveBackLogRoomIfDue();
    return code == SQLITE_OK;
}

DbStatement& DbConnection::prepareCached(const String& sql) {
    QZ_ASSERT(isOpen());
    auto [entry, inserted] = m_statements.try_emplace(sql.str());
    if (inserted) {
        const bool prepared = entry->second.prepare(*this, sql);
        QZ_ASSERT(prepared);
    }
    return entry->second;
}

void DbConnection::drainPendingEventsIfReady() {
    if (!m_committed)
        return;
    m_committed = false;
    eventPostAll(m_pendingEvents);
    m_pendingEvents.clear();
}

void DbConnection::dropPendingEventsFrom(size_t count) {
    if (count < m_pendingEvents.size())
        m_pendingEvents.resize(count);
}

void DbConnection::onRowChange(int operation, std::string_view table, int64_t rowid) {
    const EventKind kind = operation == SQLITE_INSERT   ? EventKind::RowInserted
                           : operation == SQLITE_DELETE ? EventKind::RowDeleted
                                                        : EventKind::RowUpdated;
    const DbTableIdLookup lookup = dbGetTableIdLookup();
    const TableId tableId = lookup ? lookup(table) : TableId::None;
    if (tableId == TableId::None && isFullTextStorage(table))
        return;
    m_pendingEvents.push_back(buildEvent(kind, 0, static_cast<uint64_t>(rowid), 0, Status::Ok, tableId));
}

// SQLite empties a whole table at once for a DELETE without WHERE and then reports no row
// changes. Answering SQLITE_IGNORE to a delete keeps the delete but makes it go row by row, so
// that every deleted row raises its event. A DROP asks about deleting the dropped table's rows (and
// the schema table's) too, and there SQLITE_IGNORE would skip the drop, so those deletes pass.
int DbConnection::onAuthorize(int action, const char* name) {
    const std::string_view table = name ? name : "";
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE:
        m_droppingTable = table;
        return SQLITE_OK;
    case SQLITE_DELETE: {
        const bool dropping = table == m_droppingTable || table.starts_with("sqlite_");
        m_droppingTable.clear();
        return dropping ? SQLITE_OK : SQLITE_IGNORE;
    }
    default:
        m_droppingTable.clear();
        return SQLITE_OK;
    }
}

void DbConnection::onCommit() { m_committed = true; }

void DbConnection::onRollback() {
    m_pendingEvents.clear();
    m_committed = false;
}

}  // namespace qz
