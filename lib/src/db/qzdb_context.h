// The database component: one process-wide context that knows where the library file is and how
// table names map to table ids, and one connection per thread, opened on first use and kept until
// the thread closes it or ends. The file is migrated once, when the component opens, and is never
// made again after: a connection opened later finds it or fails. Once the library has taken a write
// again after its folder was held (dbCheckWrite), every thread opens its connection afresh at its
// next use, never inside a transaction or a statement of its own. The library file those
// connections are opened on (its disk and inode) is remembered, so that a look at the data folder
// can tell whether it is still there.
#pragma once

#include <span>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_migrate.h"
#include "qz_generated.h"

namespace qz {

using DbTableIdLookup = TableId (*)(std::string_view table);

// Opens the file at path with a connection of its own, migrates it and only then remembers path
// and lookup. False when the path is empty (no message) or when opening or migrating failed
// (logged). Called once at start-up, while no other thread uses the library.
bool dbOpen(const String& path, std::span<const DbMigration> migrations, DbTableIdLookup lookup);

// The calling thread's connection, opened when needed, and opened afresh when the library was seen
// taking writes again since it was opened and the connection is idle (no transaction, no statement
// running). While the component is closed, or when the file cannot be opened, the connection comes
// back closed.
DbConnection& dbGetConnection();

// Closes the calling thread's connection; the next dbGetConnection opens it again. Threads that
// used the library call this before they end.
void dbCloseConnection();

// Closes the calling thread's connection and forgets the file. Other threads' connections are
// theirs to close.
void dbClose();

// Whether the library takes a write: on a connection of its own, opened afresh on the file as it is
// now (never made), an immediate transaction rewrites the schema version and commits. On success
// every thread's connection is opened afresh at its next use, so that none keeps writing to files
// of a disk that has gone. Quiet on failure; false while the component is closed. Any thread.
bool dbCheckWrite();

// Looks at the data folder as it is now, whatever a failure read: `Missing` when the library file
// cannot be reached at its path or is not the file the library was opened on (nor, after its folder
// was held, the one dbCheckWrite last wrote: another disk at the folder, its bare mount point, a
// copy put in its place); else the folder's problem when it does not take a probe file; else None.
// None while the component is closed. Any thread.
FolderProblem dbLookAtDataFolder();

// The lookup given to dbOpen; null while the component is closed.
DbTableIdLookup dbGetTableIdLookup();

}  // namespace qz
