// A photo folder whose disk turns read-only or full while nothing is written to it, through
// qzlib.h: the folder lies on a tmpfs of the test's own (in a user and mount namespace; the test
// re-runs itself there), remounted read-only, covered by a read-only view of itself, or filled to
// its last byte by another program. The host hears it at the folder watch's next look, before any
// write meets it, and hears it take files again once the disk is writable or has room; a folder
// that stays writable is said nothing of.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDisksVariable = "QZ_TEST_PHOTO_FOLDER_LOOK";
// Room enough for a few looks on a loaded machine; the watch looks every second.
constexpr std::chrono::milliseconds kToldWithin{5'000};

enum class Turn { Remounted, CoveredReadOnly, Filled };

class PhotoFolderLook : public FileImportTest, public testing::WithParamInterface<Turn> {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        open(dir / "Photos");
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }
    testing::AssertionResult turn(bool unwritable) {
        switch (GetParam()) {
        case Turn::Remounted:
            return m_disk.setReadOnly(unwritable);
        case Turn::CoveredReadOnly:
            return unwritable ? m_disk.leave(PhotoDisk::Trouble::ReadOnly, {})
                              : m_disk.comeBack(PhotoDisk::Trouble::ReadOnly, {});
        case Turn::Filled:
            break;
        }
        unwritable ? m_disk.fill() : m_disk.empty();
        return testing::AssertionSuccess();
    }
    FolderProblem problem() const { return GetParam() == Turn::Filled ? FolderProblem::Full : FolderProblem::ReadOnly; }
    bool said(const std::vector<FolderProblem>& states) {
        return waitUntil([&] { return photoFolderSaid(photoFolder) == states; }, kToldWithin);
    }

    PhotoDisk m_disk{kDisksVariable, "8m"};
};

TEST_P(PhotoFolderLook, IsSaidBeforeAnyWriteAndTakesFilesAgainOnceItCan) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    copyFixture("nikon.jpg", dir / "Shoot" / "DSC_0001.JPG");
    ASSERT_EQ(scan(dir / "Shoot"), "done");  // the core at work, writing nothing into the folder
    EXPECT_TRUE(photoFolderSaid(photoFolder).empty()) << "a writable folder is said nothing of";

    ASSERT_TRUE(turn(true));
    EXPECT_TRUE(said({problem()})) << "no request was sent: the look tells it";
    EXPECT_EQ(logged(problem() == FolderProblem::Full ? "is full" : "is read-only"), 1u);

    ASSERT_TRUE(turn(false));
    EXPECT_TRUE(said({problem(), FolderProblem::None})) << "taken up at the next look";
}

INSTANTIATE_TEST_SUITE_P(Each, PhotoFolderLook, testing::Values(Turn::Remounted, Turn::CoveredReadOnly, Turn::Filled),
                         [](const testing::TestParamInfo<Turn>& instance) {
                             return instance.param == Turn::Remounted         ? "Remounted"
                                    : instance.param == Turn::CoveredReadOnly ? "CoveredReadOnly"
                                                                              : "Filled";
                         });

}  // namespace
}  // namespace qz::test
