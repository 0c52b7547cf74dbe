// Whether a folder (the photo folder or the data folder) can take a file, and why not: read-only,
// refused, full or missing. Asked by the folder watch and by tethering before frames waiting for the
// folder are read from their camera again. The check writes and removes one empty file; it never
// blocks on a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "qz_generated.h"

namespace qz {

struct FolderState {
    FolderProblem problem = FolderProblem::None;
    uint64_t freeBytes = 0;  // what the folder's file system has free for us
};

// Room a folder must have to take a file whose size is not known yet (a display copy or a few
// database pages): a file of ordinary size.
inline constexpr uint64_t kFolderRoomForAnyFile = 1ull << 20;

// What a file whose size is known may take of a folder with `freeBytes` free: all but the room of a
// file of ordinary size, which it leaves for whatever is written next.
inline constexpr uint64_t folderRoomForOneFile(uint64_t freeBytes) {
    return freeBytes > kFolderRoomForAnyFile ? freeBytes - kFolderRoomForAnyFile : 0;
}

// The one threshold of a folder's room: below it a file of ordinary size no longer fits as
// folderRoomForOneFile allows, and the folder watch holds the folder full; from it on the folder
// takes files again.
inline constexpr uint64_t kFolderFullBelowBytes = 2 * kFolderRoomForAnyFile;

// Checks that a file can be created in the folder and that `bytesNeeded` fit; `Other` is never
// answered here. A missing folder is made first only when `make` is set (a folder being chosen);
// otherwise it is `Missing`.
FolderState folderCheck(const std::filesystem::path& folder, uint64_t bytesNeeded, bool make = false);

// Whether the folder is the mount point of a file system of its own (a disk mounted there).
bool folderIsMountPoint(const std::filesystem::path& folder);

// What the file system of the folder (or of its nearest parent that is there) has free for us;
// empty when it cannot be told.
std::optional<uint64_t> folderFreeBytes(const std::filesystem::path& folder);

// The errno a write into the folder most likely meets, told by its file system without writing (for
// a refusal that left none, as SQLite's may, and for the folder watch's look): EROFS when it is
// mounted read-only, ENOSPC when it lacks room for any file, ENOENT or ENOTDIR when it is not there, else 0.
int folderErrorOfRefusal(const std::filesystem::path& folder);

// The problem an errno from writing into a folder means; `Other` for one that is not the folder's.
FolderProblem folderProblemOfError(int error);

// "writable", "read-only", "full", "missing", "holding a library file that is not the one in use"
// or "not writable", for the log lines.
const char* folderProblemText(FolderProblem problem);

}  // namespace qz
