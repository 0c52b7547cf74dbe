// The folder a failure is blamed on: one look at the photo folder (is it the one chosen, on the
// disk it was chosen on), then what the folder watch holds. Any thread.
#include "folder/qzfolder_reason.h"

#include <cerrno>

namespace qz {

std::optional<FolderCause> folderCauseOfFailure(const std::optional<FolderCause>& met) {
    std::optional<FolderCause> cause;
    if (folderWatchPhotoFolderGone()) {
        folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0);  // said at once when it is news
        cause = folderWatchCause(WatchedFolder::Photo);
    }
    if (!cause)
        cause = met;
    if (!cause)
        cause = folderWatchCause(WatchedFolder::Photo);
    if (!cause)
        cause = folderWatchCause(WatchedFolder::Data);
    if (cause)
        folderKeepCause(*cause);
    return cause;
}

}  // namespace qz
