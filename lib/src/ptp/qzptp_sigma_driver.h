// The driver of Sigma bodies in Camera Control: ConfigApi takes control, settings live in five
// data groups and the CanSetInfo, focus, movie and permission IFDs, a SnapCommand's picture is
// followed through the body's image database by polling on tick, and staged files are listed and
// read in 8 MiB chunks. An ImageID is cleared from the body only once every file it listed is
// kept, whatever its CaptStatus says, so what is not kept stays staged for the next connection.
// The code is split by job: connection and capture here, properties in _properties.cpp, the poll
// loop in _polling.cpp, file announcements and downloads in _files.cpp. Device thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_sigma_blocks.h"
#include "ptp/qzptp_sigma_operations.h"

namespace qz {

// The largest file read, and the pause between DeviceBusy retries of a chunk; tests put in their own.
struct PtpSigmaLimits {
    static constexpr size_t MAX_DOWNLOAD_BYTES = 536870912;
    size_t maxDownloadBytes = MAX_DOWNLOAD_BYTES;
    std::function<void(std::chrono::milliseconds)> pause;  // empty: the thread sleeps
};

class PtpSigmaDriver final : public PtpDriver {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A listed file: its address and name.
    using FileKey = std::pair<uint32_t, String>;

    // One tracked ImageID of the body's image database.
    struct Image {
        std::optional<TimePoint> readySince;  // first seen at CaptStatus 5
        uint64_t requestId = 0;               // the capture it will finish; 0 for none
        uint16_t captStatus = 0;
        uint8_t destination = 0;
    };

    explicit PtpSigmaDriver(PtpDevice& device, PtpSigmaLimits limits = {});

    bool connect() override;
    String vendorSerialNumber() const override;
    void disconnect() override;
    void capture(uint64_t requestId) override;
    void autofocus(uint64_t requestId) override { m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }
    void cancel(uint64_t requestId) override;
    void setProperty(uint64_t requestId, CameraProperty property, const CameraPropertyTarget& target) override;
    std::vector<CameraPropertyInfo> readProperties() override;
    std::vector<PtpDeviceEvent> tick(TimePoint now) override;
    std::optional<PtpDownloadedObject> downloadObject(uint32_t handle) override;
    // The file is on disk: it counts as fetched, and its ImageID may be cleared.
    void objectKept(uint32_t handle) override;
    // An ImageID whose files are not all kept stays staged, and a connection offers its files.
    bool keepsUnkeptForNextConnection() const override { return true; }
    // Card browsing is not offered in Camera Control.
    bool openCard() override { return false; }

    // Re-reads data groups 1 to 5, the permission, CanSetInfo and the focus group; a read that
    // does not answer keeps its cache.
    void refreshSettings();
    // Writes the fields and reads them back; FAILED, with a WARNING, when the write is refused or a
    // field does not hold.
    PtpDeviceStatus writeGroup(PtpSigmaDataGroupId id, const std::vector<std::pair<uint8_t, uint16_t>>& fields);
    void selectStillMode();
    std::optional<uint8_t> readMovieMode();
    std::optional<uint16_t> readFrameBufferFree();
    bool cameraHasControl() const;
    PtpDeviceStatus setControlMode(const CameraPropertyTarget& target);
    void finishCapture(Image& image, PtpDeviceStatus status);
    // The property list from the caches, without camera traffic.
    std::vector<CameraPropertyInfo> buildProperties() const;

    // The poll loop.
    void pollImages(TimePoint now);
    void checkStall(const std::optional<PtpSigmaCamStatus>& block, TimePoint now);
    void updateImage(const PtpSigmaCaptStatus& status, TimePoint now);
    void serviceChanged(const std::vector<uint16_t>& changed, TimePoint now);
    void serviceHead(uint8_t id, uint16_t captStatus, uint8_t destination);
    void logImage(const PtpSigmaCaptStatus& status);
    void logStaged(const PtpSigmaCaptStatus& status, TimePoint now);
    void releaseImage(uint8_t id);
    void clearWhenFetched();

    // Files.
    void announceReady(TimePoint now);
    std::optional<std::set<FileKey>> announceFiles(uint8_t destination);

    // For tests.
    const std::map<uint8_t, Image>& images() const { return m_images; }
    uint64_t pendingCapture() const { return m_pendingCapture; }
    std::optional<uint8_t> expectedImage() const { return m_expectedImage; }
    std::optional<uint8_t> databaseTail() const { return m_databaseTail; }
    bool controlOpen() const { return m_controlOpen; }

private:
    void mergeGroup(PtpSigmaDataGroupId id, const PtpSigmaDataGroup& group);
    const PtpSigmaDataGroup& group(int number) const { return m_groups[size_t(number - 1)]; }
    // A cached field of data group 1 to 5; none when its bit is clear.
    std::optional<uint64_t> field(int number, int index) const;
    PtpDeviceStatus writeProperty(CameraProperty property, const CameraPropertyTarget& target);
    std::optional<int64_t> resolveNumber(CameraProperty property, const CameraPropertyTarget& target) const;
    std::optional<PtpDownloadedObject> readFile(const PtpSigmaPictFile& file, const FileKey& key);
    // The tracked ImageID nearest the database head (the oldest); none when nothing is tracked.
    std::optional<uint8_t> oldestImage() const;
    // CaptStatus 0x6xxx: the capture ended with an error; 0x8xxx: the ImageID ended normally.
    static bool isError(uint16_t captStatus) { return captStatus >= 0x6000 && captStatus <= 0x6FFF; }
    static bool isEnded(uint16_t captStatus) { return captStatus >= 0x8000 && captStatus <= 0x8FFF; }

    std::map<uint8_t, Image> m_images;
    std::map<uint32_t, PtpSigmaPictFile> m_files;  // announced, not yet kept
    std::set<FileKey> m_announced;
    std::set<FileKey> m_fetched;    // kept
    std::set<FileKey> m_oversized;  // over the read bound: never kept, left on the body
    std::map<uint16_t, PtpSigmaIfdEntry> m_canSet;
    std::map<uint16_t, PtpSigmaIfdEntry> m_focus;
    std::optional<PtpSigmaApiConfig> m_apiConfig;
    std::optional<TimePoint> m_lastPoll;
    std::optional<TimePoint> m_captureStarted;
    uint64_t m_pendingCapture = 0;
    std::array<PtpSigmaDataGroup, 5> m_groups{};
    uint32_t m_nextHandle = 1;
    std::optional<uint8_t> m_expectedImage;
    std::optional<uint8_t> m_opPermission;
    std::optional<uint8_t> m_movieMode;
    String m_lastStatusSummary;
    std::map<uint8_t, String> m_imageLogText;
    std::optional<TimePoint> m_lastLostFrameLog;
    std::optional<TimePoint> m_stallSince;
    std::map<uint8_t, uint8_t> m_stagedForHost;
    std::optional<uint8_t> m_clearAfterFetch;
    std::set<FileKey> m_clearFiles;
    std::optional<uint8_t> m_databaseHead;
    std::optional<uint8_t> m_databaseTail;
    bool m_controlOpen = false;
    bool m_stallReported = false;
    PtpSigmaLimits m_limits;
};

}  // namespace qz
