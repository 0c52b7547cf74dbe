// Deleting a photo's files: owned files leave the disk with their rows, referenced files stay on
// disk, and a file that cannot be removed keeps its row.
#include <gtest/gtest.h>

#include <fstream>

#include "camera/qzcamera_files.h"
#include "db/qzdm_releases.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"

namespace qz {
namespace {

class CameraFiles : public test::DmTest {
protected:
    void SetUp() override {
        test::DmTest::SetUp();
        photo = newPhoto(newCamera());
        ASSERT_FALSE(photo.empty());
    }
    // Records a rendition of the photo at the path, writing a file there when asked.
    void add(const char* kind, const std::filesystem::path& path, bool write, bool referenced = false) {
        if (write) std::ofstream(path) << "bytes";
        RenditionT rendition;
        rendition.photo_uuid = photo;
        rendition.kind = String(kind);
        rendition.path = String(path.string());
        rendition.referenced = referenced;
        ASSERT_TRUE(dmAddRendition(rendition));
    }
    std::vector<std::string> kindsLeft() const {
        std::vector<std::string> kinds;
        for (const RenditionT& rendition : dmGetRenditions(photo)) kinds.push_back(rendition.kind.str());
        return kinds;
    }

    String photo;
};

TEST_F(CameraFiles, OwnedFilesGoReferencedFilesStayAndReleasesAreQueued) {
    add("original", dir / "kept-in-place.cr3", true, true);
    add("original-thumbnail", dir / "thumb.jpg", true);
    add("original-display", dir / "already-gone.jpg", false);

    EXPECT_TRUE(cameraDeletePhotoFiles(photo));
    EXPECT_TRUE(kindsLeft().empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "kept-in-place.cr3"));
    EXPECT_FALSE(std::filesystem::exists(dir / "thumb.jpg"));
    EXPECT_EQ(dmGetReleaseKinds(photo), (std::vector<String>{"original", "original-thumbnail", "original-display"}));
}

TEST_F(CameraFiles, AFileThatCannotBeRemovedKeepsItsRowAndTheOthersGoOn) {
    // A folder that is not empty cannot be removed without recursion.
    std::filesystem::create_directories(dir / "stuck.jpg" / "inside");
    add("original-display", dir / "stuck.jpg", false);
    add("original-thumbnail", dir / "thumb.jpg", true);

    EXPECT_FALSE(cameraDeletePhotoFiles(photo));
    EXPECT_EQ(kindsLeft(), (std::vector<std::string>{"original-display"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "thumb.jpg"));
    EXPECT_EQ(log.count("[WARNING] camera: could not delete \"" + (dir / "stuck.jpg").string() + "\" - "), 1u);
    EXPECT_TRUE(cameraDeletePhotoFiles(newPhoto(newCamera("2"))));
}

}  // namespace
}  // namespace qz
