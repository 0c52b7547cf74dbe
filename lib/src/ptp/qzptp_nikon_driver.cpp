// The Nikon driver's connection, application mode and busy handling. A release or focus is started
// at once; the request stays open in `m_busy` until DeviceReady stops answering busy, which tick
// asks at most every 100 ms, so the device thread is never held for the length of a shot. Only
// settle (at connect and disconnect) sleeps, in 100 ms steps through the clock it was given.
#include "ptp/qzptp_nikon_driver.h"

#include <algorithm>
#include <thread>

#include "core/qzcore_log.h"
#include "ptp/qzptp_nikon_operations.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

constexpr uint16_t PROPERTY_APPLICATION_MODE = 0xD1F0;
constexpr uint16_t RESPONSE_OUT_OF_FOCUS = 0xA002;
// Holds the responded bit as well as the code, and is compared whole, so a missing answer is never
// taken for busy.
constexpr uint32_t OUTCOME_BUSY = PTP_OUTCOME_RESPONDED | 0x2019;
constexpr std::chrono::milliseconds SETTLE_LIMIT{30'000};
constexpr std::chrono::milliseconds SETTLE_STEP{100};
// One nanosecond under 100 ms: pollBusy skips a gap up to and including this value, so a tick
// exactly 100 ms after the last poll asks again.
constexpr std::chrono::nanoseconds POLL_INTERVAL{99'999'999};
constexpr std::chrono::seconds FOCUS_LIMIT{10};
constexpr std::chrono::seconds CAPTURE_LIMIT{120};

const char* kindName(bool focus) { return focus ? "autofocus" : "capture"; }

}  // namespace

// The steady clock keeps the waits right when the system time is changed. The pause blocks the
// calling thread.
PtpNikonClock ptpNikonRealClock() {
    return PtpNikonClock{[] { return std::chrono::steady_clock::now(); },
                         [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

PtpNikonDriver::PtpNikonDriver(PtpDevice& device, PtpNikonClock clock) : PtpDriver(device), m_clock(std::move(clock)) {}

// Reads what the body itself lists in DeviceInfo. The callers here use it to choose a fallback or
// leave a step out instead of sending an operation the body does not know.
bool PtpNikonDriver::supports(uint16_t operation) const {
    const std::vector<uint16_t>& operations = m_device.deviceInfo().operations;
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

bool PtpNikonDriver::canDeleteSdram() const { return supports(PtpNikonOperation::DELETE_IMAGES_IN_SDRAM); }

// The low 16 bits of an outcome are the response code and count only when the responded bit is
// set. OutOfFocus is named before the profile is asked, so its text does not depend on the
// profile.
String PtpNikonDriver::responseText(uint32_t outcome) const {
    if ((outcome & PTP_OUTCOME_RESPONDED) == 0)
        return String("no answer");
    const uint16_t response = uint16_t(outcome);
    if (response == RESPONSE_OUT_OF_FOCUS)
        return String("OutOfFocus (0xA002)");
    if (String name = m_device.profile().responseName(response); !name.empty())
        return format("{} (0x{:04X})", name, response);
    return format("0x{:04X}", response);
}

// The descriptor is read first because the value must be written in the data type the body
// reports. If the profile lacks the property or the read fails, nothing is written.
void PtpNikonDriver::setApplicationMode(bool on) {
    if (!m_device.profile().property(PROPERTY_APPLICATION_MODE))
        return;
    PtpSession& session = m_device.session();
    std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(session, PROPERTY_APPLICATION_MODE);
    if (!desc)
        return;
    const uint32_t outcome =
        ptpSetDevicePropValue(session, PROPERTY_APPLICATION_MODE, PtpValue{uint64_t(on ? 1 : 0), desc->dataType});
    if (outcome != PTP_OUTCOME_OK)
        logPrintf(QZ_LOG_WARNING, "nikon: ApplicationMode {} refused - {}", on ? "on" : "off", responseText(outcome));
}

// A body without DeviceReady counts as ready at once. Any outcome but busy ends the wait, no
// answer included, so the caller must look at the result to know whether the camera is well.
uint32_t PtpNikonDriver::settle(std::chrono::milliseconds limit) {
    if (!supports(PtpNikonOperation::DEVICE_READY))
        return PTP_OUTCOME_OK;
    const auto start = m_clock.now();
    uint32_t outcome = ptpNikonDeviceReady(m_device.session());
    // Asking once before the first pause lets a ready body through without a sleep.
    if (outcome != OUTCOME_BUSY)
        return outcome;
    // The time is checked before the pause, so the wait can overrun by a step and a transaction: a
    // check at 29.95 s still pauses and ends after 30.05 s.
    while (m_clock.now() < start + limit) {
        m_clock.pause(SETTLE_STEP);
        outcome = ptpNikonDeviceReady(m_device.session());
        if (outcome != OUTCOME_BUSY)
            return outcome;
    }
    logPrintf(QZ_LOG_WARNING, "nikon: the camera is still busy after {} s",
              std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return OUTCOME_BUSY;
}

// The left frames are announced whether or not the body can delete; the delete with handle 0, for
// the whole SDRAM, needs both conditions. The result is always true, as a refused step does not
// end the connection.
bool PtpNikonDriver::connect() {
    handshake();
    // A frame an earlier session left unkept has its only copy in the SDRAM.
    if (announceLeftInSdram() && canDeleteSdram())
        ptpNikonDeleteImagesInSdram(m_device.session(), 0);
    return true;
}

// `m_sdramHandles` is kept too, so announce passes over frames the body names a second time.
bool PtpNikonDriver::reconnect() {
    // The SDRAM may hold frames announced and not yet kept, whose only copy it is.
    handshake();
    return true;
}

// The settle comes last, so that connect turns to the event queue only once the mode changes are
// through or the limit has passed.
void PtpNikonDriver::handshake() {
    if (supports(PtpNikonOperation::CHANGE_CAMERA_MODE))
        ptpNikonChangeCameraMode(m_device.session(), 0);
    setApplicationMode(true);
    settle(SETTLE_LIMIT);
}

// The SDRAM is not emptied here: each kept frame was deleted as it was kept, so what is left is
// unkept (or released since the last poll) and is offered again at the next connection.
void PtpNikonDriver::disconnect() {
    // Closes a request still in flight before the driver goes. If the limit runs out, settle
    // returns busy, which finishBusy reports as FAILED.
    finishBusy(settle(SETTLE_LIMIT));
    setApplicationMode(false);
    if (!m_sdramHandles.empty())
        logPrintf(QZ_LOG_WARNING, "nikon: {} frame(s) not kept are left in the camera's memory", m_sdramHandles.size());
    m_sdramHandles.clear();
}

// Browsing starts even if the body refuses to leave ApplicationMode; the refusal is only logged.
bool PtpNikonDriver::openCard() {
    setApplicationMode(false);
    return true;
}

void PtpNikonDriver::closeCard() { setApplicationMode(true); }

// On false the request is already finished, so the caller must return without finishing it again.
// DeviceReady is asked as well as `m_busy`, because the body can be busy with something this
// driver did not start. Only a busy answer refuses; other outcomes let the request go on.
bool PtpNikonDriver::mayStart(uint64_t requestId, const char* name) {
    if (m_busy) {
        logPrintf(QZ_LOG_WARNING, "nikon: {} refused - request {} is still running", name, m_busy->requestId);
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return false;
    }
    if (supports(PtpNikonOperation::DEVICE_READY) && ptpNikonDeviceReady(m_device.session()) == OUTCOME_BUSY) {
        logPrintf(QZ_LOG_WARNING, "nikon: {} refused - the camera is busy", name);
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return false;
    }
    return true;
}

void PtpNikonDriver::capture(uint64_t requestId) {
    if (!mayStart(requestId, "capture"))
        return;
    // With the stamp at 0, announce draws a new group id, so this release's files cannot join the
    // previous pair if its CaptureComplete never came.
    m_groupStamp = 0;
    PtpSession& session = m_device.session();
    uint32_t outcome = 0;
    const char* operation = nullptr;
    // The preferred operation serves both deliveries through its last argument: 0 for the card,
    // `m_recordingMedia` for the computer. Bodies without it need a separate operation for each.
    if (supports(PtpNikonOperation::INITIATE_CAPTURE_REC_IN_MEDIA)) {
        outcome = ptpNikonInitiateCaptureRecInMedia(session, 0xFFFFFFFE, m_hostDelivery ? m_recordingMedia : 0);
        operation = "InitiateCaptureRecInMedia";
    } else if (m_hostDelivery) {
        outcome = ptpNikonInitiateCaptureRecInSdram(session, 0xFFFFFFFF);
        operation = "InitiateCaptureRecInSdram";
    } else {
        // The two zeros leave storage and format to the camera.
        outcome = ptpInitiateCapture(session, 0, 0);
        operation = "InitiateCapture";
    }
    if (outcome != PTP_OUTCOME_OK) {
        logPrintf(QZ_LOG_WARNING, "nikon: the camera refused the capture - {} answered {}", operation,
                  responseText(outcome));
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // Without DeviceReady the end of the shot cannot be seen, so OK here means only that the
    // camera accepted the release.
    if (!supports(PtpNikonOperation::DEVICE_READY)) {
        m_device.finish(requestId, PtpDeviceStatus::OK);
        return;
    }
    // The empty `lastPoll` makes the next tick ask at once.
    m_busy = NikonBusy{m_clock.now(), std::nullopt, requestId, false};
}

void PtpNikonDriver::autofocus(uint64_t requestId) {
    // Focus has no use without DeviceReady, which alone brings its result. This check must return
    // before mayStart, which may finish the request itself.
    if (!supports(PtpNikonOperation::AF_DRIVE) || !supports(PtpNikonOperation::DEVICE_READY)) {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
        return;
    }
    if (!mayStart(requestId, "autofocus"))
        return;
    const uint32_t outcome = ptpNikonAfDrive(m_device.session());
    if (outcome != PTP_OUTCOME_OK) {
        logPrintf(QZ_LOG_WARNING, "nikon: the camera refused to focus - AfDrive answered {}", responseText(outcome));
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    m_busy = NikonBusy{m_clock.now(), std::nullopt, requestId, true};
}

// `now` comes from tick while `started` came from `m_clock`, so both must run on the same time
// base.
void PtpNikonDriver::pollBusy(std::chrono::steady_clock::time_point now) {
    if (!m_busy)
        return;
    if (m_busy->lastPoll && now - *m_busy->lastPoll <= POLL_INTERVAL)
        return;
    m_busy->lastPoll = now;
    const uint32_t outcome = ptpNikonDeviceReady(m_device.session());
    if (outcome != OUTCOME_BUSY) {
        finishBusy(outcome);
        return;
    }
    // The limit is looked at only after a busy answer: a capture found ready at 130 s still ends
    // OK, while one still busy at 120 s is given up.
    const std::chrono::seconds limit = m_busy->focus ? FOCUS_LIMIT : CAPTURE_LIMIT;
    if (now - m_busy->started < limit)
        return;
    logPrintf(QZ_LOG_WARNING, "nikon: the camera is still busy with the {} after {} s", kindName(m_busy->focus),
              limit.count());
    m_device.finish(m_busy->requestId, PtpDeviceStatus::FAILED);
    m_busy.reset();
}

// Does nothing when no request is open, so disconnect can call it unconditionally.
void PtpNikonDriver::finishBusy(uint32_t outcome) {
    if (!m_busy)
        return;
    // The copy outlives the reset, and the reset comes before finish, so whatever finish sets off
    // finds the driver free.
    const NikonBusy busy = *m_busy;
    m_busy.reset();
    if (outcome == PTP_OUTCOME_OK) {
        m_device.finish(busy.requestId, PtpDeviceStatus::OK);
        return;
    }
    // OutOfFocus gets its own text because a capture that fails this way took no picture; the
    // request ends FAILED in both branches.
    if (outcome == (PTP_OUTCOME_RESPONDED | RESPONSE_OUT_OF_FOCUS))
        logPrint(QZ_LOG_WARNING, String(busy.focus ? "nikon: the camera could not find focus (OutOfFocus)"
                                                   : "nikon: the camera did not fire - it could not find focus "
                                                     "(OutOfFocus)"));
    else
        logPrintf(QZ_LOG_WARNING, "nikon: the {} ended badly - DeviceReady answered {}", kindName(busy.focus),
                  responseText(outcome));
    m_device.finish(busy.requestId, PtpDeviceStatus::FAILED);
}

}  // namespace qz
