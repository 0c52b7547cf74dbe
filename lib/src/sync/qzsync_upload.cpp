// The upload queue and its worker: committed row changes become jobs on the event thread without a
// read of the library, and the worker looks each up in its turn, posts one job at a time as JSON and
// stamps a row synced only on a 2xx answer. Dropped events have the worker read every unsent row
// again. Node and camera-counter jobs jump the queue; a camera's counter waits at most once. A
// failed job is not retried: the row goes again when it changes, at the next open, or on a resync.
#include <charconv>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_file_io.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_histograms.h"
#include "db/qzdm_library.h"
#include "db/qzdm_nodes.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_releases.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_seqnums.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_tags.h"
#include "db/qzdm_transfers.h"
#include "folder/qzfolder_watch.h"
#include "sync/qzsync_context.h"
#include "sync/qzsync_json.h"

namespace qz {

namespace {

// The numbers leave this file as the int result of syncUploadPhoto, so renumbering changes what
// its callers see. OtherAccount stands for a 409 answer: the server holds the record for someone
// else, the row is stamped anyway so that it is not queued again, and the caller decides whether
// what refers to it can still go.
enum class Outcome : int { Uploaded = 0, MissingLocally = 1, Failed = 2, NotOpen = 4, OtherAccount = 5 };

// Status 0 covers both a transport failure and a POST that was never sent for want of a token.
// Callers that test for 409 or for a 4xx range therefore leave the row unsynced in either case.
struct PostAnswer {
    int status = 0;  // 0: no answer
    String body;     // kept only for a 2xx answer
    bool ok = false;
};

// What a job needs of the context, copied out of the lock.
struct Link {
    // A share of the client of its own, so a POST under way keeps it alive even if the context
    // lets go of its share meanwhile.
    std::shared_ptr<HttpClient> http;
    String baseUrl;
    String token;
};

// The topic of the upload worker's transport failures: each route's failure is logged once, and
// the failures in a row are counted and told when an answer comes again.
constexpr std::string_view kPostTransportTopic = "qzsync post transport";
// Being thread-local, it needs no lock: a thread that posts through syncUploadPhoto counts its own
// failures apart from the worker's.
thread_local uint64_t t_postFailuresInARow = 0;  // the worker's own; the relay posts elsewhere

// Sends one body and reduces the exchange to what the callers branch on: ok for 200 to 299, the
// bare status for a refusal, 0 for no answer. Call it without ctx.mutex held: it waits on the
// network, and a 401 or 403 goes through syncNoteUnauthorized, which takes that mutex itself.
PostAnswer postAnswer(const Link& link, std::string_view path, std::string_view body) {
    // Without a token the server can only refuse, which would read as a revoked device: nothing
    // is sent, and what was not taken stays unsynced for a run that has one.
    if (link.token.empty())
        return {};
    // The paths passed in begin with "/", so one trailing "/" of the base is dropped: a base
    // ending in "/api/" with "/photos" gives "/api/photos", not "/api//photos".
    std::string url(link.baseUrl.view());
    if (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    const std::optional<HttpResponse> answer = link.http->postJson(url, body, link.token.view());
    if (!answer) {
        ++t_postFailuresInARow;
        logPrintOnce(QZ_LOG_WARNING, kPostTransportTopic, path,
                     qz::format("qzsync: POST {} transport failure", url));
        // Every attempt stays traceable below the warnings.
        logPrintf(QZ_LOG_DEBUG, "qzsync: POST {} transport failure ({} in a row)", url, t_postFailuresInARow);
        return {};
    }
    // Any answer, even a refusal, shows that the transport works again. Forgetting the logged
    // causes lets the next outage warn once more for each route.
    if (t_postFailuresInARow > 0) {
        logPrintf(QZ_LOG_INFO, "qzsync: the server answers again after {} POST transport failure(s)",
                  t_postFailuresInARow);
        t_postFailuresInARow = 0;
        logForgetCauses(kPostTransportTopic);
    }
    if (answer->status >= 200 && answer->status <= 299) {
        logPrintf(QZ_LOG_INFO, "qzsync: POST {} -> {}", url, answer->status);
        return {answer->status, answer->body, true};
    }
    // The body of a refusal goes only to the log. Callers get an empty body and must decide by the
    // status.
    logPrintf(QZ_LOG_WARNING, "qzsync: POST {} -> {} (body: {})", url, answer->status, loggable(answer->body));
    if (answer->status == 401 || answer->status == 403)
        syncNoteUnauthorized();
    return {answer->status, String(), false};
}

// Sends the model before the camera that refers to it, and stops at the first refusal. Photo
// uploads pass withCounter false and so repeat only these two POSTs, while camera and counter jobs
// go on to exchange the sequence number.
Outcome uploadCameraOne(const Link& link, const String& cameraUuid, bool withCounter) {
    const std::optional<CameraT> camera = dmGetCamera(cameraUuid);
    if (!camera) {
        logPrintf(QZ_LOG_WARNING, "qzsync: camera {} not found locally", loggable(cameraUuid));
        return Outcome::MissingLocally;
    }
    const std::optional<CameraModelT> model = dmGetModel(camera->model_uuid);
    if (!model) {
        logPrintf(QZ_LOG_WARNING, "qzsync: model {} (for camera {}) not found locally", loggable(camera->model_uuid),
                  loggable(cameraUuid));
        return Outcome::MissingLocally;
    }
    if (!postAnswer(link, "/camera-models", serialiseCameraModelToJson(*model).view()).ok)
        return Outcome::Failed;
    if (!postAnswer(link, "/cameras", serialiseCameraToJson(*camera).view()).ok)
        return Outcome::Failed;
    if (!withCounter)
        return Outcome::Uploaded;
    const std::optional<CameraSeqnumT> local = dmGetSeqnum(cameraUuid);
    // A camera without a counter row is sent as next number 1, updated at 0. The exchange still
    // takes place, so a counter the server already knows can come back to this device.
    const CameraSeqnumT sent{cameraUuid, local ? local->next_seqnum : 1, local ? local->updated_at : 0};
    const PostAnswer answer = postAnswer(link, "/camera-seqnums", serialiseCameraSeqnumToJson(sent).view());
    if (!answer.ok)
        return Outcome::Uploaded;  // the counter exchange never changes the outcome
    // Both values must be present and readable before anything is stored; half an answer leaves
    // the local counter as it was.
    const std::optional<int64_t> next = syncExtractJsonInt(answer.body.view(), "next_seqnum");
    const std::optional<int64_t> updated = syncExtractJsonInt(answer.body.view(), "updated_at");
    if (!next || !updated) {
        logPrintf(QZ_LOG_WARNING, "qzsync: /camera-seqnums answered without a usable counter (body: {})",
                  loggable(answer.body));
        return Outcome::Uploaded;
    }
    // With a local next number of 120 and an answer of 150, the pair from the server goes to the
    // merge and the log tells that the camera continues at 150. An answer of 120 is merged too,
    // but without that line.
    if (!dmMergeSeqnum(CameraSeqnumT{cameraUuid, *next, *updated}))
        logPrintf(QZ_LOG_WARNING, "qzsync: could not store the merged counter for camera {}", loggable(cameraUuid));
    else if (!local || *next > local->next_seqnum)
        logPrintf(QZ_LOG_INFO, "qzsync: camera {} continues at seqnum {}", loggable(cameraUuid), *next);
    return Outcome::Uploaded;
}

// Also runs as a step of uploadOne and uploadPhotoSessionLink, which need the session on the
// server before the link that names it. It posts whether or not the session is already stamped, so
// callers need not check.
Outcome uploadSessionOne(const Link& link, const String& sessionUuid) {
    const std::optional<CaptureSessionT> session = dmGetSession(sessionUuid);
    if (!session) {
        logPrintf(QZ_LOG_WARNING, "qzsync: capture session {} not found locally", loggable(sessionUuid));
        return Outcome::Uploaded;  // a missing session does not hold back what refers to it
    }
    // Read once and used twice: the tags sent in the body are exactly those stamped below. A tag
    // added while the POST is under way is not in this list and keeps its unsent state.
    const std::vector<String> tags = dmGetTags(TagTarget::Session, sessionUuid);
    const PostAnswer answer = postAnswer(link, "/capture-sessions", serialiseSessionToJson(*session, tags).view());
    // Tested before the general failure, because a 409 also has ok false. Treated as Failed, the
    // session would stay unsynced and be offered again at each reading of the unsent rows.
    if (answer.status == 409) {
        logPrintf(QZ_LOG_WARNING, "qzsync: the server holds session {} for another account - it stays local",
                  loggable(sessionUuid));
        (void)dmMarkSessionSynced(sessionUuid, nowMicros());
        return Outcome::OtherAccount;
    }
    if (!answer.ok)
        return Outcome::Failed;
    const int64_t now = nowMicros();
    (void)dmMarkSessionSynced(sessionUuid, now);
    for (const String& tag : tags)
        (void)dmMarkTagSynced(TagTarget::Session, sessionUuid, tag, now);
    return Outcome::Uploaded;
}

// Sends a photo with all it refers to, in the order camera model, camera, session, photo,
// photo-session link. The photo's own stamp comes last, so a failure at any step leaves the photo
// unsynced and a later job repeats the whole chain. It does not look at existing stamps.
Outcome uploadOne(const Link& link, const String& photoUuid) {
    const std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    if (!photo) {
        logPrintf(QZ_LOG_WARNING, "qzsync: photo {} not found locally", loggable(photoUuid));
        return Outcome::MissingLocally;
    }
    // Failed and MissingLocally both end the upload here: without its camera on the server the
    // photo is not sent.
    if (const Outcome camera = uploadCameraOne(link, photo->camera_uuid, false); camera != Outcome::Uploaded)
        return camera;
    std::optional<PhotoSessionT> sessionLink = dmGetPhotoSession(photoUuid);
    // A link row with an empty session uuid has no session to send first, but the link itself is
    // still posted further down.
    if (sessionLink && !sessionLink->session_uuid.empty()) {
        const Outcome session = uploadSessionOne(link, sessionLink->session_uuid);
        if (session == Outcome::OtherAccount) {
            (void)dmMarkPhotoSessionSynced(photoUuid, nowMicros());
            // The session belongs to another account, so the link cannot be sent, yet the photo
            // still can. Clearing the link makes the step after the photo's POST skip it.
            sessionLink.reset();
        } else if (session != Outcome::Uploaded) {
            return session;
        }
    }
    const std::vector<String> tags = dmGetTags(TagTarget::Photo, photoUuid);
    const PostAnswer answer = postAnswer(link, "/photos", serialisePhotoToJson(*photo, tags).view());
    // The photo is stamped although the server did not take it, which keeps it from being queued
    // again. OtherAccount tells uploadRendition and uploadHistogram to stamp their own rows
    // without sending them.
    if (answer.status == 409) {
        logPrintf(QZ_LOG_WARNING, "qzsync: the server holds photo {} for another account - it stays local",
                  loggable(photoUuid));
        (void)dmMarkPhotoSynced(photoUuid, nowMicros());
        return Outcome::OtherAccount;
    }
    if (!answer.ok)
        return Outcome::Failed;
    const int64_t now = nowMicros();
    for (const String& tag : tags)
        (void)dmMarkTagSynced(TagTarget::Photo, photoUuid, tag, now);
    if (sessionLink) {
        // The photo and its tags are already accepted here, but a failed link still makes the job
        // Failed and leaves the photo unstamped, so that the link is tried again along with the
        // photo.
        if (!postAnswer(link, "/photo-sessions", serialisePhotoSessionToJson(*sessionLink).view()).ok)
            return Outcome::Failed;
        (void)dmMarkPhotoSessionSynced(photoUuid, now);
    }
    (void)dmMarkPhotoSynced(photoUuid, now);
    return Outcome::Uploaded;
}

// Nodes carry no sync stamp: the row is posted together with the cameras attached at this moment.
// Failures other than 409 need no handling, since the next heartbeat touches the node and its row
// event queues it again.
void uploadNode(const Link& link, const String& nodeUuid) {
    const std::optional<NodeT> node = dmGetNode(nodeUuid);
    if (!node) {
        logPrintf(QZ_LOG_WARNING, "qzsync: node {} not found locally", loggable(nodeUuid));
        return;
    }
    const std::vector<String> cameras = cameraAttachedUuids();
    if (postAnswer(link, "/nodes", serialiseNodeToJson(*node, cameras).view()).status == 409) {
        logPrintf(QZ_LOG_WARNING, "qzsync: the server holds device {} for another account - its presence is not reported",
                  loggable(nodeUuid));
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        // With the uuid empty, the worker's heartbeat no longer touches the node or queues the
        // attached cameras' counters.
        ctx.nodeUuid = String();
    }
}

// Only an original thumbnail travels with its bytes; other kinds send the row with an empty span.
// The file is read before the photo is uploaded, so a missing one costs no POST and leaves the
// rendition unsynced.
void uploadRendition(const Link& link, int64_t rowid) {
    const std::optional<RenditionT> rendition = dmGetRenditionByRowid(rowid);
    if (!rendition)
        return;
    Bytes bytes;
    if (rendition->kind == "original-thumbnail") {
        // While the photo folder is missing, what lies at its path is not the library's to send.
        const std::filesystem::path path = pathFromUtf8(rendition->path.view());
        const std::optional<Bytes> file = folderPhotoFileAway(path) ? std::nullopt : cameraReadFile(path, 0);
        if (!file) {
            logPrintf(QZ_LOG_WARNING, "qzsync: rendition {} bytes missing at {}", rowid, loggable(rendition->path));
            return;
        }
        bytes = *file;
    }
    // A rendition without a photo uuid has nothing to send first and starts as Uploaded, so it
    // goes straight to its own POST.
    Outcome outcome = Outcome::Uploaded;
    if (!rendition->photo_uuid.empty())
        outcome = uploadOne(link, rendition->photo_uuid);
    if (outcome == Outcome::Uploaded) {
        if (postAnswer(link, "/renditions", serialiseRenditionToJson(*rendition, bytes.span()).view()).ok) {
            if (!bytes.empty())
                (void)dmFinishTransfer(rendition->photo_uuid, TransferKind::Thumbnail, TransferDirection::Up,
                                       int64_t(bytes.size()), nowMicros());
        } else {
            outcome = Outcome::Failed;
        }
    }
    // OtherAccount stamps the rendition without sending it, as its photo will never be taken for
    // this account. Failed and MissingLocally leave it unsynced.
    if (outcome == Outcome::Uploaded || outcome == Outcome::OtherAccount)
        (void)dmMarkRenditionSynced(rowid, nowMicros());
}

// Serves a link that changed on its own; unlike uploadOne it does not send the photo. The session
// goes first, and one held by another account gets the link stamped unsent, so that it is not
// queued again.
void uploadPhotoSessionLink(const Link& link, const String& photoUuid) {
    const std::optional<PhotoSessionT> sessionLink = dmGetPhotoSession(photoUuid);
    if (!sessionLink)
        return;
    if (!sessionLink->session_uuid.empty()) {
        const Outcome session = uploadSessionOne(link, sessionLink->session_uuid);
        if (session == Outcome::OtherAccount) {
            (void)dmMarkPhotoSessionSynced(photoUuid, nowMicros());
            return;
        }
        if (session != Outcome::Uploaded)
            return;
    }
    if (postAnswer(link, "/photo-sessions", serialisePhotoSessionToJson(*sessionLink).view()).ok)
        (void)dmMarkPhotoSessionSynced(photoUuid, nowMicros());
}

// Sends the photo first, even one already stamped, so that the histogram does not arrive before
// the photo it belongs to. That can mean several POSTs for one histogram.
void uploadHistogram(const Link& link, const String& photoUuid) {
    const std::optional<PhotoHistogramT> histogram = dmGetHistogram(photoUuid);
    if (!histogram)
        return;
    const Outcome photo = uploadOne(link, photoUuid);
    if (photo == Outcome::OtherAccount) {
        (void)dmMarkHistogramSynced(photoUuid, nowMicros());
        return;
    }
    if (photo != Outcome::Uploaded)
        return;
    if (postAnswer(link, "/photo-histograms", serialiseHistogramToJson(*histogram).view()).ok)
        (void)dmMarkHistogramSynced(photoUuid, nowMicros());
}

// Tells the server which rendition kinds this device no longer holds. The recorded kinds are
// compared with the renditions present now: with releases of kinds A and B and a rendition of kind
// B made again since, only A is sent, and on success both records are dropped.
void uploadRelease(const Link& link, const String& photoUuid) {
    const std::vector<String> released = dmGetReleaseKinds(photoUuid);
    if (released.empty())
        return;
    std::set<String> held;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid))
        held.insert(rendition.kind);
    std::vector<String> gone;
    for (const String& kind : released)
        if (!held.count(kind))
            gone.push_back(kind);
    // Each released kind is held again, so there is nothing to tell the server and the records are
    // merely cleared.
    if (gone.empty()) {
        (void)dmDropReleases(photoUuid, released);
        return;
    }
    const PostAnswer answer = postAnswer(link, "/rendition-releases", serialiseRenditionReleaseToJson(photoUuid, gone).view());
    if (answer.ok) {
        (void)dmDropReleases(photoUuid, released);
    } else if (answer.status >= 400 && answer.status <= 499 && answer.status != 401 && answer.status != 403 &&
               answer.status != 408 && answer.status != 429) {
        // A 4xx answer such as 400 or 404 would come back the same for the same body, so the
        // records go. 401, 403, 408 and 429 depend on the token or the moment; these, a 5xx answer
        // and no answer at all keep the records for a later job.
        logPrintf(QZ_LOG_WARNING, "qzsync: the server will not take the release of photo {} - dropped",
                  loggable(photoUuid));
        (void)dmDropReleases(photoUuid, released);
    }
}

// Whether a job the library's reading queued is still to be sent: its row is unsent yet.
bool stillUnsent(const UploadJob& job) {
    // Asked only for jobs with whenUnsynced set. A reading after dropped events can queue a row
    // that already has a job waiting; once the earlier job has stamped the row, the later one ends
    // here without a POST.
    switch (job.kind) {
    case UploadKind::Session: return dmSessionNeedsSync(job.uuid);
    case UploadKind::Photo: return dmPhotoNeedsSync(job.uuid);
    case UploadKind::PhotoSession: return dmPhotoSessionNeedsSync(job.uuid);
    case UploadKind::Tag: return dmTagNeedsSync(job.rowid);
    case UploadKind::Rating: return dmRatingNeedsSync(job.uuid);
    case UploadKind::Rendition: return dmRenditionNeedsSync(job.rowid);
    case UploadKind::Histogram: return dmHistogramNeedsSync(job.uuid);
    default: return true;  // releases are read afresh by their job
    }
}

// The job a row change asks for, looked up now; none when it asks for nothing (the row is gone,
// or needs no sending).
std::optional<UploadJob> lookUpRowChange(const UploadJob& change) {
    const int64_t rowid = change.rowid;
    // Turns a looked-up uuid into a job, or into nothing when the row is gone or its sync check
    // says no. An update that leaves a row in need of no sending thus costs a lookup and no POST.
    const auto job = [](UploadKind kind, const std::optional<String>& uuid, bool needed = true) {
        return uuid && needed ? std::optional(UploadJob{kind, *uuid, 0}) : std::nullopt;
    };
    switch (change.table) {
    case TableId::Photos: {
        const std::optional<String> uuid = dmGetPhotoUuidByRowid(rowid);
        if (!uuid)
            logPrintf(QZ_LOG_WARNING, "qzsync: Record*(Photos, row={}) has no uuid - skipping", rowid);
        return job(UploadKind::Photo, uuid, uuid && dmPhotoNeedsSync(*uuid));
    }
    case TableId::RenditionReleases: return job(UploadKind::Release, dmGetReleasePhotoUuidByRowid(rowid));
    case TableId::Nodes: {
        const std::optional<String> uuid = dmGetNodeUuidByRowid(rowid);
        if (!uuid)
            logPrintf(QZ_LOG_WARNING, "qzsync: Record(Nodes, row={}) has no uuid - skipping", rowid);
        return job(UploadKind::Node, uuid);
    }
    case TableId::CaptureSessions: {
        const std::optional<String> uuid = dmGetSessionUuidByRowid(rowid);
        if (!uuid)
            logPrintf(QZ_LOG_WARNING, "qzsync: Record(CaptureSessions, row={}) has no uuid - skipping", rowid);
        return job(UploadKind::Session, uuid, uuid && dmSessionNeedsSync(*uuid));
    }
    case TableId::Ratings: {
        const std::optional<String> uuid = dmGetRatingPhotoUuidByRowid(rowid);
        return job(UploadKind::Rating, uuid, uuid && dmRatingNeedsSync(*uuid));
    }
    case TableId::PhotoHistograms: {
        const std::optional<String> uuid = dmGetHistogramPhotoUuidByRowid(rowid);
        return job(UploadKind::Histogram, uuid, uuid && dmHistogramNeedsSync(*uuid));
    }
    case TableId::PhotoSessions: {
        const std::optional<String> uuid = dmGetPhotoSessionPhotoUuidByRowid(rowid);
        return job(UploadKind::PhotoSession, uuid, uuid && dmPhotoSessionNeedsSync(*uuid));
    }
    // Tags and renditions are named by rowid rather than uuid, so their job carries the rowid and
    // an empty uuid.
    case TableId::Tags:
        return dmTagNeedsSync(rowid) ? std::optional(UploadJob{UploadKind::Tag, String(), rowid}) : std::nullopt;
    case TableId::CameraSeqnums: return job(UploadKind::CameraCounter, dmGetSeqnumCameraUuidByRowid(rowid));
    case TableId::Cameras: {
        const std::optional<String> uuid = dmGetCameraUuidByRowid(rowid);
        if (!uuid)
            logPrintf(QZ_LOG_WARNING, "qzsync: CameraChanged(row={}) has no uuid - skipping", rowid);
        return job(UploadKind::Camera, uuid);
    }
    case TableId::Renditions:
        return dmRenditionNeedsSync(rowid) ? std::optional(UploadJob{UploadKind::Rendition, String(), rowid})
                                           : std::nullopt;
    default: return std::nullopt;
    }
}

// Whether the bus listener queues a row change for the event: the changes a rule of the upload
// queue follows, told apart by the event's kind and table alone.
bool followsRowChange(EventKind kind, TableId table) {
    // Tables in the first group follow inserts and updates. Releases, histograms and renditions
    // follow inserts only, and cameras only their own CameraRowid event. Deletions queue nothing.
    // A table added here also needs a case in lookUpRowChange, or its changes are queued and then
    // come to nothing.
    const bool written = kind == EventKind::RowInserted || kind == EventKind::RowUpdated;
    switch (table) {
    case TableId::Photos:
    case TableId::Nodes:
    case TableId::CaptureSessions:
    case TableId::Ratings:
    case TableId::PhotoSessions:
    case TableId::Tags:
    case TableId::CameraSeqnums: return written;
    case TableId::RenditionReleases:
    case TableId::PhotoHistograms:
    case TableId::Renditions: return kind == EventKind::RowInserted;
    case TableId::Cameras: return kind == EventKind::CameraRowid;
    default: return false;
    }
}

// Node and camera-counter jobs, and the row changes that become them, jump the queue.
bool goesFirst(const UploadJob& job) {
    // A row change must be recognised by its table, because its final kind is not known until the
    // worker looks it up.
    return job.kind == UploadKind::Node || job.kind == UploadKind::CameraCounter ||
           (job.kind == UploadKind::RowChange && (job.table == TableId::Nodes || job.table == TableId::CameraSeqnums));
}

// Every row the server has not accepted, as jobs in the order a sync's opening sends them, with
// the sessions, photos and renditions among them counted.
struct UnsyncedRows {
    std::vector<UploadJob> jobs;
    size_t sessions = 0, photos = 0, renditions = 0;
};

// The order puts what is referred to first: sessions and photos before their links, tags, ratings,
// renditions and histograms. Tag and rating jobs post only their own row, so they count on the
// earlier jobs having brought its target.
UnsyncedRows readUnsyncedRows() {
    UnsyncedRows rows;
    for (const String& uuid : dmGetUnsyncedSessionUuids()) {
        rows.jobs.push_back({UploadKind::Session, uuid, 0});
        ++rows.sessions;
    }
    for (const String& uuid : dmGetUnsyncedPhotoUuids()) {
        rows.jobs.push_back({UploadKind::Photo, uuid, 0});
        ++rows.photos;
    }
    for (const PhotoSessionT& link : dmGetUnsyncedPhotoSessions())
        rows.jobs.push_back({UploadKind::PhotoSession, link.photo_uuid, 0});
    for (const int64_t rowid : dmGetUnsyncedTagRowids())
        rows.jobs.push_back({UploadKind::Tag, String(), rowid});
    for (const String& uuid : dmGetUnsyncedRatingPhotoUuids())
        rows.jobs.push_back({UploadKind::Rating, uuid, 0});
    for (const int64_t rowid : dmGetUnsyncedRenditionRowids()) {
        rows.jobs.push_back({UploadKind::Rendition, String(), rowid});
        ++rows.renditions;
    }
    for (const String& uuid : dmGetUnsyncedHistogramPhotoUuids())
        rows.jobs.push_back({UploadKind::Histogram, uuid, 0});
    for (const String& uuid : dmGetReleasePhotoUuids())
        rows.jobs.push_back({UploadKind::Release, uuid, 0});
    return rows;
}

// Runs on the worker without ctx.mutex held, since the jobs read the library, wait on the network
// and may lock the context themselves. Outcomes are not looked at: a row whose job failed simply
// keeps its unsent state.
void runJob(const Link& link, const UploadJob& job) {
    if (job.whenUnsynced && !stillUnsent(job))
        return;
    switch (job.kind) {
    case UploadKind::Photo: uploadOne(link, job.uuid); break;
    case UploadKind::Camera:
    case UploadKind::CameraCounter: uploadCameraOne(link, job.uuid, true); break;
    case UploadKind::Node: uploadNode(link, job.uuid); break;
    case UploadKind::Rendition: uploadRendition(link, job.rowid); break;
    case UploadKind::Rating:
        if (const std::optional<RatingT> rating = dmGetRating(job.uuid))
            if (postAnswer(link, "/ratings", serialiseRatingToJson(*rating).view()).ok)
                (void)dmMarkRatingSynced(job.uuid, nowMicros());
        break;
    case UploadKind::Session: uploadSessionOne(link, job.uuid); break;
    case UploadKind::PhotoSession: uploadPhotoSessionLink(link, job.uuid); break;
    case UploadKind::Tag:
        if (const std::optional<TagT> tag = dmGetTagByRowid(job.rowid))
            if (postAnswer(link, "/tags", serialiseTagToJson(*tag).view()).ok)
                (void)dmMarkTagSynced(tag->target, tag->target_uuid, tag->tag, nowMicros());
        break;
    case UploadKind::Histogram: uploadHistogram(link, job.uuid); break;
    case UploadKind::Release: uploadRelease(link, job.uuid); break;
    case UploadKind::RowChange:
        // In the change's place in the queue, as if its job had been queued when it was heard.
        if (const std::optional<UploadJob> looked = lookUpRowChange(job))
            runJob(link, *looked);
        break;
    }
}

}  // namespace

// Finds the first place where the quoted key stands and reads the digits after its colon; it does
// not parse the JSON structure. From {"next_seqnum": 42} the key next_seqnum gives 42. A negative
// number, a quoted one, null or a missing key gives an empty result.
std::optional<int64_t> syncExtractJsonInt(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = text.find(quoted);
    if (at == std::string_view::npos)
        return std::nullopt;
    at += quoted.size();
    const auto skipSpace = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != ':')
        return std::nullopt;
    ++at;
    skipSpace();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    int64_t value = 0;
    // Digits beyond the range of int64_t, such as 9223372036854775808, also give an empty result
    // instead of a wrapped value.
    if (end == at || std::from_chars(text.data() + at, text.data() + end, value).ec != std::errc())
        return std::nullopt;
    return value;
}

void syncNoteUnauthorized() {
    SyncContext& ctx = syncContext();
    {
        std::lock_guard lock(ctx.mutex);
        // Only the first refusal goes on, so later 401 or 403 answers neither log the warning nor
        // write the sync state again.
        if (ctx.unauthorized)
            return;
        ctx.unauthorized = true;
        // The two sets mirror the counter jobs in the queue and must be emptied with it. A
        // leftover entry would make syncEnqueueJob turn away that camera's counter although no job
        // for it is waiting.
        ctx.jobs.clear();
        ctx.queuedCameras.clear();
        ctx.queuedCounterRows.clear();
        // Wakes the worker so that it closes the relay connection, which it does when it finds
        // unauthorized set while ctx.ws still exists.
        ctx.workerWake.notify_all();
    }
    logPrint(QZ_LOG_WARNING, "qzsync: the server refused this device's token - syncing stopped until it is paired again");
    (void)dmSetSyncState(SyncState::Unauthorized);
}

// Takes ctx.mutex itself, so the caller must not hold it. Jobs that arrive while sync is not open,
// is closing or is unauthorised are dropped silently; their rows stay unsent and are found by a
// later reading of the library.
void syncEnqueueJob(UploadJob job) {
    SyncContext& ctx = syncContext();
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened || ctx.closing || ctx.unauthorized)
        return;
    // The insert is both test and record: a camera already in the set has a counter job waiting,
    // and that job reads the counter only when it runs, so a second would add nothing.
    if (job.kind == UploadKind::CameraCounter && !ctx.queuedCameras.insert(job.uuid).second)
        return;
    if (job.kind == UploadKind::RowChange && job.table == TableId::CameraSeqnums &&
        !ctx.queuedCounterRows.insert(job.rowid).second)
        return;
    // Pushing to the front also reverses the order among these jobs: with photo A waiting, a node
    // job and then a counter job leave the queue as counter, node, photo A.
    if (goesFirst(job))
        ctx.jobs.push_front(std::move(job));
    else
        ctx.jobs.push_back(std::move(job));
    ctx.workerWake.notify_all();
}

// For a caller that already holds ctx.mutex; it does not lock and does not check whether sync is
// open. Locking here would block on the caller's own lock.
void syncEnqueueUnsyncedLocked() {
    SyncContext& ctx = syncContext();
    UnsyncedRows rows = readUnsyncedRows();
    for (UploadJob& job : rows.jobs)
        ctx.jobs.push_back(std::move(job));
    if (rows.sessions + rows.photos + rows.renditions > 0) {
        logPrintf(QZ_LOG_INFO, "qzsync: enqueued {} session(s), {} photo(s) and {} rendition(s) the server has not accepted",
                  rows.sessions, rows.photos, rows.renditions);
        ctx.workerWake.notify_all();
    }
}

void syncEnqueueUnsyncedAgain() {
    SyncContext& ctx = syncContext();
    // The library is read before the lock is taken, so that threads queuing jobs do not wait for
    // the database. The state is checked only afterwards, as sync may have closed or lost its
    // token during the reading.
    UnsyncedRows rows = readUnsyncedRows();
    std::lock_guard lock(ctx.mutex);
    if (!ctx.opened || ctx.closing || ctx.unauthorized)
        return;
    for (UploadJob& job : rows.jobs) {
        // Marks the job to be checked again by stillUnsent when its turn comes, since the queue
        // may already hold jobs for the same rows.
        job.whenUnsynced = true;
        ctx.jobs.push_back(std::move(job));
    }
    logPrintf(QZ_LOG_INFO,
              "qzsync: events were dropped - read the library again: {} session(s), {} photo(s) and {} rendition(s) "
              "the server has not accepted",
              rows.sessions, rows.photos, rows.renditions);
    ctx.workerWake.notify_all();
}

// Runs on the event thread and only queues a job or sets flags. Touching the node, listing the
// attached cameras and reading the library are left to the worker.
void syncOnBusEvent(void*, const uint8_t* data, size_t size) {
    if (data == nullptr || size < 8)
        return;
    const Event* event = flatbuffers::GetRoot<Event>(data);
    const EventKind kind = event->kind();
    const TableId table = event->table();
    if (followsRowChange(kind, table)) {
        syncEnqueueJob({UploadKind::RowChange, String(), static_cast<int64_t>(event->rowid()), kind, table});
    } else if (kind == EventKind::Attach || kind == EventKind::Detach || kind == EventKind::Resync) {
        // After dropped events the node is reported and the attached cameras' counters queued
        // now, and every row the server has not accepted is read again.
        SyncContext& ctx = syncContext();
        std::lock_guard lock(ctx.mutex);
        if (ctx.opened && !ctx.closing) {
            ctx.touchDue = true;
            // Kept when already set: an attach event that follows a Resync before the worker wakes
            // must not cancel the reading still due.
            ctx.rescanDue = ctx.rescanDue || kind == EventKind::Resync;
            ctx.workerWake.notify_all();
        }
    }
}

// Holds ctx.mutex except while it does outside work. Each turn handles one thing and then looks at
// the state afresh, in the order closing, relay to close, node touch, reading after dropped
// events, next job. A touch or rescan that falls due during a long job waits for that job alone,
// not for the whole queue.
void syncWorkerLoop() {
    dbMarkWaitsEndable();  // closing does not wait for a lock this thread waits on
    SyncContext& ctx = syncContext();
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(ctx.mutex);
    Clock::time_point heartbeat = Clock::now() + ctx.timings.heartbeat;
    while (true) {
        // The condition is tested before sleeping, so work queued while the worker was busy is not
        // missed. The wait ends at the heartbeat at the latest.
        ctx.workerWake.wait_until(lock, heartbeat, [&] {
            return ctx.closing || ctx.touchDue || ctx.rescanDue || !ctx.jobs.empty() || (ctx.unauthorized && ctx.ws) ||
                   Clock::now() >= heartbeat;
        });
        if (ctx.closing)
            return;
        if (ctx.unauthorized && ctx.ws) {
            // Moving the pointer out empties ctx.ws, so this branch is not taken again for the
            // same connection, and the close can run without blocking the context's other users.
            std::unique_ptr<WsClient> ws = std::move(ctx.ws);
            lock.unlock();
            ws->close();
            logPrint(QZ_LOG_INFO, "qzsync: relay WS closed");
            ws.reset();
            lock.lock();
            continue;
        }
        // Copied while the lock is held; the job below uses this client, address and token even if
        // the context changes meanwhile.
        const Link link{ctx.http, ctx.baseUrl, ctx.token};
        if (ctx.touchDue || Clock::now() >= heartbeat) {
            const String node = ctx.unauthorized ? String() : ctx.nodeUuid;
            // Cleared before the lock is released, so an attach or detach during the touch sets it
            // again and gets a turn of its own.
            ctx.touchDue = false;
            // Counted from this touch, so one caused by an attach also puts off the next regular
            // heartbeat.
            heartbeat = Clock::now() + ctx.timings.heartbeat;
            lock.unlock();
            if (!node.empty()) {
                (void)dmTouchNode(node, nowMicros());  // its row event queues the node's upload
                for (const String& camera : cameraAttachedUuids())
                    syncEnqueueJob({UploadKind::CameraCounter, camera, 0});
            }
            lock.lock();
            continue;
        }
        // Reads and clears the flag in one step under the lock; a Resync that arrives while the
        // library is being read asks for another reading.
        if (std::exchange(ctx.rescanDue, false)) {
            lock.unlock();
            syncEnqueueUnsyncedAgain();
            lock.lock();
            continue;
        }
        // The queue cannot be empty here: the wait ended for one of its reasons, and each of the
        // others has been handled above.
        UploadJob job = std::move(ctx.jobs.front());
        ctx.jobs.pop_front();
        // Released before the job runs, not after, so a counter that changes while its job is
        // under way can be queued again.
        if (job.kind == UploadKind::CameraCounter)
            ctx.queuedCameras.erase(job.uuid);
        if (job.kind == UploadKind::RowChange && job.table == TableId::CameraSeqnums)
            ctx.queuedCounterRows.erase(job.rowid);
        lock.unlock();
        runJob(link, job);
        lock.lock();
    }
}

// Uploads at once on the calling thread, past the queue, and blocks until the chain of POSTs ends.
// Returns the Outcome number: 0 when uploaded, 4 when sync is not open.
int syncUploadPhoto(const String& photoUuid) {
    SyncContext& ctx = syncContext();
    Link link;
    {
        std::lock_guard lock(ctx.mutex);
        if (!ctx.opened || !ctx.http)
            return static_cast<int>(Outcome::NotOpen);
        link = Link{ctx.http, ctx.baseUrl, ctx.token};
    }
    return static_cast<int>(uploadOne(link, photoUuid));
}

// The queued counterpart of syncUploadPhoto: it returns at once and reports no outcome, and the
// photo waits its turn behind the jobs already there.
void syncEnqueueUploadJob(const String& photoUuid) { syncEnqueueJob({UploadKind::Photo, photoUuid, 0}); }

}  // namespace qz
