// The Nikon driver's tick and downloads. With delivery to the computer each release lands in the
// body's SDRAM: tick polls the Nikon event queue, announces each new object as a buffered object to
// fetch at once (the two files of a RAW + JPEG release as one group), and downloadObject reads it in
// chunks of at most 256 KiB. The SDRAM copy is the only one: it stays there, for the engine's next
// attempt and for the next connection, until the engine has the file on disk. A first connection
// announces what the SDRAM still holds and empties it only when it holds nothing.
#include <chrono>
#include <map>
#include <vector>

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

// One file of a RAW + JPEG pair: the raw file is primary and both carry the NEF's name.
PtpObjectGroup pairGroup(uint64_t id, const PtpObjectInfo& info) {
    PtpObjectGroup group;
    group.id = id;
    group.count = 2;
    group.index = 0;
    group.primary = info.objectFormat != FORMAT_JPEG;
    group.format = FORMAT_RAW_GROUP;
    group.name = cameraFilenameWithExtension(info.filename, String("NEF"));
    return group;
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
    // Named again after a reset reopened the session: the engine already has it.
    if (m_sdramHandles.contains(handle))
        return;
    std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device.session(), handle);
    if (!info) {
        logPrintf(QZ_LOG_WARNING, "nikon: getObjectInfo failed for SDRam handle 0x{:08x}", handle);
        return;
    }
    PtpObjectGroup group;
    if (m_rawPlusJpeg) {
        if (m_groupStamp == 0)
            m_groupStamp = systemMicros();
        group = pairGroup(m_groupStamp, *info);
    }
    announceObject(handle, *info, group);
}

void PtpNikonDriver::announceObject(uint32_t handle, const PtpObjectInfo& info, const PtpObjectGroup& group) {
    m_sdramHandles.insert(handle);
    m_device.objectAdded(handle, info, PtpObjectSource::Buffer, true, group);
}

bool PtpNikonDriver::announceLeftInSdram() {
    if (!supports(PtpNikonOperation::GET_EVENT))
        return false;  // the body cannot say what its SDRAM holds
    std::vector<uint32_t> held;
    const uint32_t outcome = ptpNikonGetEvent(m_device.session(), [&](const PtpNikonEvent& event) {
        if (event.code == EVENT_OBJECT_ADDED_IN_SDRAM && !event.params.empty())
            held.push_back(event.params[0]);
    });
    if (outcome != PTP_OUTCOME_OK) {
        logPrint(QZ_LOG_WARNING,
                 String("nikon: the event queue did not answer - the camera's memory is left as it is"));
        return false;
    }
    // The shot's mode at the time is not known now: the two files of a pair share their name.
    std::vector<std::pair<uint32_t, PtpObjectInfo>> objects;
    std::map<String, int> namesakes;
    for (uint32_t handle : held) {
        std::optional<PtpObjectInfo> info = ptpGetObjectInfo(m_device.session(), handle);
        if (!info) {
            logPrintf(QZ_LOG_WARNING, "nikon: getObjectInfo failed for SDRam handle 0x{:08x}", handle);
            continue;
        }
        ++namesakes[cameraFilenameWithExtension(info->filename, String("NEF"))];
        objects.emplace_back(handle, std::move(*info));
    }
    if (!objects.empty())
        logPrintf(QZ_LOG_INFO, "nikon: {} frame(s) left in the camera's memory are read now", objects.size());
    std::map<String, uint64_t> pairs;
    const uint64_t stamp = systemMicros();
    for (const auto& [handle, info] : objects) {
        const String name = cameraFilenameWithExtension(info.filename, String("NEF"));
        PtpObjectGroup group;
        if (!name.empty() && namesakes[name] == 2)
            group = pairGroup(pairs.try_emplace(name, stamp + pairs.size()).first->second, info);
        announceObject(handle, info, group);
    }
    return held.empty();
}

void PtpNikonDriver::objectKept(uint32_t handle) {
    if (m_sdramHandles.erase(handle) > 0 && canDeleteSdram())
        ptpNikonDeleteImagesInSdram(m_device.session(), handle);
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
