// The camera engine's waiting frames: files announced to be fetched that could not be read or kept
// yet. Each stays on its camera and is tried again with a growing pause while the camera answers;
// while the photo folder cannot take files nothing is read, and the folder is checked again every
// few seconds; a frame the data folder kept out of the library waits its pause without blaming the
// photo folder, one the library refused while busy is kept again at once, and one refused while
// both folders take files waits its own pause, no folder blamed. No photo row stands for a frame
// that has no file. The application hears of the folder's state and of every frame lost.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_naming.h"
#include "core/qzcore_log.h"
#include "core/qzcore_text.h"
#include "db/qzdb_busy_wait.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstPause = std::chrono::seconds(1);
constexpr auto kLongestPause = std::chrono::seconds(30);
constexpr auto kFolderCheckPause = std::chrono::seconds(2);
// How long closing goes on reading frames that wait, when the camera still answers.
constexpr auto kClosingBound = std::chrono::seconds(10);

std::atomic<int64_t> g_firstPauseMs{std::chrono::milliseconds(kFirstPause).count()};

Clock::duration pauseAfter(int attempts) {
    const int doublings = std::clamp(attempts - 1, 0, 5);
    const std::chrono::milliseconds first(g_firstPauseMs.load(std::memory_order_relaxed));
    return std::min<Clock::duration>(first * (1 << doublings), std::max<Clock::duration>(kLongestPause, first));
}

}  // namespace

void cameraSetFramePauseForTests(std::chrono::milliseconds pause) { g_firstPauseMs.store(pause.count()); }

std::filesystem::path CameraEngine::cameraFolder() const { return photoDir(m_cameraUuid, m_downloadDir); }

void CameraEngine::fetchFrame(WaitingFrame frame, Clock::time_point now) {
    const CameraDriverEvent& event = frame.event;
    if (!frame.held && !m_driver->offersAgainAfterRead(event.handle) && !folderTakesFiles(frame.bytes, now)) {
        // Read, the frame would be handed over with nowhere to keep it: it waits on the camera.
        logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" is left on the camera - the photo folder \"{}\" is {}",
                  m_deviceId, loggable(event.filename), m_downloadDir, folderProblemText(m_folder.problem));
        return addWaiting(std::move(frame));
    }
    std::optional<StoredFile> file = std::move(frame.held);
    if (!file)
        file = downloadFile(event, frame.attempts == 0);
    folderTakeCause();  // only what keeping this frame meets says which folder kept it out
    dbTakeBusy();
    if (file && keepFrame(event, *file)) {
        m_driver->objectKept(event.handle);
        m_folder = FolderState{};
        reportFolder();
        return;
    }
    const int attempts = frame.attempts + 1;
    WaitingFrame next{event, attempts, now + pauseAfter(attempts), file ? file->bytes.size() : frame.bytes,
                      std::nullopt};
    if (file && dbTakeBusy()) {
        // Another write held the library past the wait: no folder's trouble. The frame is kept
        // again at the next tick, its pause not grown.
        next.attempts = frame.attempts;
        next.nextTry = now;
        logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" could not be kept - the library is busy; it is kept again at "
                  "once", m_deviceId, loggable(event.filename));
    } else if (file) {
        if (const std::optional<FolderCause> cause = folderTakeCause(); cause && cause->folder == WatchedFolder::Data) {
            // The library refused the photo's rows: the data folder is said by its watch, and the
            // photo folder, which took the file, is not blamed; the frames wait until the watch
            // sees the folder take files (after their own pauses when it is not held unusable).
            m_dataFolderKeptOut = folderWatchProblem(WatchedFolder::Data) != FolderProblem::None;
            logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" could not be kept - the data folder \"{}\" is {}; it waits "
                      "on the camera", m_deviceId, loggable(event.filename), cause->path,
                      folderProblemText(cause->problem));
        } else {
            // Which folder kept it out is seen at the folder: one that takes files is not blamed,
            // and the frame waits its own pause.
            lookAtFolder(file->bytes.size());
            if (m_folder.problem == FolderProblem::None) {
                logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" could not be kept; it is tried again in {} s",
                          m_deviceId, loggable(event.filename),
                          std::chrono::duration_cast<std::chrono::seconds>(pauseAfter(attempts)).count());
            } else {
                m_nextFolderCheck = now + kFolderCheckPause;
                logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" could not be kept - the photo folder \"{}\" is {} ({} "
                          "MB free); it waits on the camera", m_deviceId, loggable(event.filename), m_downloadDir,
                          folderProblemText(m_folder.problem), m_folder.freeBytes >> 20);
            }
        }
    }
    if (file) {
        // The read handed the frame over: these bytes are its only copy now.
        if (!m_driver->offersAgainAfterRead(event.handle)) {
            if (heldBytes() + file->bytes.size() > m_mostHeldBytes)
                return loseFrame(event, "the camera gave it over and no more frames can be held in memory");
            next.held = std::move(file);
        }
    } else {
        logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" waits on the camera - it is read again in {} s", m_deviceId,
                  loggable(event.filename),
                  std::chrono::duration_cast<std::chrono::seconds>(pauseAfter(attempts)).count());
    }
    addWaiting(std::move(next));
}

bool CameraEngine::folderTakesFiles(uint64_t bytes, Clock::time_point now) {
    lookAtFolder(bytes);
    if (m_folder.problem == FolderProblem::None)
        return true;
    m_nextFolderCheck = now + kFolderCheckPause;
    reportFolder();
    return false;
}

uint64_t CameraEngine::heldBytes() const {
    uint64_t bytes = 0;
    for (const WaitingFrame& frame : m_waiting)
        bytes += frame.held ? frame.held->bytes.size() : 0;
    return bytes;
}

bool CameraEngine::mustWait(const CameraDriverEvent& event) const {
    if (m_folder.problem != FolderProblem::None)
        return true;
    return event.groupId != 0 && std::any_of(m_waiting.begin(), m_waiting.end(), [&](const WaitingFrame& frame) {
               return frame.event.groupId == event.groupId;
           });
}

void CameraEngine::addWaiting(WaitingFrame frame) {
    const CameraDriverEvent& offered = frame.event;
    const auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const WaitingFrame& waiting) {
        return waiting.event.filename == offered.filename &&
               (offered.groupId != 0 ? waiting.event.groupId == offered.groupId : waiting.event.handle == offered.handle);
    });
    if (same != m_waiting.end()) {
        // Offered again by its camera (under a new handle or the same): read it as soon as it may be.
        same->event = std::move(frame.event);
        same->nextTry = std::min(same->nextTry, frame.nextTry);
    } else {
        m_waiting.push_back(std::move(frame));
    }
    reportFolder();
}

bool CameraEngine::retryWaitingFrame(Clock::time_point now) {
    if (m_waiting.empty())
        return false;
    if (m_dataFolderKeptOut) {
        if (folderWatchProblem(WatchedFolder::Data) != FolderProblem::None)
            return false;
        m_dataFolderKeptOut = false;
        for (WaitingFrame& frame : m_waiting)
            frame.nextTry = now;
    }
    if (m_folder.problem != FolderProblem::None) {
        if (now < m_nextFolderCheck)
            return false;
        uint64_t largest = 0;
        for (const WaitingFrame& frame : m_waiting)
            largest = std::max(largest, frame.bytes);
        lookAtFolder(largest);
        m_nextFolderCheck = now + kFolderCheckPause;
        reportFolder();
        if (m_folder.problem != FolderProblem::None)
            return false;
        logPrintf(QZ_LOG_INFO, "camera {}: the photo folder takes files again - keeping {} waiting frame(s)",
                  m_deviceId, m_waiting.size());
        folderRemoveUnfinishedFiles(pathFromUtf8(m_downloadDir.view()));  // the room they had before
        for (WaitingFrame& frame : m_waiting)
            frame.nextTry = now;
    }
    // The files of one capture group go in the order they were announced.
    for (auto frame = m_waiting.begin(); frame != m_waiting.end(); ++frame) {
        const uint64_t group = frame->event.groupId;
        if (frame->nextTry > now ||
            (group != 0 && std::any_of(m_waiting.begin(), frame, [&](const WaitingFrame& earlier) {
                 return earlier.event.groupId == group;
             })))
            continue;
        WaitingFrame tried = std::move(*frame);
        m_waiting.erase(frame);
        fetchFrame(std::move(tried), now);
        return true;
    }
    return false;
}

CameraEngine::Fate CameraEngine::fateOf(const WaitingFrame& frame) const {
    if (frame.held)
        return Fate::lost;
    if (!frame.event.inBuffer)
        return Fate::onCard;
    return m_driver->keepsUnkeptForNextConnection() ? Fate::keptByCamera : Fate::lost;
}

void CameraEngine::loseWaitingFrames(const char* reason) {
    for (const WaitingFrame& frame : std::exchange(m_waiting, {})) {
        switch (fateOf(frame)) {
        case Fate::onCard:
            logPrintf(QZ_LOG_INFO, "camera {}: \"{}\" stays on the camera's card, to be imported from it - {}",
                      m_deviceId, loggable(frame.event.filename), reason);
            break;
        case Fate::keptByCamera:
            logPrintf(QZ_LOG_INFO, "camera {}: \"{}\" stays on the camera, to be read at its next connection - {}",
                      m_deviceId, loggable(frame.event.filename), reason);
            break;
        case Fate::lost: loseFrame(frame.event, reason); break;
        }
    }
    reportFolder();
}

void CameraEngine::loseFrame(const CameraDriverEvent& event, std::string_view reason) {
    logPrintf(QZ_LOG_WARNING, "camera {}: \"{}\" was lost before it could be kept - {}", m_deviceId,
              loggable(event.filename), reason);
    eventPost(buildFrameLostEvent(m_deviceId, event.filename.view()));
}

void CameraEngine::keepWaitingFramesBeforeClosing() {
    if (m_waiting.empty() || m_lost)
        return;
    const Clock::time_point deadline = Clock::now() + kClosingBound;
    if (m_folder.problem != FolderProblem::None) {
        m_nextFolderCheck = Clock::time_point();
        if (!retryWaitingFrame(Clock::now()) && m_folder.problem != FolderProblem::None)
            return loseWaitingFrames("the photo folder could not take it when the camera closed");
    }
    // Each waiting frame is read once more, in order; those that fail again stay in the list.
    size_t left = m_waiting.size();
    while (left-- > 0 && Clock::now() < deadline && !m_driver->lost()) {
        for (WaitingFrame& frame : m_waiting)
            frame.nextTry = Clock::time_point();
        if (!retryWaitingFrame(Clock::now()))
            break;
    }
    loseWaitingFrames("the camera closed before it could be read");
}

void CameraEngine::followPhotoFolder() {
    const uint64_t changes = cameraPhotoFolderChanges();
    if (changes == m_photoFolderChanges)
        return;
    m_photoFolderChanges = changes;
    m_downloadDir = cameraDownloadDir();
    m_nextFolderCheck = Clock::time_point();  // a folder that could not take files is checked at once
}

void CameraEngine::lookAtFolder(uint64_t bytes) {
    m_folderTakenUp = folderWatchPhotoTakenUp();
    m_folder = folderCheckPhotoSubfolder(cameraFolder(), bytes);
}

void CameraEngine::reportFolder() {
    WaitingFates fates;
    for (const WaitingFrame& frame : m_waiting) {
        const Fate fate = fateOf(frame);
        fates.kept += fate == Fate::keptByCamera ? 1 : 0;
        fates.onCard += fate == Fate::onCard ? 1 : 0;
    }
    // Told in order with the watch's words: a look that found the folder in trouble before the
    // watch saw it take files again is not told as the folder's state now.
    const FolderState told = folderWatchTellLook(m_folder, m_folderTakenUp, [&](const FolderState& folder) {
        if (folder.problem == m_reportedProblem && m_waiting.size() == m_reportedWaiting &&
            fates.kept == m_reportedFates.kept && fates.onCard == m_reportedFates.onCard)
            return;
        m_reportedProblem = folder.problem;
        m_reportedWaiting = m_waiting.size();
        m_reportedFates = fates;
        eventPost(buildFolderEvent(m_deviceId, m_waiting.size(), folder.problem, m_downloadDir.view(),
                                   folder.freeBytes, fates));
    });
    // What the look found no longer holds: the folder is looked at again at the next tick, and
    // the frames that wait for it are kept then.
    if (told.problem != m_folder.problem)
        m_nextFolderCheck = Clock::time_point();
}

}  // namespace qz
