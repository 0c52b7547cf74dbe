// The Canon driver's connection, capture destination, farewell and capture. The handshake fails
// only when the body will not enter remote or event mode or will not answer GetEvent; every other
// step may be refused without effect. A shot is a half press, then a full press, each refusal
// answered FAILED with the lines that tell why.
#include "ptp/qzptp_canon_driver.h"

#include <variant>

#include "core/qzcore_log.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

// Polls of the connection drain; a body whose queue never empties cannot hold the connect.
constexpr int kMaxDrainPolls = 16;

// "0x2019", or "no response" for an outcome of 0.
String responseText(uint32_t outcome) {
    // The mask keeps the low 16 bits, the width of a PTP response code.
    return outcome == 0 ? String("no response") : format("0x{:04x}", outcome & 0xFFFF);
}

uint32_t u32Of(std::span<const uint8_t> bytes, size_t at) {
    // Short payloads read as 0, so the diagnostics can print two words of an event without
    // checking its length. The casts below come before the shifts because a byte shifted by 24
    // could overflow an int.
    if (bytes.size() < at + 4)
        return 0;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

}  // namespace

bool PtpCanonDriver::connect() {
    PtpSession& session = m_device.session();
    // The outcome is not looked at: only the first remote and event mode calls and the event polls
    // can fail the connect.
    ptpCanonGetDeviceInfoEx(session);
    if (ptpCanonSetRemoteMode(session, 1) != PTP_OUTCOME_OK)
        return false;
    if (ptpCanonSetEventMode(session, 1) != PTP_OUTCOME_OK)
        return false;
    ptpCanonRequestDevicePropValue(session, PtpCanonProperty::SERIAL_NUMBER);
    // This second round of mode calls is unchecked, so a refusal here does not undo a connection
    // that already passed the checks above.
    ptpCanonSetRemoteMode(session, 1);
    ptpCanonSetEventMode(session, 1);
    releaseBodyMemory();
    // The result is ignored; without a matching profile entry the body keeps its own destination
    // and the connect goes on.
    setCaptureDestination("host");
    ptpCanonRequestDevicePropValue(session, PtpCanonProperty::SERIAL_NUMBER);
    for (int poll = 0; poll < kMaxDrainPolls; ++poll) {
        size_t records = 0;
        const uint32_t outcome = ptpCanonGetEvent(session, [&](const PtpCanonEvent& record) {
            // Passing false marks these records as backlog from before the session was ready, as
            // opposed to live events from a tick.
            handleEvent(record, false);
            ++records;
        });
        // Only silence fails the connect. A body that answers with an error code and delivers no
        // records counts as drained.
        if ((outcome & PTP_OUTCOME_RESPONDED) == 0)
            return false;
        // The first empty poll ends the drain. After 16 polls that each brought records the
        // connect succeeds all the same.
        if (records == 0)
            break;
    }
    // Taken after the drain, so the session age in the refusal lines leaves out the handshake.
    m_connectedAt = std::chrono::steady_clock::now();
    return true;
}

std::optional<uint64_t> PtpCanonDriver::shutterCount() {
    return ptpReadUnsignedProperty(m_device.session(), m_device.deviceInfo(), PtpCanonProperty::SHUTTER_COUNT);
}

void PtpCanonDriver::disconnect() {
    // Transfers found outstanding at connect and never announced are not this connection's to
    // drop: they stay on the body, which reports them to the next session. The connection that
    // wakes a cold body ends before any tick, and cancelling them there would lose those pictures.
    if (!m_deferred.empty())
        logPrintf(QZ_LOG_INFO, "canon: leaving {} transfer(s) outstanding for the next session", m_deferred.size());
    // Runs while the body is still in remote mode, before the calls below end it. None of the
    // outcomes that follow is checked, so one refusal does not stop the remaining steps.
    cancelOutstandingTransfers("disconnecting");
    PtpSession& session = m_device.session();
    ptpCanonRemoteReleaseOff(session, CanonShutterButton::Full);
    ptpCanonRemoteReleaseOff(session, CanonShutterButton::Half);
    ptpCanonSetRemoteMode(session, 0);
    ptpCanonSetEventMode(session, 0);
}

// Walks the profile values once. If two entries for "host" hold 2 and 4 and neither is preferred,
// the result is 4; if the first is preferred, 2 is returned at once.
std::optional<uint32_t> PtpCanonDriver::destinationWire(std::string_view id) const {
    const PtpProfileProperty* entry = m_device.profile().property(PtpCanonProperty::CAPTURE_DESTINATION);
    if (!entry)
        return std::nullopt;
    std::optional<uint32_t> chosen;
    for (const PtpProfilePropertyValue& value : entry->values) {
        // Values held as another type than an unsigned number give null here and are skipped.
        const auto* wire = std::get_if<uint64_t>(&value.value.value);
        if (!wire || value.storageMode.view() != id)
            continue;
        if (value.preferred)
            return uint32_t(*wire);
        chosen = uint32_t(*wire);
    }
    return chosen;
}

// The number is stored as uint64_t, the form the other unsigned values here use, while the UINT32
// tag states the property's data type.
uint32_t PtpCanonDriver::writeDestination(uint32_t wire) {
    return ptpCanonSetDevicePropValueEx(m_device.session(), PtpCanonProperty::CAPTURE_DESTINATION,
                                        PtpValue{uint64_t(wire), PtpDataType::UINT32});
}

bool PtpCanonDriver::setCaptureDestination(std::string_view id) {
    const std::optional<uint32_t> wire = destinationWire(id);
    if (!wire) {
        logPrintf(QZ_LOG_INFO, "canon: no CaptureDestination wire for '{}' - leaving the body's own setting alone", id);
        return false;
    }
    // A missing profile entry and a refused write both return false; the log level separates them,
    // INFO for the first and WARNING for the second.
    if (writeDestination(*wire) == PTP_OUTCOME_OK)
        return true;
    logPrintf(QZ_LOG_WARNING, "canon: CaptureDestination := {} (0x{:02x}) rejected", id, *wire);
    return false;
}

// The arguments are fixed numbers, not a measurement of any disk, and the outcome is dropped.
void PtpCanonDriver::releaseBodyMemory() { ptpCanonPCHDDCapacity(m_device.session(), 0x4FFFFFFF, 0x1000, 1); }

void PtpCanonDriver::capture(uint64_t requestId) {
    PtpSession& session = m_device.session();
    // Clears the group of the previous shot before anything is pressed, so its raw extension and
    // remaining count cannot be applied to files of this one. Every path below then finishes the
    // request exactly once.
    m_groupId = 0;
    m_groupRemaining = 0;
    m_groupRawExtension = String();
    uint32_t status = 0;
    const uint32_t half = ptpCanonRemoteReleaseOn(session, CanonShutterButton::Half, true, &status);
    if (half != PTP_OUTCOME_OK) {
        logPrintf(QZ_LOG_WARNING,
                  "canon: half-press rejected (rc {}) - the body could not focus, or is not ready to capture",
                  responseText(half));
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // The command can be answered OK while its status still says the press did not take, so both
    // are checked before the full press.
    if (status != 0) {
        logPrintf(QZ_LOG_WARNING, "canon: half-press not honoured (rc ok, status {}) - not attempting the release",
                  status);
        // Unlike the rejected press above, this one was accepted as a command, so the half press
        // is released before giving up.
        ptpCanonRemoteReleaseOff(session, CanonShutterButton::Half);
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    const uint32_t full = ptpCanonRemoteReleaseOn(session, CanonShutterButton::Full, true, &status);
    if (full == PTP_OUTCOME_OK) {
        // The two releases are separate statements on purpose: joined in one && expression, a
        // refused full release would skip the half release and leave the button held.
        const bool fullReleased = ptpCanonRemoteReleaseOff(session, CanonShutterButton::Full) == PTP_OUTCOME_OK;
        const bool halfReleased = ptpCanonRemoteReleaseOff(session, CanonShutterButton::Half) == PTP_OUTCOME_OK;
        // The shot counts as OK only when both releases succeed, even though the full press was
        // accepted.
        m_device.finish(requestId, fullReleased && halfReleased ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
        return;
    }
    logPrintf(QZ_LOG_WARNING, "canon: full-press rejected (rc {}) - half-press had succeeded; last state event {}",
              responseText(full),
              m_lastStateCode == 0 ? String("none this session")
                                   : format("0x{:04x} value {}", m_lastStateCode, m_lastStateValue));
    // Runs before the half press is released, so the logged values describe the body in the state
    // in which it refused. The request is finished only after these round trips.
    logRefusalDiagnostics();
    ptpCanonRemoteReleaseOff(session, CanonShutterButton::Half);
    m_device.finish(requestId, PtpDeviceStatus::FAILED);
}

void PtpCanonDriver::logRefusalDiagnostics() {
    PtpSession& session = m_device.session();
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_connectedAt);
    logPrintf(QZ_LOG_WARNING, "  refusal: session up {}s, {} buffered object(s) outstanding, {} deferred", up.count(),
              m_buffered.size(), m_deferred.size());
    for (uint16_t code : m_device.deviceInfo().deviceProperties) {
        // The descriptor supplies the data type needed to read the value. A property without one
        // is left out of the log.
        const std::optional<PtpDevicePropDesc> desc = ptpGetDevicePropDesc(session, code);
        if (!desc)
            continue;
        const std::optional<PtpValue> value = ptpGetDevicePropValue(session, code, desc->dataType);
        // Only values held as uint64_t are printed; a failed read and a value of another type both
        // appear as "(unreadable)".
        const uint64_t* number = value ? std::get_if<uint64_t>(&value->value) : nullptr;
        logPrintf(QZ_LOG_WARNING, "  refusal: prop 0x{:04x} = {}", code,
                  number ? format("{}", *number) : String("(unreadable)"));
    }
    ptpCanonGetEvent(session, [](const PtpCanonEvent& record) {
        logPrintf(QZ_LOG_WARNING, "  refusal: event 0x{:04x} len {} [0x{:x} 0x{:x}]", record.code,
                  record.payload.size(), u32Of(record.payload, 0), u32Of(record.payload, 4));
    });
}

uint32_t PtpCanonDriver::releaseShutter() {
    // The full release's outcome is dropped, and the half release is sent whatever it was.
    ptpCanonRemoteReleaseOff(m_device.session(), CanonShutterButton::Full);
    return ptpCanonRemoteReleaseOff(m_device.session(), CanonShutterButton::Half);
}

}  // namespace qz
