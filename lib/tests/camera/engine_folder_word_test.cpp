// The camera engine's word on the photo folder over a scripted driver, on a clock the test moves,
// with the folder watch open: a look at the camera's folder is dated before it begins, so that one
// the watch took the folder up across (another writer found it takes files again) is told as the
// watch's word, not as what it found; and the camera then looks again at its very next tick, its
// frames kept at once, not after its folder check's two-second pause.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_naming.h"
#include "db/qzdm_cameras.h"
#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/scripted_camera_driver.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::scriptedFinished;
using test::scriptedObject;

constexpr uint32_t kDevice = 2;
constexpr uint64_t kHandle = 4;

class CameraFolderWord : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        folderWatchOpen(String(photos().string()), String(folders.path().string()));
        cameraOpen(String(photos().string()), "node");
        engine = std::make_unique<CameraEngine>(std::make_unique<test::ScriptedCameraDriver>(script));
        engine->start(kDevice);
        script.ticks.push_back({scriptedFinished(CAMERA_STORAGE_MODE_REQUEST, 0)});
        engine->tick(start);
        const String cameraUuid = dmFindCameraByIdentity("Acme", "Snap 2", "77").value_or(String());
        ASSERT_FALSE(cameraUuid.empty());
        cameraFolder = photoDir(cameraUuid, String(photos().string()));
    }
    void TearDown() override {
        folderWatchSetTestHooks(nullptr, nullptr);
        engine.reset();
        cameraClose();
        folderWatchClose();
        DmTest::TearDown();
    }
    fs::path photos() const { return folders.path() / "Photos"; }
    // The camera's own folder made a regular file, so that a look at it finds it missing; or a
    // folder again.
    void blockCameraFolder(bool blocked) const {
        std::error_code error;
        fs::remove_all(cameraFolder, error);
        if (blocked)
            std::ofstream(cameraFolder) << "not a folder";
        else
            fs::create_directories(cameraFolder);
    }
    // The camera's last word on the photo folder: its problem and the frames waiting.
    std::optional<std::pair<FolderProblem, uint64_t>> cameraWord() {
        delivered();  // every event posted so far has arrived
        std::optional<std::pair<FolderProblem, uint64_t>> word;
        for (const test::RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == kDevice)
                word = std::pair{event.problem, event.rowid};
        return word;
    }

    // A frame waits, its keep refused by the camera's folder; the camera's next look, two seconds
    // on, is taken across the watch taking the photo folder up: while the look is under way (after
    // it was dated), a writer's hold for room on a disk that has room is let go by a writer's look
    // that finds the folder takes files. Answers the time of that look.
    Clock::time_point lookAcrossATakeUp() {
        blockCameraFolder(true);
        script.files[kHandle] = CameraDownloadedObject{"DSC_0004.JPG", 0, 0, Bytes(jpeg.data(), jpeg.size()), 1};
        script.ticks.push_back({scriptedObject(kHandle, "DSC_0004.JPG", 0, true, 1)});
        engine->tick(start + 1ms);
        EXPECT_TRUE(script.kept.empty());
        EXPECT_EQ(cameraWord(), (std::pair{FolderProblem::Missing, uint64_t{1}}));

        bool tookUp = false;
        folderWatchSetTestHooks(nullptr, [&](const fs::path& subfolder) {
            if (subfolder != cameraFolder || tookUp)
                return;
            tookUp = true;
            const uint64_t before = folderWatchPhotoTakenUp();
            folderWatchWriteFailed(WatchedFolder::Photo, ENOSPC, 0);
            // Once this look answers, the watch has taken the folder up (its own look may come first).
            EXPECT_EQ(folderCheckPhotoSubfolder(photos() / "writer", 1000).problem, FolderProblem::None);
            EXPECT_NE(folderWatchPhotoTakenUp(), before);
        });
        const Clock::time_point look = start + 3s;  // past the folder check's pause
        engine->tick(look);
        folderWatchSetTestHooks(nullptr, nullptr);
        EXPECT_TRUE(tookUp) << "the camera looked at its folder";
        EXPECT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::None);
        return look;
    }

    test::TempDir folders;
    test::CameraScript script;
    std::unique_ptr<CameraEngine> engine;
    fs::path cameraFolder;
    const std::vector<uint8_t> jpeg = test::fixture("plain.jpg");
    const Clock::time_point start = Clock::now();
};

// What a look found before the watch took the folder up is not the folder's state now: the camera
// tells the watch's word (it takes files), not the missing folder its look found.
TEST_F(CameraFolderWord, ALookTheWatchTookTheFolderUpAcrossIsToldAsTheWatchsWord) {
    lookAcrossATakeUp();
    EXPECT_EQ(cameraWord(), (std::pair{FolderProblem::None, uint64_t{1}}));
}

// The camera does not keep what its look found for its folder check's pause: it looks again at
// its next tick and keeps its frame then, once its folder takes it.
TEST_F(CameraFolderWord, ALookNotToldIsTakenAgainAtTheNextTick) {
    const Clock::time_point look = lookAcrossATakeUp();
    blockCameraFolder(false);
    engine->tick(look + 1ms);
    EXPECT_EQ(script.kept, std::vector<uint64_t>{kHandle}) << "looked again only after the pause";
    EXPECT_EQ(cameraWord(), (std::pair{FolderProblem::None, uint64_t{0}}));
}

}  // namespace
}  // namespace qz
