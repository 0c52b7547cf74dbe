// Deleting a photo's files. The rows go first, in one transaction, and a file is removed only once
// no row names it; a file that will not go gets its row back, so its path stays known. While the
// photo folder is away (its disk unplugged, the folder renamed) nothing is deleted: a file there
// cannot be removed, though removing its path would read as done.
#include "camera/qzcamera_files.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "camera/qzcamera_placing.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

// Drops the rows of the renditions, with the writes along them, all or nothing.
bool dropRows(const String& photoUuid, const std::vector<RenditionT>& renditions,
              const std::function<bool()>& alongRows) {
    DbTransaction transaction(dbGetConnection());
    const int64_t now = nowMicros();
    for (const RenditionT& rendition : renditions)
        if (!dmDeleteRenditionByPath(photoUuid, rendition.path, now))
            return false;
    if (alongRows && !alongRows())
        return false;
    return transaction.commit();
}

}  // namespace

bool cameraDeletePhotoFiles(const String& photoUuid, const std::function<bool()>& alongRows) {
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuid);
    const bool filesOfOurs =
        std::ranges::any_of(renditions, [](const RenditionT& rendition) { return !rendition.referenced; });
    if (filesOfOurs && folderWatchPhotoFolderGone()) {
        logPrintf(QZ_LOG_WARNING, "camera: the photo folder is away - {}'s files stay until it is back",
                  loggable(photoUuid));
        folderWatchWriteFailed(WatchedFolder::Photo, ENOENT, 0);  // said, and the request names it
        return false;
    }
    // Noted before the rows go, so that a kill between the rows and the files leaves the files for
    // the next open to remove (no row names them then).
    std::vector<CameraPlacedFile> going;
    for (const RenditionT& rendition : renditions)
        if (!rendition.referenced)
            going.push_back(CameraPlacedFile{.path = pathFromUtf8(rendition.path.view())});
    CameraPlacingNote note;
    if (!going.empty())
        note.write(going, false);
    if (!dropRows(photoUuid, renditions, alongRows)) {
        logPrintf(QZ_LOG_WARNING, "camera: could not drop the rows of {}'s files - its files stay",
                  loggable(photoUuid));
        return false;
    }
    bool allRemoved = true;
    for (const RenditionT& rendition : renditions) {
        if (rendition.referenced)
            continue;  // the user's own file: only its row goes
        std::error_code error;
        std::filesystem::remove(pathFromUtf8(rendition.path.view()), error);
        if (!error)
            continue;
        logPrintf(QZ_LOG_WARNING, "camera: could not delete \"{}\" - {}", rendition.path, error.message());
        folderWatchWriteFailed(WatchedFolder::Photo, error.value(), 0);  // a read-only folder is said
        allRemoved = false;
        if (!dmAddRendition(rendition))
            logPrintf(QZ_LOG_WARNING, "camera: \"{}\" stays on disk without its row", rendition.path);
    }
    return allRemoved;
}

}  // namespace qz
