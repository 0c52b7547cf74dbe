// A SQLite VFS over the platform's own, for a disk pulled from under a running library and plugged
// back: a file opened in the watched folder answers every read, write, sync, size and lock with an
// I/O error (errno EIO) once the folder no longer lies on the disk the file was opened on, as an
// open file of an unplugged disk does, and goes on doing so after a disk is mounted there again.
// Files opened afresh reach whatever lies in the folder now.
#pragma once

#include <filesystem>

namespace qz::test {

// Makes the VFS SQLite's default for the rest of the process, watching `folder` (the last one
// given). Call before the library is opened.
void installPulledDiskVfs(const std::filesystem::path& folder);

}  // namespace qz::test
