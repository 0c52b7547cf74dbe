// The camera engine's start and requests: connecting, identifying, registering and announcing the
// camera, and starting each routed request or answering it at once. A request either reaches the
// driver (and waits in the outstanding set for its finish) or gets exactly one completion here.
#include "camera/qzcamera_engine.h"

#include "core/qzcore_log.h"
#include "db/qzdm_cameras.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz {
namespace {

void post(EventKind kind, uint32_t deviceId, uint64_t rowid = 0, Status status = Status::Ok,
          TableId table = TableId::None) {
    eventPost(buildEvent(kind, deviceId, rowid, 0, status, table));
}

bool isCardOp(RequestOp op) {
    return op == RequestOp::ScanCard || op == RequestOp::ImportCardObjects || op == RequestOp::RequestCardThumbnails ||
           op == RequestOp::StopCardImport;
}

}  // namespace

std::optional<CameraProperty> cameraPropertyFromId(std::string_view text) {
    for (const CameraPropertyMeta& meta : CAMERA_PROPERTY_META)
        if (text == meta.id)
            return meta.property;
    return std::nullopt;
}

CameraEngine::CameraEngine(std::unique_ptr<CameraDriver> driver, uint64_t mostHeldBytes)
    : m_driver(std::move(driver)), m_mostHeldBytes(mostHeldBytes), m_photoFolderChanges(cameraPhotoFolderChanges()) {
    m_downloadDir = cameraDownloadDir();  // after the count: a change between the two is taken up again
}

CameraEngine::~CameraEngine() {
    keepWaitingFramesBeforeClosing();
    // Its completions are not sent: the router settles what the camera still owed.
    failCard(Status::Failed);
}

void CameraEngine::start(uint32_t deviceId) {
    post(EventKind::Connecting, deviceId);
    // A lost camera gets its detach from the tick instead.
    if (!identify(deviceId) && !m_driver->lost())
        post(EventKind::Detach, deviceId, 0, Status::Unsupported);
}

std::optional<String> CameraEngine::identify(uint32_t deviceId) {
    m_deviceId = deviceId;
    if (!m_driver->connect()) {
        logPrintf(QZ_LOG_WARNING, "camera {}: could not identify", m_deviceId);
        return std::nullopt;
    }
    const CameraIdentity identity = m_driver->identity();
    std::optional<String> uuid =
        dmRegisterCamera(CameraModelT{String(), identity.manufacturer, identity.model}, identity.serialNumber);
    if (!uuid)
        return std::nullopt;
    m_cameraUuid = *uuid;
    m_attachment.emplace(m_cameraUuid);
    if (std::optional<uint64_t> count = m_driver->shutterCount()) {
        dmSetCameraShutterCount(m_cameraUuid, *count);
        logPrintf(QZ_LOG_INFO, "camera {}: shutter count {}", m_deviceId, *count);
    }
    post(EventKind::Attach, m_deviceId);
    if (std::optional<int64_t> rowid = dmGetCameraRowid(m_cameraUuid))
        post(EventKind::CameraRowid, m_deviceId, static_cast<uint64_t>(*rowid), Status::Ok, TableId::Cameras);
    refreshProperties();
    // Captures are to come to this computer; a camera that cannot do that only fails the request.
    m_outstanding.insert(CAMERA_STORAGE_MODE_REQUEST);
    m_propertyRequests.insert(CAMERA_STORAGE_MODE_REQUEST);
    m_driver->setProperty(CAMERA_STORAGE_MODE_REQUEST, CameraProperty::StorageMode,
                          CameraPropertyTarget{String("host"), std::nullopt});
    return uuid;
}

void CameraEngine::submit(const RouterRequest& request) {
    const Request* message = request.message.size() == 0 ? nullptr : requestFromMessage(request.message);
    if (!message || m_lost) {
        complete(request.id, Status::Failed);
        return;
    }
    const RequestOp op = message->op_type();
    if (isCardOp(op)) {
        submitCard(request.id, *message);
        return;
    }
    closeCard();
    switch (op) {
    case RequestOp::Autofocus:
        m_outstanding.insert(request.id);
        m_driver->autofocus(request.id);
        return;
    case RequestOp::Capture:
        m_outstanding.insert(request.id);
        m_driver->capture(request.id);
        return;
    case RequestOp::SetCameraProperty:
        submitProperty(request.id, *message);
        return;
    default:
        if (m_driver->submitRequest(request.id, request.message.span()))
            m_outstanding.insert(request.id);
        else
            complete(request.id, Status::Unsupported);
        return;
    }
}

void CameraEngine::submitProperty(uint64_t requestId, const Request& request) {
    const SetCameraProperty* table = request.op_as_SetCameraProperty();
    if (!table || !table->id()) {
        complete(requestId, Status::Failed);
        return;
    }
    const std::optional<CameraProperty> property = cameraPropertyFromId(table->id()->string_view());
    if (!property) {
        complete(requestId, Status::Unsupported);
        return;
    }
    CameraPropertyTarget target;
    if (table->value() && table->value()->size() > 0)
        target.value = String(table->value()->string_view());
    if (table->raw().has_value())
        target.raw = table->raw().value();
    m_propertyRequests.insert(requestId);
    m_outstanding.insert(requestId);
    m_driver->setProperty(requestId, *property, target);
}

void CameraEngine::closeCard() {
    if (!m_cardOpen)
        return;
    m_driver->closeCard();
    m_cardOpen = false;
}

}  // namespace qz
