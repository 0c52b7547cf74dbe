// What makes a photo folder the library's, on real files: the record of the folders used keeps
// every one of them across a close, and a folder used before folders were marked is the library's
// while any one of the files kept in it lies there at its size.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "folder/qzfolder_identity.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

class FolderIdentityTest : public testing::Test {
protected:
    void TearDown() override { folderKeepKnownFolders({}); }
    TempDir dir;
};

TEST_F(FolderIdentityTest, TheRecordKeepsEveryFolderUsedAcrossAClose) {
    const fs::path record = dir / "photo-folders";
    folderKeepKnownFolders(record);
    const std::vector<std::pair<fs::path, std::string>> used = {
        {dir / "Pictures" / "Tambri", "uuid-a"}, {"/media/ana/Disk/Shoots", "uuid-b"}, {dir / "Later", "uuid-c"}};
    for (const auto& [folder, uuid] : used)
        ASSERT_TRUE(folderRecordKnown(folder, uuid));
    folderKeepKnownFolders({});
    EXPECT_EQ(folderKnownUuid(used[0].first), std::nullopt);  // no library open: nothing known

    folderKeepKnownFolders(record);
    for (const auto& [folder, uuid] : used) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(folderKnownUuid(folder), uuid);
        EXPECT_EQ(folderKnownUuid(folder / ""), uuid) << "a trailing separator names the same folder";
    }
    EXPECT_EQ(folderKnownUuid(dir / "Elsewhere"), std::nullopt);
}

TEST_F(FolderIdentityTest, AFolderUsedBeforeMarkersIsTheOneWhileAnyOfItsKeptFilesLiesThereAtItsSize) {
    const fs::path folder = dir / "Photos";
    FolderIdentity identity;
    identity.used = true;
    for (const char* name : {"CAM_1/TB_000001.jpg", "CAM_1/TB_000002.jpg", "CAM_2/TB_000003.jpg"}) {
        writeFile(folder / name, std::string(100, 'x'));
        identity.keptFiles.emplace_back(folder / name, 100);
    }
    EXPECT_TRUE(folderIsTheOne(folder, identity));
    // The user deleted two of them: the one left still tells the folder.
    fs::remove(folder / "CAM_1" / "TB_000001.jpg");
    fs::remove(folder / "CAM_2" / "TB_000003.jpg");
    EXPECT_TRUE(folderIsTheOne(folder, identity));
    // Another disk's file at that path, of another size, tells nothing.
    writeFile(folder / "CAM_1" / "TB_000002.jpg", std::string(99, 'y'));
    EXPECT_FALSE(folderIsTheOne(folder, identity));
    fs::remove_all(folder / "CAM_1");
    EXPECT_FALSE(folderIsTheOne(folder, identity));

    // Once marked, the marker alone tells it.
    FolderIdentity marked;
    marked.uuid = "uuid-a";
    ASSERT_TRUE(folderWriteMarker(folder, "uuid-a"));
    EXPECT_TRUE(folderIsTheOne(folder, marked));
    ASSERT_TRUE(folderWriteMarker(folder, "uuid-b"));
    EXPECT_FALSE(folderIsTheOne(folder, marked));
}

// Two threads taking up a folder that comes back unmarked (the watch's look and a writer's) at once
// mark it once: both keep the uuid the marker holds, and the record names that one.
TEST_F(FolderIdentityTest, TwoThreadsAdoptingAnUnmarkedFolderAtOnceAgreeOnOneUuid) {
    const fs::path record = dir / "photo-folders";
    folderKeepKnownFolders(record);
    const fs::path folder = dir / "Photos";
    fs::create_directories(folder);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(folder / kFolderMarkerName);
        std::vector<FolderIdentity> identities(4, FolderIdentity{.used = true});
        std::latch start(static_cast<std::ptrdiff_t>(identities.size()));
        std::vector<std::thread> threads;
        for (FolderIdentity& identity : identities)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                folderAdopt(folder, identity);
            });
        for (std::thread& thread : threads)
            thread.join();
        const std::optional<std::string> marker = folderReadMarker(folder);
        ASSERT_TRUE(marker.has_value());
        for (const FolderIdentity& identity : identities)
            ASSERT_EQ(identity.uuid, *marker);
        ASSERT_EQ(folderKnownUuid(folder), *marker);
    }
}

}  // namespace
}  // namespace qz::test
