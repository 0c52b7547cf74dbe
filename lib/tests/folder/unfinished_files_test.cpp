// The sweep of what cut-short work leaves in the photo folder: a temporary file goes unless a write
// holds its name, nothing else of the folder is touched, and a file whose rows were not taken that
// could not be removed while its disk was away (unplugged, renamed away or read-only) goes once the
// disk is back, unless something was placed under its name meanwhile; a file placed on the bare mount
// point of an unplugged disk is never taken for one of the disk's.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "camera/qzcamera_file_io.h"
#include "folder/qzfolder_unfinished.h"
#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/photo_disk.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using Trouble = test::PhotoDisk::Trouble;

class UnfinishedFiles : public test::DmTest {
protected:
    fs::path photos() const { return folders.path() / "Photos"; }
    fs::path camera() const { return photos() / "CAM_0123456789ab"; }

    test::TempDir folders;
};

TEST_F(UnfinishedFiles, TheSweepTakesOnlyOurTemporaryFilesThatNoWriteHolds) {
    const struct {
        fs::path path;
        bool held;
        bool swept;
    } files[] = {
        {camera() / "TB_000001-aaaaaaaaaaaa.jpg.part", false, true},
        {camera() / ".TB_import-0190aabbccdde-0.part", false, true},
        {camera() / "TB_incoming-0190aabb.part", true, false},
        {camera() / ".TB_import-0190aabbccddf-3.part", true, false},  // its run holds ".TB_import-0190aabbccddf-"
        {camera() / "TB_000002-bbbbbbbbbbbb.jpg", false, false},      // a kept file
        {camera() / "IMG_0001.JPG.part", false, false},               // not ours
        {photos() / "TB_000003-cccccccccccc.jpg.part", false, false}, // not in a camera folder
    };
    for (const auto& file : files)
        test::writeFile(file.path, "x");
    {
        const FolderUnfinishedName frame("TB_incoming-0190aabb.part");
        const FolderUnfinishedName run(".TB_import-0190aabbccddf-");
        EXPECT_EQ(folderRemoveUnfinishedFiles(photos()), 2u);
        for (const auto& file : files)
            EXPECT_EQ(fs::exists(file.path), !file.swept) << file.path;
    }
    // Once the writes end, what they left goes at the next sweep.
    EXPECT_EQ(folderRemoveUnfinishedFiles(photos()), 2u);
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(file.path), !file.swept && !file.held) << file.path;
}

// A file at the path of one the library placed whose rows then refused it goes only if it is still
// the file placed there; another put there since stays.
TEST_F(UnfinishedFiles, OnlyTheFilePlacedIsRemovedWhenItsRowsRefuseIt) {
    const fs::path placed = camera() / "TB_000001-aaaaaaaaaaaa.jpg";
    const fs::path replaced = camera() / "TB_000002-bbbbbbbbbbbb.jpg";
    for (const fs::path& path : {placed, replaced}) {
        fs::path partial = path;
        partial += ".part";
        test::writeFile(partial, "frame");
        ASSERT_TRUE(cameraPlaceStagedFile(partial, path, false));
    }
    fs::remove(replaced);
    test::writeFile(replaced, "the user's own");
    EXPECT_TRUE(folderRemoveUnrecorded(placed));
    EXPECT_FALSE(fs::exists(placed));
    EXPECT_FALSE(folderRemoveUnrecorded(replaced));
    EXPECT_EQ(test::readFile(replaced), "the user's own");
}

// Removals owed kept by a program that did not record what identified their files cannot be told
// from files put at their paths since: they are forgotten, and the files stay.
TEST_F(UnfinishedFiles, RemovalsOwedWithoutTheirFilesIdentityLeaveTheFiles) {
    const fs::path owedFile = folders.path() / "owed-removals";
    const fs::path path = camera() / "TB_000001-aaaaaaaaaaaa.jpg";
    test::writeFile(path, "a file put there since");
    test::writeFile(owedFile, path.string() + std::string(1, '\0'));
    folderKeepOwedRemovals(owedFile);
    folderRemoveUnfinishedFiles(photos());
    folderKeepOwedRemovals({});
    EXPECT_EQ(test::readFile(path), "a file put there since");
}

class UnfinishedFilesOnADisk : public UnfinishedFiles, public testing::WithParamInterface<Trouble> {
protected:
    void TearDown() override {
        if (m_disk.inChild()) {
            folderKeepOwedRemovals({});
            folderWatchClose();
        }
        UnfinishedFiles::TearDown();
    }
    test::PhotoDisk m_disk{"QZ_TEST_UNFINISHED_FILES", "4m"};
};

INSTANTIATE_TEST_SUITE_P(Each, UnfinishedFilesOnADisk,
                         testing::Values(Trouble::Unplugged, Trouble::RenamedAway, Trouble::ReadOnly),
                         test::PhotoDisk::troubleName);

TEST_P(UnfinishedFilesOnADisk, AFileItsRowsDidNotTakeGoesOnceItsDiskIsBackUnlessAnotherWasPlacedThere) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(folders.path() / "child.txt");
    ASSERT_TRUE(m_disk.mount(photos()));
    folderWatchOpen(String(photos().string()), String((folders.path() / "Library").string()));
    const fs::path owedFile = folders.path() / "owed-removals";
    folderKeepOwedRemovals(owedFile);
    const fs::path lost = camera() / "TB_000001-aaaaaaaaaaaa.jpg";
    const fs::path placedAgain = camera() / "TB_000002-bbbbbbbbbbbb.jpg";
    const fs::path kept = camera() / "TB_000003-cccccccccccc.jpg";
    for (const fs::path& file : {lost, placedAgain, kept}) {
        fs::path partial = file;
        partial += ".part";
        test::writeFile(partial, "before");
        ASSERT_TRUE(cameraPlaceStagedFile(partial, file, false));
    }

    ASSERT_TRUE(m_disk.leave(GetParam(), folders.path() / "Away"));
    // Not there, or not removable: either way the files are still on the disk.
    EXPECT_FALSE(folderRemoveUnrecorded(lost));
    EXPECT_FALSE(folderRemoveUnrecorded(placedAgain));
    folderRemoveUnfinishedFiles(photos());  // a sweep while it is away (an opening) keeps what is owed
    ASSERT_TRUE(m_disk.comeBack(GetParam(), folders.path() / "Away"));
    EXPECT_TRUE(fs::exists(lost));

    // A file placed under the same name once the disk is back is the writer's own, also once the
    // program was closed and opened again.
    folderPlacingFile(placedAgain);
    test::writeFile(placedAgain, "after");
    folderKeepOwedRemovals({});
    folderKeepOwedRemovals(owedFile);
    folderRemoveUnfinishedFiles(photos());
    EXPECT_FALSE(fs::exists(lost)) << "a file whose rows were not taken stayed on the disk";
    EXPECT_EQ(test::readFile(placedAgain), "after");
    EXPECT_EQ(test::readFile(kept), "before");
    // Owed once: a file placed there later is never swept, not after a reopening either.
    test::writeFile(lost, "later");
    folderKeepOwedRemovals({});
    folderKeepOwedRemovals(owedFile);
    folderRemoveUnfinishedFiles(photos());
    EXPECT_TRUE(fs::exists(lost));
}

class UnfinishedFilesOnABareMountPoint : public UnfinishedFiles {
protected:
    void TearDown() override {
        if (m_disk.inChild())
            folderWatchClose();
        UnfinishedFiles::TearDown();
    }
    test::PhotoDisk m_disk{"QZ_TEST_UNFINISHED_FILES", "4m"};
};

// A disk unplugged between the making of a file's folder and the file's rename leaves the file on
// the disk's bare mount point, out of sight once the disk is back: it is refused and taken away,
// never kept as the disk's.
TEST_F(UnfinishedFilesOnABareMountPoint, AFilePlacedThereIsRefusedAndRemoved) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(folders.path() / "child.txt");
    ASSERT_TRUE(m_disk.mount(photos()));
    folderWatchOpen(String(photos().string()), String((folders.path() / "Library").string()));
    const fs::path away = folders.path() / "Away";
    const fs::path partial = camera() / "TB_incoming-0190aabb.part";
    const fs::path path = camera() / "TB_000001-aaaaaaaaaaaa.jpg";
    ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, away));
    test::writeFile(partial, "frame");  // its folder made on the bare mount point a moment too late
    errno = 0;
    EXPECT_FALSE(cameraPlaceStagedFile(partial, path, false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(path)) << "left on the bare mount point";
    // Placed there just before the disk is plugged back, the file is out of sight when looked at.
    test::writeFile(path, "frame");
    ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, away));
    EXPECT_FALSE(folderOnPhotoDisk(path)) << "a file under the disk taken for one on it";

    test::writeFile(partial, "frame");
    EXPECT_TRUE(cameraPlaceStagedFile(partial, path, false)) << "a file on the disk itself was refused";
    EXPECT_EQ(test::readFile(path), "frame");
}

}  // namespace
}  // namespace qz
