// Deleting a photo's files: owned files leave the disk with their rows, referenced files stay on
// disk, and a file that cannot be removed keeps its row.
#include <gtest/gtest.h>

#include <fstream>

#include "camera/qzcamera_files.h"
#include "db/qzdm_pull_wanted.h"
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

// A removal that a file refuses after the rows went puts back what it wrote for the files that
// stay: the original's row, no release of it, and the photo's want as it was (none, or one with its
// tries); the file that went stays gone, its release queued.
TEST_F(CameraFiles, ARefusedRemovalPutsBackTheRowsReleasesAndWantOfTheFilesThatStay) {
    for (const bool wantedBefore : {false, true}) {
        SCOPED_TRACE(wantedBefore ? "a want before" : "no want before");
        photo = newPhoto(newCamera(wantedBefore ? "3" : "4"));
        const std::filesystem::path folder = dir / photo.str();
        std::filesystem::create_directories(folder / "stuck.cr3" / "inside");
        add("original", folder / "stuck.cr3", false);
        add("original-thumbnail", folder / "thumb.jpg", true);
        std::optional<PullWantedT> before;
        if (wantedBefore) {
            PullWantedT want;
            want.photo_uuid = photo;
            want.camera_uuid = String("camera");
            want.stored_filename = String("stuck.cr3");
            ASSERT_TRUE(dmBeginPullWanted(want));
            ASSERT_TRUE(dmFailPullWanted(photo));
            before = dmGetPullWantedFor(photo);
        }
        // As the request lists it: the original as a stopped download, with the rows' removal.
        PullWantedT stopped;
        stopped.photo_uuid = photo;
        stopped.camera_uuid = String("camera");
        stopped.stored_filename = String("stuck.cr3");
        const auto listStopped = [&] { return dmBeginPullWanted(stopped) && dmStopPullWanted(photo, 7); };

        EXPECT_FALSE(cameraDeletePhotoFiles(photo, listStopped));
        EXPECT_EQ(kindsLeft(), (std::vector<std::string>{"original"}));
        EXPECT_FALSE(std::filesystem::exists(folder / "thumb.jpg"));
        EXPECT_EQ(dmGetReleaseKinds(photo), (std::vector<String>{"original-thumbnail"}));
        const std::optional<PullWantedT> after = dmGetPullWantedFor(photo);
        ASSERT_EQ(after.has_value(), before.has_value());
        if (after) {
            EXPECT_EQ(after->outcome, before->outcome);
            EXPECT_EQ(after->attempts, before->attempts);
            EXPECT_EQ(after->last_attempt_at, before->last_attempt_at);
            EXPECT_EQ(after->requested, before->requested);
        }
    }
}

}  // namespace
}  // namespace qz
