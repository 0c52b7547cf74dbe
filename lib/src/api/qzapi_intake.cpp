// Request intake: decides per request table whether the request is carried out at once on the
// calling thread or handed to the router for the transport's endpoints. Every request taken gets
// exactly one completion; a request carried out here completes with device 0, Ok only when its
// operation succeeded. Nothing runs while the core is closed: such a request is refused with id 0.
#include "api/qzapi_intake.h"

#include "api/qzapi_context.h"
#include "core/qzcore_time.h"
#include "db/qzdm_pull_wanted.h"
#include "db/qzdm_sync_level.h"
#include "db/qzdm_transfers.h"
#include "event/qzevent_message.h"
#include "router/qzrouter_context.h"
#include "sync/qzsync_requests.h"

namespace qz {

namespace {

constexpr uint32_t VALID_REQUEST = 0x100;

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

// The uuid field of a request table; empty when the table is absent.
template <typename Table>
String uuidOf(const Table* table) {
    return table ? textOf(table->uuid()) : String();
}

// The source field of a file-import request; empty when the table is absent.
template <typename Table>
String sourceOf(const Table* table) {
    return table ? textOf(table->source()) : String();
}

// Deletes the photo's files on this device, keeping its original listed as a stopped download so
// that it can be asked for again.
Status deletePhotoFiles(const String& uuid) {
    if (uuid.empty())
        return Status::Failed;
    // The camera component deletes the files here (qz::cameraDeletePhotoFiles), after the lookup of
    // the original's stopped download, which is then written with dmBeginPullWanted and stopped
    // with dmStopPullWanted. Until that component is part of the core nothing is deleted, and the
    // request fails rather than report a deletion that did not happen.
    return Status::Failed;
}

// Asks for the photo's display copy: derived here from the original when that can be done, else
// fetched by server sync within the patience.
Status requestDisplay(const RequestDisplay* request) {
    const String uuid = uuidOf(request);
    if (uuid.empty())
        return Status::Failed;
    // The camera component's qz::cameraDeriveDisplay(uuid) is tried first, here, once it is part of
    // the core; when it succeeds the request completes Ok without asking the server.
    return statusOf(syncRequestDisplay(uuid, request->patience()));
}

Status stopTransfer(const StopTransfer* request, int64_t now) {
    if (!request)
        return Status::Failed;
    const String uuid = uuidOf(request);
    return statusOf(uuid.empty() ? dmStopAllPullWanted(now) : dmStopPullWanted(uuid, now));
}

// Folder and card-reader import. Every such request names its source; the job is then handed to
// the file-import worker and the request completes at once: ScanFiles as cameraScanFiles(source,
// card), ImportFiles as cameraImportFiles(source, keys, restore_deleted, session_uuid, reference),
// RequestFileThumbnails as cameraRequestFileThumbnails(source, keys), StopFileImport as
// cameraStopFileImport(source) and ForgetFileSource as cameraForgetFileSource(source).
Status handToFileImport(const String& source) {
    if (source.empty())
        return Status::Failed;
    // The hand-over joins here with the file-import worker. Until it is part of the core no job
    // would run, so the request fails rather than report one.
    return Status::Failed;
}

// Carries out a request that is not routed. `now` is read once per request.
Status carryOut(const Request& request, int64_t now) {
    switch (request.op_type()) {
    case RequestOp::ResyncAll:
        return statusOf(syncResyncAll());
    case RequestOp::DeletePhotoFiles:
        return deletePhotoFiles(uuidOf(request.op_as_DeletePhotoFiles()));
    case RequestOp::SetSyncLevel: {
        const auto* table = request.op_as_SetSyncLevel();
        return statusOf(table && dmSetSyncLevel(table->level()));
    }
    case RequestOp::RequestOriginal: {
        const String uuid = uuidOf(request.op_as_RequestOriginal());
        return statusOf(!uuid.empty() && dmRequestOriginal(uuid));
    }
    case RequestOp::RequestDisplay:
        return requestDisplay(request.op_as_RequestDisplay());
    case RequestOp::StopTransfer:
        return stopTransfer(request.op_as_StopTransfer(), now);
    case RequestOp::SetTransferHistoryDays: {
        const auto* table = request.op_as_SetTransferHistoryDays();
        return statusOf(table && dmSetTransferHistoryDays(table->days()));
    }
    case RequestOp::ClearTransferHistory:
        return statusOf(dmClearTransferHistory());
    case RequestOp::CheckHolders: {
        const String uuid = uuidOf(request.op_as_CheckHolders());
        return statusOf(!uuid.empty() && syncCheckHolders(uuid));
    }
    case RequestOp::ScanFiles:
        return handToFileImport(sourceOf(request.op_as_ScanFiles()));
    case RequestOp::ImportFiles:
        return handToFileImport(sourceOf(request.op_as_ImportFiles()));
    case RequestOp::RequestFileThumbnails:
        return handToFileImport(sourceOf(request.op_as_RequestFileThumbnails()));
    case RequestOp::StopFileImport:
        return handToFileImport(sourceOf(request.op_as_StopFileImport()));
    case RequestOp::ForgetFileSource:
        return handToFileImport(sourceOf(request.op_as_ForgetFileSource()));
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
    return routerCompleteImmediate(0, carryOut(*requestFromMessage(message), nowMicros()));
}

void apiRouterCancel(uint64_t id) { routerCancel(id); }

}  // namespace qz
