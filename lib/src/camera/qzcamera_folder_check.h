// Whether the photo folder can take a file, and why not: read-only, refused, full or missing. Asked
// at open, when a camera file could not be kept, and before frames waiting for the folder are read
// from their camera again. The check writes and removes one empty file; it never blocks on a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "qz_generated.h"

namespace qz {

struct CameraFolderState {
    FolderProblem problem = FolderProblem::None;
    uint64_t freeBytes = 0;  // what the folder's file system has free for us
};

// Room a photo folder should have for the next frames when no size is known: a raw file or two.
inline constexpr uint64_t kCameraRoomForFrames = 64ull << 20;

// Makes the folder when it is missing, then checks that a file can be created in it and that
// `bytesNeeded` fit; `Other` is never answered here.
CameraFolderState cameraCheckFolder(const std::filesystem::path& folder, uint64_t bytesNeeded);

// What the file system of the folder (or of its nearest parent that is there) has free for us;
// empty when it cannot be told.
std::optional<uint64_t> cameraFolderFreeBytes(const std::filesystem::path& folder);

// "writable", "read-only", "full", "missing" or "not writable", for the log lines.
const char* cameraFolderProblemText(FolderProblem problem);

}  // namespace qz
