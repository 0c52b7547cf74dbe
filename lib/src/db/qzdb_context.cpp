// The database context and the per-thread connections. The context is written only by dbOpen and
// dbClose, on the thread that opens and closes the core while no other thread uses the library;
// every other thread only reads it, but for the epoch, which any thread may move on. Each thread's
// connection is private to that thread and knows the epoch it was opened in.
#include "db/qzdb_context.h"

#include <malloc.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

struct DbContext {
    String path;  // empty while closed
    DbTableIdLookup lookup = nullptr;
    bool opened = false;
};

DbContext ctx;

// Moved on each time the library takes a write again after its folder was held: connections opened
// in an older epoch may hold files of a disk that is gone, whose every read and write fails.
std::atomic<uint64_t> g_epoch{0};

// The library file the connections of the current epoch are opened on; 0, 0 while closed.
struct LibraryFile {
    dev_t disk = 0;
    ino_t inode = 0;
};
std::mutex g_libraryFileLock;  // guards g_libraryFile
LibraryFile g_libraryFile;

// Remembers the file now at the library's path as the one the connections are opened on.
void rememberLibraryFile(const String& path) {
    struct stat file {};
    const bool there = ::stat(path.c_str(), &file) == 0;
    std::lock_guard lock(g_libraryFileLock);
    g_libraryFile = there ? LibraryFile{file.st_dev, file.st_ino} : LibraryFile{};
}

LibraryFile libraryFileOpened() {
    std::lock_guard lock(g_libraryFileLock);
    return g_libraryFile;
}

// Whether the file looked at is another than the one the connections are opened on: either its
// disk or its inode differs (a file put in its place on the same disk keeps the disk; a disk
// plugged back may give its file the same inode).
bool otherFile(const struct stat& file, const LibraryFile& opened) {
    return file.st_dev != opened.disk || file.st_ino != opened.inode;
}

// The library's generation as last committed by this process (DbConnection stamps one into the
// library with every write): a file at the library's path is as new as what was last written to
// it only when it holds this one.
std::atomic<uint32_t> g_generation{0};

// Why the library file cannot be reached at its path, from the errno of a look at it.
FolderProblem unreachable(int error) {
    // Any other error (EIO, ENOTCONN, ELOOP, ...) is a file that cannot be reached: gone, as told.
    const FolderProblem problem = folderProblemOfError(error);
    return problem == FolderProblem::Other ? FolderProblem::Missing : problem;
}

// The file at the library's path against the one opened; `file` receives what was seen.
FolderProblem lookAtLibraryFile(struct stat& file) {
    if (::stat(ctx.path.c_str(), &file) != 0)
        return unreachable(errno);
    const LibraryFile opened = libraryFileOpened();
    if (!otherFile(file, opened))
        return FolderProblem::None;
    // Another file on the library's own disk was put in its place (a backup restored over it):
    // never the library's. On another disk it may be the library's disk plugged back, which only
    // dbCheckWrite may tell; until then the library is missing.
    return file.st_dev == opened.disk ? FolderProblem::OtherLibrary : FolderProblem::Missing;
}

// The generation a library file holds, read on a read-only connection of its own that never
// checkpoints (nothing is written into a file that may not be the library's); empty when it is
// not a library of ours.
std::optional<uint32_t> readGeneration(const String& path) {
    sqlite3* db = nullptr;
    std::optional<uint32_t> generation;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        nullptr) == SQLITE_OK) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        // A file holding the library's table is a library; its generation is the file's.
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT application_id FROM pragma_application_id) FROM sqlite_schema "
                               "WHERE type = 'table' AND name = 'library';",
                               -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            generation = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return generation;
}

// After dbOpen made the file, a connection never makes it again: a library missing from its folder
// (a disk gone, its bare mount point left) is not replaced by an empty one.
constexpr int kReopenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

// Created closed on the thread's first use and closed when the thread ends.
DbConnection& threadConnection() {
    thread_local DbConnection connection;
    return connection;
}

// The epoch the calling thread's connection was opened in.
thread_local uint64_t t_openedInEpoch = 0;

void openThreadConnection(DbConnection& connection) {
    t_openedInEpoch = g_epoch.load();
    connection.close();
    // A file put in the library's place is never opened: its log at the path is the library's,
    // and a connection closing on it would checkpoint that log into it.
    struct stat file {};
    if (const FolderProblem problem = lookAtLibraryFile(file); problem == FolderProblem::OtherLibrary) {
        logPrintf(QZ_LOG_ERROR, "db: {} is not the library file in use - not opened", ctx.path);
        folderWatchLibraryFailed(problem);
        return;
    }
    if (connection.open(ctx.path.c_str(), kReopenFlags, ctx.path.c_str()))
        connection.keepGeneration();
}

// Listings of a large library build and drop a hundred megabytes of small rows at a time. With
// glibc's starting thresholds each drop hands the heap's top back to the system and the next listing
// (and SQLite's sorter, freeing and taking its buffers) faults it all in again, which costs several
// times the query. So the heap keeps up to 256 MiB free at its top, a process never holds more than
// its own peak, and buffers below 32 MiB (the largest glibc would move the limit to by itself) come
// from the heap too. Set once, before the first library is read.
void keepFreedHeap() {
    static const bool set = [] {
        constexpr int MMAP_THRESHOLD = 32 << 20;
        constexpr int TRIM_THRESHOLD = 256 << 20;
        mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
        mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
        return true;
    }();
    (void)set;
}

// The schema version as the file holds it; empty when it cannot be read.
std::optional<int64_t> readUserVersion(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    std::optional<int64_t> version;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

}  // namespace

bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdLookup lookup) {
    QZ_ASSERT(ctx.opened == false);
    if (path.empty())
        return false;
    keepFreedHeap();
    // Row events of the migrations carry no table id: the lookup is stored only afterwards.
    DbConnection connection;
    if (!connection.openFile(path))
        return false;
    connection.keepGeneration();
    if (!dbMigrate(connection, migrations))
        return false;
    g_generation = connection.generationInFile().value_or(0);
    rememberLibraryFile(path);
    ctx.path = path;
    ctx.lookup = lookup;
    ctx.opened = true;
    return true;
}

DbConnection& dbGetConnection() {
    DbConnection& connection = threadConnection();
    if (!ctx.opened) {
        QZ_ASSERT(ctx.opened);
        connection.close();
        return connection;
    }
    // A connection of an older epoch is opened afresh only when nothing of its thread runs on it:
    // the transaction or statement that does ends on the old one, failing as it must.
    if (!connection.isOpen() || (t_openedInEpoch != g_epoch.load() && connection.isIdle()))
        openThreadConnection(connection);
    return connection;
}

void dbCloseConnection() {
    QZ_ASSERT(ctx.opened);
    threadConnection().close();
}

void dbClose() {
    if (!ctx.opened)
        return;
    threadConnection().close();
    ctx = DbContext{};
    std::lock_guard lock(g_libraryFileLock);
    g_libraryFile = LibraryFile{};
    g_generation = 0;
}

FolderProblem dbCheckWrite() {
    if (!ctx.opened)
        return FolderProblem::Other;
    // The file at the path must be the library as it was last written before anything is written
    // into it: the very file opened, or (on another disk, the library's plugged back) a library
    // holding the generation last committed. An older copy, another library or any other file is
    // said, and left as it is.
    struct stat file {};
    const FolderProblem seen = lookAtLibraryFile(file);
    if (seen != FolderProblem::None && seen != FolderProblem::Missing)
        return seen;
    if (seen == FolderProblem::Missing) {
        if (::stat(ctx.path.c_str(), &file) != 0)
            return unreachable(errno);
        const std::optional<uint32_t> generation = readGeneration(ctx.path);
        if (generation != g_generation.load()) {
            logPrintf(QZ_LOG_ERROR,
                      "db: {} is not the library in use - {} - nothing is written into it; the next start opens it",
                      ctx.path,
                      !generation ? String("not a library")
                                  : format("written up to {:08x}, the library in use up to {:08x}", *generation,
                                           g_generation.load()));
            return FolderProblem::OtherLibrary;
        }
    }
    // A writer of the library's own holds its lock for a moment at most; one that holds it longer
    // leaves the answer to the next look.
    constexpr int kCheckBusyMilliseconds = 1000;
    sqlite3* db = nullptr;
    bool written = sqlite3_open_v2(ctx.path.c_str(), &db, kReopenFlags, nullptr) == SQLITE_OK;
    if (written) {
        sqlite3_busy_timeout(db, kCheckBusyMilliseconds);
        // The version written back as it was read, inside the write lock: a write that changes nothing.
        written = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        const std::optional<int64_t> version = written ? readUserVersion(db) : std::nullopt;
        written = version && sqlite3_exec(db, format("PRAGMA user_version = {}; COMMIT;", *version).c_str(), nullptr,
                                          nullptr, nullptr) == SQLITE_OK;
    }
    // The file written is the one every connection opens from now on (a disk plugged back holds
    // the library in files of its own).
    if (written)
        rememberLibraryFile(ctx.path);
    sqlite3_close_v2(db);  // rolls back what did not commit
    if (written)
        g_epoch.fetch_add(1);
    return written ? FolderProblem::None : FolderProblem::Other;
}

FolderProblem dbLookAtLibraryFile() {
    if (!ctx.opened)
        return FolderProblem::None;
    struct stat file {};
    return lookAtLibraryFile(file);
}

bool dbMayWrite() {
    const FolderProblem problem = dbLookAtLibraryFile();
    if (problem == FolderProblem::None)
        return true;
    logPrintf(QZ_LOG_ERROR, "db: the library file {} is {} - nothing is written", ctx.path, folderProblemText(problem));
    folderWatchLibraryFailed(problem);
    return false;
}

void dbNoteGeneration(uint32_t generation) {
    // Writers commit one at a time but may note out of order: the newest stays.
    uint32_t known = g_generation.load();
    while (static_cast<int32_t>(generation - known) > 0 && !g_generation.compare_exchange_weak(known, generation)) {
    }
}

FolderProblem dbLookAtDataFolder() {
    if (!ctx.opened)
        return FolderProblem::None;
    struct stat file {};
    if (const FolderProblem problem = lookAtLibraryFile(file); problem != FolderProblem::None)
        return problem;
    return folderCheck(std::filesystem::path(ctx.path.c_str()).parent_path(), 0).problem;
}

DbTableIdLookup dbGetTableIdLookup() { return ctx.lookup; }

}  // namespace qz
