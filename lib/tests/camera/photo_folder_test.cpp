// The photo folder as the camera component takes it: a folder chosen while open must be absolute and
// there; one that cannot take files is said to the host at open (by the folder watch), before any
// frame is shot to it, and a chosen one is said whatever its state.
#include <gtest/gtest.h>

#include <fstream>

#include "camera/qzcamera_context.h"
#include "folder/qzfolder_watch.h"
#include "support/dm_fixture.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class PhotoFolderTest : public test::DmTest {
protected:
    void TearDown() override {
        cameraClose();
        folderWatchClose();
        DmTest::TearDown();
    }
    // Opens the camera component on the photo folder as the core does: its watch first.
    void open(const fs::path& photoFolder) {
        folderWatchOpen(String(photoFolder.string()), String(folders.str()));
        cameraOpen(String(photoFolder.string()), "node");
    }
    // The photo folder reports the host received, as (problem, folder).
    std::vector<std::pair<FolderProblem, std::string>> reports() {
        delivered();
        std::vector<std::pair<FolderProblem, std::string>> seen;
        for (const test::RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == 0)
                seen.emplace_back(event.problem, event.text);
        return seen;
    }

    test::TempDir folders;
};

TEST_F(PhotoFolderTest, OnlyAnAbsoluteFolderThatIsThereIsTakenWhileOpen) {
    cameraOpen(String(folders.str()), "node");
    const fs::path there = folders.path() / "There";
    fs::create_directories(there);
    std::ofstream(folders.path() / "file") << "x";
    const fs::path relative = fs::relative(there, fs::current_path());
    ASSERT_TRUE(fs::is_directory(relative)) << "a relative path that names a folder that is there";
    const struct {
        std::string folder;
        bool taken;
    } cases[] = {
        {"", false},
        {".", false},
        {relative.string(), false},
        {(folders.path() / "Missing").string(), false},
        {(folders.path() / "file").string(), false},
        {there.string(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(cameraSetPhotoFolder(String(c.folder)), c.taken);
        EXPECT_EQ(cameraDownloadDir().str(), c.taken ? c.folder : folders.str());
        cameraSetPhotoFolder(String(folders.str()));
    }
}

TEST_F(PhotoFolderTest, AFolderThatCannotTakeFilesIsSaidAtOpenAndAChosenOneWhateverItsState) {
    std::ofstream(folders.path() / "file") << "x";
    const fs::path unmakeable = folders.path() / "file" / "Photos";  // under a file: never made
    open(unmakeable);
    const auto atOpen = reports();
    ASSERT_EQ(atOpen.size(), 1u) << "said at open, before any frame";
    EXPECT_NE(atOpen[0].first, FolderProblem::None);
    EXPECT_EQ(atOpen[0].second, unmakeable.string());

    ASSERT_TRUE(cameraSetPhotoFolder(String(folders.str())));
    const auto chosen = reports();
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1], std::make_pair(FolderProblem::None, folders.str()));
}

TEST_F(PhotoFolderTest, AFolderThatTakesFilesIsNotSaidAtOpen) {
    open(folders.path());
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace qz
