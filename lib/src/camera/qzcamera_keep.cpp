// Keeping a photo's files. A written file goes to a temporary name beside its final one and is
// renamed into place only once written whole, so an interrupted or failed write never leaves a
// partial file under a photo's name and never gets a rendition row.
#include "camera/qzcamera_keep.h"

#include <filesystem>
#include <system_error>
#include <tuple>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_unfinished.h"
#include "camera/qzcamera_worker.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_read.h"
#include "core/qzcore_log.h"
#include "core/qzcore_format.h"
#include "core/qzcore_test_points.h"
#include "core/qzcore_text.h"
#include "core/qzcore_uuid.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_seqnums.h"
#include "db/qzdm_tags.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_unfinished.h"
#include "router/qzrouter_context.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The photo's number: `known` when the caller has it, else read from its row.
uint64_t seqnumOf(const String& photoUuid, uint64_t known = 0) {
    if (known != 0)
        return known;
    std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    return photo ? static_cast<uint64_t>(photo->seqnum) : 0;
}

// How many times the rows of a kept file are written: again when its number was taken meanwhile or
// the library was busy.
constexpr int kRowTries = 4;

String renditionPath(const String& cameraUuid, const String& photoFolder, uint64_t seqnum, const String& photoUuid,
                     const char* kind) {
    return String(repaired(pathToUtf8(photoDir(cameraUuid, photoFolder) /
                                      pathFromUtf8(cameraRenditionFilename(seqnum, photoUuid, "jpg", kind)))));
}

}  // namespace

fs::path cameraKeptFilePath(const CameraKeptFile& file, const String& photoFolder) {
    const String name = cameraRenditionFilename(seqnumOf(file.photoUuid, file.seqnum), file.photoUuid,
                                                cameraFilenameExtension(file.name), file.original ? "" : "preview");
    return photoDir(file.cameraUuid, photoFolder) / pathFromUtf8(name);
}

bool cameraKeepFile(const CameraKeptFile& file, const String& photoFolder, uint32_t device) {
    fs::path path;
    CameraPlacingNote note;
    if (!file.keepInPlacePath.empty()) {
        path = pathFromUtf8(file.keepInPlacePath);
    } else {
        path = cameraKeptFilePath(file, photoFolder);
        // Noted first: a kill between the file and its row leaves it for the next open to keep.
        if (cameraPlaceFileForPhoto(note, file, path, device) != CameraPlaced::Yes)
            return false;
    }
    // Written and flushed before its row: a library found busy is asked again at once.
    bool busy = false;
    for (int tries = 0; tries < kRowTries; ++tries) {
        dbTakeBusy();  // an earlier statement's
        if (cameraRecordKeptFile(file, path, file.bytes.span(), file.bytes.size(), device))
            return true;
        if (!(busy = dbTakeBusy()))
            break;
    }
    // A written file the library could not record goes, unless a row names its path after all: no
    // file lies in the photo folder without its row.
    if (file.keepInPlacePath.empty() && !dmIsRenditionPath(String(repaired(pathToUtf8(path)))).value_or(true)) {
        folderRemoveUnrecorded(path);
    }
    if (busy)
        dbNoteBusy();  // for the caller, which tries it again rather than blame a folder
    return false;
}

std::optional<String> cameraKeepNewPhoto(PhotoT photo, CameraKeptFile file, const String& photoFolder,
                                         const String& sessionUuid, uint32_t device, const String& importSource,
                                         const String& importKey) {
    if (photo.uuid.empty())
        photo.uuid = uuidV7();
    file.photoUuid = photo.uuid;
    // Named "TB_....part", so that a kill before its move leaves what the next open recognises.
    const fs::path staged =
        photoDir(file.cameraUuid, photoFolder) / pathFromUtf8(format("TB_incoming-{}.part", photo.uuid));
    const FolderUnfinishedName writing(staged.filename().string());
    // The file is named by the number the photo is to take, and noted with what it is before it is
    // written: whatever moment a kill comes at, the next open keeps it as this photo.
    std::optional<int64_t> number = dmPeekSeqnum(file.cameraUuid);
    if (!number)
        return std::nullopt;
    file.seqnum = static_cast<uint64_t>(*number);
    fs::path named = cameraKeptFilePath(file, photoFolder);
    CameraPlacingNote note;
    const auto noteAt = [&](const fs::path& lying) {
        CameraPlacedFile placing{.path = named, .staged = lying, .photo = photo, .file = file,
                                 .sessionUuid = sessionUuid, .importSource = importSource, .importKey = importKey};
        placing.file.bytes = Bytes();
        return note.write(std::span(&placing, 1), true);
    };
    if (!noteAt(staged))
        return std::nullopt;
    testPoint("frame-noted");
    if (!cameraWriteStagedFile(staged, file.bytes.span(), true)) {
        logPrintf(QZ_LOG_WARNING, "camera {}: could not write photo to \"{}\"", device, pathToUtf8(staged));
        return std::nullopt;
    }
    testPoint("frame-staged");
    // Placed, its folder flushed, before the rows that name it are written: no write lock of the
    // library waits on the photo folder's disk. Should another writer take its number meanwhile,
    // the file is named again from where it lies; should the library be busy, the rows are written
    // again at once.
    fs::path path;  // where the file lies once placed
    bool kept = false;
    bool busy = false;
    for (int tries = 0; !kept && tries < kRowTries; ++tries) {
        if (named != path) {
            const fs::path lying = path.empty() ? staged : path;
            // Named again: noted under its new name before it takes it, so that a kill in between
            // finds it noted where it lies.
            if (!path.empty() && !noteAt(lying))
                break;
            testPoint("frame-naming");
            if (!cameraPlaceStagedFile(lying, named, true)) {
                logPrintf(QZ_LOG_WARNING, "camera {}: could not write photo to \"{}\"", device, pathToUtf8(named));
                break;
            }
            path = named;
        }
        testPoint("frame-placed");
        dbTakeBusy();  // an earlier statement's
        DbTransaction transaction(dbGetConnection());
        photo.seqnum = *number;
        kept = transaction.isUsable() && dmTakeSeqnums(file.cameraUuid, *number, 1, photo.recorded_at) &&
               dmInsertPhoto(photo).has_value() &&
               cameraRecordKeptFileRows(file, path, file.bytes.span(), file.bytes.size());
        if (kept && !sessionUuid.empty())
            cameraFileInSession(photo.uuid, sessionUuid, photo.recorded_at);
        kept = kept && (importSource.empty() ||
                        dmSetImportObjectState(importSource, importKey, "imported", photo.uuid));
        if (!kept)
            transaction.markFailed();
        kept = transaction.commit() && kept;
        busy = dbTakeBusy();
        if (kept)
            break;
        const std::optional<int64_t> now = dmPeekSeqnum(file.cameraUuid);
        if (!now || (!busy && now == number))
            break;  // refused for its own sake, not for a number taken meanwhile
        number = now;
        file.seqnum = static_cast<uint64_t>(*number);
        named = cameraKeptFilePath(file, photoFolder);
    }
    if (kept) {
        testPoint("frame-recorded");
        cameraAnnouncePhotoAdded(device);
        cameraKeptFileRecorded(photo.uuid, device);
        return photo.uuid;
    }
    // The path is the new photo's own (its number and uuid name it): nothing else lies there.
    std::error_code error;
    fs::remove(staged, error);
    if (!path.empty())
        folderRemoveUnrecorded(path);
    logPrintf(QZ_LOG_WARNING, "camera {}: could not record photo \"{}\"", device, loggable(file.name));
    if (busy)
        dbNoteBusy();  // for the caller, which tries it again rather than blame a folder
    return std::nullopt;
}

bool cameraRecordKeptFile(const CameraKeptFile& file, const fs::path& path, std::span<const uint8_t> content,
                          uint64_t byteSize, uint32_t device) {
    if (!cameraRecordKeptFileRows(file, path, content, byteSize))
        return false;  // the statement layer has said why; no event for a row that is not there
    cameraKeptFileRecorded(file.photoUuid, device);
    return true;
}

bool cameraRecordKeptFileRows(const CameraKeptFile& file, const fs::path& path, std::span<const uint8_t> content,
                              uint64_t byteSize) {
    uint32_t width = file.width;
    uint32_t height = file.height;
    if (std::optional<ImageDimensions> dimensions = imageReadDimensions(content)) {
        width = dimensions->width;
        height = dimensions->height;
    }
    if (file.original)
        dmSetPhotoDimensionsIfUnknown(file.photoUuid, width, height);
    RenditionT rendition;
    rendition.photo_uuid = file.photoUuid;
    rendition.kind = file.original ? "original" : "original-preview";
    rendition.byte_size = static_cast<int64_t>(byteSize);
    rendition.width = width;
    rendition.height = height;
    rendition.content_hash = file.contentHash;
    rendition.path = String(repaired(pathToUtf8(path)));
    rendition.format = file.format;
    rendition.camera_filename = file.name;
    rendition.referenced = !file.keepInPlacePath.empty();
    return dmAddRendition(rendition);
}

void cameraKeptFileRecorded(const String& photoUuid, uint32_t device) {
    cameraPhotoKept(photoUuid);
    cameraAnnounceRenditionAdded(device);
}

bool cameraDeriveRenditions(const String& photoUuid, const String& cameraUuid, const String& photoFolder,
                            uint32_t device, const Bytes& bytes) {
    const uint64_t seqnum = seqnumOf(photoUuid);
    return cameraEnqueueDerivedRenditions(device, photoUuid,
                                          renditionPath(cameraUuid, photoFolder, seqnum, photoUuid, "thumbnail"),
                                          renditionPath(cameraUuid, photoFolder, seqnum, photoUuid, "display"), bytes);
}

bool cameraDeriveRenditionsFromKept(const String& photoUuid, uint64_t seqnum, const String& cameraUuid,
                                    const String& photoFolder, uint32_t device, std::span<const uint8_t> content,
                                    const String& keptPath, bool display) {
    seqnum = seqnumOf(photoUuid, seqnum);
    bool queued = false;
    for (const auto& [kind, embeddedKind, word] :
         {std::tuple{kThumbnailKind, EmbeddedImageKind::Thumbnail, "thumbnail"},
          std::tuple{kDisplayKind, EmbeddedImageKind::Display, "display"}}) {
        if (embeddedKind == EmbeddedImageKind::Display && !display)
            continue;
        RenditionJob job{.device = device,
                         .photoUuid = photoUuid,
                         .path = renditionPath(cameraUuid, photoFolder, seqnum, photoUuid, word),
                         .kind = kind};
        if (cameraEnqueueEmbeddedPicture(job, content, embeddedKind)) {
            queued = true;
        } else if (embeddedKind == EmbeddedImageKind::Thumbnail || isIsoMedia(content)) {
            // Every photo gets a thumbnail, decoded from its file when it embeds none. A display
            // copy is decoded here only from HEIF and CR3 files; a JPEG's is made from it when a
            // page first shows the photo. The worker reads the kept file itself, one at a time,
            // instead of holding it in its queue.
            job.embeddedKind = embeddedKind;
            job.sourcePath = keptPath;
            queued = cameraEnqueueJob(std::move(job)) || queued;
        }
    }
    return queued;
}

bool cameraDeriveDisplay(const String& photoUuid, std::shared_ptr<RouterPending> done) {
    String originalPath;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid)) {
        if (rendition.path.empty())
            continue;
        if (rendition.kind == "original-display") {
            if (done)
                done->finish(Status::Ok);
            return true;
        }
        if (rendition.kind == "original")
            originalPath = rendition.path;
    }
    std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    if (originalPath.empty() || !photo)
        return false;
    const String target = renditionPath(photo->camera_uuid, cameraDownloadDir(),
                                        static_cast<uint64_t>(photo->seqnum), photoUuid, "display");
    return cameraEnqueueDisplayFromOriginal(photoUuid, target, originalPath, std::move(done));
}

PhotoT cameraImportedPhoto(const ImportObjectT& object, bool paired, PhotoOrigin origin, int64_t now) {
    PhotoT photo;
    photo.camera_uuid = object.camera_uuid;
    photo.camera_filename = object.filename;
    photo.captured_at = object.captured_at != 0 ? object.captured_at : now;
    photo.recorded_at = now;
    photo.width = object.width;
    photo.height = object.height;
    photo.format = object.format;
    photo.capture_mode = paired ? 1 : 0;
    photo.origin = origin;
    return photo;
}

void cameraAnnouncePhotoAdded(uint32_t device) {
    eventPost(buildEvent(EventKind::PhotoAdded, device, 0, 0, Status::Ok, TableId::Photos));
}

void cameraAnnounceRenditionAdded(uint32_t device) {
    eventPost(buildEvent(EventKind::RenditionAdded, device, 0, 0, Status::Ok, TableId::Renditions));
}

void cameraFileInSession(const String& photoUuid, const String& sessionUuid, int64_t now) {
    dmSetPhotoSession(PhotoSessionT{photoUuid, sessionUuid, now});
    dmCopyTags(TagTarget::Session, sessionUuid, TagTarget::Photo, photoUuid, now);
}

}  // namespace qz
