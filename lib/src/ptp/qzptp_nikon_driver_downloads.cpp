// The Nikon driver's tick and downloads. With delivery to the computer each release lands in the
// body's SDRAM: tick polls the Nikon event queue, announces each new object as a buffered object to
// fetch at once (the two files of a RAW + JPEG release as one group), and downloadObject reads it in
// chunks of at most 256 KiB. The SDRAM copy is the only one: it stays there, for the engine's next
// attempt, until the engine has the file on disk; the SDRAM is emptied at the first connect, and at
// disconnect only when no frame is left unkept.
#include <chrono>

#include "camera/qzcamera_naming.h"
#include "core/qzcore_log.h"
#include "ptp/qzptp_nikon_driver.h"
#include "ptp/qzptp_nikon_operations.h"
#include "ptp/qzptp_operations.h"

namespace qz {

namespace {

constexpr uint16_t EVENT_OBJECT_ADDED_IN_SDRAM = 0xC101;
constexpr uint16_t EVENT_CAPTURE_COMPLETE = 0xC102;
constexpr uint16_t FORMAT_JPEG = 0x3801;
constexpr uint16_t FORMAT_RAW_GROUP = 0x3800;
constexpr uint32_t CHUNK_BYTES = 0x40000;

uint64_t systemMicros() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

std::vector<PtpDeviceEvent> PtpNikonDriver::tick(std::chrono::steady_clock::time_point now) {
    pollBusy(now);
    if (m_hostDelivery)
        ptpNikonGetEvent(m_device.session(),
                         [this](const PtpNikonEvent& event) { onEvent(event.code, event.params); });
    return m_device.drainEvents();
}

void PtpNikonDriver::onEvent(uint16_t code, std::span<const uint32_t> params) {
    if (code == EVENT_OBJECT_ADDED_IN_SDRAM && !params.empty())
        announce(params[0]);
    else if (code == EVENT_CAPTURE_COMPLETE)
        m_groupStamp = 0;
}

void PtpNikonDriver::announce(uint32_t handle) {
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device.session(), handle);
    if (!info) {
        logPrintf(QZ_LOG_WARNING, "nikon: getObjectInfo failed for SDRam handle 0x{:08x}", handle);
        return;
    }
    PtpObjectGroup group;
    if (m_rawPlusJpeg) {
        if (m_groupStamp == 0)
            m_groupStamp = systemMicros();
        group.id = m_groupStamp;
        group.count = 2;
        group.index = 0;
        group.primary = info->objectFormat != FORMAT_JPEG;
        group.format = FORMAT_RAW_GROUP;
        group.name = cameraFilenameWithExtension(info->filename, String("NEF"));
    }
    m_sdramHandles.insert(handle);
    m_device.objectAdded(handle, *info, PtpObjectSource::Buffer, true, group);
}

std::optional<PtpDownloadedObject> PtpNikonDriver::downloadObject(uint32_t handle) {
    PtpSession& session = m_device.session();
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(session, handle);
    if (!info)
        return std::nullopt;
    const uint32_t size = info->compressedSize;
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    uint32_t offset = 0;
    while (offset < size) {
        size_t received = 0;
        const uint32_t outcome = ptpGetPartialObject(session, handle, offset, std::min(size - offset, CHUNK_BYTES),
                                                     [&](std::span<const uint8_t> chunk) {
                                                         bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                                                         received = chunk.size();
                                                     });
        if (outcome != PTP_OUTCOME_OK)
            return std::nullopt;
        if (received == 0)
            break;
        offset += uint32_t(received);
    }
    // An object that came short, or empty, would otherwise be kept as if it were the whole file.
    if (bytes.empty() || bytes.size() < size) {
        logPrintf(QZ_LOG_WARNING, "nikon: SDRAM object 0x{:08x} came short ({} of {} bytes) - left on the body",
                  handle, bytes.size(), size);
        return std::nullopt;
    }
    return ptpDownloadedObject(*info, Bytes(std::move(bytes)));
}

}  // namespace qz
