// The library's files under SQLite: a thin layer over the system's file layer that notes every
// write of this process into a database file (a checkpoint, a close), so that a look at the library
// file can tell its own writes from another program writing the file over in place.
#pragma once

#include <mutex>

namespace qz {

// Makes the layer SQLite's default for every connection opened from now on; once, any thread.
void dbInstallFileLayer();

// Held by the layer across each write into a database file and the note of it (dbNoteFileWritten):
// a look that holds it sees either the file before the write or the write noted.
std::mutex& dbFileWriteLock();

// Called by the layer, with dbFileWriteLock held, after each write of ours into the database file
// at `path` (defined by the database context, which the layer also asks whether a database file
// may be written: dbFileMayBeWritten).
// `header`: the write reached the file's first page, whose head every write of the library changes.
void dbNoteFileWritten(const char* path, bool header);

}  // namespace qz
