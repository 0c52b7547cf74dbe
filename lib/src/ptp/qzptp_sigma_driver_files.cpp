// The Sigma driver's files: pictures staged for the PC are listed with GetPictFileInfo2, announced
// once each as objects (the DNG and JPEG of one shot under one group) and read by address in
// 8 MiB chunks. A file counts as fetched only once the engine has kept it whole; until then its
// handle stays readable however often a read fails (the engine decides when to read again), and
// no ImageID is cleared. A file over the read bound is never read whole, so never kept or cleared.
#include <algorithm>
#include <thread>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "ptp/qzptp_sigma_driver.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t CHUNK_BYTES = 0x800000;
constexpr int BUSY_RETRIES = 100;
constexpr auto BUSY_PAUSE = 10ms;
constexpr auto RELEASE_AFTER = 30s;
constexpr uint16_t RESPONSE_DEVICE_BUSY = 0x2019;
constexpr uint8_t DESTINATION_CARD_BIT = 0x01, DESTINATION_PC_BIT = 0x02;

uint16_t formatOf(const String& extension) {
    if (extension == "DNG")
        return 0x3802;
    if (extension == "JPG")
        return 0x3801;
    return 0x3800;
}

String baseName(const String& name) {
    const std::string_view view = name.view();
    const size_t dot = view.rfind('.');
    return String(dot == std::string_view::npos ? view : view.substr(0, dot));
}

}  // namespace

std::optional<uint8_t> PtpSigmaDriver::oldestImage() const {
    std::optional<uint8_t> oldest;
    const uint8_t head = m_databaseHead.value_or(0);
    for (const auto& [id, image] : m_images)
        if (!oldest || uint8_t(id - head) < uint8_t(*oldest - head))
            oldest = id;
    return oldest;
}

// The listing holds the files of the oldest ImageID staged (or ended and not yet cleared), so an
// ended ImageID is cleared only once it is the oldest tracked, the listing offers nothing new and
// every file announced is kept. One ended before this connection may list files still unkept.
void PtpSigmaDriver::announceReady(TimePoint now) {
    std::optional<uint8_t> destination;
    bool ended = false;
    for (const auto& [id, image] : m_images)
        if (image.captStatus == 5 && (image.destination & DESTINATION_PC_BIT))
            destination = image.destination;
        else if (isError(image.captStatus) || isEnded(image.captStatus))
            ended = true;
    if (!destination && !ended)
        return;
    const std::optional<std::set<FileKey>> listed = announceFiles(destination.value_or(DESTINATION_PC_BIT));
    if (!listed || !m_files.empty())
        return;
    if (const std::optional<uint8_t> oldest = oldestImage()) {
        const uint16_t status = m_images.at(*oldest).captStatus;
        if (isError(status) || isEnded(status)) {
            releaseImage(*oldest);
            return;
        }
    }
    if (!listed->empty())
        return;
    std::vector<uint8_t> stale;
    for (const auto& [id, image] : m_images)
        if (image.captStatus == 5 && image.readySince && now - *image.readySince >= RELEASE_AFTER)
            stale.push_back(id);
    for (uint8_t id : stale) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: ImageID {} waits for the PC with no file listed - releasing it", id);
        releaseImage(id);
    }
}

std::optional<std::set<PtpSigmaDriver::FileKey>> PtpSigmaDriver::announceFiles(uint8_t destination) {
    std::optional<std::vector<PtpSigmaPictFile>> files = ptpSigmaGetPictFileInfo(m_device.session());
    if (!files) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: GetPictFileInfo2 failed");
        return std::nullopt;
    }
    logPrintf(QZ_LOG_DEBUG, "ptp/sigma: GetPictFileInfo2 lists {} file(s)", files->size());
    std::set<FileKey> listed;
    for (PtpSigmaPictFile& file : *files) {
        if (file.fileName.empty())
            file.fileName = String(fmt::format("SIGMA_{:08X}.{}", file.fileAddress, file.extension));
        listed.emplace(file.fileAddress, file.fileName);
    }
    // A file not kept stays offered under its handle even while a listing leaves it out.
    std::set<FileKey> unkept;
    for (const auto& [handle, file] : m_files)
        unkept.emplace(file.fileAddress, file.fileName);
    std::erase_if(m_announced, [&](const FileKey& key) { return !listed.contains(key) && !unkept.contains(key); });
    std::erase_if(m_fetched, [&](const FileKey& key) { return !listed.contains(key); });

    std::map<String, std::vector<const PtpSigmaPictFile*>> groups;
    for (const PtpSigmaPictFile& file : *files)
        if (!m_announced.contains({file.fileAddress, file.fileName}))
            groups[baseName(file.fileName)].push_back(&file);
    const int64_t clock = nowMicros();
    const PtpObjectSource source =
        destination & DESTINATION_CARD_BIT ? PtpObjectSource::Card : PtpObjectSource::Buffer;
    uint64_t k = 0;
    for (const auto& [base, members] : groups) {
        const PtpSigmaPictFile* primary = members.front();
        for (const PtpSigmaPictFile* file : members)
            if (file->extension == "DNG")
                primary = file;
        PtpObjectGroup group{.id = uint64_t(clock) + k++,
                             .count = uint8_t(std::min<size_t>(members.size(), 255)),
                             .format = formatOf(primary->extension),
                             .name = primary->fileName};
        for (size_t index = 0; index < members.size(); ++index) {
            const PtpSigmaPictFile& file = *members[index];
            const FileKey key{file.fileAddress, file.fileName};
            group.index = uint8_t(std::min<size_t>(index, 255));
            group.primary = &file == primary;
            const uint32_t handle = m_nextHandle;
            m_nextHandle = m_nextHandle == 0xFFFFFFFF ? 1 : m_nextHandle + 1;
            m_announced.insert(key);
            m_files.try_emplace(handle, file);
            PtpObjectInfo info;
            info.objectFormat = formatOf(file.extension);
            info.compressedSize = file.fileSize;
            info.imageWidth = file.imageWidth;
            info.imageHeight = file.imageHeight;
            info.filename = file.fileName;
            m_device.objectAdded(handle, info, source, true, group);
        }
    }
    return listed;
}

std::optional<PtpDownloadedObject> PtpSigmaDriver::downloadObject(uint32_t handle) {
    const auto found = m_files.find(handle);
    if (found == m_files.end())
        return std::nullopt;
    const PtpSigmaPictFile file = found->second;
    const FileKey key{file.fileAddress, file.fileName};
    if (m_oversized.contains(key))
        return std::nullopt;
    if (file.fileSize > m_limits.maxDownloadBytes) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} is listed at {} bytes, over {} - it is not read and stays on the body",
                  loggable(file.fileName), file.fileSize, m_limits.maxDownloadBytes);
        m_oversized.insert(key);
        return std::nullopt;
    }
    return readFile(file, key);
}

void PtpSigmaDriver::objectKept(uint32_t handle) {
    const auto found = m_files.find(handle);
    if (found == m_files.end())
        return;
    const FileKey key{found->second.fileAddress, found->second.fileName};
    m_files.erase(found);
    m_fetched.insert(key);
    clearWhenFetched();
}

std::optional<PtpDownloadedObject> PtpSigmaDriver::readFile(const PtpSigmaPictFile& file, const FileKey& key) {
    std::vector<uint8_t> bytes;
    bytes.reserve(std::min<size_t>(file.fileSize, m_limits.maxDownloadBytes));
    const PtpDataCallback append = [&](std::span<const uint8_t> chunk) { bytes.insert(bytes.end(), chunk.begin(), chunk.end()); };
    PtpSession& session = m_device.session();
    uint32_t offset = 0;
    while (true) {
        std::optional<PtpSigmaPartialResult> result =
            ptpSigmaGetBigPartialPictFile(session, file.fileAddress, offset, CHUNK_BYTES, append);
        for (int retry = 0; retry < BUSY_RETRIES && result && result->responseCode == RESPONSE_DEVICE_BUSY; ++retry) {
            if (m_limits.pause)
                m_limits.pause(BUSY_PAUSE);
            else
                std::this_thread::sleep_for(BUSY_PAUSE);
            result = ptpSigmaGetBigPartialPictFile(session, file.fileAddress, offset, CHUNK_BYTES, append);
        }
        if (!result || result->responseCode != PTP_RESPONSE_OK) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} download failed at byte {} (rc 0x{:04X})",
                      loggable(file.fileName), offset, result ? result->responseCode : 0);
            return std::nullopt;
        }
        if (bytes.size() > m_limits.maxDownloadBytes) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} exceeds {} bytes - it is not read again and stays on the body",
                      loggable(file.fileName), m_limits.maxDownloadBytes);
            m_oversized.insert(key);
            return std::nullopt;
        }
        offset += result->length;
        if (!result->more)
            break;
        if (result->length == 0) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} download stalled at byte {}", loggable(file.fileName), offset);
            return std::nullopt;
        }
    }
    // The body's last chunk ends the file whatever came before it: a file short of its listed size
    // (or empty) must not be kept as whole, nor its ImageID cleared as fetched.
    if (bytes.empty() || bytes.size() < file.fileSize) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} ended after {} of its {} listed bytes", loggable(file.fileName),
                  bytes.size(), file.fileSize);
        return std::nullopt;
    }
    PtpDownloadedObject object;
    object.filename = file.fileName;
    object.format = formatOf(file.extension);
    object.width = file.imageWidth;
    object.height = file.imageHeight;
    object.data = Bytes(std::move(bytes));
    return object;
}

}  // namespace qz
