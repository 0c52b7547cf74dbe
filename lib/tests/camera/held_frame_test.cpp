// What the library holds of a frame while the photo disk is away: an original recorded there is
// out of sight, not lost, so its frame reads kept and no import drops its rows.
#include <gtest/gtest.h>

#include "camera/qzcamera_held_frame.h"
#include "core/qzcore_string.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using Trouble = test::PhotoDisk::Trouble;

class HeldFrameOnADisk : public test::DmTest, public testing::WithParamInterface<Trouble> {
protected:
    void TearDown() override {
        if (m_disk.inChild())
            folderWatchClose();
        test::DmTest::TearDown();
    }
    fs::path photos() const { return folders.path() / "Photos"; }

    test::TempDir folders;
    test::PhotoDisk m_disk{"QZ_TEST_HELD_FRAME", "4m"};
};

INSTANTIATE_TEST_SUITE_P(Each, HeldFrameOnADisk, testing::Values(Trouble::Unplugged, Trouble::RenamedAway),
                         test::PhotoDisk::troubleName);

TEST_P(HeldFrameOnADisk, AnOriginalOnADiskThatIsAwayIsKeptAndItsRowsStay) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(folders.path() / "child.txt");
    ASSERT_TRUE(m_disk.mount(photos()));
    folderWatchOpen(String(photos().string()), String((folders.path() / "Library").string()));
    PhotoT photo;
    photo.camera_uuid = newCamera();
    photo.camera_filename = String("IMG_0001.JPG");
    photo.captured_at = 1'700'000'000'000'000;
    const String uuid = dmInsertPhoto(photo).value_or(String());
    const fs::path original = photos() / "CAM_0123456789ab" / "TB_000001-aaaaaaaaaaaa.jpg";
    test::writeFile(original, "frame");
    RenditionT rendition;
    rendition.photo_uuid = uuid;
    rendition.kind = "original";
    rendition.path = String(original.string());
    ASSERT_TRUE(dmAddRendition(rendition));
    ImportObjectT object;
    object.camera_uuid = photo.camera_uuid;
    object.filename = photo.camera_filename;
    object.captured_at = photo.captured_at;

    ASSERT_TRUE(m_disk.leave(GetParam(), folders.path() / "Away"));
    EXPECT_EQ(cameraHeldFrame(object).held, FrameHeld::Kept);
    EXPECT_FALSE(cameraReadyHeldPhoto(uuid));
    EXPECT_EQ(dmGetRenditions(uuid).size(), 1u) << "its original's row went while its disk was away";
    ASSERT_TRUE(m_disk.comeBack(GetParam(), folders.path() / "Away"));
    EXPECT_EQ(cameraHeldFrame(object).held, FrameHeld::Kept);
    // Lost for good once the disk is back without it: the photo takes the frame again.
    fs::remove(original);
    EXPECT_EQ(cameraHeldFrame(object).held, FrameHeld::Missing);
    EXPECT_TRUE(cameraReadyHeldPhoto(uuid));
    EXPECT_TRUE(dmGetRenditions(uuid).empty());
}

}  // namespace
}  // namespace qz
