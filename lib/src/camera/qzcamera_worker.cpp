// What the rendition worker does with each job. A rendition is recorded only after its file was
// written and closed without error; a failed write, a failed render or a failed insert leaves no
// row, no histogram, no event and no file, and the worker goes on with the next job. Rows are written in
// batches so that a stream of thumbnails costs a commit per batch, not per file. A write the photo
// folder kept out (full, read-only) is told to the folder watch and made again once the folder takes
// files: a derived copy from the photo's note of copies to derive, a display copy a request asked
// for from the ask kept with its pending request. A copy whose note the journal folder refuses is
// not placed: it waits likewise for the data folder.
#include "camera/qzcamera_worker.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_histogram.h"
#include "camera/qzimage_kind.h"
#include "camera/qzimage_render.h"
#include "core/qzcore_log.h"
#include "core/qzcore_test_points.h"
#include "core/qzcore_text.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdb_context.h"
#include "db/qzdb_transaction.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_renditions_to_derive.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_reason.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "router/qzrouter_context.h"

namespace qz {

namespace {

constexpr int kBackfillBatch = 8;
// How many times a batch of renditions is recorded while the library is busy.
constexpr int kRecordTries = 4;

std::mutex recordHookLock;
std::function<void(int)> recordHook;

std::function<bool(int)> busyAfterRowsHook;

void beforeRecordTry(int tries) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(recordHookLock);
        hook = recordHook;
    }
    if (hook)
        hook(tries);
}

bool busyAfterRows(int tries) {
    std::function<bool(int)> hook;
    {
        std::lock_guard lock(recordHookLock);
        hook = busyAfterRowsHook;
    }
    return hook && hook(tries);
}

// What became of a copy the worker was to make.
enum class Made {
    Yes,      // written (or there already)
    KeptOut,  // the photo folder could not take its file: made again once it can
    No,       // cannot be made (unreadable or undecodable original, a fault of the disk)
};

// The histogram of a display copy; none, logged, when it does not decode.
std::optional<PhotoHistogramT> histogramOf(const String& photoUuid, ByteSpan jpeg) {
    const std::optional<ImageHistogram> histogram = imageHistogram(jpeg);
    if (!histogram) {
        logPrintf(QZ_LOG_WARNING, "thumbnailer: the display copy of {} does not decode - no histogram",
                  loggable(photoUuid));
        return std::nullopt;
    }
    const auto channel = [&](size_t c) {
        return std::vector<uint32_t>(histogram->counts.begin() + c * 256, histogram->counts.begin() + (c + 1) * 256);
    };
    PhotoHistogramT record;
    record.photo_uuid = photoUuid;
    record.total = histogram->total;
    record.red = channel(0);
    record.green = channel(1);
    record.blue = channel(2);
    record.luma = channel(3);
    return record;
}

// Whether a rendition of the kind, or a histogram, of the photo waits among the records.
bool recordsHold(const RenditionRecords& records, const String& photoUuid, const String& kind) {
    return std::any_of(records.begin(), records.end(), [&](const RenditionRecord& record) {
        return record.row.photo_uuid == photoUuid && record.row.kind == kind;
    });
}
bool recordsHoldHistogram(const RenditionRecords& records, const String& photoUuid) {
    return std::any_of(records.begin(), records.end(), [&](const RenditionRecord& record) {
        return record.row.photo_uuid == photoUuid && record.histogram;
    });
}

// Says why a picture gives no rendition when the reason is its size: it is never decoded.
void logIfTooLarge(const RenditionJob& job, ByteSpan bytes) {
    if (bytes.size() > kMaxJpegInputBytes && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        logPrintf(QZ_LOG_WARNING, "thumbnailer: the original of {} is a JPEG file of {} bytes - too large to decode",
                  loggable(job.photoUuid), bytes.size());
        return;
    }
    const std::optional<ImageDimensions> size = imageReadDimensions(bytes);
    // Too many pixels, or a JPEG whose headers read but whose decode would pass its bounds.
    if (size && (imageTooLargeToDecode(size->width, size->height) ||
                 (jpegReadSize(bytes) && !jpegWithinDecodeBounds(bytes))))
        logPrintf(QZ_LOG_WARNING, "thumbnailer: the original of {} is {} x {} pixels - too large to decode",
                  loggable(job.photoUuid), size->width, size->height);
}

uint32_t boundOf(const RenditionJob& job) {
    return imageCopyBound(job.kind == kThumbnailKind ? EmbeddedImageKind::Thumbnail : EmbeddedImageKind::Display);
}

// A picture taken from an original as the sensor wrote it: upright, and within its kind's bound.
// None when it must change and cannot be decoded.
std::optional<RenderedJpeg> fitted(const RenditionJob& job) {
    RenderedJpeg picture{job.bytes, job.width, job.height};
    if (job.pixels) {
        picture.jpeg = jpegEncodeRgb(job.bytes.span(), job.width, job.height, kRenditionQuality);
        if (picture.jpeg.empty()) return std::nullopt;
    }
    return imageFitRendition(std::move(picture), job.orientation, boundOf(job), kRenditionQuality);
}

// Tells the folder watch about a failed write; answers whether the photo folder kept it out and the
// watch now looks at the folder again until it takes files (without a watch, nothing tells when it
// does: the copy is not made). A copy derived without an ask is then noted with its photo, to be made
// once the folder takes files (or at the next open).
bool keptOutByFolder(const RenditionJob& job, int error, uint64_t bytes) {
    folderTakeCause();  // an earlier write's is not this one's
    if (folderWatchWriteFailed(WatchedFolder::Photo, error, bytes) == FolderProblem::None || !folderTakeCause())
        return false;
    if (!job.done) {
        const bool thumbnail = job.kind == kThumbnailKind;
        dmAddToRenditionsToDerive(job.photoUuid, thumbnail ? job.path : String(), thumbnail ? String() : job.path);
        cameraWaitForRoom();
    }
    return true;
}

// A copy whose note the journal folder refused (the data folder is told, and calls its listeners
// once that folder takes files): one derived without an ask is noted with its photo, to be made
// again then; an ask fails now, naming the data folder.
Made keptOutOfJournal(const RenditionJob& job) {
    if (job.done)
        return Made::No;
    const bool thumbnail = job.kind == kThumbnailKind;
    dmAddToRenditionsToDerive(job.photoUuid, thumbnail ? job.path : String(), thumbnail ? String() : job.path);
    return Made::KeptOut;
}

// Whether the photo holds a rendition of the kind, recorded or waiting among the records.
bool alreadyMade(const RenditionRecords& records, const String& photoUuid, const String& kind) {
    if (recordsHold(records, photoUuid, kind)) return true;
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuid);
    return std::any_of(renditions.begin(), renditions.end(),
                       [&](const RenditionT& r) { return r.kind == kind && !r.path.empty(); });
}

Made writeReadyPicture(const RenditionJob& given, RenditionRecords& records) {
    // A copy is made once: two jobs may ask for it (a keep's derive and the open's backfill, queued
    // before either is recorded), and the worker holding the photo records what it made before
    // another takes the photo's next job.
    if (alreadyMade(records, given.photoUuid, given.kind))
        return Made::Yes;
    const std::optional<RenderedJpeg> picture = fitted(given);
    // Whatever made it, a copy with a side of 0 or over its bound is never kept.
    if (picture && !imageSidesWithin(picture->width, picture->height, boundOf(given))) {
        logPrintf(QZ_LOG_WARNING, "thumbnailer: a {} of {} x {} pixels for {} is not kept", given.kind,
                  picture->width, picture->height, loggable(given.photoUuid));
        return Made::No;
    }
    if (!picture) {
        if (!given.pixels)  // a picture of the file that had to turn or shrink and does not decode
            logPrintf(QZ_LOG_INFO, "thumbnailer: no {} can be made from the original of {}", given.kind,
                      loggable(given.photoUuid));
        return Made::No;
    }
    RenditionJob job = given;
    job.width = picture->width;
    job.height = picture->height;
    const Bytes& jpeg = picture->jpeg;
    // Noted before it is placed, so that a kill before its row leaves no file no row names; a
    // copy that is made again needs no flush of its note.
    auto placing = std::make_shared<CameraPlacingNote>();
    const CameraPlaced placed =
        cameraPlaceNotedFile(*placing, {.path = pathFromUtf8(job.path.view())}, jpeg.span(), false);
    if (placed == CameraPlaced::NotNoted)
        return keptOutOfJournal(job);
    if (placed == CameraPlaced::NotWritten) {
        const int error = errno;
        logPrintf(QZ_LOG_WARNING, "thumbnailer: could not write {} to \"{}\"", job.kind, loggable(job.path));
        return keptOutByFolder(job, error, jpeg.size()) ? Made::KeptOut : Made::No;
    }
    testPoint(job.kind == kThumbnailKind ? "thumbnail-placed" : "display-placed");
    RenditionRecord& record = records.emplace_back(RenditionRecord{.device = job.device, .placing = std::move(placing)});
    RenditionT& row = record.row;
    row.photo_uuid = job.photoUuid;
    row.kind = job.kind;
    row.byte_size = int64_t(jpeg.size());
    row.width = job.width;
    row.height = job.height;
    row.path = job.path;
    row.format = uint8_t(ImageFileKind::Jpeg);
    if (job.kind == kDisplayKind && !recordsHoldHistogram(records, job.photoUuid) && !dmGetHistogram(job.photoUuid))
        record.histogram = histogramOf(job.photoUuid, jpeg.span());
    return Made::Yes;
}

// Writes the rendered picture as a ready picture of the same job.
Made writeRendered(const RenditionJob& job, RenderedJpeg rendered, RenditionRecords& records) {
    RenditionJob ready = job;
    ready.bytes = std::move(rendered.jpeg);
    ready.width = rendered.width;
    ready.height = rendered.height;
    ready.pixels = false;
    ready.counted = false;
    ready.orientation = kUpright;  // rendered upright already
    ready.sourcePath = String();
    return writeReadyPicture(ready, records);
}

Made renderStoredOriginal(const RenditionJob& job, RenditionRecords& records) {
    if (alreadyMade(records, job.photoUuid, job.kind))
        return Made::Yes;
    // A photo folder said missing is not read: what lies at its path is not the library's.
    const std::filesystem::path source = pathFromUtf8(job.sourcePath.view());
    const std::optional<Bytes> original = folderPhotoFileAway(source) ? std::nullopt : cameraReadFile(source, 0);
    if (!original) {
        logPrintf(QZ_LOG_WARNING, "thumbnailer: could not read the original of {} at \"{}\"", loggable(job.photoUuid),
                  loggable(job.sourcePath));
        // A photo folder gone (its disk unplugged) keeps the copy out as a read-only one would.
        return folderWatchPhotoFolderGone() && keptOutByFolder(job, ENOENT, 0) ? Made::KeptOut : Made::No;
    }
    std::optional<RenderedJpeg> rendered = imageRenderRendition(original->span(), job.embeddedKind, job.quality);
    if (!rendered) {
        logIfTooLarge(job, original->span());
        logPrintf(QZ_LOG_INFO, "thumbnailer: no {} can be made from the original of {}", job.kind,
                  loggable(job.photoUuid));
        return Made::No;
    }
    return writeRendered(job, std::move(*rendered), records);
}

// A display copy a request asked for. It is recorded at once, and the request completes Ok only
// once its row is there; Failed when it cannot be made, naming the folder (the data folder that
// kept its row out) where one is the cause. A copy the photo folder kept out for want of room or
// rights waits with its request until the folder takes files; a folder gone may never come back
// within the asker's patience, so the ask is answered now, naming it.
void makeAskedDisplay(const RenditionJob& job, RenditionRecords& records) {
    folderTakeCause();  // only this ask's own writes may name a folder
    const Made made = renderStoredOriginal(job, records);
    cameraRecordRenditions(records);
    if (made == Made::KeptOut) {
        const std::optional<FolderCause> cause = folderCauseOfFailure();
        if (!cause || cause->folder != WatchedFolder::Photo || cause->problem != FolderProblem::Missing) {
            folderTakeCause();
            return cameraKeepAskForRoom({job.photoUuid, job.done});
        }
    }
    folderFinishRequest(
        *job.done, made == Made::Yes && alreadyMade(records, job.photoUuid, job.kind) ? Status::Ok : Status::Failed);
}

// The display asks that waited for the photo folder, asked again now that it takes files: each is
// derived anew (in the photo folder of now) or completes at once when its copy came meanwhile.
void askAgainForRoom() {
    for (CameraAskForRoom& ask : cameraTakeAsksForRoom())
        if (!cameraDeriveDisplay(ask.photoUuid, ask.done))
            ask.done->finish(Status::Failed);  // its original is gone meanwhile
}

// A JPEG original's display copy and thumbnail from one decode: the thumbnail first. Answers
// whether the photo folder kept either out.
bool renderBothFromOneDecode(const RenditionJob& job, ByteSpan original, RenditionRecords& records) {
    const std::optional<DecodedRgb> upright = imageDecodeUpright(original, kDisplayLongestSide);
    if (!upright) {
        logIfTooLarge(job, original);
        return false;
    }
    RenditionJob thumbnail = job;
    thumbnail.kind = kThumbnailKind;
    thumbnail.path = job.thumbnailPath;
    thumbnail.thumbnailPath = String();
    bool keptOut = false;
    for (const auto& [copy, side] : {std::pair<const RenditionJob*, uint32_t>{&thumbnail, kThumbnailLongestSide},
                                     {&job, kDisplayLongestSide}})
        if (std::optional<RenderedJpeg> rendered = imageEncodeFitted(*upright, side, job.quality))
            keptOut = writeRendered(*copy, std::move(*rendered), records) == Made::KeptOut || keptOut;
    return keptOut;
}

void renderQueuedOriginal(const RenditionJob& job, RenditionRecords& records) {
    if (!job.thumbnailPath.empty()) {
        renderBothFromOneDecode(job, job.bytes.span(), records);
        return;
    }
    std::optional<RenderedJpeg> rendered = imageRenderRendition(job.bytes.span(), job.embeddedKind, job.quality);
    if (!rendered) {
        logIfTooLarge(job, job.bytes.span());
        return;
    }
    writeRendered(job, std::move(*rendered), records);
}

// The copies a kept original still lacks, made from the file itself (mapped, never copied whole):
// a picture it embeds as it is, else one decode for both where it is a JPEG. They are recorded at
// once and only then is the note cleared, so that a kill in between leaves the note for next open;
// a copy the photo folder kept out leaves it for when the folder takes files again.
void deriveFromKept(const RenditionJob& job, RenditionRecords& records) {
    // A photo folder said missing is neither read nor held open; the note stays for its return.
    const std::filesystem::path source = pathFromUtf8(job.sourcePath.view());
    const bool away = folderPhotoFileAway(source);
    const CameraMappedFile original(away ? std::filesystem::path() : source);
    const ByteSpan content = original.view();
    bool keptOut = away;
    if (content.empty()) {
        logPrintf(QZ_LOG_WARNING, "thumbnailer: could not read the original of {} at \"{}\"", loggable(job.photoUuid),
                  loggable(job.sourcePath));
    } else {
        std::vector<RenditionJob> toRender;
        for (const auto& [path, kind, embeddedKind] :
             {std::tuple{job.thumbnailPath, kThumbnailKind, EmbeddedImageKind::Thumbnail},
              std::tuple{job.path, kDisplayKind, EmbeddedImageKind::Display}}) {
            if (path.empty() || alreadyMade(records, job.photoUuid, kind)) continue;
            RenditionJob one{.device = job.device, .photoUuid = job.photoUuid, .path = path, .kind = kind,
                             .embeddedKind = embeddedKind};
            if (cameraTakeEmbeddedPicture(one, content, embeddedKind))
                keptOut = writeReadyPicture(one, records) == Made::KeptOut || keptOut;
            else
                toRender.push_back(std::move(one));
        }
        if (toRender.size() == 2 && content.size() >= 2 && content[0] == 0xFF && content[1] == 0xD8) {
            toRender[1].thumbnailPath = toRender[0].path;
            keptOut = renderBothFromOneDecode(toRender[1], content, records) || keptOut;
        } else {
            for (const RenditionJob& one : toRender) {
                std::optional<RenderedJpeg> rendered = imageRenderRendition(content, one.embeddedKind, one.quality);
                if (rendered)
                    keptOut = writeRendered(one, std::move(*rendered), records) == Made::KeptOut || keptOut;
                else
                    logIfTooLarge(one, content);
            }
        }
    }
    cameraRecordRenditions(records);
    if (!keptOut)
        dmClearRenditionsToDerive(job.photoUuid);
}

// The notes of copies to derive that an earlier run left, a batch at a time behind other work.
void backfillDerived(const String& afterPhoto) {
    const std::vector<RenditionsToDerive> notes = dmGetRenditionsToDerive(afterPhoto, kBackfillBatch);
    for (const RenditionsToDerive& note : notes) {
        if (note.original_path.empty())
            dmClearRenditionsToDerive(note.photo_uuid);  // the photo no longer holds its original
        else
            cameraEnqueueDeriveFromKept(0, note.photo_uuid, note.thumbnail_path, note.display_path,
                                        note.original_path, false);
    }
    if (notes.size() == size_t(kBackfillBatch))
        cameraEnqueueJob({.deriveBackfill = true, .afterPhoto = notes.back().photo_uuid});
}

void backfillHistograms(int64_t afterRowid) {
    const std::vector<DisplayWithoutHistogram> rows = dmGetDisplaysWithoutHistogram(afterRowid, kBackfillBatch);
    for (const DisplayWithoutHistogram& row : rows) {
        if (folderPhotoFileAway(pathFromUtf8(row.path.view())))
            continue;  // not read while its folder is said missing; the next open's backfill has it
        const std::optional<Bytes> bytes = cameraReadFile(pathFromUtf8(row.path.view()), 0);
        if (bytes && !bytes->empty())
            if (const std::optional<PhotoHistogramT> histogram = histogramOf(row.photo_uuid, bytes->span()))
                dmAddHistogram(*histogram);
    }
    if (rows.size() == size_t(kBackfillBatch)) cameraEnqueueJob({.backfill = true, .afterRowid = rows.back().rowid});
}

// Thumbnails (and display copies, when missing too) of originals that a crash or kill left
// without one, a batch at a time behind the other work.
void backfillThumbnails(int64_t afterRowid, int64_t untilRowid) {
    const std::vector<OriginalWithoutThumbnail> rows =
        dmGetOriginalsWithoutThumbnail(afterRowid, untilRowid, kBackfillBatch);
    for (const OriginalWithoutThumbnail& row : rows) {
        if (folderPhotoFileAway(pathFromUtf8(row.path.view())))
            continue;  // not read while its folder is said missing; the next open's backfill has it
        const std::optional<PhotoT> photo = dmGetPhoto(row.photo_uuid);
        const CameraMappedFile original(pathFromUtf8(row.path.view()));
        if (photo && !original.view().empty())
            cameraDeriveRenditionsFromKept(row.photo_uuid, static_cast<uint64_t>(photo->seqnum), photo->camera_uuid,
                                           cameraDownloadDir(), 0, original.view(), row.path, !row.hasDisplay);
    }
    if (rows.size() == size_t(kBackfillBatch))
        cameraEnqueueJob({.thumbnailBackfill = true, .afterRowid = rows.back().rowid, .untilRowid = untilRowid});
}

}  // namespace

void cameraProcessJob(const RenditionJob& job, RenditionRecords& records) {
    if (job.backfill)
        backfillHistograms(job.afterRowid);
    else if (job.deriveBackfill)
        backfillDerived(job.afterPhoto);
    else if (job.asksForRoom)
        askAgainForRoom();
    else if (job.derive)
        deriveFromKept(job, records);
    else if (job.thumbnailBackfill)
        backfillThumbnails(job.afterRowid, job.untilRowid);
    else if (job.done)
        makeAskedDisplay(job, records);
    else if (!job.sourcePath.empty())
        renderStoredOriginal(job, records);
    else if (job.counted)
        renderQueuedOriginal(job, records);
    else
        writeReadyPicture(job, records);
}

bool cameraTakeEmbeddedPicture(RenditionJob& job, ByteSpan content, EmbeddedImageKind embeddedKind) {
    const std::optional<EmbeddedImage> embedded = imageExtractEmbedded(content, embeddedKind);
    // One that cannot serve as it is (a side of 0 or over the bound, a damaged stream) gives way to
    // the original's rendering, which fits or passes it over.
    if (!embedded || !imageEmbeddedServes(*embedded, imageCopyBound(embeddedKind))) return false;
    job.bytes = Bytes(embedded->data);
    job.width = embedded->width;
    job.height = embedded->height;
    job.pixels = embedded->rgb;
    job.orientation = imageReadOrientation(content);
    return true;
}

void cameraRecordRenditions(RenditionRecords& records) {
    if (records.empty())
        return;
    std::vector<Bytes> events;
    std::vector<const RenditionRecord*> unrecorded;
    // The files are written: only their rows go in the transaction, written again at once when the
    // library was busy.
    for (int tries = 1;; ++tries) {
        events.clear();
        unrecorded.clear();
        beforeRecordTry(tries);
        dbTakeBusy();  // an earlier statement's
        DbTransaction transaction(dbGetConnection());
        for (const RenditionRecord& record : records) {
            // The statement layer has logged a failed insert.
            if (!transaction.isUsable() || !dmAddRendition(record.row)) {
                unrecorded.push_back(&record);
                continue;
            }
            if (record.histogram)
                dmAddHistogram(*record.histogram);
            events.push_back(buildEvent(EventKind::RenditionAdded, record.device, 0, 0, Status::Ok, TableId::Renditions));
        }
        if (transaction.isUsable() && busyAfterRows(tries)) {
            dbNoteBusy();  // as a statement that met the library busy would
            transaction.markFailed();
        }
        if (transaction.commit())
            break;
        transaction.rollback();
        if (dbTakeBusy() && tries < kRecordTries)
            continue;
        logPrintf(QZ_LOG_WARNING, "thumbnailer: could not record {} rendition(s)", records.size());
        events.clear();
        unrecorded.clear();
        for (const RenditionRecord& record : records)
            unrecorded.push_back(&record);
        break;
    }
    // A copy the library could not record goes: no file lies in the photo folder without its row.
    // One whose path a row names after all (or when that cannot be read) stays.
    for (const RenditionRecord* record : unrecorded) {
        if (dmIsRenditionPath(record->row.path).value_or(true))
            continue;
        folderRemoveUnrecorded(pathFromUtf8(record->row.path.view()));
    }
    if (!events.empty())
        testPoint("renditions-recorded");
    eventPostAll(events);
    records.clear();
}

void cameraSetRecordRenditionsHookForTests(std::function<void(int tries)> hook) {
    std::lock_guard lock(recordHookLock);
    recordHook = std::move(hook);
}

void cameraSetRecordRenditionsBusyForTests(std::function<bool(int tries)> busy) {
    std::lock_guard lock(recordHookLock);
    busyAfterRowsHook = std::move(busy);
}

}  // namespace qz
