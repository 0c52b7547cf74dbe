// Deleting a photo's files. The rows go first, in one transaction, and a file is removed only once
// no row names it. A removal refused (a folder read-only, a file that will not go) undoes what it
// wrote: the rows of the files that stay come back, with the photo's want and releases as they
// were, so that nothing says the files are gone while they are here. While the photo folder is
// away (its disk unplugged, the folder renamed) nothing is deleted: a file there cannot be
// removed, though removing its path would read as done.
#include "camera/qzcamera_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "camera/qzcamera_placing.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_releases.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

// What a removal writes besides dropping rendition rows, as it stood before: put back when a file
// stays.
struct Before {
    std::optional<PullWantedT> want;
    std::vector<String> releases;
};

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

// The errno of the first folder that will not let one of the library's own files go (read-only,
// refused); 0 when each lets them go. Seen before anything is written, so that the usual refusal
// writes nothing.
int folderKeepingFiles(const std::vector<RenditionT>& renditions) {
    for (const RenditionT& rendition : renditions) {
        if (rendition.referenced)
            continue;
        const std::filesystem::path folder = pathFromUtf8(rendition.path.view()).parent_path();
        if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno != ENOENT)
            return errno;
    }
    return 0;
}

// Undoes, in one transaction, what the removal wrote for the files that stayed: their rows come
// back, releases queued for their kinds go, and while the original stays the photo's want is as it
// was. What the files that went wrote stays.
bool putBack(const String& photoUuid, const std::vector<RenditionT>& stayed, const Before& before) {
    DbTransaction transaction(dbGetConnection());
    std::vector<String> releasedNow;
    for (const RenditionT& rendition : stayed) {
        if (!dmAddRendition(rendition))
            return false;
        if (std::ranges::find(before.releases, rendition.kind) == before.releases.end())
            releasedNow.push_back(rendition.kind);
    }
    if (!dmDropReleases(photoUuid, releasedNow))
        return false;
    const bool originalStayed =
        std::ranges::any_of(stayed, [](const RenditionT& rendition) { return rendition.kind == "original"; });
    if (originalStayed && !(before.want ? dmPutPullWantedBack(*before.want) : dmClearPullWanted(photoUuid)))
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
    if (const int error = folderKeepingFiles(renditions); error != 0) {
        logPrintf(QZ_LOG_WARNING, "camera: the photo folder will not let {}'s files go - {}", loggable(photoUuid),
                  std::generic_category().message(error));
        folderWatchWriteFailed(WatchedFolder::Photo, error, 0);  // a read-only folder is said
        return false;
    }
    const Before before{dmGetPullWantedFor(photoUuid), dmGetReleaseKinds(photoUuid)};
    // Noted before the rows go, so that a kill between the rows and the files leaves the files for
    // the next open to remove (no row names them then).
    std::vector<CameraPlacedFile> going;
    for (const RenditionT& rendition : renditions)
        if (!rendition.referenced)
            going.push_back(CameraPlacedFile{.path = pathFromUtf8(rendition.path.view())});
    CameraPlacingNote note;
    if (!going.empty() && !note.write(going, false)) {
        logPrintf(QZ_LOG_WARNING, "camera: {}'s files stay - their removal could not be noted", loggable(photoUuid));
        return false;  // the data folder is said, and the request names it
    }
    if (!dropRows(photoUuid, renditions, alongRows)) {
        logPrintf(QZ_LOG_WARNING, "camera: could not drop the rows of {}'s files - its files stay",
                  loggable(photoUuid));
        return false;
    }
    std::vector<RenditionT> stayed;
    for (const RenditionT& rendition : renditions) {
        if (rendition.referenced)
            continue;  // the user's own file: only its row goes
        std::error_code error;
        std::filesystem::remove(pathFromUtf8(rendition.path.view()), error);
        if (!error)
            continue;
        logPrintf(QZ_LOG_WARNING, "camera: could not delete \"{}\" - {}", rendition.path, error.message());
        folderWatchWriteFailed(WatchedFolder::Photo, error.value(), 0);  // a read-only folder is said
        stayed.push_back(rendition);
    }
    if (!stayed.empty() && !putBack(photoUuid, stayed, before))
        logPrintf(QZ_LOG_WARNING, "camera: {}'s files that stayed are on disk without their rows", loggable(photoUuid));
    return stayed.empty();
}

}  // namespace qz
