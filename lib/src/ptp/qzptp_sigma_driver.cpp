// The Sigma driver's control side: entering and leaving Camera Control, the settings caches and
// verified data-group writes, the STILL/CINE switch, who holds control, and capture and cancel.
// A capture is only started here; the poll loop finishes it. At most one capture is pending.
#include "ptp/qzptp_sigma_driver.h"

#include "core/qzcore_log.h"

namespace qz {

namespace {

constexpr uint8_t DESTINATION_PC = 2;
constexpr uint8_t MOVIE_MODE_CINE = 2;
constexpr uint8_t MOVIE_MODE_STILL = 1;
constexpr PtpSigmaCaptureMode CAPTURE_MODE_SINGLE = 1;

// Compares the low 17 bits, so bit 16 has to agree as well as the 16-bit code that rcOf extracts
// for the log lines. Higher bits are ignored.
bool isOk(uint32_t outcome) { return (outcome & 0x1FFFF) == PTP_OUTCOME_OK; }
uint32_t rcOf(uint32_t outcome) { return outcome == 0 ? 0 : outcome & 0xFFFF; }

// Entries are replaced tag by tag, so a tag missing from this read keeps what an earlier read
// stored.
void mergeIfd(std::map<uint16_t, PtpSigmaIfdEntry>& cache, const PtpSigmaIfd& ifd) {
    for (const PtpSigmaIfdEntry& entry : ifd)
        cache[entry.tag] = entry;
}

}  // namespace

PtpSigmaDriver::PtpSigmaDriver(PtpDevice& device, PtpSigmaLimits limits) : PtpDriver(device), m_limits(std::move(limits)) {}

// The number is one-based, unlike PtpSigmaDataGroupId, and index is the mask bit, 0 to 15. Nothing
// means the field has not been read yet, which callers must tell apart from a field that reads 0.
std::optional<uint64_t> PtpSigmaDriver::field(int number, int index) const {
    const PtpSigmaDataGroup& cached = group(number);
    if (!(cached.fieldsPresent & (1u << index)))
        return std::nullopt;
    return cached.values[size_t(index)];
}

void PtpSigmaDriver::mergeGroup(PtpSigmaDataGroupId id, const PtpSigmaDataGroup& read) {
    PtpSigmaDataGroup& cached = m_groups[size_t(id)];
    // Only the fields named in the read's mask are copied, since its absent fields hold 0 and
    // would wipe cached values. A cache with mask 0x0003 merged with a read of 0x0004 ends up with
    // 0x0007.
    for (int i = 0; i < 16; ++i)
        if (read.fieldsPresent & (1u << i)) {
            cached.values[size_t(i)] = read.values[size_t(i)];
            cached.fieldsPresent = uint16_t(cached.fieldsPresent | (1u << i));
        }
}

bool PtpSigmaDriver::connect() {
    PtpSession& session = m_device.session();
    if (std::optional<PtpSigmaApiConfig> config = ptpSigmaConfigApi(session))
        m_apiConfig = std::move(config);
    else {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: ConfigAPI refused - is the body's USB mode set to Camera Control?");
        return false;
    }
    // Set as soon as ConfigAPI succeeds, because from here on disconnect has to send
    // CloseApplication. The steps below may fail without failing the connection.
    m_controlOpen = true;
    logPrintf(QZ_LOG_INFO, "ptp/sigma: {} firmware {} in Camera Control (communication version {})",
              m_apiConfig->cameraModel, m_apiConfig->firmwareVersion, m_apiConfig->communicationVersion);
    // Must run before the checks below: the destination field and the control permission are both
    // taken from the caches it fills.
    refreshSettings();
    // A field that was never read also compares unequal, so the destination is then written too. A
    // body already set to the PC is spared the write.
    if (field(3, 15) != uint64_t(DESTINATION_PC) &&
        writeGroup(PtpSigmaDataGroupId::Group3, {{15, DESTINATION_PC}}) != PtpDeviceStatus::OK)
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: could not direct captures to the PC - they may not arrive");
    selectStillMode();
    if (std::optional<PtpSigmaCaptStatus> status = ptpSigmaGetCaptStatus(session, 0)) {
        m_databaseHead = status->imageDbHead;
        m_databaseTail = status->imageDbTail;
        // The tail is exclusive, and the 8-bit id wraps on purpose: head 254 and tail 1 visit 254,
        // 255 and 0. Hence the test is for inequality, not for less-than. Images already tracked
        // are left as they are.
        for (uint8_t id = status->imageDbHead; id != status->imageDbTail; ++id)
            m_images.try_emplace(id);
        // The body names a head in a poll only when it changes: one an earlier connection left
        // staged is taken up now, or its files would never be read.
        if (cameraHasControl() && status->imageDbHead != status->imageDbTail)
            serviceChanged({status->imageDbHead}, std::chrono::steady_clock::now());
    }
    return true;
}

String PtpSigmaDriver::vendorSerialNumber() const {
    // Supplies a serial number only when the standard device info has none. It is also empty
    // before ConfigAPI has succeeded.
    if (!m_device.deviceInfo().serialNumber.empty() || !m_apiConfig)
        return String();
    return m_apiConfig->serialNumber;
}

void PtpSigmaDriver::disconnect() {
    if (!m_controlOpen)
        return;
    // Cleared before the command is sent, so a second call does nothing even when closing failed,
    // and capture and readFrameBufferFree refuse from now on.
    m_controlOpen = false;
    const uint32_t outcome = ptpSigmaCloseApplication(m_device.session());
    if (!isOk(outcome))
        logPrintf(QZ_LOG_WARNING,
                  "ptp/sigma: CloseApplication failed (rc 0x{:04X}) - the body may stay in Camera Control until "
                  "power-cycled",
                  rcOf(outcome));
}

void PtpSigmaDriver::refreshSettings() {
    PtpSession& session = m_device.session();
    // Each read stands alone: one that fails leaves its cache at the earlier values, and the rest
    // are still attempted.
    for (uint8_t i = 0; i < 5; ++i) {
        const auto id = PtpSigmaDataGroupId(i);
        if (std::optional<PtpSigmaDataGroup> read = ptpSigmaGetDataGroup(session, id))
            mergeGroup(id, *read);
    }
    if (std::optional<PtpSigmaOpPermission> permission = ptpSigmaGetOpPermission(session))
        m_opPermission = *permission;
    if (std::optional<PtpSigmaIfd> canSet = ptpSigmaGetCanSetInfo(session))
        mergeIfd(m_canSet, *canSet);
    if (std::optional<PtpSigmaIfd> focus = ptpSigmaGetDataGroupFocus(session))
        mergeIfd(m_focus, *focus);
}

PtpDeviceStatus PtpSigmaDriver::writeGroup(PtpSigmaDataGroupId id,
                                           const std::vector<std::pair<uint8_t, uint16_t>>& fields) {
    // All fields go out in a single command, with the mask naming just those given. Masking the
    // index with 15 keeps both the array access and the shift in range.
    PtpSigmaDataGroup written;
    for (const auto& [index, value] : fields) {
        written.values[index & 15] = value;
        written.fieldsPresent = uint16_t(written.fieldsPresent | (1u << (index & 15)));
    }
    PtpSession& session = m_device.session();
    const uint32_t outcome = ptpSigmaSetDataGroup(session, id, written);
    if (!isOk(outcome)) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: SetCamDataGrp FieldsPresent 0x{:04X} refused (rc 0x{:04X})",
                  written.fieldsPresent, rcOf(outcome));
        return PtpDeviceStatus::FAILED;
    }
    // Acceptance does not prove that the body kept the values, so the group is read back. The
    // cache takes over what was read even when the check below then reports FAILED.
    if (std::optional<PtpSigmaDataGroup> read = ptpSigmaGetDataGroup(session, id))
        mergeGroup(id, *read);
    const int number = int(id) + 1;
    for (const auto& [index, value] : fields) {
        const uint64_t held = field(number, index & 15).value_or(0);
        // For this one field only the low four bits are compared, so 0x13 read back counts as
        // holding 0x03. Other fields have to match in all 16 bits.
        const bool programField = id == PtpSigmaDataGroupId::Group2 && index == 2;
        const uint16_t mask = programField ? 0x0F : 0xFFFF;
        // The presence test is needed because value_or(0) would let an absent field pass as a
        // successful write of 0.
        if (!field(number, index & 15) || (uint16_t(held) & mask) != (value & mask)) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: DataGroup field {} did not hold 0x{:02X} (reads 0x{:02X})", index,
                      value, held);
            return PtpDeviceStatus::FAILED;
        }
    }
    return PtpDeviceStatus::OK;
}

std::optional<uint8_t> PtpSigmaDriver::readMovieMode() {
    const std::optional<PtpSigmaIfd> movie = ptpSigmaGetDataGroupMovie(m_device.session());
    if (!movie)
        return std::nullopt;
    const PtpSigmaIfdEntry* mode = ptpSigmaIfdFind(*movie, 1);
    // An empty value is ruled out before its first byte is read. Callers get nothing alike for a
    // failed read, a missing tag 1 and an empty entry.
    if (!mode || mode->data.empty())
        return std::nullopt;
    return mode->data.front();
}

void PtpSigmaDriver::selectStillMode() {
    m_movieMode = readMovieMode();
    // An unknown mode also returns here, and capture does not refuse it either; only a mode known
    // to be CINE is acted on.
    if (m_movieMode != MOVIE_MODE_CINE)
        return;
    // A single entry with tag 1 and type BYTE, holding one element: the same tag that
    // readMovieMode looks up.
    const PtpSigmaIfd still = {{{MOVIE_MODE_STILL}, 1, 1, PtpSigmaIfdType::BYTE}};
    const uint32_t outcome = ptpSigmaSetDataGroupMovie(m_device.session(), still);
    if (!isOk(outcome))
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: the switch from CINE to STILL was refused (rc 0x{:04X})", rcOf(outcome));
    // The mode read back decides the result, not the outcome of the write. If this read fails the
    // mode stays CINE, and capture goes on refusing.
    if (std::optional<uint8_t> now = readMovieMode())
        m_movieMode = now;
    if (m_movieMode == MOVIE_MODE_CINE)
        logPrintf(QZ_LOG_WARNING,
                  "ptp/sigma: the body stays in CINE - move its STILL/CINE switch to STILL and reconnect to shoot");
    else
        logPrintf(QZ_LOG_INFO, "ptp/sigma: switched the body from CINE to STILL");
}

std::optional<uint16_t> PtpSigmaDriver::readFrameBufferFree() {
    if (!m_controlOpen)
        return std::nullopt;
    // When this read fails, the field cached from an earlier read is returned instead. Nothing is
    // returned only if the field was never read.
    if (std::optional<PtpSigmaDataGroup> read = ptpSigmaGetDataGroup(m_device.session(), PtpSigmaDataGroupId::Group1))
        mergeGroup(PtpSigmaDataGroupId::Group1, *read);
    if (std::optional<uint64_t> free = field(1, 8))
        return uint16_t(*free);
    return std::nullopt;
}

// Bit 7 is ignored, so 0x81 counts as camera control just as 0x01 does. An unknown permission
// counts as not having it, which lets capture go ahead.
bool PtpSigmaDriver::cameraHasControl() const { return m_opPermission && (*m_opPermission & 0x7F) == 1; }

PtpDeviceStatus PtpSigmaDriver::setControlMode(const CameraPropertyTarget& target) {
    if (!target.value || (*target.value != "camera" && *target.value != "computer"))
        return PtpDeviceStatus::FAILED;
    const String& id = *target.value;
    const uint8_t code = id == "camera" ? 1 : 0;
    PtpSession& session = m_device.session();
    const uint32_t outcome = ptpSigmaSetOpPermission(session, code);
    if (!isOk(outcome)) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: SetCamOpPermission({}) refused (rc 0x{:04X})", id, rcOf(outcome));
        return PtpDeviceStatus::FAILED;
    }
    // Assigned directly rather than merged: a failed read clears the old permission, and the
    // switch is then reported as FAILED instead of being judged on a stale value.
    m_opPermission = ptpSigmaGetOpPermission(session);
    m_lastPoll.reset();
    if (m_opPermission && (*m_opPermission & 0x7F) == code)
        return PtpDeviceStatus::OK;
    logPrintf(QZ_LOG_WARNING, "ptp/sigma: control mode did not become {} (reads 0x{:02X})", id,
              m_opPermission.value_or(0xFF));
    return PtpDeviceStatus::FAILED;
}

void PtpSigmaDriver::capture(uint64_t requestId) {
    // Request id 0 stands for no pending capture. Each refusal in this method finishes the request
    // at once, so the caller is not left waiting; a started capture is left unfinished.
    if (!m_controlOpen || m_pendingCapture != 0) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    if (cameraHasControl()) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: the camera has control - capture from the body");
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    if (m_movieMode == MOVIE_MODE_CINE) {
        logPrintf(QZ_LOG_WARNING,
                  "ptp/sigma: the body is in CINE - move its STILL/CINE switch to STILL and reconnect to shoot");
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    const uint32_t outcome = ptpSigmaSnapCommand(m_device.session(), CAPTURE_MODE_SINGLE);
    if (!isOk(outcome)) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: SnapCommand refused (rc 0x{:04X})", rcOf(outcome));
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    // Recorded only after the body accepted the command, so a refused shot leaves no pending
    // capture to block the next one.
    m_pendingCapture = requestId;
    m_captureStarted.reset();
    m_expectedImage.reset();
    m_lastPoll.reset();
    // The tail is the first id past the existing images, so the new shot is expected there.
    // Assigning a fresh Image discards whatever an earlier use of that 8-bit id left behind. With
    // no known tail, nothing is expected by id.
    if (m_databaseTail) {
        m_expectedImage = m_databaseTail;
        m_images[*m_databaseTail] = Image{.requestId = requestId};
    }
}

void PtpSigmaDriver::cancel(uint64_t requestId) {
    // The zero test matters because with nothing pending m_pendingCapture is 0 too, and a request
    // of 0 would match it.
    if (requestId == 0 || requestId != m_pendingCapture)
        return;
    // Nothing is sent to the body, so the picture may still arrive. Its entry stays tracked but
    // loses the request, which keeps finishCapture from finishing the same request a second time.
    if (m_expectedImage) {
        const auto tracked = m_images.find(*m_expectedImage);
        if (tracked != m_images.end())
            tracked->second.requestId = 0;
    }
    m_pendingCapture = 0;
    m_expectedImage.reset();
    m_device.finish(requestId, PtpDeviceStatus::CANCELLED);
}

void PtpSigmaDriver::finishCapture(Image& image, PtpDeviceStatus status) {
    // An image without a request, such as one whose capture was cancelled, reports nothing. The
    // pending state is cleared only if it belongs to this image's request, so a newer capture is
    // not disturbed.
    if (image.requestId != 0) {
        m_device.finish(image.requestId, status);
        if (image.requestId == m_pendingCapture) {
            m_pendingCapture = 0;
            m_expectedImage.reset();
        }
    }
    // Dropping the id makes a repeated call for the same image harmless: the request is reported
    // once.
    image.requestId = 0;
}

}  // namespace qz
