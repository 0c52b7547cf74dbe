// Frames shot to the computer while the photo folder cannot take them: a simulated Nikon body
// holding each frame in its memory, through qzlib.h, with the photo folder on a tmpfs of the
// test's own (in a user and mount namespace; the test re-runs itself there). A read-only or full
// folder leaves no photo without its file, keeps the frame on the camera, tells the host at once,
// and once the folder takes files again the frame lands without a restart.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "support/nikon_body.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDiskVariable = "QZ_TEST_PHOTO_DISK";
constexpr uint16_t kDeleteSdram = 0x90C3;

class UnwritableFolder : public VendorCameraTest {
protected:
    UnwritableFolder() : VendorCameraTest(std::make_unique<NikonBody>(), nikonProfileLayers()) {}
    NikonBody& nikon() { return static_cast<NikonBody&>(body()); }

    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        ASSERT_NO_FATAL_FAILURE(VendorCameraTest::SetUp());
        ASSERT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    }
    void TearDown() override {
        if (m_disk.inChild())
            VendorCameraTest::TearDown();
    }
    void runInChild() { m_disk.runTestInChild(dir / "child.txt"); }
    void remount(bool readOnly) { ASSERT_TRUE(m_disk.setReadOnly(readOnly)); }

    // The last photo folder event the host received for the camera.
    std::optional<RecordedEvent> lastFolderEvent() const {
        std::optional<RecordedEvent> last;
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == device)
                last = event;
        return last;
    }
    bool hostHears(FolderProblem problem, uint64_t waiting, std::optional<fs::path> folder = std::nullopt) const {
        const std::string named = folder.value_or(m_disk.folder()).string();
        return eventually([&] {
            const std::optional<RecordedEvent> event = lastFolderEvent();
            return event && event->problem == problem && event->rowid == waiting && event->text == named;
        });
    }

    // The frame was not kept: no photo stands for it, and it waits in the camera's memory.
    void expectTheFrameWaitsOnTheCamera(size_t deletes) {
        EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0") << "no photo without its file";
        EXPECT_EQ(texts("SELECT count(*) FROM renditions"), "0");
        EXPECT_EQ(nikon().sdramObjects().size(), 1u) << "the camera keeps its copy";
        EXPECT_EQ(nikon().commandsOf(kDeleteSdram).size(), deletes);
    }
    void expectTheFrameLands() {
        ASSERT_TRUE(waitForPhotos(1)) << "kept once the folder takes files, without a restart";
        EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
        EXPECT_TRUE(hostHears(FolderProblem::None, 0));
        EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
        EXPECT_TRUE(eventually([&] { return nikon().sdramObjects().empty(); })) << "kept, it leaves the camera";
    }

    PhotoDisk m_disk{kDiskVariable, "1m"};
};

TEST_F(UnwritableFolder, AReadOnlyFolderKeepsTheFrameOnTheCameraUntilItIsWritable) {
    if (!m_disk.inChild())
        return runInChild();
    const size_t deletes = nikon().commandsOf(kDeleteSdram).size();
    remount(true);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(hostHears(FolderProblem::ReadOnly, 1)) << "the host is told at once";
    EXPECT_GE(logged("could not be kept - the photo folder"), 1u);
    expectTheFrameWaitsOnTheCamera(deletes);

    remount(false);
    expectTheFrameLands();
}

TEST_F(UnwritableFolder, AnotherFolderChosenTakesTheWaitingFrameWithTheCameraStaying) {
    if (!m_disk.inChild())
        return runInChild();
    const size_t deletes = nikon().commandsOf(kDeleteSdram).size();
    const int sessions = nikon().sessionsOpened();
    remount(true);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(hostHears(FolderProblem::ReadOnly, 1));
    expectTheFrameWaitsOnTheCamera(deletes);

    SetPhotoFolderT relative;
    relative.folder = ".";  // a folder that is there, named relative to the current one
    EXPECT_EQ(completion(send(requestMessage(relative))), Status::Failed) << "only an absolute path";
    SetPhotoFolderT missing;
    missing.folder = (dir / "Missing").string();
    EXPECT_EQ(completion(send(requestMessage(missing))), Status::Failed) << "only a folder that is there";
    const fs::path elsewhere = dir / "Elsewhere";
    fs::create_directories(elsewhere);
    SetPhotoFolderT chosen;
    chosen.folder = elsewhere.string();
    EXPECT_EQ(completion(send(requestMessage(chosen))), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1)) << "kept in the new folder without a restart";
    EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
    EXPECT_EQ(originalFiles().front().rfind(elsewhere.string(), 0), 0u) << originalFiles().front();
    EXPECT_TRUE(hostHears(FolderProblem::None, 0, elsewhere));
    EXPECT_EQ(nikon().sessionsOpened(), sessions) << "the camera was not connected again";
}

TEST_F(UnwritableFolder, AFullFolderKeepsTheFrameOnTheCameraUntilThereIsRoom) {
    if (!m_disk.inChild())
        return runInChild();
    const size_t deletes = nikon().commandsOf(kDeleteSdram).size();
    m_disk.fill();
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(hostHears(FolderProblem::Full, 1)) << "the host is told at once";
    expectTheFrameWaitsOnTheCamera(deletes);

    m_disk.empty();
    expectTheFrameLands();
}

}  // namespace
}  // namespace qz::test
