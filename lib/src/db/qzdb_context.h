// The database component: one process-wide context that knows where the library file is and how
// table names map to table ids, and one connection per thread, opened on first use and kept until
// the thread closes it or ends. The file is migrated once, when the component opens, and is never
// made again after: a connection opened later finds it or fails. Once the library has taken a write
// again after its folder was held (dbCheckWrite), every thread opens its connection afresh at its
// next use, never inside a transaction or a statement of its own. The library file those
// connections are opened on (its disk and inode) is remembered, so that a look at the data folder
// can tell whether it is still there, and each write first looks (a stat) that it still stands at
// the path, as this process left it (its bytes read back when its times moved): nothing is written
// into a file put in its place or written over in place with other bytes. A connection of its own
// holds the library in use open, so that what it holds can be kept beside a file put in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/qzcore_string.h"
#include "db/qzdb_connection.h"
#include "db/qzdb_file_layer.h"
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

// Lets the library's keeping connection go until the next open: a test that takes the library out
// of its log journal (which SQLite allows only to a connection alone on the file) calls it first.
void dbCloseKeeperForTests();

// Called on a thread about to open its connection, after the look that found the library file at
// its path and before the connection opens it (null: nothing is called): a test puts another file
// there then.
void dbSetBeforeThreadConnectionOpensForTests(void (*call)());

// Whether the library takes a write, once its folder was held: the file at the library's path must
// be the library as it was last written, the very file opened or, on another disk (the library's
// plugged back), a library holding what was last written (dbLastWritten); `OtherLibrary` (logged) when it is
// not, an older copy, another library or another file, which is left as it is (read on a read-only
// connection that never checkpoints). Then, on a connection of its own opened afresh on the file
// (never made), an immediate transaction rewrites the schema version and commits: None. On success
// every thread's connection is opened afresh at its next use, so that none keeps writing to files
// of a disk that has gone. `Missing` (or the folder's problem) when no file can be reached at the
// path; `Other` when the write was not taken (or the component is closed): no new word. Any thread.
FolderProblem dbCheckWrite();

// The file at the library's path as it stands now, against the one the connections are opened
// on (a stat): None when it is that file; `Missing` when it cannot be reached or lies on another
// disk (only dbCheckWrite may take that up); `OtherLibrary` when another file stands in its place
// on the same disk. None while the component is closed. Any thread.
FolderProblem dbLookAtLibraryFile();

// Asked before each write transaction of the library's connections: whether the file at the
// library's path is the one opened. When it is not, nothing may be written: the data folder is held
// as dbLookAtLibraryFile says (told when that is news), the calling thread keeps the cause, false.
bool dbMayWrite();

// The generation a library connection committed into the file (one a run, DbConnection stamps
// it), noted when that connection still reads it there; no stamp is due after it.
void dbNoteGeneration(const DbConnection& connection, uint32_t generation);
// Set by dbOpen: the next write transaction of a library connection stamps a new generation with it.
void dbStampGenerationDue();
bool dbGenerationStampIsDue();

// What the library was last written as, by this process or as opened: the generation of the run
// and the last commit in its log. Each commit of the library moves it on.
struct DbWritten {
    uint32_t generation = 0;
    DbLogCommit log;
    bool operator==(const DbWritten&) const = default;
};
DbWritten dbLastWritten();
// What the library file at `path` holds, as a connection opened on it now reads it; empty when it
// is not a library of ours. Any thread.
std::optional<DbWritten> dbWrittenInFile(const String& path);

// Looks at the data folder as it is now, whatever a failure read: the library file as
// dbLookAtLibraryFile finds it when that is not None; else the folder's problem when it does not
// take a probe file; else None. None while the component is closed. Any thread.
FolderProblem dbLookAtDataFolder();

// When the file at the library's path is not the library in use and stands on the library's own
// disk (a backup renamed or copied over it): keeps what the library in use holds whole in a file of
// its own beside it ("<name> (the library in use until <time>).sqlite"; the same file again after a
// write), then sets the library's own log and index aside from beside the file there (hidden; back
// should its own file be put back; at the close the index goes, the log too once kept whole, else
// kept as "<name> (...).sqlite-wal"; a backup's log stays), so the next start opens it. Logs where it
// was kept and tells the folder watch; the library's own file written over in place with other
// pages is not kept (it reads torn), which is logged. Answers what stands at the path as
// dbLookAtLibraryFile does. Any thread.
FolderProblem dbSetAsideReplacedLibrary();

// Where the library in use was kept by dbSetAsideReplacedLibrary; empty while it was not.
String dbKeptLibraryPath();

// Whether a library connection may close as SQLite closes it, writing its log into the file at the
// library's path and removing the log and index of that name when it is the last: only while that
// file is the library in use, as this process left it.
bool dbMayCheckpointOnClose();

// Asked by the file layer before each write into a database file: false when it is the library
// file, written over in place by another program (nothing of the library's goes into it).
bool dbFileMayBeWritten(const char* path);

// Asked by the file layer before a file is removed: false when it is the library's own log and the
// file at the library's path is not the library as this process left it (a connection opening a
// file being copied over the library in place, found empty, would remove the log as that file's).
bool dbFileMayBeRemoved(const char* path);

// The lookup given to dbOpen; null while the component is closed.
DbTableIdLookup dbGetTableIdLookup();

}  // namespace qz
