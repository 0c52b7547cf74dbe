// A photo disk whose every flush takes seconds (an SD card, a USB 2 disk), no call failing, while
// a tethered camera's frames arrive and a folder import runs, through qzlib.h. The photo folder is a
// tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there) whose
// flushes are held one at a time, as a disk's cache is flushed; the library lies on another disk.
// No write of the library waits on those flushes, so none finds the library busy: nothing is said
// to be locked, no folder is said in trouble, and every frame and copy is recorded at its first try.
#include <gtest/gtest.h>


#include <chrono>
#include <string>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/slow_flush.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kFlush = std::chrono::milliseconds(4000);
constexpr int kFrames = 4;
constexpr int kImported = 6;

class SlowPhotoDisk : public FileImportTest {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        transportFlags = 2;  // a virtual camera, for the frames
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        for (int i = 1; i <= kImported; ++i)
            copyFixture(i % 2 ? "nikon.jpg" : "canon.jpg", source() / ("DSC_000" + std::to_string(i) + ".JPG"));
        ASSERT_TRUE(slowFlushesOf(dir / "Photos", kFlush));
        fs::create_directories(dir / "Library");
        open(dir / "Photos", dir / "Library");
        ASSERT_TRUE(watchTheLibraryLock(dir / "Library" / "tambri_db.sqlite"));
    }
    void TearDown() override {
        if (!m_disk.inChild())
            return;
        stopWatchingTheLibraryLock();
        FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }

    PhotoDisk m_disk{"QZ_TEST_SLOW_PHOTO_DISK", "64m"};
};

TEST_F(SlowPhotoDisk, FramesAndAnImportOnADiskOfSlowFlushesAreRecordedAtOnceWithNoFolderBlamed) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    ASSERT_EQ(scan(source()), "done");
    // The import runs while the frames arrive, one after another as they are shot.
    ImportFilesT all;
    all.source = source().string();
    const std::vector<uint8_t> importing = requestMessage(all);
    const uint64_t import = qzSendRequest(importing.data(), importing.size());
    ASSERT_NE(import, 0u);
    for (int i = 0; i < kFrames; ++i) {
        InjectPhotoT frame;
        frame.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
        EXPECT_EQ(request(requestMessage(std::move(frame), camera), std::chrono::seconds(60)), Status::Ok);
    }
    const auto guard = std::chrono::seconds(120);
    EXPECT_TRUE(recorder.waitForCompletion(import, guard));
    const std::vector<RecordedEvent> done = recorder.completionsOf(import);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, Status::Ok);
    const std::string photos = std::to_string(kFrames + kImported);
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", photos)) << originals();
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", photos))
        << texts("SELECT kind FROM renditions");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'"), std::to_string(kImported));
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), photos);
    // The disk's flushes were slow indeed, and no write of the library waited on them.
    EXPECT_GE(slowedFlushes(), uint64_t{kFrames});
    EXPECT_EQ(flushesHeldThroughout(), 0u) << "a transaction of the library waited on a flush of the photo disk";
    EXPECT_EQ(loggedSoFar("locked"), 0u);
    EXPECT_EQ(loggedSoFar("is busy"), 0u);
    EXPECT_EQ(loggedSoFar("could not record"), 0u);
    EXPECT_EQ(loggedSoFar("could not be kept"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
}

}  // namespace
}  // namespace qz::test
