// A photo disk unplugged between the look that found the photo folder there and the making of a
// camera folder in it: the folder made lands on the disk's bare mount point, where it must not
// stay; the writer hears the folder missing, and so does the host. The disk is a tmpfs of the
// test's own (in a user and mount namespace; the test re-runs itself there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using Trouble = test::PhotoDisk::Trouble;

class DiskGoneAtMkdir : public test::DmTest {
protected:
    void TearDown() override {
        folderWatchSetTestHooks(nullptr, nullptr);
        folderWatchClose();
        test::DmTest::TearDown();
    }
    fs::path photos() const { return folders.path() / "Photos"; }
    fs::path away() const { return folders.path() / "Away"; }

    test::TempDir folders;
    test::PhotoDisk disk{"QZ_TEST_DISK_GONE_AT_MKDIR", "2m"};
};

TEST_F(DiskGoneAtMkdir, TheFolderMadeOnItsBareMountPointIsTakenBackAndTheFolderSaidMissing) {
    if (!disk.inChild())
        return disk.runTestInChild(folders.path() / "child.txt");
    ASSERT_TRUE(disk.mount(photos()));
    folderWatchOpen(String(photos().string()), String(folders.path().string()));
    ASSERT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::None);
    ASSERT_TRUE(folderMakePhotoSubfolder(photos() / "CAM_first"));

    bool unplugged = false;
    folderWatchSetTestHooks(nullptr, [&](const fs::path&) {
        if (!unplugged)
            unplugged = disk.leave(Trouble::Unplugged, away());
    });
    errno = 0;
    EXPECT_FALSE(folderMakePhotoSubfolder(photos() / "CAM_second"));
    EXPECT_EQ(errno, ENOENT) << std::strerror(errno);
    folderWatchSetTestHooks(nullptr, nullptr);
    ASSERT_TRUE(unplugged);
    EXPECT_TRUE(fs::is_empty(photos())) << "a folder stayed on the bare mount point";
    EXPECT_EQ(folderWatchProblem(WatchedFolder::Photo), FolderProblem::Missing);
    EXPECT_TRUE(recorder.waitFor([](const auto& events) {
        return std::ranges::any_of(events, [](const test::RecordedEvent& event) {
            return event.kind == EventKind::PhotoFolder && event.problem == FolderProblem::Missing;
        });
    }));

    // Back, the disk holds the first camera folder only.
    ASSERT_TRUE(disk.comeBack(Trouble::Unplugged, away()));
    EXPECT_TRUE(fs::is_directory(photos() / "CAM_first"));
    EXPECT_FALSE(fs::exists(photos() / "CAM_second"));
}

}  // namespace
}  // namespace qz
