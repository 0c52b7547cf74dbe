// The Sigma driver's poll loop, paced only by the `now` each tick is given: 50 ms while a capture
// is pending, an ImageID is tracked or the body has control, 1 s otherwise. Under the computer's
// control every tracked ImageID is polled and captures finish from its CaptStatus; under the
// body's control the database head is taken one ImageID at a time. In both an ImageID is cleared
// only once every file it listed is kept, even after it reads as ended. A stalled body is
// reported once per stall.
#include <algorithm>
#include <string>

#include "core/qzcore_log.h"
#include "ptp/qzptp_sigma_driver.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

// Both intervals are minimum gaps: a tick that comes sooner only drains events, so the real pace
// also depends on how often tick is called.
constexpr auto ACTIVE_POLL_INTERVAL = 50ms;
constexpr auto IDLE_POLL_INTERVAL = 1000ms;
constexpr auto CAPTURE_TIMEOUT = 60s;
constexpr auto STALL_TIME = 5s;
constexpr auto LOST_FRAME_SPACING = 5s;
// ImageIDs 0 to 28 are asked for when a stall is reported.
constexpr uint8_t STALL_DIAGNOSTIC_IDS = 29;
constexpr uint16_t CAMERA_STATUS_BUSY = 3;
// The destination is a bit mask, so 2 and 3 both include the PC while 1 does not.
constexpr uint8_t DESTINATION_PC_BIT = 0x02;

// {5, 0x2019} becomes "0x0005 0x2019"; an empty list reads "none" so that the log shows no blank
// brackets.
String hexList(const std::vector<uint16_t>& values) {
    if (values.empty())
        return String("none");
    std::string text;
    for (uint16_t value : values) {
        if (!text.empty())
            text += ' ';
        text += fmt::format("0x{:04X}", value);
    }
    return String(std::move(text));
}

}  // namespace

std::vector<PtpDeviceEvent> PtpSigmaDriver::tick(TimePoint now) {
    if (!m_controlOpen)
        return m_device.drainEvents();
    // The conditional binds looser than ||, so either a tracked ImageID or the body's control is
    // enough for the short interval.
    const auto quietPeriod = [&] {
        return !m_images.empty() || cameraHasControl() ? ACTIVE_POLL_INTERVAL : IDLE_POLL_INTERVAL;
    };
    std::chrono::steady_clock::duration period = quietPeriod();
    if (m_pendingCapture != 0) {
        // capture() is given no time, so the timeout runs from the first tick that finds a capture
        // pending without a start time.
        if (!m_captureStarted) {
            m_captureStarted = now;
            period = ACTIVE_POLL_INTERVAL;
        } else if (now - *m_captureStarted < CAPTURE_TIMEOUT) {
            period = ACTIVE_POLL_INTERVAL;
        } else {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: capture produced no result in {}s", CAPTURE_TIMEOUT.count());
            // The image stays tracked but loses its request, so a late picture is still announced
            // and kept without finishing a request that has already failed.
            if (m_expectedImage)
                if (const auto tracked = m_images.find(*m_expectedImage); tracked != m_images.end())
                    tracked->second.requestId = 0;
            m_device.finish(m_pendingCapture, PtpDeviceStatus::FAILED);
            m_pendingCapture = 0;
            m_expectedImage.reset();
            period = quietPeriod();
        }
    }
    // With a 50 ms period and a last poll at 100 ms, a tick at 149 ms only drains events and one
    // at 150 ms polls. The first tick has no last poll and goes straight through.
    if (m_lastPoll && now - *m_lastPoll < period)
        return m_device.drainEvents();
    m_lastPoll = now;
    pollImages(now);
    return m_device.drainEvents();
}

void PtpSigmaDriver::pollImages(TimePoint now) {
    PtpSession& session = m_device.session();
    // An unreadable status does not end the poll: tracked ImageIDs are still read one by one, and
    // only the reported changes are missed.
    const std::optional<PtpSigmaCamStatus> block = ptpSigmaGetCamStatus(session);
    const String summary = block ? String(fmt::format("CameraStatus 0x{:04X}, changed operations [{}], changed ImageIDs [{}]",
                                                      block->cameraStatus, hexList(block->changedOperations),
                                                      hexList(block->changedImageIds)))
                                 : String("unreadable");
    // Any changed ImageID is logged even when the text repeats; otherwise only a new summary is,
    // which keeps an idle body from filling the log.
    if ((block && !block->changedImageIds.empty()) || summary != m_lastStatusSummary) {
        logPrintf(QZ_LOG_DEBUG, "ptp/sigma: GetCamStatus2 {}", summary);
        m_lastStatusSummary = summary;
    }
    const bool permissionChanged =
        block && std::find(block->changedOperations.begin(), block->changedOperations.end(),
                           PtpSigmaOperation::GET_OP_PERMISSION) != block->changedOperations.end();
    // Under the body's control the permission is read at every poll, so control coming back is
    // noticed even if the status does not report it. A failed read keeps the last value. This must
    // precede the control check below, which picks the branch for this same poll.
    if (permissionChanged || cameraHasControl())
        if (std::optional<PtpSigmaOpPermission> permission = ptpSigmaGetOpPermission(session))
            m_opPermission = *permission;
    checkStall(block, now);
    if (cameraHasControl()) {
        // The call is made even with nothing changed, because it also clears an ImageID whose
        // files have been kept since.
        serviceChanged(block ? block->changedImageIds : std::vector<uint16_t>{}, now);
        return;
    }

    // The IDs are copied first because updateImage can erase entries from m_images, which would
    // invalidate an iterator held across the call.
    std::vector<uint8_t> tracked;
    for (const auto& [id, image] : m_images)
        tracked.push_back(id);
    for (uint8_t id : tracked) {
        const auto image = m_images.find(id);
        if (image == m_images.end())
            continue;
        // An ImageID that cannot be read is dropped unless a capture waits on it; that one stays
        // tracked until it answers or the capture times out.
        if (std::optional<PtpSigmaCaptStatus> status = ptpSigmaGetCaptStatus(session, id))
            updateImage(*status, now);
        else if (image->second.requestId == 0)
            m_images.erase(image);
    }

    if (block)
        for (uint16_t changed : block->changedImageIds) {
            // Reported IDs are 16 bits wide but ImageIDs are 8: without the bound, 256 would be
            // taken for ImageID 0. Tracked ones were already polled above.
            if (changed > 255 || m_images.contains(uint8_t(changed)))
                continue;
            const uint8_t id = uint8_t(changed);
            const std::optional<PtpSigmaCaptStatus> status = ptpSigmaGetCaptStatus(session, id);
            if (!status) {
                logPrintf(QZ_LOG_DEBUG, "ptp/sigma: reported change to ImageID {}, whose CaptStatus is unreadable", id);
                continue;
            }
            logPrintf(QZ_LOG_DEBUG,
                      "ptp/sigma: reported change to untracked ImageID {}: CaptStatus 0x{:04X} destination {} "
                      "(database head {} tail {})",
                      id, status->captStatus, status->destination, status->imageDbHead, status->imageDbTail);
            // An ImageID still at 0 has nothing to follow, and tracking it here could hand it the
            // pending capture.
            if (status->captStatus == 0)
                continue;
            Image& image = m_images[id];
            // The body may use another ImageID than the expected one. If 7 is expected but still
            // at 0 when 8 reports progress, 7 is dropped and 8 takes over the request. Once 7 has
            // moved past 0 it keeps the request, and 8 is tracked with none.
            if (m_pendingCapture != 0) {
                if (m_expectedImage) {
                    const auto expected = m_images.find(*m_expectedImage);
                    if (expected != m_images.end() && expected->second.captStatus == 0) {
                        m_images.erase(expected);
                        m_expectedImage = id;
                        image.requestId = m_pendingCapture;
                    }
                } else {
                    m_expectedImage = id;
                    image.requestId = m_pendingCapture;
                }
            }
            updateImage(*status, now);
        }
    // Listing comes last so that it judges staged and ended ImageIDs by the statuses just read.
    announceReady(now);
}

// An ImageID that ended (0x8xxx, which the body reports once its files were read) or failed
// (0x6xxx) stays tracked until announceReady clears it with every file it listed kept.
void PtpSigmaDriver::updateImage(const PtpSigmaCaptStatus& status, TimePoint now) {
    // The head and tail are stored even for an untracked ImageID, since oldestImage measures age
    // from the head.
    m_databaseHead = status.imageDbHead;
    m_databaseTail = status.imageDbTail;
    const auto found = m_images.find(status.imageId);
    if (found == m_images.end())
        return;
    Image& image = found->second;
    if (status.captStatus != image.captStatus || status.destination != image.destination) {
        logPrintf(QZ_LOG_DEBUG, "ptp/sigma: ImageID {} CaptStatus 0x{:04X} destination {} (database head {} tail {})",
                  status.imageId, status.captStatus, status.destination, status.imageDbHead, status.imageDbTail);
        // A change of destination alone logs the line above but does not repeat the warning.
        if (isError(status.captStatus) && status.captStatus != image.captStatus)
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: ImageID {} ended with CaptStatus 0x{:04X}", status.imageId,
                      status.captStatus);
        image.captStatus = status.captStatus;
        image.destination = status.destination;
    }
    // These branches run at every poll, not only on a change, so finishCapture is called again for
    // an image that stays at the same status.
    if (isError(status.captStatus)) {
        finishCapture(image, PtpDeviceStatus::FAILED);
    } else if (isEnded(status.captStatus)) {
        finishCapture(image, PtpDeviceStatus::OK);
    } else if (status.captStatus == 0) {
        // With a request waiting, 0 means the capture has not progressed yet; without one the
        // entry is of no more use. The image reference is dead after the erase.
        if (image.requestId == 0)
            m_images.erase(found);
    } else if (status.captStatus == 2 || status.captStatus == 4) {
        // The request finishes here already, before the files are staged at 5; a status such as 1
        // or 3 leaves it waiting.
        finishCapture(image, PtpDeviceStatus::OK);
    } else if (status.captStatus == 5) {
        finishCapture(image, PtpDeviceStatus::OK);
        // Only the first sighting is stored, because announceReady measures its 30 s release wait
        // from it.
        if (!image.readySince)
            image.readySince = now;
    }
}

// Tracking ends before the command is sent and whatever it answers: a refused clear is logged, not
// retried here. References into m_images for this ID are invalid afterwards.
void PtpSigmaDriver::releaseImage(uint8_t id) {
    logPrintf(QZ_LOG_DEBUG, "ptp/sigma: clearing ImageID {}", id);
    m_images.erase(id);
    const uint32_t outcome = ptpSigmaClearImageDbSingle(m_device.session(), id);
    // The test covers 17 bits, one more than the response code that is logged: an outcome of
    // 0x12019 would print as 0x2019.
    if ((outcome & 0x1FFFF) != PTP_OUTCOME_OK)
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: ClearImageDBSingle({}) failed (rc 0x{:04X})", id,
                  outcome == 0 ? 0u : outcome & 0xFFFF);
}

void PtpSigmaDriver::checkStall(const std::optional<PtpSigmaCamStatus>& block, TimePoint now) {
    bool stalled = false;
    // The frame buffer is read only when the cheaper signs already point to a stall. An unreadable
    // count is an empty optional, which never equals 0, so it does not count as full.
    if (block && block->cameraStatus == CAMERA_STATUS_BUSY && block->changedImageIds.empty() && m_controlOpen)
        stalled = readFrameBufferFree() == 0u;
    // One poll without the signs, an unreadable status included, restarts the wait, so the 5 s
    // must be unbroken.
    if (!stalled) {
        if (m_stallReported)
            logPrintf(QZ_LOG_INFO, "ptp/sigma: the body is making images again");
        m_stallSince.reset();
        m_stallReported = false;
        return;
    }
    if (!m_stallSince) {
        m_stallSince = now;
        return;
    }
    if (m_stallReported || now - *m_stallSince < STALL_TIME)
        return;
    m_stallReported = true;
    logPrintf(QZ_LOG_ERROR,
              "ptp/sigma: the body has stopped making images - busy, its frame buffer full and no ImageID changing "
              "for {}s. Unplug the USB cable and plug it back in to recover",
              STALL_TIME.count());
    // These reads cost a command per ImageID, so they run only once, with the report.
    PtpSession& session = m_device.session();
    for (uint8_t id = 0; id < STALL_DIAGNOSTIC_IDS; ++id) {
        const std::optional<PtpSigmaCaptStatus> status = ptpSigmaGetCaptStatus(session, id);
        if (status && (status->captStatus != 0 || status->destination != 0))
            logPrintf(QZ_LOG_INFO,
                      "ptp/sigma: stalled ImageID {}: CaptStatus 0x{:04X} destination {} (database head {} tail {})",
                      id, status->captStatus, status->destination, status->imageDbHead, status->imageDbTail);
    }
    if (std::optional<std::vector<PtpSigmaPictFile>> files = ptpSigmaGetPictFileInfo(session))
        for (const PtpSigmaPictFile& file : *files)
            logPrintf(QZ_LOG_INFO, "ptp/sigma: stalled with {} listed, {} bytes at 0x{:08X}",
                      loggable(file.fileName), file.fileSize, file.fileAddress);
}

void PtpSigmaDriver::serviceChanged(const std::vector<uint16_t>& changed, TimePoint now) {
    // Clearing comes first so that a finished head makes room before the changes below offer
    // another.
    clearWhenFetched();
    for (uint16_t changedId : changed) {
        if (changedId > 255)
            continue;
        const std::optional<PtpSigmaCaptStatus> status = ptpSigmaGetCaptStatus(m_device.session(), uint8_t(changedId));
        if (!status)
            continue;
        logImage(*status);
        logStaged(*status, now);
        // Only the head can be serviced at once; a staged ImageID behind it is parked in
        // m_stagedForHost. If 5 is parked and a later status for 6 names 5 as the head, 5 is
        // serviced then, as status 5 with its stored destination.
        if (status->imageId == status->imageDbHead) {
            m_stagedForHost.erase(status->imageId);
            serviceHead(status->imageId, status->captStatus, status->destination);
            continue;
        }
        if (status->captStatus == 5 && (status->destination & DESTINATION_PC_BIT))
            m_stagedForHost.try_emplace(status->imageId, status->destination);
        if (const auto head = m_stagedForHost.find(status->imageDbHead); head != m_stagedForHost.end()) {
            // The destination is copied out because the erase destroys the entry it is read from.
            const uint8_t destination = head->second;
            m_stagedForHost.erase(head);
            serviceHead(status->imageDbHead, 5, destination);
        }
    }
}

// A head that ended is listed too before it is cleared: an earlier connection may have read its
// files (which is what ends it) without keeping them.
void PtpSigmaDriver::serviceHead(uint8_t id, uint16_t captStatus, uint8_t destination) {
    // One head is handled at a time: until the files of the held ImageID are kept and it is
    // cleared, no other is listed.
    if (m_clearAfterFetch)
        return;
    const bool staged = captStatus == 5 && (destination & DESTINATION_PC_BIT);
    if (!staged && !isError(captStatus) && !isEnded(captStatus))
        return;
    if (isError(captStatus))
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: ImageID {} ended with CaptStatus 0x{:04X}", id, captStatus);
    std::optional<std::set<FileKey>> listed = announceFiles(destination);
    if (!listed)
        return;
    // An ended head with no files has nothing left to keep and is cleared now; a staged one may
    // still get its listing, so it is left alone.
    if (listed->empty()) {
        if (!staged)
            releaseImage(id);
        return;
    }
    m_clearAfterFetch = id;
    m_clearFiles = std::move(*listed);
    // If every listed file was kept earlier, no further objectKept call would come for them, so
    // the check is made here too.
    clearWhenFetched();
}

void PtpSigmaDriver::clearWhenFetched() {
    if (!m_clearAfterFetch)
        return;
    for (const FileKey& key : m_clearFiles)
        if (!m_fetched.contains(key))
            return;
    // The release reads the ID from the optional, so it has to come before the reset.
    releaseImage(*m_clearAfterFetch);
    m_clearAfterFetch.reset();
    m_clearFiles.clear();
}

void PtpSigmaDriver::logImage(const PtpSigmaCaptStatus& status) {
    String text(fmt::format("CaptStatus 0x{:04X} destination {}", status.captStatus, status.destination));
    String& last = m_imageLogText[status.imageId];
    // The head and tail are left out of the comparison, so their movement alone logs nothing. A
    // first sighting compares with an empty string and is logged.
    if (text == last)
        return;
    logPrintf(QZ_LOG_DEBUG, "ptp/sigma: ImageID {}{} {} (head {} tail {})", status.imageId,
              status.imageId == status.imageDbHead ? " (head)" : "", text, status.imageDbHead, status.imageDbTail);
    last = std::move(text);
}

void PtpSigmaDriver::logStaged(const PtpSigmaCaptStatus& status, TimePoint now) {
    if (status.captStatus != 0 || status.destination == 0 || status.imageId == status.imageDbHead)
        return;
    // The spacing is shared by all ImageIDs: a second lost frame within 5 s of a warning goes
    // unlogged, whatever its ID.
    if (m_lastLostFrameLog && now - *m_lastLostFrameLog < LOST_FRAME_SPACING)
        return;
    logPrintf(QZ_LOG_WARNING, "ptp/sigma: ImageID {} is cleared but staged for destination {} - the camera has lost a frame",
              status.imageId, status.destination);
    m_lastLostFrameLog = now;
}

}  // namespace qz
