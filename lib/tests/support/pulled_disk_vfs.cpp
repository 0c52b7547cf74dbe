// The pulled-disk VFS: each file remembers the device it was opened on, and every call that would
// reach the disk first looks at which device the watched folder lies on now. Closing, unlocking and
// unmapping always pass, so that a connection on a dead disk can still let go of it.
#include "support/pulled_disk_vfs.h"

#include <sys/stat.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace qz::test {

namespace {

// Null until the first install, and so also the mark that the VFS is registered.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs{};
// A plain string that each check reads without a lock, so it is to be set before connections use
// the VFS.
std::string g_folder;  // canonical, with a trailing separator
// Atomic, so that a test can change the answer while connections work on other threads.
std::atomic<DeadDiskAnswer> g_answer{DeadDiskAnswer::IoErrors};

// What SQLite sees as its file. The base must be the first member, since SQLite's pointer is cast
// to this type, and the real VFS's own file object lies directly behind the struct in the same
// allocation.
struct DiskFile {
    sqlite3_file base;
    dev_t disk;    // the device the file was opened on
    bool watched;  // it lies in the watched folder
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

DiskFile* diskFile(sqlite3_file* file) { return reinterpret_cast<DiskFile*>(file); }

// Whether the file's disk has left the folder; sets errno as the dead disk would.
bool gone(sqlite3_file* file) {
    const DiskFile* f = diskFile(file);
    if (!f->watched)
        return false;
    // Looked up afresh on each call, so a disk that comes back with the same device number works
    // again. A folder that cannot be examined counts as gone too. For a file opened on device 50,
    // a folder now on device 8 means its disk has left.
    struct stat folder {};
    if (::stat(g_folder.c_str(), &folder) == 0 && folder.st_dev == f->disk)
        return false;
    // Set after stat, which may have left another value there.
    errno = EIO;
    return true;
}

// Whether the file's disk has left the folder and its every call fails, not only its writes.
bool allFail(sqlite3_file* file) { return g_answer.load() == DeadDiskAnswer::IoErrors && gone(file); }

int fileClose(sqlite3_file* file) { return diskFile(file)->real()->pMethods->xClose(diskFile(file)->real()); }

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (gone(file)) {
        // Reads ask gone and not allFail, because a dead disk changes them under every answer.
        // ZeroedReads is the deceptive one: SQLite is told that the read succeeded and gets only
        // zeros.
        switch (g_answer.load()) {
        case DeadDiskAnswer::IoErrors:
            return SQLITE_IOERR_READ;
        case DeadDiskAnswer::ShortReads:
            std::memset(buffer, 0, static_cast<size_t>(amount));  // as SQLite asks of a short read
            return SQLITE_IOERR_SHORT_READ;
        case DeadDiskAnswer::ZeroedReads:
            std::memset(buffer, 0, static_cast<size_t>(amount));
            return SQLITE_OK;
        }
    }
    return diskFile(file)->real()->pMethods->xRead(diskFile(file)->real(), buffer, amount, offset);
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    // Writes, truncations and syncs fail under every answer once the disk is gone.
    if (gone(file))
        return SQLITE_IOERR_WRITE;
    return diskFile(file)->real()->pMethods->xWrite(diskFile(file)->real(), buffer, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (gone(file))
        return SQLITE_IOERR_TRUNCATE;
    return diskFile(file)->real()->pMethods->xTruncate(diskFile(file)->real(), size);
}

int fileSync(sqlite3_file* file, int flags) {
    if (gone(file))
        return SQLITE_IOERR_FSYNC;
    return diskFile(file)->real()->pMethods->xSync(diskFile(file)->real(), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    // Under ShortReads and ZeroedReads the call still goes to the real file, so SQLite gets a size
    // and can take locks before it meets the odd reads.
    if (allFail(file))
        return SQLITE_IOERR_FSTAT;
    return diskFile(file)->real()->pMethods->xFileSize(diskFile(file)->real(), size);
}

int fileLock(sqlite3_file* file, int lock) {
    if (allFail(file))
        return SQLITE_IOERR_LOCK;
    return diskFile(file)->real()->pMethods->xLock(diskFile(file)->real(), lock);
}

int fileUnlock(sqlite3_file* file, int lock) {
    return diskFile(file)->real()->pMethods->xUnlock(diskFile(file)->real(), lock);
}

int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
    if (allFail(file))
        return SQLITE_IOERR_CHECKRESERVEDLOCK;
    return diskFile(file)->real()->pMethods->xCheckReservedLock(diskFile(file)->real(), reserved);
}

int fileControl(sqlite3_file* file, int op, void* argument) {
    return diskFile(file)->real()->pMethods->xFileControl(diskFile(file)->real(), op, argument);
}

int fileSectorSize(sqlite3_file* file) { return diskFile(file)->real()->pMethods->xSectorSize(diskFile(file)->real()); }

int fileDeviceCharacteristics(sqlite3_file* file) {
    return diskFile(file)->real()->pMethods->xDeviceCharacteristics(diskFile(file)->real());
}

int fileShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** mapped) {
    if (allFail(file))
        return SQLITE_IOERR_SHMMAP;
    return diskFile(file)->real()->pMethods->xShmMap(diskFile(file)->real(), page, pageSize, extend, mapped);
}

int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
    // Only taking a lock can fail. A release goes through, so that shared-memory locks are not
    // left held on a dead disk.
    if ((flags & SQLITE_SHM_UNLOCK) == 0 && allFail(file))
        return SQLITE_IOERR_SHMLOCK;
    return diskFile(file)->real()->pMethods->xShmLock(diskFile(file)->real(), offset, count, flags);
}

void fileShmBarrier(sqlite3_file* file) { diskFile(file)->real()->pMethods->xShmBarrier(diskFile(file)->real()); }

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
    return diskFile(file)->real()->pMethods->xShmUnmap(diskFile(file)->real(), deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
    if (gone(file)) {
        *pages = nullptr;  // read through xRead instead, which fails
        return SQLITE_OK;
    }
    return diskFile(file)->real()->pMethods->xFetch(diskFile(file)->real(), offset, amount, pages);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
    return diskFile(file)->real()->pMethods->xUnfetch(diskFile(file)->real(), offset, pages);
}

// The entries follow the order of SQLite's own struct. Version 3 tells SQLite that the
// shared-memory and fetch methods are present; the wrappers forward to the real file's methods
// without looking at its version, so it must have them too.
const sqlite3_io_methods kMethods = {
    3,           fileClose,        fileRead,       fileWrite,  fileTruncate, fileSync,
    fileSize,    fileLock,         fileUnlock,     fileCheckReservedLock,    fileControl,
    fileSectorSize,                fileDeviceCharacteristics,  fileShmMap,   fileShmLock,
    fileShmBarrier,                fileShmUnmap,   fileFetch,  fileUnfetch,
};

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    DiskFile* f = diskFile(file);
    // SQLite closes a file after a failed open only if its methods are set, so they start out
    // null.
    f->base.pMethods = nullptr;
    f->watched = false;
    f->disk = 0;
    // The real VFS gets its own pointer and the file object behind ours, so it never sees the
    // wrapper.
    const int code = g_real->xOpen(g_real, name, f->real(), flags, outFlags);
    // Decided by the real file's methods and not by the result code: a failed open may still set
    // them, and the close that SQLite then makes has to reach the real file.
    if (f->real()->pMethods != nullptr)
        f->base.pMethods = &kMethods;
    struct stat opened {};
    // Checked after the open, when a newly created file exists to be examined. Temporary files
    // have no name and stay unwatched. The folder's trailing separator keeps /a/photos2 from
    // matching /a/photos, while journal and WAL files beside a database match like the database
    // itself.
    if (code == SQLITE_OK && name != nullptr && std::string(name).starts_with(g_folder) && ::stat(name, &opened) == 0) {
        f->watched = true;
        f->disk = opened.st_dev;
    }
    return code;
}

}  // namespace

void setDeadDiskAnswer(DeadDiskAnswer answer) { g_answer.store(answer); }

void installPulledDiskVfs(const std::filesystem::path& folder) {
    // Each install starts again from IoErrors, so an answer chosen by an earlier test does not
    // carry over.
    g_answer.store(DeadDiskAnswer::IoErrors);
    // Links are resolved so that the prefix can match the full paths SQLite opens; the weak form
    // also accepts a folder that does not exist yet.
    g_folder = std::filesystem::weakly_canonical(folder).string() + "/";
    // Later calls change only the folder and the answer. Looking up the default again would find
    // this VFS itself, and its opens would then call themselves without end.
    if (g_real != nullptr)
        return;
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the real functions for everything but opening, such as deleting files and
    // making full paths; those do not look at the watched folder.
    g_vfs = *g_real;
    g_vfs.zName = "pulled-disk";
    // SQLite allocates this many bytes for each file, so it must cover the wrapper and the real
    // file object behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(DiskFile)) + g_real->szOsFile;
    g_vfs.xOpen = openFile;
    g_vfs.pNext = nullptr;
    // The 1 makes this the default VFS, so connections opened without naming one go through it.
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace qz::test
