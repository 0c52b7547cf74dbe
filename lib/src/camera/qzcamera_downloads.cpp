// The camera engine's downloads: fetching an announced file, hashing it and keeping it in the photo
// folder with its thumbnail and display copy queued once per photo. The camera keeps its copy until
// the file is on disk: a read that fails is tried again a few times at once, and a frame that still
// cannot be read or kept waits on the camera (see the waiting frames) instead of being given up.
#include <thread>

#include "camera/qzcamera_engine.h"
#include "camera/qzimage_exif.h"
#include "core/qzcore_log.h"
#include "core/qzcore_sha256.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_sessions.h"

namespace qz {
namespace {

// A camera saving to the computer only keeps no copy of its own: a failed read is tried again at
// once before the frame is left to wait.
constexpr int kDownloadRetries = 3;
constexpr auto kDownloadRetryPause = std::chrono::milliseconds(100);

}  // namespace

std::optional<CameraEngine::StoredFile> CameraEngine::downloadFile(const CameraDriverEvent& event, bool quick) {
    std::optional<CameraDownloadedObject> object = m_driver->downloadObject(event.handle);
    for (int retry = 1; quick && !object && retry <= kDownloadRetries && !m_driver->lost(); ++retry) {
        logPrintf(QZ_LOG_WARNING, "camera {}: download of \"{}\" failed - trying again ({} of {})", m_deviceId,
                  loggable(event.filename), retry, kDownloadRetries);
        std::this_thread::sleep_for(kDownloadRetryPause);
        object = m_driver->downloadObject(event.handle);
    }
    if (!object) {
        logPrintf(QZ_LOG_WARNING, "camera {}: download of \"{}\" failed", m_deviceId, loggable(event.filename));
        return std::nullopt;
    }
    StoredFile file;
    file.name = object->filename;
    file.contentHash = sha256Hex(object->data.span());
    file.bytes = std::move(object->data);
    file.original = event.groupPrimary;
    file.format = fileKind(event.format);
    file.width = object->width != 0 ? object->width : event.width;
    file.height = object->height != 0 ? object->height : event.height;
    return file;
}

bool CameraEngine::keepFrame(const CameraDriverEvent& event, const StoredFile& file) {
    if (std::optional<String> photoUuid = dmFindPhotoByCaptureGroup(m_cameraUuid, event.groupId)) {
        if (event.groupPrimary)
            checkPredictedName(*photoUuid, event);
        return storeFile(*photoUuid, file);
    }
    const std::optional<CaptureSessionT> session = dmGetCurrentSession();
    const std::optional<String> photoUuid = cameraKeepNewPhoto(photoOf(event), keptFileOf(String(), file),
                                                               m_downloadDir, session ? session->uuid : String(),
                                                               m_deviceId);
    if (photoUuid)
        fileKept(*photoUuid, file);
    return photoUuid.has_value();
}

bool CameraEngine::storeFile(const String& photoUuid, const StoredFile& file) {
    if (!cameraKeepFile(keptFileOf(photoUuid, file), m_downloadDir, m_deviceId))
        return false;
    fileKept(photoUuid, file);
    return true;
}

CameraKeptFile CameraEngine::keptFileOf(const String& photoUuid, const StoredFile& file) const {
    return CameraKeptFile{photoUuid,   m_cameraUuid, file.name,   file.bytes,        file.original,
                          file.format, file.width,   file.height, file.contentHash, String()};
}

void CameraEngine::fileKept(const String& photoUuid, const StoredFile& file) {
    readShutterCountOnce(file.bytes);
    // The second file of a raw-plus-JPEG capture finds its photo's copies already queued.
    if (photoUuid != m_lastDerivedPhoto &&
        cameraDeriveRenditions(photoUuid, m_cameraUuid, m_downloadDir, m_deviceId, file.bytes))
        m_lastDerivedPhoto = photoUuid;
}

void CameraEngine::readShutterCountOnce(const Bytes& bytes) {
    if (m_shutterCountTried || m_cameraUuid.empty() || !imageMayCarryShutterCount(bytes.span()))
        return;
    m_shutterCountTried = true;
    if (std::optional<uint32_t> count = imageReadShutterCount(bytes.span())) {
        dmSetCameraShutterCount(m_cameraUuid, *count);
        logPrintf(QZ_LOG_INFO, "camera {}: shutter count {} (from capture)", m_deviceId, *count);
    }
}

}  // namespace qz
