// The database context and the per-thread connections. The context is written only by dbOpen and
// dbClose, on the thread that opens and closes the core while no other thread uses the library;
// every other thread only reads it. Each thread's connection is private to that thread.
#include "db/qzdb_context.h"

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

}  // namespace

bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdLookup lookup) {
    QZ_ASSERT(ctx.opened == false);
    if (path.empty())
        return false;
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
