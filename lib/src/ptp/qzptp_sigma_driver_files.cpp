// The Sigma driver's files: pictures staged for the PC are listed with GetPictFileInfo2, announced
// once each as objects (the DNG and JPEG of one shot under one group) and read by address in
// 8 MiB chunks. A file counts as fetched only once the engine has kept it whole; a failed read is
// offered again in its first group, and given up after three attempts.
#include <algorithm>
#include <thread>

#include "core/qzcore_log.h"
#include "core/qzcore_time.h"
#include "ptp/qzptp_sigma_driver.h"

namespace qz {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t CHUNK_BYTES = 0x800000;
constexpr int GIVE_UP_ATTEMPTS = 3;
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

bool PtpSigmaDriver::downloadGivenUp(const FileKey& key) const {
    const auto found = m_failures.find(key);
    return found != m_failures.end() && found->second > 2;
}

void PtpSigmaDriver::announceReady(TimePoint now) {
    std::optional<uint8_t> destination;
    for (const auto& [id, image] : m_images)
        if (image.captStatus == 5 && (image.destination & DESTINATION_PC_BIT))
            destination = image.destination;
    if (!destination)
        return;
    const std::optional<std::set<FileKey>> listed = announceFiles(*destination);
    if (!listed)
        return;
    for (const FileKey& key : *listed)
        if (!downloadGivenUp(key))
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
    const auto unlisted = [&](const FileKey& key) { return !listed.contains(key); };
    const auto unlistedEntry = [&](const auto& entry) { return !listed.contains(entry.first); };
    std::erase_if(m_announced, unlisted);
    std::erase_if(m_fetched, unlisted);
    std::erase_if(m_failures, unlistedEntry);
    std::erase_if(m_offers, unlistedEntry);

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
            // A re-offer after a failed download keeps its first group, so the engine finds the
            // photo it already made for the file.
            const PtpObjectGroup offered = m_offers.try_emplace(key, group).first->second;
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
            m_device.objectAdded(handle, info, source, true, offered);
        }
    }
    return listed;
}

void PtpSigmaDriver::recordFailure(const FileKey& key) {
    const int count = ++m_failures[key];
    if (count >= GIVE_UP_ATTEMPTS)
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: giving up on {} after {} attempts", key.second, count);
    else
        m_announced.erase(key);
    clearWhenFetched();
}

std::optional<PtpDownloadedObject> PtpSigmaDriver::downloadObject(uint32_t handle) {
    const auto found = m_files.find(handle);
    if (found == m_files.end())
        return std::nullopt;
    const PtpSigmaPictFile file = found->second;
    std::optional<PtpDownloadedObject> object = readFile(file, {file.fileAddress, file.fileName});
    if (!object)
        m_files.erase(handle);  // offered again under a handle of its own
    return object;
}

void PtpSigmaDriver::objectKept(uint32_t handle) {
    const auto found = m_files.find(handle);
    if (found == m_files.end())
        return;
    const FileKey key{found->second.fileAddress, found->second.fileName};
    m_files.erase(found);
    m_fetched.insert(key);
    m_failures.erase(key);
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
            recordFailure(key);
            return std::nullopt;
        }
        if (bytes.size() > m_limits.maxDownloadBytes) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} exceeds {} bytes - abandoning it", loggable(file.fileName),
                      m_limits.maxDownloadBytes);
            recordFailure(key);
            return std::nullopt;
        }
        offset += result->length;
        if (!result->more)
            break;
        if (result->length == 0) {
            logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} download stalled at byte {}", loggable(file.fileName), offset);
            recordFailure(key);
            return std::nullopt;
        }
    }
    // The body's last chunk ends the file whatever came before it: a file short of its listed size
    // (or empty) must not be kept as whole, nor its ImageID cleared as fetched.
    if (bytes.empty() || bytes.size() < file.fileSize) {
        logPrintf(QZ_LOG_WARNING, "ptp/sigma: {} ended after {} of its {} listed bytes", loggable(file.fileName),
                  bytes.size(), file.fileSize);
        recordFailure(key);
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
