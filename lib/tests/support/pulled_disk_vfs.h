// A SQLite VFS over the platform's own, for a disk pulled from under a running library and plugged
// back: a file opened in the watched folder answers as a dead disk's open file does once the folder
// no longer lies on the disk the file was opened on, and goes on doing so after a disk is mounted
// there again. A dead disk answers in one of several ways (DeadDiskAnswer); every write, sync and
// truncation fails in all of them. Files opened afresh reach whatever lies in the folder now.
#pragma once

#include <filesystem>

namespace qz::test {

// How the open files of a disk that has left the folder answer.
enum class DeadDiskAnswer {
    // Every read, write, sync, size, lock and shared-memory call fails with an I/O error (errno
    // EIO), as an unplugged disk's files do.
    IoErrors,
    // Reads come back short (nothing read, the buffer zeroed, as at the file's end); locks and the
    // shared memory already mapped still work, as on a FUSE disk whose daemon went away. SQLite then
    // reads the library as malformed.
    ShortReads,
    // Reads come back whole but zeroed; otherwise as ShortReads.
    ZeroedReads,
};

// Makes the VFS SQLite's default for the rest of the process, watching `folder` (the last one
// given), its dead files answering with I/O errors. Call before the library is opened.
void installPulledDiskVfs(const std::filesystem::path& folder);
// How the dead files answer from now on; the answer holds until set again.
void setDeadDiskAnswer(DeadDiskAnswer answer);

}  // namespace qz::test
