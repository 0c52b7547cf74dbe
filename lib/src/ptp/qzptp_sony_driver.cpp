// The Sony driver's connection, capture and host-transfer collection. The hold of the release is
// measured in the tick times the device thread passes in, so it needs no clock of its own. The slot
// is announced at most once per shot however the body's counter lags or a download fails.
#include "ptp/qzptp_sony_driver.h"

#include <algorithm>
#include <variant>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

constexpr uint16_t PROPERTY_SLOT_COUNT = 0xD215;
constexpr uint16_t PROPERTY_FILE_FORMAT = 0xD253;
constexpr uint32_t HOST_TRANSFER_SLOT = 0xFFFFC001;
constexpr uint32_t SHUTTER_PRESS = 2, SHUTTER_LET_GO = 1;
constexpr auto HOLD = std::chrono::milliseconds(2000);
// Offers of a shot beyond its first announcement before the driver stops offering it.
constexpr int MAX_REOFFERS = 3;
// The host's extension version asked for at connect.
constexpr uint32_t EXT_INFO_VERSION = 300;
// ObjectCompressedSize for objects of 4 GiB or more.
constexpr uint32_t SIZE_UNKNOWN = 0xFFFFFFFF;

bool isCompanionFormat(uint16_t format) { return format == 0x3801 || format == 0x3808 || format == 0xB110; }

}  // namespace

bool PtpSonyDriver::connect() {
    PtpSession& session = m_device.session();
    if (ptpSonyConnect(session, 1) != PTP_OUTCOME_OK || ptpSonyConnect(session, 2) != PTP_OUTCOME_OK)
        return false;
    m_extDeviceInfo = ptpSonyGetExtDeviceInfo(session, EXT_INFO_VERSION);
    if (!m_extDeviceInfo || ptpSonyConnect(session, 3) != PTP_OUTCOME_OK)
        return false;
    m_targetedPropRead = m_device.profile().hasTrait("sony-targeted-prop-read");
    return true;
}

void PtpSonyDriver::capture(uint64_t requestId) {
    if (m_capturing) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    if (ptpSonyControlDevice(m_device.session(), SONY_CONTROL_SHUTTER, SHUTTER_PRESS) != PTP_OUTCOME_OK) {
        m_device.finish(requestId, PtpDeviceStatus::FAILED);
        return;
    }
    m_capturing = true;
    m_captureRequestId = requestId;
    m_pressTimed = false;
}

void PtpSonyDriver::cancel(uint64_t requestId) {
    if (!m_capturing || requestId != m_captureRequestId)
        return;
    ptpSonyControlDevice(m_device.session(), SONY_CONTROL_SHUTTER, SHUTTER_LET_GO);
    m_capturing = false;
    m_device.finish(requestId, PtpDeviceStatus::CANCELLED);
}

std::vector<PtpDeviceEvent> PtpSonyDriver::tick(std::chrono::steady_clock::time_point now) {
    pollHostSaveObject();
    if (m_capturing && !m_pressTimed) {
        m_pressTimed = true;
        m_pressedAt = now;
    } else if (m_capturing) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_pressedAt);
        if (elapsed < HOLD) {
            m_device.reportProgress(m_captureRequestId, uint64_t(std::max<int64_t>(elapsed.count(), 0)),
                                    uint64_t(HOLD.count()));
        } else {
            // The hold is over whatever the body answers to the let-go; the shot reaches the slot or not.
            // A refusal is still worth a line: a body left pressed may refuse the next press.
            const uint32_t outcome = ptpSonyControlDevice(m_device.session(), SONY_CONTROL_SHUTTER, SHUTTER_LET_GO);
            if (outcome != PTP_OUTCOME_OK)
                logPrintf(QZ_LOG_WARNING,
                          "qzsony: the body did not accept letting go of the shutter release (outcome 0x{:05x}) - "
                          "the capture ends OK",
                          outcome);
            m_capturing = false;
            m_device.finish(m_captureRequestId, PtpDeviceStatus::OK);
        }
    }
    return m_device.drainEvents();
}

void PtpSonyDriver::pollHostSaveObject() {
    if (!m_hostSave)
        return;
    const std::optional<uint64_t> count = extPropValue(PROPERTY_SLOT_COUNT);
    if (!count)
        return;
    if (*count == 0) {
        m_offer.reset();
        m_lastDownloaded.reset();
        m_slotGivenUp = false;
        return;
    }
    if (m_slotGivenUp)
        return;
    if (m_offer) {
        // The engine did not get the last shot: offer it again under its first group.
        if (m_offer->reoffers >= MAX_REOFFERS) {
            logPrintf(QZ_LOG_WARNING,
                      "qzsony: shot \"{}\" in the host-transfer slot did not download after {} offers - no more "
                      "offers until the slot is empty",
                      m_offer->info.filename, MAX_REOFFERS + 1);
            m_offer.reset();
            m_slotGivenUp = true;
            return;
        }
        ++m_offer->reoffers;
        m_device.objectAdded(HOST_TRANSFER_SLOT, m_offer->info, PtpObjectSource::Buffer, true, m_offer->group);
        return;
    }
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device.session(), HOST_TRANSFER_SLOT);
    if (!info)
        return;
    // A counter that lags the download still shows the shot just taken.
    if (m_lastDownloaded && *info == *m_lastDownloaded)
        return;
    announce(*info);
}

void PtpSonyDriver::announce(const PtpObjectInfo& info) {
    PtpObjectGroup group;
    group.id = newGroupId();  // never 0, so that a shot offered again finds its photo
    const std::optional<uint64_t> fileFormat = extPropValue(PROPERTY_FILE_FORMAT);
    if (fileFormat == 2u || fileFormat == 4u) {
        group.count = 2;
        if (isCompanionFormat(info.objectFormat)) {
            if (m_pendingGroupId != 0)
                group.id = uint64_t(m_pendingGroupId);
            group.index = 1;
            group.primary = false;
            group.format = m_pendingFormat;
            m_pendingGroupId = 0;
            m_pendingFormat = 0;
        } else {
            m_pendingGroupId = int64_t(group.id);
            m_pendingFormat = info.objectFormat;
            group.format = info.objectFormat;
        }
    }
    m_offer = Offer{info, group, 0};
    m_device.objectAdded(HOST_TRANSFER_SLOT, info, PtpObjectSource::Buffer, true, group);
}

uint64_t PtpSonyDriver::newGroupId() {
    m_lastGroupId = std::max(uint64_t(std::max<int64_t>(nowMicros(), 0)), m_lastGroupId + 1);
    return m_lastGroupId;
}

std::optional<uint64_t> PtpSonyDriver::extPropValue(uint16_t code) {
    if (m_targetedPropRead)
        if (std::optional<PtpSonyExtDeviceProp> prop = ptpSonyGetDevicePropDescEx(m_device.session(), code))
            if (const auto* value = std::get_if<uint64_t>(&prop->current.value))
                return *value;
    const std::optional<PtpSonyAllExtDevicePropInfo> list = ptpSonyGetAllExtDevicePropInfo(m_device.session());
    if (!list)
        return std::nullopt;
    for (const PtpSonyExtDeviceProp& prop : list->props)
        if (prop.code == code) {
            const auto* value = std::get_if<uint64_t>(&prop.current.value);
            return value ? std::optional<uint64_t>(*value) : std::nullopt;
        }
    return std::nullopt;
}

std::optional<PtpDownloadedObject> PtpSonyDriver::downloadObject(uint32_t handle) {
    PtpSession& session = m_device.session();
    const std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle);
    if (!info)
        return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes =
        ptpCollectData([&](const PtpDataCallback& sink) { return ptpGetObject(session, handle, sink); });
    if (!bytes)
        return std::nullopt;
    // An empty or cut payload would otherwise be kept as the picture.
    if (bytes->empty() || (info->compressedSize != SIZE_UNKNOWN && bytes->size() < info->compressedSize)) {
        logPrintf(QZ_LOG_WARNING, "qzsony: object 0x{:08X} came short ({} of {} bytes)", handle, bytes->size(),
                  info->compressedSize);
        return std::nullopt;
    }
    if (handle == HOST_TRANSFER_SLOT) {
        // The engine read the shot after all (its own retries outlast the offers): the next shot in
        // the slot is offered.
        m_lastDownloaded = info;
        m_offer.reset();
        m_slotGivenUp = false;
    }
    return ptpDownloadedObject(*info, Bytes(std::move(*bytes)));
}

bool PtpSonyDriver::offersAgainAfterRead(uint32_t handle) const { return handle != HOST_TRANSFER_SLOT; }

std::optional<PtpSonyAllExtDevicePropInfo> PtpSonyDriver::allExtDevicePropInfo() {
    return ptpSonyGetAllExtDevicePropInfo(m_device.session());
}

}  // namespace qz
