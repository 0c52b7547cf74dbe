// The library's checkpointer: one thread of the database component, started by dbOpen and joined by
// dbClose, that puts the log's pages into the library file once a commit found a checkpoint due, so
// that no committing thread waits on a checkpoint's syncs. Its checkpoints are passive (no writer's
// lock is held across their syncs); asks made while one runs or rests are one, and after each it
// rests about as long as the checkpoint took, so that a slow disk is not kept syncing back to back.
#pragma once

#include <string>

namespace qz {

// Starts the thread for the library SQLite names `file` (sqlite3_db_filename); the database
// component is open. Called by dbOpen only.
void dbCheckpointerStart(const std::string& file);
// Asks the thread to end and joins it, a checkpoint it runs ended first; its connection is closed.
// Called by dbClose only, while the component is still open.
void dbCheckpointerStop();

// Asked by a commit that found a checkpoint of the database file SQLite names `file` due: true when
// the checkpointer takes it (the library's file, while the thread runs); false, the caller
// checkpoints itself. Any thread; never waits on the disk.
bool dbCheckpointLater(const char* file);

}  // namespace qz
