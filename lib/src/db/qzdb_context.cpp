// The database context and the per-thread connections. The context is written only by dbOpen and
// dbClose, on the thread that opens and closes the core while no other thread uses the library;
// every other thread only reads it. Each thread's connection is private to that thread.
#include "db/qzdb_context.h"

#include <malloc.h>

#include "core/qzcore_log.h"

namespace qz {

namespace {

struct DbContext {
    String path;  // empty while closed
    DbTableIdLookup lookup = nullptr;
    bool opened = false;
};

DbContext ctx;

// Created closed on the thread's first use and closed when the thread ends.
DbConnection& threadConnection() {
    thread_local DbConnection connection;
    return connection;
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

}  // namespace

bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdLookup lookup) {
    QZ_ASSERT(ctx.opened == false);
    if (path.empty())
        return false;
    keepFreedHeap();
    // Row events of the migrations carry no table id: the lookup is stored only afterwards.
    DbConnection connection;
    if (!connection.openFile(path) || !dbMigrate(connection, migrations))
        return false;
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
    if (!connection.isOpen())
        connection.openFile(ctx.path);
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
}

DbTableIdLookup dbGetTableIdLookup() { return ctx.lookup; }

}  // namespace qz
