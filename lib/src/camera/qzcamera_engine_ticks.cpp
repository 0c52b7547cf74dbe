// The camera engine's tick: notices a camera that stopped answering, turns the driver's news into
// photo rows, downloads and completions, refreshes property states after a successful change and
// says how long the device thread may sleep. Frames waiting on the camera are tried between
// requests. Once lost, the camera is never talked to again and its waiting frames are lost.
#include <chrono>

#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_keep.h"
#include "camera/qzcamera_naming.h"
#include "camera/qzcamera_unfinished.h"
#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_property_states.h"
#include "db/qzdm_sessions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"

namespace qz {
namespace {

// Nanoseconds, like the two waits below, since they are handed to TickResult::nextWait unchanged.
// This one applies once the camera is lost, when a tick only has leftover requests to fail.
constexpr int64_t kLostWaitNs = 1'000'000'000;
constexpr int64_t kBusyWaitNs = 5'000'000;
constexpr int64_t kIdleWaitNs = 100'000'000;
constexpr auto kCardSlice = std::chrono::milliseconds(50);
// Tested on each id before it may enter a TickResult. CAMERA_STORAGE_MODE_REQUEST,
// 0x8000000000000001, has the bit and is kept back; an id such as 5 does not and is passed on.
constexpr uint64_t kEngineRequestBit = 1ull << 63;

Status statusOf(CameraDriverStatus status) {
    switch (status) {
    case CameraDriverStatus::Ok:
        return Status::Ok;
    case CameraDriverStatus::Unsupported:
        return Status::Unsupported;
    case CameraDriverStatus::Cancelled:
        return Status::Cancelled;
    default:
        return Status::Failed;
    }
}

}  // namespace

int64_t CameraEngine::computeCadence(bool active) const {
    if (active)
        return 0;
    return m_outstanding.empty() ? kIdleWaitNs : kBusyWaitNs;
}

TransportDeviceHandler::TickResult CameraEngine::tick(std::chrono::steady_clock::time_point now) {
    // Takes what was queued since the last tick and leaves m_completions empty, so that both ways
    // out of this function can gather separately what the work below adds.
    TickResult result{std::exchange(m_completions, {}), 0};
    // m_lost is never cleared in this function, so the Detach event is posted and the waiting
    // frames are given up a single time, however long the driver goes on reporting the loss.
    if (!m_lost && m_driver->lost()) {
        m_lost = true;
        logPrintf(QZ_LOG_WARNING, "camera {}: stopped answering; given up until it is connected again", m_deviceId);
        m_attachment.reset();
        eventPost(buildEvent(EventKind::Detach, m_deviceId, 0, 0, Status::Failed, TableId::None));
        loseWaitingFrames("the camera stopped answering");
    }
    // Entered on each tick after the loss too, so an id that reaches m_outstanding later is still
    // answered with Failed instead of hanging.
    if (m_lost) {
        for (uint64_t id : m_outstanding)
            if ((id & kEngineRequestBit) == 0)
                result.completions.push_back({id, Status::Failed});
        m_outstanding.clear();
        m_propertyRequests.clear();
        // The card is not closed: nothing more is sent to a camera that is gone.
        m_cardOpen = false;
        failCard(Status::Failed);
        // Gathered after failCard, so that a completion it queues leaves with this result and not
        // a second later.
        for (Completion& completion : std::exchange(m_completions, {}))
            result.completions.push_back(completion);
        result.nextWait = kLostWaitNs;
        return result;
    }

    // Comes before the driver's news, so that a frame announced in this tick already goes to the
    // folder the host chose last.
    followPhotoFolder();
    bool active = false;
    bool refresh = false;
    for (const CameraDriverEvent& event : m_driver->tick(now)) {
        if (event.kind == CameraDriverEvent::ObjectAdded) {
            if (!event.fetchNow) {
                recordPhoto(event);
            } else if (!m_cameraUuid.empty()) {
                // From here the frame is the engine's: the camera keeps it until its file is kept.
                m_driver->objectHeld(event.handle);
                // Zero attempts lets fetchFrame repeat a failed read at once, and being due now
                // lets a frame that must queue be tried later in this same tick.
                WaitingFrame frame{event, 0, now, 0, std::nullopt};
                if (mustWait(event))
                    addWaiting(std::move(frame));
                else
                    fetchFrame(std::move(frame), now);
            }
            active = true;
        } else if (event.kind == CameraDriverEvent::Finished) {
            if ((event.requestId & kEngineRequestBit) == 0)
                result.completions.push_back({event.requestId, statusOf(event.status)});
            // Erased before the checks of m_outstanding below, so the tick that finishes the last
            // request can already go on to waiting frames and card work.
            m_outstanding.erase(event.requestId);
            // The erase stands first so that a failed change also leaves the set. The refresh
            // itself waits until after the loop: three changes finished in one tick cost one
            // reading of the properties.
            if (m_propertyRequests.erase(event.requestId) > 0 && event.status == CameraDriverStatus::Ok)
                refresh = true;
        }
    }
    if (refresh)
        refreshProperties();
    // Frames waiting on the camera, like card work, never hold up a request.
    if (m_outstanding.empty() && retryWaitingFrame(now))
        active = true;
    // The slice counts from the start of the tick, so time spent fetching a frame above shortens
    // it. While a request is outstanding stepCard is not called and the wait is 5 ms; with card
    // work left it is 0.
    const bool cardWorkLeft = m_outstanding.empty() && stepCard(now + kCardSlice);
    for (Completion& completion : std::exchange(m_completions, {}))
        result.completions.push_back(completion);
    result.nextWait = computeCadence(active || cardWorkLeft);
    return result;
}

PhotoT CameraEngine::photoOf(const CameraDriverEvent& event) const {
    const int64_t now = nowMicros();
    PhotoT photo;
    photo.camera_uuid = m_cameraUuid;
    photo.camera_filename = event.groupName.empty() ? event.filename : event.groupName;
    photo.captured_at = event.capturedAt != 0 ? event.capturedAt : now;
    photo.recorded_at = now;
    photo.width = event.width;
    photo.height = event.height;
    photo.source = event.inBuffer ? 1 : 0;
    // The group's format, not that of this one file, is recorded: 3 stays 3, while 4 is stored as
    // 0, unknown.
    photo.format = fileKind(event.groupFormat);
    photo.capture_mode = event.groupCount > 1 ? 1 : 0;
    photo.capture_group = event.groupId;
    photo.origin = PhotoOrigin::Capture;
    return photo;
}

void CameraEngine::recordPhoto(const CameraDriverEvent& event) {
    if (m_cameraUuid.empty())
        return;
    // A capture group has one row, made by whichever of its files is announced first. Later files
    // add none; the primary one only has its name compared with the name on the row.
    if (std::optional<String> earlier = dmFindPhotoByCaptureGroup(m_cameraUuid, event.groupId)) {
        if (event.groupPrimary)
            checkPredictedName(*earlier, event);
        return;
    }
    const PhotoT photo = photoOf(event);
    std::optional<String> uuid = cameraInsertPhotoBeingKept(photo);
    if (!uuid) {
        logPrintf(QZ_LOG_WARNING, "camera {}: could not record photo \"{}\"", m_deviceId,
                  loggable(event.filename));
        return;
    }
    if (std::optional<CaptureSessionT> session = dmGetCurrentSession())
        cameraFileInSession(*uuid, session->uuid, photo.recorded_at);
    cameraAnnouncePhotoAdded(m_deviceId);
}

// Only logs a mismatch; the row keeps the name it was given.
void CameraEngine::checkPredictedName(const String& photoUuid, const CameraDriverEvent& event) const {
    std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    if (!photo || cameraPredictedNameHolds(photo->camera_filename, event.filename, event.inBuffer))
        return;
    logPrintf(QZ_LOG_WARNING,
              "camera {}: predicted primary name \"{}\" but the capture's primary is \"{}\" - the vendor naming rule "
              "does not hold on this body{}",
              m_deviceId, photo->camera_filename, event.filename,
              event.inBuffer ? " (extensions differ; buffered stems legitimately do)" : "");
}

void CameraEngine::refreshProperties() {
    if (m_cameraUuid.empty())
        return;
    std::vector<CameraPropertyStateT> states;
    for (const CameraPropertyInfo& info : m_driver->readProperties()) {
        CameraPropertyStateT state;
        state.camera = m_cameraUuid;
        // The enum value serves as the index, so CAMERA_PROPERTY_META must keep the order of
        // CameraProperty.
        const auto index = static_cast<size_t>(info.property);
        if (index < CAMERA_PROPERTY_META.size()) {
            state.id = CAMERA_PROPERTY_META[index].id;
            state.label = CAMERA_PROPERTY_META[index].label;
        }
        state.writable = info.writable;
        state.flag = info.numeric;
        state.current = info.current;
        for (const CameraPropertyValue& choice : info.choices) {
            auto option = std::make_unique<CameraPropertyOptionT>();
            option->value = choice.id;
            option->label = choice.label;
            if (choice.raw)
                option->raw = *choice.raw;
            state.options.push_back(std::move(option));
        }
        states.push_back(std::move(state));
    }
    // An empty reading is still passed to the database but announces nothing, and neither does a
    // write that fails.
    if (dmSetCameraProperties(m_cameraUuid, states) && !states.empty())
        eventPost(buildEvent(EventKind::CameraProperties, m_deviceId, 0, 0, Status::Ok,
                             TableId::CameraPropertyStates));
}

}  // namespace qz
