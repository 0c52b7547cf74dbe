// The layer over SQLite's own file layer: every call passes through unchanged; a write into a
// database file is noted, with the write lock held, once it is done; in its log, each commit's last
// frame once its page is written (and again should its checksum be written over).
#include "db/qzdb_file_layer.h"

#include "db/qzdb_context.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace qz {

namespace {

// A database file of ours: the file of the layer beneath, which follows this one in memory.
struct LayerFile {
    sqlite3_file base;
    sqlite3_file* below;
    const char* path;  // SQLite keeps the name alive while the file is open; null but for a database
    // For a log (null for any other file): its database's name, and the frame head written last and
    // where, until its page follows; the last commit noted and where its frame lies.
    const char* logOf;
    unsigned char frameHead[kDbLogFrameHeadBytes];
    sqlite3_int64 frameHeadAt;
    DbLogCommit noted;
    sqlite3_int64 notedAt;
};

// SQLite writes a frame of the log as its head, then its page just after. Once a transaction wrote
// a page over in place, its frames are written with their salts and checksums left zero, and at its
// commit the heads alone again, whole. So a commit is noted once its last frame's page is written,
// and again when that frame's head is written anew (the same frame of the same log: its salts
// unchanged, or written whole at last).
void noteLogWrite(LayerFile* layer, const void* buffer, int amount, sqlite3_int64 offset) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    if (amount == kDbLogFrameHeadBytes && offset >= kDbLogHeadBytes) {
        const bool saltsToCome = layer->noted.salt1 == 0 && layer->noted.salt2 == 0;
        if (offset == layer->notedAt && dbLogField(bytes + 4) != 0 &&
            (saltsToCome ||
             (dbLogField(bytes + 8) == layer->noted.salt1 && dbLogField(bytes + 12) == layer->noted.salt2))) {
            layer->noted.salt1 = dbLogField(bytes + 8);
            layer->noted.salt2 = dbLogField(bytes + 12);
            layer->noted.checksum1 = dbLogField(bytes + 16);
            layer->noted.checksum2 = dbLogField(bytes + 20);
            dbNoteLogCommitted(layer->logOf, layer->noted);
        }
        std::memcpy(layer->frameHead, bytes, kDbLogFrameHeadBytes);
        layer->frameHeadAt = offset;
        return;
    }
    if (layer->frameHeadAt < 0 || offset != layer->frameHeadAt + kDbLogFrameHeadBytes)
        return;
    // A frame that ends a transaction carries the database's size after it; any other, zero.
    if (dbLogField(layer->frameHead + 4) != 0) {
        const unsigned char* head = layer->frameHead;
        const sqlite3_int64 frameBytes = kDbLogFrameHeadBytes + amount;
        layer->noted = DbLogCommit{dbLogField(head + 8), dbLogField(head + 12),
                                   static_cast<uint32_t>((layer->frameHeadAt - kDbLogHeadBytes) / frameBytes + 1),
                                   dbLogField(head + 16), dbLogField(head + 20)};
        layer->notedAt = layer->frameHeadAt;
        dbNoteLogCommitted(layer->logOf, layer->noted);
    }
    layer->frameHeadAt = -1;
}

sqlite3_vfs* g_below = nullptr;

sqlite3_file* below(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->below; }

int layerClose(sqlite3_file* file) { return below(file)->pMethods->xClose(below(file)); }
int layerRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return below(file)->pMethods->xRead(below(file), buffer, amount, offset);
}
int layerWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    auto* layer = reinterpret_cast<LayerFile*>(file);
    if (layer->logOf) {
        const int code = below(file)->pMethods->xWrite(below(file), buffer, amount, offset);
        if (code == SQLITE_OK)
            noteLogWrite(layer, buffer, amount, offset);
        return code;
    }
    if (!layer->path)
        return below(file)->pMethods->xWrite(below(file), buffer, amount, offset);
    std::lock_guard lock(dbFileWriteLock());
    if (!dbFileMayBeWritten(layer->path))
        return SQLITE_IOERR_WRITE;
    const int code = below(file)->pMethods->xWrite(below(file), buffer, amount, offset);
    // What a failed write left there is not known: the stretch is forgotten.
    dbNoteFileWritten(layer->path, code == SQLITE_OK ? buffer : nullptr, amount, offset);
    return code;
}
int layerTruncate(sqlite3_file* file, sqlite3_int64 size) {
    const LayerFile* layer = reinterpret_cast<LayerFile*>(file);
    if (!layer->path)
        return below(file)->pMethods->xTruncate(below(file), size);
    std::lock_guard lock(dbFileWriteLock());
    if (!dbFileMayBeWritten(layer->path))
        return SQLITE_IOERR_TRUNCATE;
    const int code = below(file)->pMethods->xTruncate(below(file), size);
    dbNoteFileWritten(layer->path, nullptr, 0, 0);
    return code;
}
int layerSync(sqlite3_file* file, int flags) { return below(file)->pMethods->xSync(below(file), flags); }
int layerFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return below(file)->pMethods->xFileSize(below(file), size);
}
int layerLock(sqlite3_file* file, int level) { return below(file)->pMethods->xLock(below(file), level); }
int layerUnlock(sqlite3_file* file, int level) { return below(file)->pMethods->xUnlock(below(file), level); }
int layerCheckReservedLock(sqlite3_file* file, int* out) {
    return below(file)->pMethods->xCheckReservedLock(below(file), out);
}
int layerFileControl(sqlite3_file* file, int op, void* argument) {
    const LayerFile* layer = reinterpret_cast<LayerFile*>(file);
    if (!layer->path || op != SQLITE_FCNTL_SIZE_HINT)
        return below(file)->pMethods->xFileControl(below(file), op, argument);
    // A size hint may grow the file.
    std::lock_guard lock(dbFileWriteLock());
    if (!dbFileMayBeWritten(layer->path))
        return SQLITE_IOERR_TRUNCATE;
    const int code = below(file)->pMethods->xFileControl(below(file), op, argument);
    dbNoteFileWritten(layer->path, nullptr, 0, 0);
    return code;
}
int layerSectorSize(sqlite3_file* file) { return below(file)->pMethods->xSectorSize(below(file)); }
int layerDeviceCharacteristics(sqlite3_file* file) {
    return below(file)->pMethods->xDeviceCharacteristics(below(file));
}
int layerShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return below(file)->pMethods->xShmMap(below(file), region, size, extend, out);
}
int layerShmLock(sqlite3_file* file, int offset, int count, int flags) {
    return below(file)->pMethods->xShmLock(below(file), offset, count, flags);
}
void layerShmBarrier(sqlite3_file* file) { below(file)->pMethods->xShmBarrier(below(file)); }
int layerShmUnmap(sqlite3_file* file, int deleteFlag) {
    return below(file)->pMethods->xShmUnmap(below(file), deleteFlag);
}
int layerFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return below(file)->pMethods->xFetch(below(file), offset, amount, out);
}
int layerUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    return below(file)->pMethods->xUnfetch(below(file), offset, pointer);
}

// The methods of a file whose layer beneath offers `version` of them.
sqlite3_io_methods methodsOf(int version) {
    sqlite3_io_methods methods{};
    methods.iVersion = version;
    methods.xClose = layerClose;
    methods.xRead = layerRead;
    methods.xWrite = layerWrite;
    methods.xTruncate = layerTruncate;
    methods.xSync = layerSync;
    methods.xFileSize = layerFileSize;
    methods.xLock = layerLock;
    methods.xUnlock = layerUnlock;
    methods.xCheckReservedLock = layerCheckReservedLock;
    methods.xFileControl = layerFileControl;
    methods.xSectorSize = layerSectorSize;
    methods.xDeviceCharacteristics = layerDeviceCharacteristics;
    if (version >= 2) {
        methods.xShmMap = layerShmMap;
        methods.xShmLock = layerShmLock;
        methods.xShmBarrier = layerShmBarrier;
        methods.xShmUnmap = layerShmUnmap;
    }
    if (version >= 3) {
        methods.xFetch = layerFetch;
        methods.xUnfetch = layerUnfetch;
    }
    return methods;
}

const sqlite3_io_methods kMethods[] = {methodsOf(1), methodsOf(2), methodsOf(3)};

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* layer = reinterpret_cast<LayerFile*>(file);
    layer->below = reinterpret_cast<sqlite3_file*>(layer + 1);
    layer->path = (flags & SQLITE_OPEN_MAIN_DB) && name ? name : nullptr;
    layer->logOf = (flags & SQLITE_OPEN_WAL) && name ? sqlite3_filename_database(name) : nullptr;
    layer->frameHeadAt = -1;
    layer->noted = DbLogCommit{};
    layer->notedAt = -1;
    layer->base.pMethods = nullptr;
    const int code = g_below->xOpen(g_below, name, layer->below, flags, outFlags);
    if (layer->below->pMethods) {
        const int version = layer->below->pMethods->iVersion;
        layer->base.pMethods = &kMethods[version >= 3 ? 2 : version >= 2 ? 1 : 0];
    }
    return code;
}

int layerDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    if (!dbFileMayBeRemoved(name))
        return SQLITE_IOERR_DELETE;
    return g_below->xDelete(g_below, name, syncDirectory);
}
int layerAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_below->xAccess(g_below, name, flags, out);
}
int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_below->xFullPathname(g_below, name, size, out);
}
void* layerDlOpen(sqlite3_vfs*, const char* name) { return g_below->xDlOpen(g_below, name); }
void layerDlError(sqlite3_vfs*, int size, char* out) { g_below->xDlError(g_below, size, out); }
void (*layerDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_below->xDlSym(g_below, handle, symbol);
}
void layerDlClose(sqlite3_vfs*, void* handle) { g_below->xDlClose(g_below, handle); }
int layerRandomness(sqlite3_vfs*, int size, char* out) { return g_below->xRandomness(g_below, size, out); }
int layerSleep(sqlite3_vfs*, int microseconds) { return g_below->xSleep(g_below, microseconds); }
int layerCurrentTime(sqlite3_vfs*, double* out) { return g_below->xCurrentTime(g_below, out); }
int layerGetLastError(sqlite3_vfs*, int size, char* out) { return g_below->xGetLastError(g_below, size, out); }
int layerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_below->xCurrentTimeInt64(g_below, out); }
int layerSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_below->xSetSystemCall(g_below, name, call);
}
sqlite3_syscall_ptr layerGetSystemCall(sqlite3_vfs*, const char* name) {
    return g_below->xGetSystemCall(g_below, name);
}
const char* layerNextSystemCall(sqlite3_vfs*, const char* name) { return g_below->xNextSystemCall(g_below, name); }

}  // namespace

std::mutex& dbFileWriteLock() {
    static std::mutex lock;
    return lock;
}

void dbInstallFileLayer() {
    static const bool installed = [] {
        g_below = sqlite3_vfs_find(nullptr);
        if (!g_below || g_below->iVersion < 3)
            return false;
        static sqlite3_vfs layer{};
        layer.iVersion = 3;
        layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + g_below->szOsFile;
        layer.mxPathname = g_below->mxPathname;
        layer.zName = "tambri";
        layer.xOpen = layerOpen;
        layer.xDelete = layerDelete;
        layer.xAccess = layerAccess;
        layer.xFullPathname = layerFullPathname;
        layer.xDlOpen = layerDlOpen;
        layer.xDlError = layerDlError;
        layer.xDlSym = layerDlSym;
        layer.xDlClose = layerDlClose;
        layer.xRandomness = layerRandomness;
        layer.xSleep = layerSleep;
        layer.xCurrentTime = layerCurrentTime;
        layer.xGetLastError = layerGetLastError;
        layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
        layer.xSetSystemCall = layerSetSystemCall;
        layer.xGetSystemCall = layerGetSystemCall;
        layer.xNextSystemCall = layerNextSystemCall;
        return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
    }();
    (void)installed;
}

}  // namespace qz
