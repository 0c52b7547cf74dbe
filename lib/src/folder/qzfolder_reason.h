// Which folder a piece of work was given up for, decided by looking at the folders, never by the
// error the work happened to meet: a disk pulled from under a copy answers EIO, ENODEV, ENOENT or
// EACCES as it likes, and the work that fails meanwhile (a copy stopped, a flush or a rename that
// failed, a row the library could not read back) is the folder's all the same. Work that failed for
// its own sake (a source that cannot be read, a file that is no picture) is never asked here.
#pragma once

#include <optional>

#include "folder/qzfolder_watch.h"

namespace qz {

// The cause of work given up not for its own sake: the photo folder when it is gone now (told to
// the watch as missing, once), else `met` (the cause the failed write kept), else the photo folder
// or the data folder the watch holds unusable; none when no folder is in trouble. A cause found
// becomes the calling thread's, so that the request it serves fails naming it.
std::optional<FolderCause> folderCauseOfFailure(const std::optional<FolderCause>& met = std::nullopt);

}  // namespace qz
