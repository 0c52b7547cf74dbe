// The camera engine: runs one attached camera on its device thread, through its driver. It
// identifies and registers the camera, starts the routed requests, and on each tick turns the
// driver's news into photos, kept files and completions. Ids with bit 63 set are its own and never
// reach the router. Every operation runs on the device thread; the engine takes no lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "camera/qzcamera_card.h"
#include "camera/qzcamera_context.h"
#include "camera/qzcamera_driver.h"
#include "event/qzevent_message.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_watch.h"
#include "camera/qzcamera_keep.h"
#include "db/qzdm_photos.h"
#include "transport/qztransport_handler.h"

namespace qz {

// The storage-mode request sent when a camera is identified.
inline constexpr uint64_t CAMERA_STORAGE_MODE_REQUEST = 0x8000000000000001ull;

// The property whose id is exactly the text (case counts); nothing for any other text.
std::optional<CameraProperty> cameraPropertyFromId(std::string_view text);

// For tests: the first pause of a frame that could not be kept (it doubles with each try, up to 30 s
// or this, whichever is longer), so that a test can tell a frame kept again at once from one that
// waited its pause. One second by default.
void cameraSetFramePauseForTests(std::chrono::milliseconds pause);

class CameraEngine final : public TransportDeviceHandler {
public:
    static constexpr uint64_t kMostHeldBytes = uint64_t{512} << 20;

    // One downloaded file on its way to the photo folder.
    struct StoredFile {
        String name;  // on the camera
        Bytes bytes;
        bool original = true;  // false: the camera's preview of the original
        uint8_t format = 0;
        uint32_t width = 0;  // to fall back on when the bytes do not tell
        uint32_t height = 0;
        String contentHash;  // lower-case hex SHA-256 of the bytes
    };

    // `mostHeldBytes`: the most the frames of a camera that gives a frame over once read may hold in
    // memory while they wait.
    explicit CameraEngine(std::unique_ptr<CameraDriver> driver, uint64_t mostHeldBytes = kMostHeldBytes);
    // Reads and keeps the frames still waiting while the camera answers, for a bounded time, and
    // reports the rest lost; otherwise sends nothing to the camera. Card work left ends "failed" in
    // the library.
    ~CameraEngine() override;

    void start(uint32_t deviceId) override;
    void submit(const RouterRequest& request) override;
    TickResult tick(std::chrono::steady_clock::time_point now) override;
    int64_t waitingSince() const override { return m_driver->waitingSince(); }

    // Nanoseconds the device thread may sleep: 0 when active, 5 ms with a request outstanding,
    // else 100 ms.
    int64_t computeCadence(bool active) const;

private:
    // A file kind as the engine records it: a value above 3 counts as unknown.
    static uint8_t fileKind(uint8_t format) { return format <= 3 ? format : 0; }

    std::optional<String> identify(uint32_t deviceId);
    void complete(uint64_t requestId, Status status) { m_completions.push_back({requestId, status}); }
    void submitProperty(uint64_t requestId, const Request& request);

    // The photo row an announced file makes.
    PhotoT photoOf(const CameraDriverEvent& event) const;
    // Records the photo of a file that is not fetched (it stays on the card).
    void recordPhoto(const CameraDriverEvent& event);
    void checkPredictedName(const String& photoUuid, const CameraDriverEvent& event) const;
    // The announced file, read from the camera; with `quick`, a failed read is tried again a few
    // times at once. Nothing (logged) when it did not come whole.
    std::optional<StoredFile> downloadFile(const CameraDriverEvent& event, bool quick);

    // A frame to be fetched whose file is not kept yet. It stays on the camera and is read again,
    // with a growing pause, while the camera is attached. It has no photo row of its own: a
    // photo is recorded with its first file kept.
    struct WaitingFrame {
        CameraDriverEvent event;
        int attempts = 0;
        std::chrono::steady_clock::time_point nextTry;
        uint64_t bytes = 0;  // the size of its last download; 0 before one came
        // The bytes read, held for a camera that offers a frame no more once it was read.
        std::optional<StoredFile> held;
    };

    // Reads (unless its bytes are held) and keeps a frame; one that cannot be read or kept waits.
    void fetchFrame(WaitingFrame frame, std::chrono::steady_clock::time_point now);
    // Keeps the file under the photo its capture group has, or as a new photo recorded with it;
    // false, logged, when the file could not be kept.
    bool keepFrame(const CameraDriverEvent& event, const StoredFile& file);
    // Keeps the file for a photo that has its row; false, logged, when it could not be kept.
    bool storeFile(const String& photoUuid, const StoredFile& file);
    CameraKeptFile keptFileOf(const String& photoUuid, const StoredFile& file) const;
    // Reads the shutter count and queues the photo's copies, once, from its first file kept.
    void fileKept(const String& photoUuid, const StoredFile& file);

    // Whether a newly announced frame must wait behind others: the folder cannot take files, or an
    // earlier file of its capture group waits.
    bool mustWait(const CameraDriverEvent& event) const;
    // Adds a frame to the waiting ones; a frame offered again under a new handle replaces its entry.
    void addWaiting(WaitingFrame frame);
    // Tries the first waiting frame that is due; true when one was tried.
    bool retryWaitingFrame(std::chrono::steady_clock::time_point now);
    // What becomes of a waiting frame if the camera closes first: its bytes held in memory are its
    // only copy (lost); else a frame on the card stays there, and one in a camera that offers what
    // it keeps again at its next connection stays in the camera; any other is lost.
    enum class Fate { onCard, keptByCamera, lost };
    Fate fateOf(const WaitingFrame& frame) const;
    // Every waiting frame goes: said to stay on the camera where it does, else reported lost,
    // with the reason for the log.
    void loseWaitingFrames(const char* reason);
    void loseFrame(const CameraDriverEvent& event, std::string_view reason);
    // Checks the photo folder now; false, with the host told, when it cannot take `bytes`.
    bool folderTakesFiles(uint64_t bytes, std::chrono::steady_clock::time_point now);
    // The bytes the waiting frames hold in memory.
    uint64_t heldBytes() const;
    void keepWaitingFramesBeforeClosing();
    // Takes up a photo folder the host chose meanwhile: waiting frames are tried there at once.
    void followPhotoFolder();
    // Looks at the camera's folder for a file of `bytes`, dating the look for reportFolder.
    void lookAtFolder(uint64_t bytes);
    // Posts the photo folder's state when it, the number of waiting frames or their fates changed;
    // through the folder watch, so that it never says the folder in trouble after the watch said it
    // takes files again.
    void reportFolder();
    std::filesystem::path cameraFolder() const;
    void readShutterCountOnce(const Bytes& bytes);
    void refreshProperties();

    // The camera's card: listing, thumbnails and import, worked off in steps while no other request
    // is outstanding.
    void submitCard(uint64_t requestId, const Request& request);
    void submitCardImport(uint64_t requestId, const ImportCardObjects* table);
    void submitCardStop(uint64_t requestId);
    void closeCard();
    // Does card work until the deadline; true when some remains.
    bool stepCard(std::chrono::steady_clock::time_point deadline);
    // Ends all card work with one status.
    void failCard(Status status);
    void stepCardScan(CardWork& work);
    void stepCardThumbnail(CardWork& work);
    void stepCardImport(CardWork& work);
    void finishCardScan(CardWork& work, Status status);
    // Reconciles and writes what the listing found and ends the source in the state, or "failed"
    // (returning false) when a write failed.
    bool endCardListing(CardWork& work, std::string_view state);
    void startCardReading(CardWork& work, const ImportObjectT& object, bool original, const String& photoUuid);
    void finishCardReading(CardWork& work);
    void cardItemDone(CardWork& work, bool failed);
    // Fails the item (and its companion) with why: a card that could not be read, a folder that
    // could not take the file (`cause`, which the request's completion names), or something else.
    void cardItemFails(CardWork& work, std::string_view failure, const std::optional<FolderCause>& cause = std::nullopt);
    String cardSource() const { return dmCameraImportSource(m_cameraUuid); }

    std::unique_ptr<CameraDriver> m_driver;
    uint64_t m_mostHeldBytes;
    uint32_t m_deviceId = 0;
    String m_cameraUuid;
    String m_downloadDir;
    uint64_t m_photoFolderChanges = 0;  // the changes m_downloadDir has taken up
    std::optional<CameraAttachment> m_attachment;
    bool m_lost = false;
    std::set<uint64_t> m_propertyRequests;
    std::set<uint64_t> m_outstanding;
    std::vector<Completion> m_completions;
    bool m_shutterCountTried = false;
    String m_lastDerivedPhoto;
    std::vector<WaitingFrame> m_waiting;  // in announcement order
    FolderState m_folder;           // as a failed keep or a later check found it
    uint64_t m_folderTakenUp = 0;   // the photo folder's taking up again, counted when it was found
    std::chrono::steady_clock::time_point m_nextFolderCheck;
    bool m_dataFolderKeptOut = false;  // a keep the library refused: frames wait until its folder takes files
    FolderProblem m_reportedProblem = FolderProblem::None;
    size_t m_reportedWaiting = 0;
    WaitingFates m_reportedFates;
    bool m_cardOpen = false;
    std::unique_ptr<CardWork> m_cardWork;
};

}  // namespace qz
