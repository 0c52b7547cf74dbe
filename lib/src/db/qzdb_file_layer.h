// The library's files under SQLite: a thin layer over the system's file layer that notes every
// write of this process into a database file (a checkpoint, a close), so that a look at the library
// file can tell its own writes from another program writing the file over in place, and every
// commit it writes into a database's log, which tells one state of the library from any other.
#pragma once

#include <cstdint>
#include <mutex>

namespace qz {

// Makes the layer SQLite's default for every connection opened from now on; once, any thread.
void dbInstallFileLayer();

// Held by the layer across each write into a database file and the note of it (dbNoteFileWritten):
// a look that holds it sees either the file before the write or the write noted.
std::mutex& dbFileWriteLock();

// Called by the layer, with dbFileWriteLock held, after each write of ours into the database file
// at `path` (defined by the database context, which the layer also asks whether a database file
// may be written: dbFileMayBeWritten): `amount` bytes written at `offset`; `bytes` null for a
// write that failed, and with 0, 0 for a truncation or a size hint.
void dbNoteFileWritten(const char* path, const void* bytes, int amount, int64_t offset);

// SQLite's write-ahead log: a head, then frames, each a head and a page.
constexpr int kDbLogHeadBytes = 32;
constexpr int kDbLogFrameHeadBytes = 24;

// A commit in a database's log: the log's salts (new with each start of the log, the second at
// random), the number of its last frame and that frame's checksums, which run over everything the
// log holds up to it. All zero for none. Two files hold the same commit only as copies of one.
struct DbLogCommit {
    uint32_t salt1 = 0;
    uint32_t salt2 = 0;
    uint32_t frame = 0;
    uint32_t checksum1 = 0;
    uint32_t checksum2 = 0;
    bool operator==(const DbLogCommit&) const = default;
};

// A 32-bit field of the log, stored big-endian.
inline uint32_t dbLogField(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Called by the layer, under SQLite's write lock of that database, once a commit's last frame is
// written into the log of the database file `database` (defined by the database context).
void dbNoteLogCommitted(const char* database, const DbLogCommit& commit);

}  // namespace qz
