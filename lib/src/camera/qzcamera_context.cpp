// The camera context and the rendition worker's queue and thread. The job lock guards the queue,
// the worker handle, the started and stop flags and the queued original bytes; the attachment
// lock guards only the attached set. The worker starts on the first accepted job and, once asked
// to stop, finishes every queued job and records what it made before it ends.
#include "camera/qzcamera_context.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_folder_check.h"
#include "camera/qzcamera_import_jobs.h"
#include "camera/qzcamera_unfinished.h"
#include "camera/qzcamera_worker.h"
#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_render.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_context.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz {

namespace {

// Originals waiting to be rendered may hold at most this much memory.
constexpr uint64_t kQueuedOriginalBytesLimit = 128ull * 1024 * 1024;
// A caller that derives copies of kept originals waits while this many of its jobs are queued, so
// that it never runs far ahead of the worker; it gives up after the wait (the photo's note stays).
constexpr size_t kQueuedDeriveJobsLimit = 8;
constexpr auto kDeriveRoomWait = std::chrono::seconds(60);

struct CameraContext {
    std::mutex photoFolderLock;  // the folder may be changed while cameras, imports and sync read it
    String photoFolder;
    std::atomic<uint64_t> photoFolderChanges{0};
    String nodeUuid;
    bool opened = false;

    std::mutex jobLock;
    std::condition_variable jobSignal;
    std::deque<RenditionJob> jobs;
    std::thread worker;
    bool started = false;
    bool stop = false;
    uint64_t queuedOriginalBytes = 0;
    size_t queuedDeriveJobs = 0;
    std::condition_variable deriveRoomSignal;

    std::mutex attachmentLock;
    std::multiset<String> attached;
};

CameraContext ctx;

// The worker records what it made once its queue runs dry, after this many renditions, or once
// the oldest has waited this long (a stream of slow renders still shows its thumbnails soon).
constexpr size_t kRenditionsPerCommit = 64;
constexpr auto kRecordWithin = std::chrono::milliseconds(100);

void thumbnailWorkerMain() {
    bool ranAny = false;
    RenditionRecords records;
    std::chrono::steady_clock::time_point firstMade;
    for (;;) {
        std::optional<RenditionJob> job;
        {
            std::unique_lock lock(ctx.jobLock);
            if (ctx.jobs.empty() && !records.empty()) {
                lock.unlock();
                cameraRecordRenditions(records);
                lock.lock();
            }
            ctx.jobSignal.wait(lock, [] { return ctx.stop || !ctx.jobs.empty(); });
            if (!ctx.jobs.empty()) {
                job = std::move(ctx.jobs.front());
                ctx.jobs.pop_front();
                if (job->counted)
                    ctx.queuedOriginalBytes -= std::min<uint64_t>(ctx.queuedOriginalBytes, job->bytes.size());
                if (job->derive && ctx.queuedDeriveJobs > 0) {
                    --ctx.queuedDeriveJobs;
                    ctx.deriveRoomSignal.notify_all();
                }
            }
        }
        if (!job) break;
        if (job->backfill || job->thumbnailBackfill || job->deriveBackfill)  // they look for what the library lacks
            cameraRecordRenditions(records);
        const bool none = records.empty();
        cameraProcessJob(*job, records);
        if (none && !records.empty())
            firstMade = std::chrono::steady_clock::now();
        if (records.size() >= kRenditionsPerCommit ||
            (!records.empty() && std::chrono::steady_clock::now() - firstMade >= kRecordWithin))
            cameraRecordRenditions(records);
        ranAny = true;
    }
    if (ranAny) {
        dbCloseConnection();
        imageReleaseThread();
    }
}

// Queues the picture of the wanted kind: the file's embedded picture, else the whole original for
// the worker to render, else (when the budget is full) a JPEG rendered here on the caller's thread.
bool enqueueOne(uint32_t device, const String& photoUuid, const String& path, const char* kind,
                EmbeddedImageKind embeddedKind, const Bytes& bytes) {
    RenditionJob job{.device = device, .photoUuid = photoUuid, .path = path, .kind = kind};
    if (cameraEnqueueEmbeddedPicture(job, bytes.span(), embeddedKind)) return true;
    RenditionJob original = job;
    original.bytes = bytes;
    original.counted = true;
    original.embeddedKind = embeddedKind;
    if (cameraEnqueueJob(std::move(original))) return true;
    std::optional<RenderedJpeg> rendered = imageRenderRendition(bytes.span(), embeddedKind, kRenditionQuality);
    if (!rendered) return false;
    job.bytes = std::move(rendered->jpeg);
    job.width = rendered->width;
    job.height = rendered->height;
    return cameraEnqueueJob(std::move(job));
}

// Says at once when the photo folder cannot take files, before any frame is shot to it; with
// `always`, says also that it can.
void reportPhotoFolder(const String& photoFolder, bool always) {
    const CameraFolderState state = cameraCheckFolder(pathFromUtf8(photoFolder.view()), kCameraRoomForFrames);
    if (state.problem == FolderProblem::None) {
        if (always)
            eventPost(buildFolderEvent(0, 0, state.problem, photoFolder.view(), state.freeBytes));
        return;
    }
    logPrintf(QZ_LOG_WARNING, "camera: the photo folder \"{}\" is {} ({} MB free) - nothing can be kept there",
              photoFolder, cameraFolderProblemText(state.problem), state.freeBytes >> 20);
    eventPost(buildFolderEvent(0, 0, state.problem, photoFolder.view(), state.freeBytes));
}

}  // namespace

bool cameraOpen(const String& photoFolder, const String& nodeUuid) {
    QZ_ASSERT(ctx.opened == false);
    {
        std::lock_guard lock(ctx.photoFolderLock);
        ctx.photoFolder = photoFolder;
    }
    ctx.nodeUuid = nodeUuid;
    // Nothing writes to the photo folder yet: what a run that died was writing can go, and so can
    // the photos it never kept a file for.
    if (!photoFolder.empty()) {
        if (const size_t removed = cameraRemoveUnfinishedFiles(pathFromUtf8(photoFolder.view())))
            logPrintf(QZ_LOG_INFO, "camera: removed {} unfinished file(s) from the photo folder", removed);
        reportPhotoFolder(photoFolder, false);
    }
    cameraTakeBackUnfinishedPhotos();
    ctx.opened = true;
    std::lock_guard lock(ctx.jobLock);
    ctx.stop = false;
    return true;
}

void cameraClose() {
    // Folder import closes first, before the rendition worker it queues work for.
    cameraFilesClose();
    std::thread worker;
    {
        std::lock_guard lock(ctx.jobLock);
        if (ctx.started) {
            worker = std::move(ctx.worker);
            ctx.stop = true;
        }
    }
    ctx.jobSignal.notify_all();
    if (worker.joinable()) worker.join();
    {
        // Cleared only once the worker has ended, so that a job queued meanwhile cannot start a
        // second worker that would clear the stop flag under the one being joined.
        std::lock_guard lock(ctx.jobLock);
        ctx.started = false;
    }
    {
        std::lock_guard lock(ctx.photoFolderLock);
        ctx.photoFolder = String();
    }
    ctx.nodeUuid = String();
    cameraSetUnfinishedFolder({});
    ctx.opened = false;
}

bool cameraSetPhotoFolder(const String& folder) {
    std::error_code error;
    const std::filesystem::path path = pathFromUtf8(folder.view());
    if (!ctx.opened || folder.empty() || !path.is_absolute() || !std::filesystem::is_directory(path, error))
        return false;
    {
        std::lock_guard lock(ctx.photoFolderLock);
        if (ctx.photoFolder == folder)
            return true;
        ctx.photoFolder = folder;
    }
    ++ctx.photoFolderChanges;
    logPrintf(QZ_LOG_INFO, "camera: the photo folder is now \"{}\"", folder);
    reportPhotoFolder(folder, true);
    return true;
}

String cameraDownloadDir() {
    std::lock_guard lock(ctx.photoFolderLock);
    return ctx.photoFolder;
}

uint64_t cameraPhotoFolderChanges() { return ctx.photoFolderChanges.load(); }
String cameraNodeUuid() { return ctx.nodeUuid; }

CameraAttachment::CameraAttachment(const String& cameraUuid) : m_cameraUuid(cameraUuid) {
    std::lock_guard lock(ctx.attachmentLock);
    ctx.attached.insert(m_cameraUuid);
}

CameraAttachment::~CameraAttachment() {
    std::lock_guard lock(ctx.attachmentLock);
    if (const auto found = ctx.attached.find(m_cameraUuid); found != ctx.attached.end()) ctx.attached.erase(found);
}

std::vector<String> cameraAttachedUuids() {
    std::lock_guard lock(ctx.attachmentLock);
    std::vector<String> uuids;
    for (const String& uuid : ctx.attached)
        if (uuids.empty() || uuids.back() != uuid) uuids.push_back(uuid);
    return uuids;
}

bool cameraEnqueueEmbeddedPicture(RenditionJob job, ByteSpan content, EmbeddedImageKind embeddedKind) {
    if (!cameraTakeEmbeddedPicture(job, content, embeddedKind)) return false;
    cameraEnqueueJob(std::move(job));  // not counted: never refused
    return true;
}

bool cameraEnqueueJob(RenditionJob job) {
    {
        std::lock_guard lock(ctx.jobLock);
        if (job.backfill && ctx.stop) return true;
        if (job.counted) {
            if (ctx.queuedOriginalBytes + job.bytes.size() > kQueuedOriginalBytesLimit) return false;
            ctx.queuedOriginalBytes += job.bytes.size();
        }
        if (!ctx.started) {
            ctx.stop = false;
            ctx.worker = std::thread(thumbnailWorkerMain);
            ctx.started = true;
        }
        ctx.jobs.push_back(std::move(job));
    }
    ctx.jobSignal.notify_one();
    return true;
}

bool cameraEnqueueDerivedRenditions(uint32_t device, const String& photoUuid, const String& thumbnailPath,
                                    const String& displayPath, const Bytes& bytes) {
    // A JPEG that embeds neither picture gives both copies from one decode of the original.
    const ByteSpan content = bytes.span();
    if (!thumbnailPath.empty() && !displayPath.empty() && content.size() >= 2 && content[0] == 0xFF &&
        content[1] == 0xD8 && !imageExtractEmbedded(content, EmbeddedImageKind::Thumbnail) &&
        !imageExtractEmbedded(content, EmbeddedImageKind::Display) &&
        cameraEnqueueJob({.device = device,
                          .photoUuid = photoUuid,
                          .path = displayPath,
                          .kind = kDisplayKind,
                          .bytes = bytes,
                          .counted = true,
                          .embeddedKind = EmbeddedImageKind::Display,
                          .thumbnailPath = thumbnailPath}))
        return true;
    bool queued = false;
    if (!thumbnailPath.empty())
        queued = enqueueOne(device, photoUuid, thumbnailPath, kThumbnailKind, EmbeddedImageKind::Thumbnail, bytes);
    if (!displayPath.empty())
        queued = enqueueOne(device, photoUuid, displayPath, kDisplayKind, EmbeddedImageKind::Display, bytes) || queued;
    return queued;
}

bool cameraEnqueueDeriveFromKept(uint32_t device, const String& photoUuid, const String& thumbnailPath,
                                 const String& displayPath, const String& keptPath, bool wait) {
    {
        std::unique_lock lock(ctx.jobLock);
        if (wait && !ctx.deriveRoomSignal.wait_for(lock, kDeriveRoomWait, [] {
                return ctx.queuedDeriveJobs < kQueuedDeriveJobsLimit || ctx.stop;
            })) {
            logPrintf(QZ_LOG_INFO, "thumbnailer: the copies of {} wait for the next start - the queue stayed full",
                      loggable(photoUuid));
            return false;
        }
        ++ctx.queuedDeriveJobs;
    }
    return cameraEnqueueJob({.device = device,
                             .photoUuid = photoUuid,
                             .path = displayPath,
                             .kind = kDisplayKind,
                             .sourcePath = keptPath,
                             .thumbnailPath = thumbnailPath,
                             .derive = true});
}

void cameraEnqueueDeriveBackfill() { cameraEnqueueJob({.deriveBackfill = true}); }

bool cameraEnqueueDisplayFromOriginal(const String& photoUuid, const String& path, const String& sourcePath) {
    return cameraEnqueueJob({.photoUuid = photoUuid,
                             .path = path,
                             .kind = kDisplayKind,
                             .embeddedKind = EmbeddedImageKind::Display,
                             .sourcePath = sourcePath});
}

void cameraEnqueueHistogramBackfill() { cameraEnqueueJob({.backfill = true}); }

void cameraEnqueueThumbnailBackfill() {
    if (const int64_t last = dmGetLastRenditionRowid(); last > 0)
        cameraEnqueueJob({.thumbnailBackfill = true, .untilRowid = last});
}

}  // namespace qz
