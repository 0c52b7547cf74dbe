/*
 * Tells whether a camera's frame already has a photo in the library and what is left of it, and
 * readies a photo that lost its original to take the frame again. The lookup finds the photo by
 * camera, file name and capture time, then grades it from its rows, the disk and its recorded
 * want. Readying goes in two steps, first listing the originals whose files are missing, then
 * dropping their rows and clearing the want; while the photo folder is away the first step gives
 * no list and nothing is written.
 */
#include "camera/qzcamera_held_frame.h"

#include <filesystem>
#include <system_error>

#include "core/qzcore_test_points.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_watch.h"

namespace qz {

namespace {

bool onDisk(const RenditionT& rendition) {
    // With an error code passed, a path that cannot be examined counts as not on disk instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(pathFromUtf8(rendition.path.view()), error);
}

FrameHeld heldPhoto(const ImportedPhoto& match) {
    if (match.gone)
        return FrameHeld::Gone;
    bool recorded = false;
    for (const RenditionT& rendition : dmGetRenditions(match.uuid)) {
        if (rendition.kind != "original")
            continue;
        // One original on disk is enough, even when another row's file is missing.
        if (onDisk(rendition))
            return FrameHeld::Kept;
        recorded = true;
    }
    // An original on a photo disk that is away is out of sight, not lost.
    if (recorded && folderWatchPhotoFolderGone())
        return FrameHeld::Kept;
    // Deleting a photo's files here stops its original's download, so that it is not fetched again.
    const std::optional<PullWantedT> want = dmGetPullWantedFor(match.uuid);
    return want && want->outcome == PullOutcome::Stopped ? FrameHeld::FilesDeleted : FrameHeld::Missing;
}

}  // namespace

HeldFrame cameraHeldFrame(const ImportObjectT& object) {
    const std::optional<ImportedPhoto> match =
        dmFindImportedPhoto(object.camera_uuid, object.filename.view(), object.captured_at);
    if (!match)
        return {};
    return HeldFrame{heldPhoto(*match), match->uuid};
}

std::string_view cameraHeldFrameState(FrameHeld held) {
    switch (held) {
    case FrameHeld::Kept:
        return "imported";
    case FrameHeld::Gone:
    case FrameHeld::FilesDeleted:
        return "deleted";
    // A photo whose original is missing reads the same as a frame never imported.
    case FrameHeld::No:
    case FrameHeld::Missing:
        break;
    }
    return "new";
}

bool cameraImportsIntoHeldPhoto(FrameHeld held) {
    return held == FrameHeld::FilesDeleted || held == FrameHeld::Missing;
}

bool cameraReadyHeldPhoto(const String& photoUuid) {
    const std::optional<std::vector<String>> lost = cameraLostOriginalsOf(photoUuid);
    // An empty list still goes on to clear the want; only an absent one stops here.
    return lost && cameraReadyHeldPhoto(photoUuid, *lost);
}

std::optional<std::vector<String>> cameraLostOriginalsOf(const String& photoUuid) {
    testPoint("originals-looked-at");
    if (folderWatchPhotoFolderGone())
        return std::nullopt;  // its originals' files may only be out of sight
    std::vector<String> lost;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid))
        if (rendition.kind == "original" && !onDisk(rendition))
            lost.push_back(rendition.path);
    return lost;
}

bool cameraReadyHeldPhoto(const String& photoUuid, const std::vector<String>& lostOriginals) {
    const int64_t now = nowMicros();
    for (const String& path : lostOriginals)
        if (!dmDeleteRenditionByPath(photoUuid, path, now))
            return false;
    // Reached only once each row is dropped, so a refused deletion leaves the want as it was.
    return dmClearPullWanted(photoUuid);
}

}  // namespace qz
