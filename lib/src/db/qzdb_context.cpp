// The database context and the per-thread connections. The context is written only by dbOpen and
// dbClose, on the thread that opens and closes the core while no other thread uses the library;
// every other thread only reads it, but for the epoch, which any thread may move on. Each thread's
// connection is private to that thread and knows the epoch it was opened in.
#include "db/qzdb_context.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/qzcore_format.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_checkpointer.h"
#include "db/qzdb_file_layer.h"
#include "db/qzdb_transaction.h"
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

// A stretch of the library file this process wrote, with the bytes it wrote there (a copy costs a
// write less than any hash of them would).
struct WrittenStretch {
    int64_t offset = 0;
    std::vector<unsigned char> bytes;  // empty: none
};
// The last writes are read back when the file's times moved without a write of ours: a checkpoint
// writes its pages in one go, so a copy taken before it differs in at least one of them.
constexpr size_t kStretchesReadBack = 8;

// The library file the connections of the current epoch are opened on; 0, 0 while closed. Its
// times, size and bytes are as this process last left it (opened, or written by one of its
// connections). Times alone do not tell another program's write (a touch, a copy tool restoring
// them, a disk showing a write late move them, bytes untouched): when they moved, the bytes decide,
// and a file that holds other bytes was written over in place by another program.
struct LibraryFile {
    dev_t disk = 0;
    ino_t inode = 0;
    timespec modified{};  // not the change time, which a link, a rename or a chmod moves on as well
    off_t bytes = 0;
    std::array<char, 100> header{};  // the database's head: its generation, size, change counter
};
std::mutex g_libraryFileLock;  // guards g_libraryFile and g_writtenLast; taken after dbFileWriteLock
LibraryFile g_libraryFile;
// The stretches of the library file this process wrote last, oldest first from `next` on.
struct WrittenLast {
    std::array<WrittenStretch, kStretchesReadBack> stretches;
    size_t next = 0;
};
WrittenLast g_writtenLast;

// The database header of the file at the path; empty when it cannot be read whole.
std::optional<std::array<char, 100>> readHeader(const char* path) {
    std::array<char, 100> header{};
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::nullopt;
    const bool read = ::pread(file, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    ::close(file);
    return read ? std::optional(header) : std::nullopt;
}

// With g_libraryFileLock held: whether the file at the path holds, where the library reads it, the
// pages this process left in it: its header and the stretches it wrote last, read back.
bool holdsPagesLeft(const char* path, const LibraryFile& left) {
    if (readHeader(path) != left.header)
        return false;
    const int opened = ::open(path, O_RDONLY | O_CLOEXEC);
    if (opened < 0)
        return false;
    std::vector<unsigned char> buffer;
    bool same = true;
    for (const WrittenStretch& stretch : g_writtenLast.stretches) {
        if (stretch.bytes.empty())
            continue;
        buffer.resize(stretch.bytes.size());
        same = ::pread(opened, buffer.data(), buffer.size(), stretch.offset) == static_cast<ssize_t>(buffer.size()) &&
               buffer == stretch.bytes;
        if (!same)
            break;
    }
    ::close(opened);
    return same;
}

// With g_libraryFileLock held: whether the file at the path holds the bytes this process left in it,
// its size and its pages. Read only when its times moved without a write of ours.
bool holdsBytesLeft(const char* path, const struct stat& file, const LibraryFile& left) {
    return file.st_size == left.bytes && holdsPagesLeft(path, left);
}

// With g_libraryFileLock held: the stretches written last are of a file no longer looked at.
void forgetWrittenLast() {
    for (WrittenStretch& stretch : g_writtenLast.stretches)
        stretch.bytes.clear();
}

LibraryFile libraryFileOf(const char* path, const struct stat& file) {
    LibraryFile library{file.st_dev, file.st_ino, file.st_mtim, file.st_size, {}};
    library.header = readHeader(path).value_or(std::array<char, 100>{});
    return library;
}

// Set once the library file was seen written over in place by another program, or once the
// library in use was set aside: the library in use is then never written again in this run.
std::atomic<bool> g_notOurs{false};
// Set while the library's own log and index are set aside (setOwnLogAside): the library's file is
// taken up again, should it stand at its path again, only once they are back (dbCheckWrite).
std::atomic<bool> g_logAside{false};
// Whether the component closed on a file at the library's path that was not the library: a
// connection left open then closes without writing anything into it.
std::atomic<bool> g_closedOnAnother{false};

// Remembers the file now at the library's path as the one the connections are opened on.
void rememberLibraryFile(const String& path) {
    struct stat file {};
    const LibraryFile seen = ::stat(path.c_str(), &file) == 0 ? libraryFileOf(path.c_str(), file) : LibraryFile{};
    std::lock_guard lock(g_libraryFileLock);
    g_libraryFile = seen;
    forgetWrittenLast();
    g_notOurs = false;
    g_logAside = false;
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

bool sameTime(const timespec& one, const timespec& other) {
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// Whether the very file opened stands as this process last left it, by its times: the look made
// before each write, a stat.
bool asLeft(const struct stat& file, const LibraryFile& opened) {
    return sameTime(file.st_mtim, opened.modified) && file.st_size == opened.bytes;
}

// With g_libraryFileLock held: whether the library file at the path, the very file opened, holds
// what this process left in it, whatever its times say; times that moved without its bytes are
// remembered, so that the bytes are read once for each such move.
bool asLeftLocked(const char* path, const struct stat& file) {
    if (asLeft(file, g_libraryFile))
        return true;
    if (!holdsBytesLeft(path, file, g_libraryFile))
        return false;
    g_libraryFile.modified = file.st_mtim;
    return true;
}

// The library's generation as last committed by this process (stamped anew once a run, with its
// first write): a file at the library's path is the library as last written only when it holds
// this one, and its log ends at the commit last written into the library's (g_lastWritten).
std::atomic<uint32_t> g_generation{0};
// Set at each open until the run's generation is committed.
std::atomic<bool> g_stampDue{false};

// The library's file as SQLite names it (its full path) and the last commit written into its log,
// or the one its log ended at when it was opened; zero when it had none. Every commit of the
// library adds one, so that a copy taken before any later commit, or written on elsewhere, ends at
// another (or at none, when its log was left behind or written into the file).
struct LastWritten {
    std::mutex lock;  // guards every field; taken alone
    std::string libraryName;  // empty while closed
    DbLogCommit commit;
    uint64_t commits = 0;  // commits noted since the process started
};
LastWritten g_lastWritten;

uint32_t littleEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The log's running checksum over `bytes` (a multiple of 8), from `sums`: pairs of 32-bit words, in
// the byte order the log's head says.
void addLogChecksum(bool bigEndian, const unsigned char* bytes, size_t size, uint32_t sums[2]) {
    for (size_t at = 0; at + 8 <= size; at += 8) {
        const uint32_t first = bigEndian ? dbLogField(bytes + at) : littleEndian32(bytes + at);
        const uint32_t second = bigEndian ? dbLogField(bytes + at + 4) : littleEndian32(bytes + at + 4);
        sums[0] += first + sums[1];
        sums[1] += second + sums[0];
    }
}

// The last commit the log beside the database file at `path` holds, as SQLite reads it when it
// opens the log afresh: the frames after the head whose salts are the head's and whose checksums
// hold, up to the last that ends a transaction. None (zero) without a log or a commit in it.
DbLogCommit lastCommitInLog(const std::string& path) {
    constexpr uint32_t kMagic = 0x377f0682;  // the low bit: checksums of big-endian words
    const int file = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return DbLogCommit{};
    DbLogCommit last;
    unsigned char head[kDbLogHeadBytes];
    if (::pread(file, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        (dbLogField(head) & ~1u) == kMagic) {
        const bool bigEndian = (dbLogField(head) & 1u) != 0;
        const uint32_t pageField = dbLogField(head + 8);
        const size_t pageBytes = pageField == 1 ? 65536 : pageField;
        uint32_t sums[2] = {0, 0};
        addLogChecksum(bigEndian, head, 24, sums);
        const bool headWhole = pageBytes >= 512 && pageBytes <= 65536 && (pageBytes & (pageBytes - 1)) == 0 &&
                               sums[0] == dbLogField(head + 24) && sums[1] == dbLogField(head + 28);
        std::vector<unsigned char> frame(headWhole ? kDbLogFrameHeadBytes + pageBytes : 0);
        off_t offset = kDbLogHeadBytes;
        for (uint32_t number = 1; headWhole; ++number, offset += static_cast<off_t>(frame.size())) {
            if (::pread(file, frame.data(), frame.size(), offset) != static_cast<ssize_t>(frame.size()) ||
                std::memcmp(frame.data() + 8, head + 16, 8) != 0)
                break;
            addLogChecksum(bigEndian, frame.data(), 8, sums);
            addLogChecksum(bigEndian, frame.data() + kDbLogFrameHeadBytes, pageBytes, sums);
            if (sums[0] != dbLogField(frame.data() + 16) || sums[1] != dbLogField(frame.data() + 20))
                break;
            if (dbLogField(frame.data() + 4) != 0)
                last = DbLogCommit{dbLogField(head + 16), dbLogField(head + 20), number, sums[0], sums[1]};
        }
    }
    ::close(file);
    return last;
}

// Why the library file cannot be reached at its path, from the errno of a look at it.
FolderProblem unreachable(int error) {
    // Any other error (EIO, ENOTCONN, ELOOP, ...) is a file that cannot be reached: gone, as told.
    const FolderProblem problem = folderProblemOfError(error);
    return problem == FolderProblem::Other ? FolderProblem::Missing : problem;
}

// The file at the library's path against the one opened, by disk and inode only.
FolderProblem lookAtPlace(struct stat& file) {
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

// Whether the very file opened, as `file` saw it, holds what this process left in it: by its times,
// or once a write of ours under way is noted, by its bytes.
bool holdsWhatWasLeft(const struct stat& file) {
    if (asLeft(file, libraryFileOpened()))
        return true;
    std::lock_guard writing(dbFileWriteLock());
    std::lock_guard lock(g_libraryFileLock);
    struct stat again {};
    return ::stat(ctx.path.c_str(), &again) == 0 && !otherFile(again, g_libraryFile) &&
           asLeftLocked(ctx.path.c_str(), again);
}

// The file at the library's path against the one opened; `file` receives what was seen. The very
// file opened is the library's only as this process left it: changed otherwise, another program
// wrote it over in place (a backup copied over it), and the library's log no longer fits it.
FolderProblem lookAtLibraryFile(struct stat& file) {
    const FolderProblem place = lookAtPlace(file);
    if (place != FolderProblem::None || g_notOurs || g_logAside)
        return place == FolderProblem::None ? FolderProblem::OtherLibrary : place;
    if (asLeft(file, libraryFileOpened()))
        return FolderProblem::None;
    {
        // One of this process's writes may be under way: once it is noted, the file is as left.
        std::lock_guard writing(dbFileWriteLock());
        if (const FolderProblem again = lookAtPlace(file); again != FolderProblem::None)
            return again;
        std::lock_guard lock(g_libraryFileLock);
        if (asLeftLocked(ctx.path.c_str(), file))
            return FolderProblem::None;
    }
    if (!g_notOurs.exchange(true))
        logPrintf(QZ_LOG_ERROR, "db: {} was written over in place by another program - nothing is written into it",
                  ctx.path);
    return FolderProblem::OtherLibrary;
}

// The path as a URI's path: the characters a URI gives a meaning to are escaped.
std::string uriPath(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#')
            escaped += format("%{:02X}", static_cast<unsigned char>(c)).str();
        else
            escaped += c;
    }
    return escaped;
}

// The generation a library file holds, read on a read-only connection of its own that never
// checkpoints (nothing is written into a file that may not be the library's); empty when it is
// not a library of ours.
std::optional<uint32_t> readGeneration(const String& path) {
    sqlite3* db = nullptr;
    std::optional<uint32_t> generation;
    // A file without a log is read alone, as never changing: a read-only connection would make a
    // log and an index beside it and leave them there. One with a log reads it; an index it had to
    // make goes again.
    const std::string log = path.str() + "-wal";
    const std::string index = path.str() + "-shm";
    const bool logged = ::access(log.c_str(), F_OK) == 0;
    const bool indexed = ::access(index.c_str(), F_OK) == 0;
    const std::string name = logged ? path.str() : "file:" + uriPath(path.str()) + "?immutable=1";
    if (sqlite3_open_v2(name.c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI,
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
    if (logged && !indexed)
        ::unlink(index.c_str());
    return generation;
}

// Commits of the library noted since the process started: each moves it on.
uint64_t commitsNoted() {
    std::lock_guard lock(g_lastWritten.lock);
    return g_lastWritten.commits;
}

// A file's disk and inode; 0, 0 for none.
struct FileId {
    dev_t disk = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId fileIdOf(const std::string& path) {
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 ? FileId{file.st_dev, file.st_ino} : FileId{};
}

// What is needed to keep the library in use once another file stands at its path: a connection of
// its own to the library in use, opened with the library and never written through, which holds
// the library's files open while the component is open; the library's log and index as its
// connections opened them; and what was kept.
struct Keeper {
    std::mutex lock;  // guards every field; taken before dbFileWriteLock and g_libraryFileLock
    sqlite3* db = nullptr;
    FileId log;
    FileId index;
    std::optional<uint64_t> keptAtCommits;  // the library's commits noted when it was last kept
    // The commits noted and the file at the path at a try that could not read the library whole:
    // tried again only once either moved on (a copy over the library in place may still be under way).
    std::optional<std::tuple<uint64_t, dev_t, ino_t, int64_t, int64_t, off_t>> failedTry;
    String keptPath;
};

Keeper g_keeper;

// With the keeper's lock held: opens its connection on the library file now at the path (the
// library's) and notes the library's log and index, which the connection's first read opens.
void openKeeper(const String& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                        nullptr) != SQLITE_OK) {
        logPrintf(QZ_LOG_WARNING, "db: no connection to keep the library {} by - {}", path,
                  db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
    g_keeper.db = db;
    g_keeper.log = fileIdOf(path.str() + "-wal");
    g_keeper.index = fileIdOf(path.str() + "-shm");
    g_keeper.keptAtCommits.reset();
    g_keeper.failedTry.reset();
    g_keeper.keptPath = String();
}

// With the keeper's lock held: closes its connection, without a checkpoint when the file at the
// path is not the library (SQLite would write the log into a file written over in place, or remove
// a log and index of that name that are not the library's).
void closeKeeper(bool libraryAtPath) {
    if (!g_keeper.db)
        return;
    if (!libraryAtPath)
        sqlite3_db_config(g_keeper.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(g_keeper.db);
    g_keeper.db = nullptr;
}

// A name for the kept library beside the library's path that says what it is, not yet taken.
std::filesystem::path keptName(const std::filesystem::path& library) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    const std::string stem = library.stem().string() + " (the library in use until " + stamp;
    std::filesystem::path name = library.parent_path() / (stem + ")" + library.extension().string());
    for (int number = 2; std::filesystem::exists(name); ++number)
        name = library.parent_path() / format("{} {}){}", stem, number, library.extension().string()).str();
    return name;
}

// With the keeper's lock held: copies the library in use, as its keeper reads it, into a file of
// its own beside the library's path, checked whole before it takes its name. The path; empty when
// it could not be kept whole (logged).
std::optional<std::filesystem::path> keepLibraryInUse() {
    const std::filesystem::path library(ctx.path.c_str());
    // Kept again after a later write: in the same file.
    const std::filesystem::path kept =
        g_keeper.keptPath.empty() ? keptName(library) : pathFromUtf8(g_keeper.keptPath.view());
    const std::filesystem::path partial = kept.string() + ".part";
    sqlite3* copy = nullptr;
    bool whole = sqlite3_open_v2(partial.c_str(), &copy,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) ==
                 SQLITE_OK;
    if (whole) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", g_keeper.db, "main");
        whole = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        whole = sqlite3_backup_finish(backup) == SQLITE_OK && whole;
    }
    // What another program wrote over the library's own file may leave its reads torn.
    sqlite3_stmt* check = nullptr;
    whole = whole && sqlite3_prepare_v2(copy, "PRAGMA quick_check;", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW &&
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    sqlite3_close_v2(copy);
    std::error_code error;
    if (whole) {
        std::filesystem::rename(partial, kept, error);
        whole = !error;
    }
    if (!whole) {
        logPrintf(QZ_LOG_ERROR, "db: the library in use could not be kept whole beside {} - {}", ctx.path,
                  error ? error.message() : String(sqlite3_errmsg(g_keeper.db)).str());
        std::filesystem::remove(partial, error);
        return std::nullopt;
    }
    if (const int folder = ::open(library.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return kept;
}

// The library's own log and index: their names beside the library's path, the hidden names they
// are set aside under while another file stands there, and the files the library's connections
// opened.
struct OwnLogFile {
    std::string name;
    std::string aside;
    FileId own;
};

std::vector<OwnLogFile> ownLog() {
    const std::filesystem::path library(ctx.path.c_str());
    std::vector<OwnLogFile> files;
    for (const auto& [suffix, own] : {std::pair{"-wal", g_keeper.log}, std::pair{"-shm", g_keeper.index}}) {
        const std::string name = library.filename().string() + suffix;
        files.push_back({(library.parent_path() / name).string(),
                         (library.parent_path() / ("." + name + ".set-aside")).string(), own});
    }
    return files;
}

// With the keeper's lock held: the library's own log and index leave the side of the file at the
// path, each only while it is the very one the library's connections opened (which go on using
// them), under hidden names: the file at the path opens as itself, and should the library's own
// file be put back, they come back with it (bringOwnLogBack).
void setOwnLogAside() {
    for (const OwnLogFile& file : ownLog()) {
        if (file.own == FileId{} || fileIdOf(file.name) != file.own ||
            ::rename(file.name.c_str(), file.aside.c_str()) != 0)
            continue;
        g_logAside = true;
        logPrintf(QZ_LOG_INFO, "db: the library's own {} set aside from beside {}", file.name, ctx.path);
    }
}

// With the keeper's lock held: the library's own log and index back beside its file, which stands
// at its path again; before any connection opens them by name.
void bringOwnLogBack() {
    for (const OwnLogFile& file : ownLog())
        if (file.own != FileId{} && fileIdOf(file.aside) == file.own && ::access(file.name.c_str(), F_OK) != 0)
            ::rename(file.aside.c_str(), file.name.c_str());
    g_logAside = false;
}

// With the keeper's lock held, once the library's connections close on another file at its path:
// its index set aside goes, and so does its log once the library in use was kept whole since its
// last commit. A log holding commits no other file holds whole stays, named as the library in use's
// log (never a name a later run sets aside under), and the log says where.
void removeOwnLogSetAside() {
    const bool keptWhole = g_keeper.keptAtCommits == commitsNoted();
    for (const OwnLogFile& file : ownLog()) {
        if (file.own == FileId{} || fileIdOf(file.aside) != file.own)
            continue;
        if (keptWhole || !file.name.ends_with("-wal")) {
            ::unlink(file.aside.c_str());
            continue;
        }
        const std::filesystem::path kept = keptName(std::filesystem::path(ctx.path.c_str())).string() + "-wal";
        if (::rename(file.aside.c_str(), kept.c_str()) == 0)
            logPrintf(QZ_LOG_ERROR, "db: the library in use was not kept whole - its own log is left in {}",
                      pathToUtf8(kept));
    }
}

// Whether the library's folder still lies on the disk the library was opened from: what stands at
// its path was put there, not brought by another disk.
bool folderOnLibraryDisk() {
    struct stat folder {};
    return ::stat(std::filesystem::path(ctx.path.c_str()).parent_path().c_str(), &folder) == 0 &&
           folder.st_dev == libraryFileOpened().disk;
}

// Whether the file at the path is the library's own file written over in place with pages other
// than those it held when last written (its head or a page it wrote last differs): the library in
// use then reads torn, its log over another file's pages, and cannot be kept whole (logged). Bytes
// only added past its pages leave it whole.
bool writtenOverWithOtherPages(const struct stat& file) {
    {
        std::lock_guard lock(g_libraryFileLock);
        if (otherFile(file, g_libraryFile) || holdsPagesLeft(ctx.path.c_str(), g_libraryFile))
            return false;
    }
    logPrintf(QZ_LOG_ERROR,
              "db: {} was written over in place with other pages - what the library in use held since it last wrote "
              "its file cannot be read whole and is not kept",
              ctx.path);
    return true;
}

// With the keeper's lock held: when the file at the library's path is not the library in use and
// stands on the library's own disk (a backup renamed or copied over it; at the close also a file
// deleted or renamed away), what the library in use holds is kept whole beside it, once for each
// generation, and then the library's own log leaves its side (kept or not), so that the next start
// opens what stands there as itself. Answers the problem seen.
FolderProblem setAsideWhenReplaced(bool closing) {
    struct stat file {};
    const FolderProblem seen = lookAtLibraryFile(file);
    const bool replaced = seen == FolderProblem::OtherLibrary || (closing && seen == FolderProblem::Missing);
    if (!replaced || !g_keeper.db || !folderOnLibraryDisk())
        return seen;
    const uint64_t commits = commitsNoted();
    const auto thisTry = std::tuple(commits, file.st_dev, file.st_ino, int64_t(file.st_mtim.tv_sec),
                                    int64_t(file.st_mtim.tv_nsec), file.st_size);
    if (g_keeper.keptAtCommits != commits && g_keeper.failedTry != thisTry) {
        // Pages read while the file was being written over are not read again from memory.
        sqlite3_db_release_memory(g_keeper.db);
        const std::optional<std::filesystem::path> kept =
            writtenOverWithOtherPages(file) ? std::nullopt : keepLibraryInUse();
        if (!kept) {
            g_keeper.failedTry = thisTry;
            // The log is of no use to what stands there, which the next start would read with it.
            setOwnLogAside();
            return seen;
        }
        g_keeper.keptAtCommits = commits;
        g_keeper.keptPath = String(pathToUtf8(*kept));
        folderWatchKeptLibrary(g_keeper.keptPath);
        logPrintf(QZ_LOG_ERROR,
                  "db: {} is not the library in use - what the library in use holds is kept whole in {}; the next "
                  "start opens the file at {}",
                  ctx.path, g_keeper.keptPath, ctx.path);
    }
    setOwnLogAside();
    return seen;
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

std::atomic<void (*)()> g_beforeThreadConnectionOpens{nullptr};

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
    if (void (*call)() = g_beforeThreadConnectionOpens.load())
        call();
    if (!connection.open(ctx.path.c_str(), kReopenFlags, ctx.path.c_str()))
        return;
    connection.keepGeneration();
    // Another file may have been put in the library's place while the connection opened it (a copy
    // over it in place begins by emptying it): what the connection read is not the library's.
    if (const FolderProblem problem = lookAtLibraryFile(file); problem == FolderProblem::OtherLibrary) {
        connection.close();
        logPrintf(QZ_LOG_ERROR, "db: {} is not the library file in use - not opened", ctx.path);
        folderWatchLibraryFailed(problem);
    }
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
    dbInstallFileLayer();
    g_closedOnAnother = false;
    // Row events of the migrations carry no table id: the lookup is stored only afterwards.
    DbConnection connection;
    if (!connection.openFile(path))
        return false;
    {
        // From here on, each commit into the library's log is noted: the migrations' too.
        const std::string name = sqlite3_db_filename(connection.handle(), "main");
        const DbLogCommit atOpen = lastCommitInLog(name);
        std::lock_guard lock(g_lastWritten.lock);
        g_lastWritten.libraryName = name;
        g_lastWritten.commit = atOpen;
    }
    connection.keepGeneration();
    if (!dbMigrate(connection, migrations))
        return false;
    g_generation = connection.generationInFile().value_or(0);
    // A new generation for the run, at once: the library as opened is then never taken for a copy
    // of it taken earlier, and every state of it from now on ends its log at a commit of its own.
    // Should it fail, the run's first write stamps it.
    dbStampGenerationDue();
    {
        DbTransaction stamp(connection);
        if (stamp.isUsable() && connection.stampGeneration())
            stamp.commit();
    }
    rememberLibraryFile(path);
    ctx.path = path;
    ctx.lookup = lookup;
    ctx.opened = true;
    dbCheckpointerStart(sqlite3_db_filename(connection.handle(), "main"));
    std::lock_guard keeping(g_keeper.lock);
    openKeeper(path);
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

void dbCloseKeeperForTests() {
    std::lock_guard keeping(g_keeper.lock);
    closeKeeper(true);
}

void dbSetBeforeThreadConnectionOpensForTests(void (*call)()) { g_beforeThreadConnectionOpens = call; }

void dbClose() {
    if (!ctx.opened)
        return;
    dbCheckpointerStop();
    threadConnection().close();
    {
        // The library in use is kept before its last connection lets its files go.
        std::lock_guard keeping(g_keeper.lock);
        const FolderProblem seen = setAsideWhenReplaced(true);
        closeKeeper(seen == FolderProblem::None);
        if (seen != FolderProblem::None)
            removeOwnLogSetAside();
        g_closedOnAnother = seen != FolderProblem::None;
        if (seen != FolderProblem::None)
            logPrintf(QZ_LOG_INFO, "db: closed the library without writing into {}", ctx.path);
    }
    ctx = DbContext{};
    {
        std::lock_guard lock(g_lastWritten.lock);
        g_lastWritten.libraryName.clear();
        g_lastWritten.commit = DbLogCommit{};
    }
    std::lock_guard lock(g_libraryFileLock);
    g_libraryFile = LibraryFile{};
    forgetWrittenLast();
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
    if (g_logAside) {
        // The library's own file stands at its path again, as it was left: its log comes back.
        std::lock_guard keeping(g_keeper.lock);
        if (lookAtPlace(file) == FolderProblem::None && !g_notOurs && holdsWhatWasLeft(file))
            bringOwnLogBack();
    }
    const FolderProblem seen = lookAtLibraryFile(file);
    if (seen != FolderProblem::None && seen != FolderProblem::Missing)
        return dbSetAsideReplacedLibrary();
    if (seen == FolderProblem::Missing) {
        if (::stat(ctx.path.c_str(), &file) != 0)
            return unreachable(errno);
        const std::optional<DbWritten> held = dbWrittenInFile(ctx.path);
        const DbWritten last = dbLastWritten();
        if (held != last) {
            logPrintf(QZ_LOG_ERROR,
                      "db: {} is not the library in use - {} - nothing is written into it; the next start opens it",
                      ctx.path,
                      !held ? String("not a library")
                      : held->generation != last.generation
                          ? format("written up to {:08x}, the library in use up to {:08x}", held->generation,
                                   last.generation)
                          : format("its log ends at frame {} of {:08x}, the library in use's at frame {} of {:08x}",
                                   held->log.frame, held->log.salt2, last.log.frame, last.log.salt2));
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
    sqlite3_close_v2(db);  // rolls back what did not commit
    if (written) {
        std::lock_guard keeping(g_keeper.lock);
        rememberLibraryFile(ctx.path);
        closeKeeper(false);  // on the files of a disk gone
        openKeeper(ctx.path);
    }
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
    FolderProblem problem = dbLookAtLibraryFile();
    if (problem == FolderProblem::None)
        return true;
    if (problem == FolderProblem::OtherLibrary)
        problem = dbSetAsideReplacedLibrary();
    logPrintf(QZ_LOG_ERROR, "db: the library file {} is {} - nothing is written", ctx.path, folderProblemText(problem));
    folderWatchLibraryFailed(problem);
    return false;
}

FolderProblem dbSetAsideReplacedLibrary() {
    if (!ctx.opened)
        return FolderProblem::None;
    std::lock_guard keeping(g_keeper.lock);
    return setAsideWhenReplaced(false);
}

bool dbMayCheckpointOnClose() {
    if (!ctx.opened)
        return !g_closedOnAnother;
    struct stat file {};
    return lookAtLibraryFile(file) == FolderProblem::None;
}

bool dbFileMayBeWritten(const char* path) {
    struct stat file {};
    if (::stat(path, &file) != 0)
        return true;
    std::lock_guard lock(g_libraryFileLock);
    if (otherFile(file, g_libraryFile))
        return true;  // not the library's, or the library's own file no longer at its path
    if (!g_notOurs && asLeftLocked(path, file))
        return true;
    if (!g_notOurs.exchange(true))
        logPrintf(QZ_LOG_ERROR, "db: {} was written over in place by another program - nothing is written into it",
                  path);
    return false;
}

bool dbFileMayBeRemoved(const char* path) {
    if (!ctx.opened || path == nullptr)
        return true;
    {
        // SQLite names the log after the library file's whole path, its links resolved.
        std::lock_guard lock(g_lastWritten.lock);
        if (g_lastWritten.libraryName.empty() || g_lastWritten.libraryName + "-wal" != path)
            return true;
    }
    struct stat file {};
    return lookAtLibraryFile(file) == FolderProblem::None;
}

String dbKeptLibraryPath() {
    std::lock_guard keeping(g_keeper.lock);
    return g_keeper.keptPath;
}

void dbNoteFileWritten(const char* path, const void* bytes, int amount, int64_t offset) {
    struct stat file {};
    if (::stat(path, &file) != 0)
        return;
    std::lock_guard lock(g_libraryFileLock);
    if (otherFile(file, g_libraryFile))
        return;
    g_libraryFile.modified = file.st_mtim;
    g_libraryFile.bytes = file.st_size;
    if (amount > 0 && offset < static_cast<int64_t>(g_libraryFile.header.size()))
        g_libraryFile.header = readHeader(path).value_or(std::array<char, 100>{});
    // A stretch written over, or cut off the file, is no longer as remembered.
    for (WrittenStretch& stretch : g_writtenLast.stretches) {
        const int64_t end = stretch.offset + static_cast<int64_t>(stretch.bytes.size());
        if (!stretch.bytes.empty() && (end > file.st_size || (end > offset && stretch.offset < offset + amount)))
            stretch.bytes.clear();
    }
    if (!bytes || amount <= 0)
        return;
    WrittenStretch& next = g_writtenLast.stretches[g_writtenLast.next];
    next.offset = offset;
    const auto* written = static_cast<const unsigned char*>(bytes);
    next.bytes.assign(written, written + amount);  // into the room the stretch had: no allocation
    g_writtenLast.next = (g_writtenLast.next + 1) % g_writtenLast.stretches.size();
}

void dbNoteGeneration(const DbConnection& connection, uint32_t generation) {
    // Two writers may stamp one after the other while a stamp is due, and note in either order:
    // the one the file holds as read after both is the one that stays.
    static std::mutex noting;
    std::lock_guard lock(noting);
    if (connection.generationInFile() == generation)
        g_generation = generation;
    g_stampDue = false;
}

void dbStampGenerationDue() { g_stampDue = true; }

bool dbGenerationStampIsDue() { return g_stampDue.load(std::memory_order_relaxed); }

void dbNoteLogCommitted(const char* database, const DbLogCommit& commit) {
    std::lock_guard lock(g_lastWritten.lock);
    if (!database || g_lastWritten.libraryName != database)
        return;
    g_lastWritten.commit = commit;
    ++g_lastWritten.commits;
}

DbWritten dbLastWritten() {
    std::lock_guard lock(g_lastWritten.lock);
    return DbWritten{g_generation.load(), g_lastWritten.commit};
}

std::optional<DbWritten> dbWrittenInFile(const String& path) {
    const std::optional<uint32_t> generation = readGeneration(path);
    if (!generation)
        return std::nullopt;
    return DbWritten{*generation, lastCommitInLog(path.str())};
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
