// Request intake: decides per request table whether the request is carried out at once on the
// calling thread or handed to the router for the transport's endpoints. Every request taken gets
// exactly one completion; a request carried out here completes with device 0, Ok only when its
// operation succeeded, and a failure that a full or read-only folder caused names that folder.
// A listing, an import or a forgetting completes when the file-import worker has done it, and a
// display copy derived here when the rendition worker has written it. Nothing runs while the core
// is closed: such a request is refused with id 0.
#include "api/qzapi_intake.h"

#include <optional>

#include "api/qzapi_context.h"
#include "camera/qzcamera_context.h"
#include "camera/qzcamera_files.h"
#include "camera/qzcamera_import_jobs.h"
#include "camera/qzcamera_keep.h"
#include "core/qzcore_text.h"
#include "core/qzcore_time.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_ratings.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_tags.h"
#include "db/qzdm_transfers.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_watch.h"
#include "router/qzrouter_context.h"
#include "sync/qzsync_requests.h"

namespace qz {

namespace {

constexpr uint32_t VALID_REQUEST = 0x100;
constexpr uint8_t kMaxRating = 5;

bool isRouted(RequestOp op) {
    switch (op) {
    case RequestOp::ScanDevices:
    case RequestOp::Capture:
    case RequestOp::SetCameraProperty:
    case RequestOp::InjectPhoto:
    case RequestOp::VirtualCameraControl:
    case RequestOp::Autofocus:
    case RequestOp::ScanCard:
    case RequestOp::ImportCardObjects:
    case RequestOp::RequestCardThumbnails:
    case RequestOp::StopCardImport:
        return true;
    default:
        return false;
    }
}

Status statusOf(bool succeeded) { return succeeded ? Status::Ok : Status::Failed; }

// A text field of a request; an absent one reads as empty.
String textOf(const flatbuffers::String* text) {
    return text ? String(std::string_view(text->data(), text->size())) : String();
}

// A free text of a request, such as a name, repaired to UTF-8 before the library keeps it.
String repairedTextOf(const flatbuffers::String* text) {
    return text ? String(repaired(text->string_view())) : String();
}

// The uuid field of a request table; empty when the table is absent.
template <typename Table>
String uuidOf(const Table* table) {
    return table ? textOf(table->uuid()) : String();
}

// Runs the operation on the request's uuid: Failed, without running it, when the table or the
// uuid is absent or the uuid is empty.
template <typename Table, typename Operation>
Status withUuid(const Table* table, Operation operation) {
    const String uuid = uuidOf(table);
    return statusOf(!uuid.empty() && operation(uuid));
}

// The library's tag target of a request's; empty for a value outside the schema, which would
// otherwise store a tag on nothing.
std::optional<TagTarget> tagTargetOf(TagOn target) {
    switch (target) {
    case TagOn::Photo:
        return TagTarget::Photo;
    case TagOn::Session:
        return TagTarget::Session;
    default:
        return std::nullopt;
    }
}

// Opens a new session, which becomes the current one, with the requested tags on it.
Status openSession(const OpenSession* request, int64_t now) {
    if (!request)
        return Status::Failed;
    CaptureSessionT session;
    session.number = request->number();
    session.name = repairedTextOf(request->name());
    session.photographer = repairedTextOf(request->photographer());
    session.started_at = now;
    const std::optional<String> uuid = dmInsertSession(session);
    if (!uuid)
        return Status::Failed;
    // Each tag is cleaned as an added tag is, so that a text refused there (empty, control
    // characters, too long) never reaches the library this way either. A failed tag does not
    // change the outcome: the session is open.
    if (const auto* tags = request->tags())
        for (const flatbuffers::String* tag : *tags)
            if (const std::optional<String> text = dmTagText(tag->string_view()))
                dmAddTag(TagTarget::Session, *uuid, *text, now);
    return Status::Ok;
}

Status setRating(const SetRating* request, int64_t now) {
    const String uuid = uuidOf(request);
    if (uuid.empty() || request->rating() > kMaxRating)
        return Status::Failed;
    return statusOf(dmSetRating(RatingT{uuid, static_cast<int8_t>(request->rating()), now, 0, 0}));
}

Status addTag(const AddTag* request, int64_t now) {
    if (!request || !request->tag())
        return Status::Failed;
    const String targetUuid = textOf(request->target_uuid());
    const std::optional<TagTarget> target = tagTargetOf(request->target());
    const std::optional<String> tag = dmTagText(request->tag()->string_view());
    return statusOf(!targetUuid.empty() && target && tag && dmAddTagNow(*target, targetUuid, *tag, now));
}

Status removeTag(const RemoveTag* request, int64_t now) {
    if (!request)
        return Status::Failed;
    const String targetUuid = textOf(request->target_uuid());
    const String tag = textOf(request->tag());
    const std::optional<TagTarget> target = tagTargetOf(request->target());
    return statusOf(!targetUuid.empty() && !tag.empty() && target && dmRemoveTag(*target, targetUuid, tag, now));
}

// What the photo's original download would be if it were wanted again; empty when the photo or
// its original file is not known here.
std::optional<PullWantedT> stoppedWantFor(const String& uuid) {
    const std::optional<PhotoT> photo = dmGetPhoto(uuid);
    if (!photo)
        return std::nullopt;
    for (const RenditionT& rendition : dmGetRenditions(uuid)) {
        if (rendition.kind != "original")
            continue;
        PullWantedT want;
        want.photo_uuid = uuid;
        want.camera_uuid = photo->camera_uuid;
        want.stored_filename = String(pathToUtf8(pathFromUtf8(rendition.path.view()).filename()));
        want.camera_filename = photo->camera_filename;
        want.captured_at = photo->captured_at;
        return want;
    }
    return std::nullopt;
}

// Deletes the photo's files on this device and lists its original as a stopped download, so that
// it is not fetched again by itself but can be asked for; the listing lands with the rows' removal
// or neither does.
bool deletePhotoFiles(const String& uuid, int64_t now) {
    const std::optional<PullWantedT> want = stoppedWantFor(uuid);  // before the files are gone
    return cameraDeletePhotoFiles(
        uuid, [&] { return !want || (dmBeginPullWanted(*want) && dmStopPullWanted(uuid, now)); });
}

// The original is wanted now: the puller fetches it in a pass started at once, not at its timer.
bool requestOriginal(const String& photoUuid) {
    if (!dmRequestOriginal(photoUuid))
        return false;
    syncAskOriginal(photoUuid);  // sync off: the original waits for the next opening
    return true;
}

// Asks for the photo's display copy: derived here from the original when that can be done, the
// rendition worker then completing the request once the copy is there; else fetched by server sync
// within the patience.
std::optional<Status> requestDisplay(const RequestDisplay* request, const std::shared_ptr<RouterPending>& done) {
    const String uuid = uuidOf(request);
    if (uuid.empty())
        return Status::Failed;
    if (cameraDeriveDisplay(uuid, done))
        return std::nullopt;
    return statusOf(syncRequestDisplay(uuid, request->patience()));
}

Status stopTransfer(const StopTransfer* request, int64_t now) {
    if (!request)
        return Status::Failed;
    const String uuid = uuidOf(request);
    return statusOf(uuid.empty() ? dmStopAllPullWanted(now) : dmStopPullWanted(uuid, now));
}

// Folder and card-reader import. Every such request names its source; the job is then handed to
// the file-import worker. A request whose job completes it answers nothing here.
template <typename Table, typename HandOver>
std::optional<Status> handToFileImport(const Table* request, HandOver handOver) {
    if (!request || textOf(request->source()).empty())
        return Status::Failed;
    return handOver(*request, textOf(request->source()));
}

// The keys of a request as texts; none when absent.
std::vector<String> keysOf(const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* keys) {
    std::vector<String> texts;
    if (keys) {
        for (const flatbuffers::String* key : *keys)
            texts.push_back(textOf(key));
    }
    return texts;
}

// Carries out a request that is not routed. `now` is read once per request. Nothing when the work
// was handed on with the completion to finish.
std::optional<Status> carryOut(const Request& request, int64_t now, const std::shared_ptr<RouterPending>& done) {
    switch (request.op_type()) {
    case RequestOp::ResyncAll:
        return statusOf(syncResyncAll());
    case RequestOp::OpenSession:
        return openSession(request.op_as_OpenSession(), now);
    case RequestOp::DeletePhoto:
        return withUuid(request.op_as_DeletePhoto(), [now](const String& uuid) { return dmDeletePhoto(uuid, now); });
    case RequestOp::DeleteSession:
        return withUuid(request.op_as_DeleteSession(),
                        [now](const String& uuid) { return dmDeleteSession(uuid, now); });
    case RequestOp::ForgetCamera:
        return withUuid(request.op_as_ForgetCamera(),
                        [now](const String& uuid) { return dmSetCameraForgotten(uuid, now, now); });
    case RequestOp::DeletePhotoFiles:
        return withUuid(request.op_as_DeletePhotoFiles(),
                        [now](const String& uuid) { return deletePhotoFiles(uuid, now); });
    case RequestOp::DeletePhotoFilesEverywhere:
        return withUuid(request.op_as_DeletePhotoFilesEverywhere(),
                        [now](const String& uuid) { return dmDeletePhotoFilesEverywhere(uuid, now); });
    case RequestOp::RemoveTag:
        return removeTag(request.op_as_RemoveTag(), now);
    case RequestOp::SetRating:
        return setRating(request.op_as_SetRating(), now);
    case RequestOp::SetPhotoCulled: {
        const auto* table = request.op_as_SetPhotoCulled();
        return withUuid(table,
                        [&](const String& uuid) { return dmSetPhotoCulled(uuid, table->culled() ? now : 0, now); });
    }
    case RequestOp::SetSyncLevel: {
        const auto* table = request.op_as_SetSyncLevel();
        return statusOf(table && dmSetSyncLevel(table->level()));
    }
    case RequestOp::RequestOriginal:
        return withUuid(request.op_as_RequestOriginal(), requestOriginal);
    case RequestOp::RequestDisplay:
        return requestDisplay(request.op_as_RequestDisplay(), done);
    case RequestOp::StopTransfer:
        return stopTransfer(request.op_as_StopTransfer(), now);
    case RequestOp::SetTransferHistoryDays: {
        const auto* table = request.op_as_SetTransferHistoryDays();
        return statusOf(table && dmSetTransferHistoryDays(table->days()));
    }
    case RequestOp::ClearTransferHistory:
        return statusOf(dmClearTransferHistory());
    case RequestOp::CheckHolders:
        return withUuid(request.op_as_CheckHolders(), syncCheckHolders);
    case RequestOp::AddTag:
        return addTag(request.op_as_AddTag(), now);
    case RequestOp::SetCurrentSession: {
        const auto* table = request.op_as_SetCurrentSession();
        return statusOf(table && dmSetCurrentSession(uuidOf(table)));
    }
    case RequestOp::ScanFiles:
        return handToFileImport(request.op_as_ScanFiles(),
                                [&](const ScanFiles& table, const String& source) -> std::optional<Status> {
                                    cameraScanFiles(source, table.card(), done);
                                    return std::nullopt;
                                });
    case RequestOp::ImportFiles:
        return handToFileImport(request.op_as_ImportFiles(),
                                [&](const ImportFiles& table, const String& source) -> std::optional<Status> {
                                    cameraImportFiles(source, keysOf(table.keys()), table.restore_deleted(),
                                                      textOf(table.session_uuid()), table.reference(), done);
                                    return std::nullopt;
                                });
    case RequestOp::RequestFileThumbnails:
        return handToFileImport(request.op_as_RequestFileThumbnails(),
                                [](const RequestFileThumbnails& table, const String& source) {
                                    cameraRequestFileThumbnails(source, keysOf(table.keys()));
                                    return Status::Ok;
                                });
    case RequestOp::StopFileImport:
        return handToFileImport(request.op_as_StopFileImport(), [](const StopFileImport&, const String& source) {
            cameraStopFileImport(source);
            return Status::Ok;
        });
    case RequestOp::ForgetFileSource:
        return handToFileImport(request.op_as_ForgetFileSource(),
                                [&](const ForgetFileSource&, const String& source) -> std::optional<Status> {
                                    cameraForgetFileSource(source, done);
                                    return std::nullopt;
                                });
    case RequestOp::SetPhotoFolder: {
        const auto* table = request.op_as_SetPhotoFolder();
        return statusOf(table && cameraSetPhotoFolder(textOf(table->folder())));
    }
    default:
        return Status::Failed;
    }
}

}  // namespace

uint64_t apiRouterSubmit(const Bytes& message) {
    if (!apiAcceptsRequests())
        return 0;
    const uint32_t peeked = routerPeekOp(message);
    const auto op = static_cast<RequestOp>(peeked & 0xFF);
    if (!(peeked & VALID_REQUEST) || op == RequestOp::NONE || op > RequestOp::MAX || isRouted(op))
        return routerSubmit(message);
    const std::shared_ptr<RouterPending> done = routerTakePending(0);
    if (!done)
        return 0;
    folderTakeCause();  // what an earlier request on this thread met is not this one's cause
    if (const std::optional<Status> status = carryOut(*requestFromMessage(message), nowMicros(), done))
        folderFinishRequest(*done, *status);
    return done->id();
}

void apiRouterCancel(uint64_t id) { routerCancel(id); }

}  // namespace qz
