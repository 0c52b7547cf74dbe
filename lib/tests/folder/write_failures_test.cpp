// What a failed write into the photo folder is taken for: an error of the folder's room or rights
// (full, read-only) says so; whether it is missing is what a look finds, whatever the error (a disk
// pulled out answers EIO or ENODEV, a write begun before the folder came back ENOENT).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

struct WriteFailure {
    const char* name;
    int error;
    bool folderGone;
    FolderProblem taken;
};

constexpr WriteFailure kWriteFailures[] = {
    {"IoErrorFolderGone", EIO, true, FolderProblem::Missing},
    {"NoDeviceFolderGone", ENODEV, true, FolderProblem::Missing},
    {"IoErrorFolderThere", EIO, false, FolderProblem::None},
    {"NoRoomFolderThere", ENOSPC, false, FolderProblem::Full},
    {"NotThereFolderGone", ENOENT, true, FolderProblem::Missing},
    // A write begun before the folder came back (or into a subfolder since removed) meets ENOENT
    // once the folder is there and taken up: it must not say the folder missing again.
    {"NotThereFolderThere", ENOENT, false, FolderProblem::None},
};

class PhotoFolderWriteFailure : public test::DmTest, public testing::WithParamInterface<WriteFailure> {
protected:
    void TearDown() override {
        folderWatchClose();
        test::DmTest::TearDown();
    }
    test::TempDir folders;
};

INSTANTIATE_TEST_SUITE_P(Each, PhotoFolderWriteFailure, testing::ValuesIn(kWriteFailures),
                         [](const testing::TestParamInfo<WriteFailure>& param) { return std::string(param.param.name); });

TEST_P(PhotoFolderWriteFailure, IsTheFoldersOnlyWhenItsErrorOrItsAbsenceSaysSo) {
    const fs::path photos = folders.path() / "Photos";
    folderWatchOpen(String(photos.string()), String(folders.path().string()));
    ASSERT_TRUE(fs::is_directory(photos));
    if (GetParam().folderGone)
        fs::rename(photos, folders.path() / "Photos (old)");
    // Each hold wakes the watch, which looks at once and lets a hold for room go on a disk that has
    // it: on a busy machine that may come before the hold is read, and the write fails again.
    FolderProblem taken = FolderProblem::None;
    FolderProblem held = FolderProblem::None;
    for (int attempt = 0; attempt < 50 && (attempt == 0 || held != taken); ++attempt) {
        taken = folderWatchWriteFailed(WatchedFolder::Photo, GetParam().error, 0);
        held = folderWatchProblem(WatchedFolder::Photo);
    }
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_EQ(held, GetParam().taken);
    EXPECT_EQ(folderTakeCause().has_value(), GetParam().taken != FolderProblem::None);
}

}  // namespace
}  // namespace qz
