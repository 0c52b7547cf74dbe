// The camera context and the rendition workers' queue and threads. The job lock guards the queue,
// the worker handles, the started and stop flags, the photos held by workers, the queued original
// bytes and the display asks waiting for room; the attachment lock guards only the attached set.
// The workers, one per core, start on the first accepted job and, once asked to stop, finish every
// queued job and record what they made before they end. Display asks the photo folder kept out wait
// until the folder watch says it takes files; they fail naming it once it is said missing, and end
// Cancelled when the context closes first.
#include "camera/qzcamera_context.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "camera/qzcamera_file_io.h"
#include "camera/qzcamera_import_jobs.h"
#include "camera/qzcamera_placing.h"
#include "camera/qzcamera_unfinished.h"
#include "camera/qzcamera_worker.h"
#include "camera/qzimage_codecs.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_render.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_context.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "router/qzrouter_context.h"

namespace qz {

namespace {

// Originals waiting to be rendered may hold at most this much memory.
constexpr uint64_t kQueuedOriginalBytesLimit = 128ull * 1024 * 1024;
constexpr auto kDeriveRoomWait = std::chrono::seconds(60);
// Display asks kept while the photo folder cannot take their copies: more than a page of photos
// asks for at once, and each costs a few bytes; beyond that the oldest are given up.
constexpr size_t kAsksForRoomLimit = 256;
// While asks wait for room, an idle worker asks the watch this often whether the photo folder is
// missing: they are then answered naming it, well within an asker's patience, not when it is back.
constexpr auto kAsksForRoomLook = std::chrono::seconds(1);

struct CameraContext {
    std::mutex photoFolderLock;  // the folder may be changed while cameras, imports and sync read it
    String photoFolder;
    std::atomic<uint64_t> photoFolderChanges{0};
    String nodeUuid;
    bool opened = false;

    std::mutex jobLock;
    std::condition_variable jobSignal;
    std::deque<RenditionJob> jobs;
    std::vector<std::thread> workers;
    // A photo a worker made (or tried) copies of until it has recorded them: the photo's other
    // jobs wait for that worker, so that no copy is made twice and each photo's jobs run in order.
    std::map<String, size_t> heldPhotos;
    bool started = false;
    bool stop = false;
    uint64_t queuedOriginalBytes = 0;
    size_t queuedDeriveJobs = 0;
    std::condition_variable deriveRoomSignal;
    std::deque<CameraAskForRoom> asksForRoom;  // oldest first
    bool roomReturned = false;                 // the photo folder takes files again: ask again
    uint64_t folderListener = 0;

    std::mutex attachmentLock;
    std::multiset<String> attached;
};

CameraContext ctx;

// One worker for each core this process may run on, as counted at the first call.
size_t workerCount() {
    static const size_t count = [] {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        if (sched_getaffinity(0, sizeof cores, &cores) == 0) return size_t(std::max(1, CPU_COUNT(&cores)));
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return count;
}

// A caller that derives copies of kept originals waits while two jobs for each worker (at least 8)
// are queued, so that it never runs far ahead of the workers; it gives up after the wait (the
// photo's note stays).
size_t queuedDeriveJobsLimit() { return std::max<size_t>(8, 2 * workerCount()); }

// A worker records what it made once it finds no job it can take, after this many renditions, or
// once the oldest has waited this long (a stream of slow renders still shows its thumbnails soon).
constexpr size_t kRenditionsPerCommit = 64;
constexpr auto kRecordWithin = std::chrono::milliseconds(100);

// The first queued job whose photo no other worker holds.
std::deque<RenditionJob>::iterator jobFor(size_t self) {
    return std::find_if(ctx.jobs.begin(), ctx.jobs.end(), [&](const RenditionJob& job) {
        const auto holder = job.photoUuid.empty() ? ctx.heldPhotos.end() : ctx.heldPhotos.find(job.photoUuid);
        return holder == ctx.heldPhotos.end() || holder->second == self;
    });
}

// Records what a worker made and lets go of the photos it held. Called without the job lock.
void recordAndRelease(RenditionRecords& records, std::vector<String>& held) {
    cameraRecordRenditions(records);
    std::lock_guard lock(ctx.jobLock);
    for (const String& photo : held) ctx.heldPhotos.erase(photo);
    held.clear();
    ctx.jobSignal.notify_all();
}

// Once the photo folder takes files again, the asks that waited for it are asked again and the
// copies it kept out are derived from their notes. Called with the job lock held.
void queueWorkForRoom() {
    if (!ctx.roomReturned || ctx.stop)
        return;
    ctx.roomReturned = false;
    if (!ctx.asksForRoom.empty())
        ctx.jobs.push_back({.asksForRoom = true});
    ctx.jobs.push_back({.deriveBackfill = true});
    ctx.jobSignal.notify_all();
}

// The folder watch's listener, on its thread: it only wakes the workers.
void photoFolderTakesFiles() {
    {
        std::lock_guard lock(ctx.jobLock);
        ctx.roomReturned = true;
    }
    ctx.jobSignal.notify_one();
}

// The asks kept for room fail naming the photo folder once the watch says it missing (a full or
// read-only folder whose disk was then unplugged is said so at its next look): a folder gone may
// not be back within their patience. Called without the job lock.
void answerAsksOfGoneFolder() {
    const std::optional<FolderCause> cause = folderWatchCause(WatchedFolder::Photo);
    if (!cause || cause->problem != FolderProblem::Missing)
        return;
    for (CameraAskForRoom& ask : cameraTakeAsksForRoom())
        ask.done->failForFolder(cause->problem, cause->path.view(), cause->freeBytes);
}

// Takes the worker's next job, recording what it made before it waits; none once stopping with
// nothing left. Called and returning with the job lock held.
std::optional<RenditionJob> takeJob(std::unique_lock<std::mutex>& lock, size_t self, RenditionRecords& records,
                                    std::vector<String>& held) {
    for (;;) {
        queueWorkForRoom();
        if (const auto found = jobFor(self); found != ctx.jobs.end()) {
            RenditionJob job = std::move(*found);
            ctx.jobs.erase(found);
            if (!job.photoUuid.empty() && ctx.heldPhotos.emplace(job.photoUuid, self).second)
                held.push_back(job.photoUuid);
            if (job.derive && ctx.queuedDeriveJobs > 0) {
                --ctx.queuedDeriveJobs;
                ctx.deriveRoomSignal.notify_all();
            }
            return job;
        }
        if (!held.empty() || !records.empty()) {  // another worker may wait for these photos
            lock.unlock();
            recordAndRelease(records, held);
            lock.lock();
            continue;
        }
        if (ctx.stop && ctx.jobs.empty()) return std::nullopt;
        if (ctx.asksForRoom.empty()) {
            ctx.jobSignal.wait(lock);
        } else if (ctx.jobSignal.wait_for(lock, kAsksForRoomLook) == std::cv_status::timeout) {
            lock.unlock();
            answerAsksOfGoneFolder();
            lock.lock();
        }
    }
}

void renditionWorkerMain(size_t self) {
    bool ranAny = false;
    RenditionRecords records;
    std::vector<String> held;  // the photos this worker holds
    std::chrono::steady_clock::time_point firstMade;
    for (;;) {
        std::optional<RenditionJob> job;
        {
            std::unique_lock lock(ctx.jobLock);
            job = takeJob(lock, self, records, held);
        }
        if (!job) break;
        if (job->backfill || job->thumbnailBackfill || job->deriveBackfill)  // they look for what the library lacks
            recordAndRelease(records, held);
        const bool none = records.empty();
        cameraProcessJob(*job, records);
        if (job->counted) {  // an original counts against the budget until it is rendered
            std::lock_guard lock(ctx.jobLock);
            ctx.queuedOriginalBytes -= std::min<uint64_t>(ctx.queuedOriginalBytes, job->bytes.size());
        }
        if (none && !records.empty())
            firstMade = std::chrono::steady_clock::now();
        if (records.size() >= kRenditionsPerCommit ||
            (!records.empty() && std::chrono::steady_clock::now() - firstMade >= kRecordWithin))
            recordAndRelease(records, held);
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

// The data folder takes files again: the marks, copies, thumbnails and histograms the library
// refused meanwhile are made now, not at the next opening.
void dataFolderTakesFiles() {
    cameraWriteImportStatesOnceThereIsRoom();
    cameraEnqueueJob({.thumbnailBackfill = true, .untilRowid = std::numeric_limits<int64_t>::max()});
    cameraEnqueueDeriveBackfill();
    cameraEnqueueHistogramBackfill();
}

}  // namespace

bool cameraOpen(const String& photoFolder, const String& nodeUuid) {
    QZ_ASSERT(ctx.opened == false);
    {
        std::lock_guard lock(ctx.photoFolderLock);
        ctx.photoFolder = photoFolder;
    }
    ctx.nodeUuid = nodeUuid;
    // Nothing writes to the photo folder yet: the files a run that died was placing are kept as
    // their photos' or go, what it was writing goes, and so do the photos it never kept a file for.
    cameraSettlePlacedFiles(photoFolder);
    if (!photoFolder.empty())
        folderRemoveUnfinishedFiles(pathFromUtf8(photoFolder.view()));
    cameraTakeBackUnfinishedPhotos();
    dmFailUnfinishedImports();  // no import runs yet: one left "importing" ended without its marks
    ctx.opened = true;
    ctx.folderListener = folderWatchListen([](WatchedFolder folder) {
        if (folder == WatchedFolder::Photo)
            photoFolderTakesFiles();
        else
            dataFolderTakesFiles();
    });
    std::lock_guard lock(ctx.jobLock);
    ctx.stop = false;
    return true;
}

void cameraClose() {
    // Folder import closes first, before the rendition worker it queues work for.
    cameraFilesClose();
    folderWatchUnlisten(ctx.folderListener);
    ctx.folderListener = 0;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(ctx.jobLock);
        if (ctx.started) {
            workers = std::move(ctx.workers);
            ctx.stop = true;
        }
    }
    ctx.jobSignal.notify_all();
    for (std::thread& worker : workers) worker.join();
    {
        // Cleared only once the workers have ended, so that a job queued meanwhile cannot start
        // other workers that would clear the stop flag under the ones being joined.
        std::lock_guard lock(ctx.jobLock);
        ctx.started = false;
        ctx.roomReturned = false;
    }
    // The asks still waiting for room end with the core.
    for (CameraAskForRoom& ask : cameraTakeAsksForRoom())
        ask.done->finish(Status::Cancelled);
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
        // The same folder chosen again while it is said missing (its marker lost, say) is the
        // user's word that it is the one: it is looked at, and taken, afresh.
        if (ctx.photoFolder == folder && folderWatchProblem(WatchedFolder::Photo) == FolderProblem::None)
            return true;
        ctx.photoFolder = folder;
    }
    ++ctx.photoFolderChanges;
    logPrintf(QZ_LOG_INFO, "camera: the photo folder is now \"{}\"", folder);
    folderWatchSetPhotoFolder(folder);
    photoFolderTakesFiles();  // what waited for the old folder is tried in the new one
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
        // A backfill queues its next batch behind the one it ran: at close it ends with the batch
        // in hand, and the next open's backfill goes on from the start.
        if ((job.backfill || job.thumbnailBackfill || job.deriveBackfill) && ctx.stop) return true;
        if (job.counted) {
            if (ctx.queuedOriginalBytes + job.bytes.size() > kQueuedOriginalBytesLimit) return false;
            ctx.queuedOriginalBytes += job.bytes.size();
        }
        if (!ctx.started) {
            ctx.stop = false;
            for (size_t i = 0; i < workerCount(); ++i) ctx.workers.emplace_back(renditionWorkerMain, i);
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
                return ctx.queuedDeriveJobs < queuedDeriveJobsLimit() || ctx.stop;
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

bool cameraEnqueueDisplayFromOriginal(const String& photoUuid, const String& path, const String& sourcePath,
                                      std::shared_ptr<RouterPending> done) {
    return cameraEnqueueJob({.photoUuid = photoUuid,
                             .path = path,
                             .kind = kDisplayKind,
                             .embeddedKind = EmbeddedImageKind::Display,
                             .sourcePath = sourcePath,
                             .done = std::move(done)});
}

void cameraKeepAskForRoom(CameraAskForRoom ask) {
    std::vector<CameraAskForRoom> givenUp;
    {
        std::lock_guard lock(ctx.jobLock);
        ctx.asksForRoom.push_back(std::move(ask));
        while (ctx.asksForRoom.size() > kAsksForRoomLimit) {
            givenUp.push_back(std::move(ctx.asksForRoom.front()));
            ctx.asksForRoom.pop_front();
        }
    }
    cameraWaitForRoom();
    const std::optional<FolderCause> cause = folderWatchCause(WatchedFolder::Photo);
    for (CameraAskForRoom& old : givenUp) {
        logPrintf(QZ_LOG_WARNING,
                  "thumbnailer: the display copy of {} is given up - too many wait for the photo folder",
                  loggable(old.photoUuid));
        if (cause)
            old.done->failForFolder(cause->problem, cause->path.view(), cause->freeBytes);
        else
            old.done->finish(Status::Failed);
    }
}

void cameraWaitForRoom() {
    // The watch clears the folder's problem before it calls its listeners: either it sees this
    // work waiting when it calls, or the problem reads as gone here.
    if (folderWatchProblem(WatchedFolder::Photo) == FolderProblem::None)
        photoFolderTakesFiles();
}

std::vector<CameraAskForRoom> cameraTakeAsksForRoom() {
    std::lock_guard lock(ctx.jobLock);
    std::vector<CameraAskForRoom> asks(std::make_move_iterator(ctx.asksForRoom.begin()),
                                       std::make_move_iterator(ctx.asksForRoom.end()));
    ctx.asksForRoom.clear();
    return asks;
}

void cameraEnqueueHistogramBackfill() { cameraEnqueueJob({.backfill = true}); }

void cameraEnqueueThumbnailBackfill() {
    if (const int64_t last = dmGetLastRenditionRowid(); last > 0)
        cameraEnqueueJob({.thumbnailBackfill = true, .untilRowid = last});
}

}  // namespace qz
