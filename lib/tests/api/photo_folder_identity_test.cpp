// A photo folder the library used is known, not assumed, through qzlib.h: whatever lies at its
// path when the program opens again (nothing, the folder moved away, the bare mount point of a disk
// not plugged in, another disk), unless it is the very folder used it is said missing and never
// made; deleting a photo's files, an import and a tethered frame wait for it, nothing there is
// removed and no row is dropped. Once the folder is back everything goes on without a restart. The
// disks are tmpfs mounts of the test's own (in a user and mount namespace; the test re-runs itself
// there).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "folder/qzfolder_identity.h"
#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using Trouble = PhotoDisk::Trouble;

// What happened to the photo folder while the program was closed.
enum class Away { RenamedAway, MovedToAnotherDisk, DiskNotPlugged, DiskNotPluggedAtTheFolder, AnotherDisk };

struct IdentityCase {
    const char* name;
    Away away;
    // The library used the folder before folders were marked: neither a marker nor a record of it.
    bool usedUnmarked = false;
};

constexpr IdentityCase kIdentityCases[] = {
    {"RenamedAway", Away::RenamedAway},
    {"MovedToAnotherDiskAndBack", Away::MovedToAnotherDisk},
    {"DiskNotPluggedInAtStart", Away::DiskNotPlugged},
    {"DiskNotPluggedInAtStartTheFolderItsMountPoint", Away::DiskNotPluggedAtTheFolder},
    {"AnotherDiskAtItsPlace", Away::AnotherDisk},
    {"UnmarkedRenamedAway", Away::RenamedAway, true},
    {"UnmarkedDiskNotPluggedInAtStartTheFolderItsMountPoint", Away::DiskNotPluggedAtTheFolder, true},
    {"UnmarkedAnotherDiskAtItsPlace", Away::AnotherDisk, true},
};

// Every regular file under the folder, with its bytes.
std::map<std::string, std::string> bytesOfFilesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::end(entry);
         entry.increment(error))
        if (entry->is_regular_file())
            files[entry->path().string()] = readFile(entry->path());
    return files;
}

class PhotoFolderIdentity : public FileImportTest, public testing::WithParamInterface<IdentityCase> {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        transportFlags = 2;
        ASSERT_TRUE(m_disk.mount(disk()));
        open(photos());
        copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
        copyFixture("canon.jpg", source() / "IMG_0002.JPG");
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }

    fs::path disk() const { return dir / "Disk"; }
    fs::path photos() const { return GetParam().away == Away::DiskNotPluggedAtTheFolder ? disk() : disk() / "Photos"; }
    fs::path source() const { return dir / "Shoot"; }
    fs::path elsewhere() const { return dir / "Elsewhere"; }
    fs::path renamed() const { return disk() / "Photos (old)"; }

    void takeAway() {
        switch (GetParam().away) {
        case Away::RenamedAway:
            fs::rename(photos(), renamed());
            return;
        case Away::MovedToAnotherDisk:
            // dir lies on another file system than the disk: a move there is a copy and a removal.
            fs::copy(photos(), elsewhere(), fs::copy_options::recursive);
            fs::remove_all(photos());
            return;
        case Away::DiskNotPlugged:
        case Away::DiskNotPluggedAtTheFolder:
            ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, dir / "Away"));
            return;
        case Away::AnotherDisk:
            ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, dir / "Away"));
            ASSERT_EQ(::mount("tmpfs", disk().c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
            // Another disk, with a folder of the same name and files at the paths of the library's.
            for (const std::string& path : m_kept)
                writeFile(path, "the other disk's own");
            return;
        }
    }
    void bringBack() {
        switch (GetParam().away) {
        case Away::RenamedAway:
            fs::rename(renamed(), photos());
            return;
        case Away::MovedToAnotherDisk:
            fs::copy(elsewhere(), photos(), fs::copy_options::recursive);
            fs::remove_all(elsewhere());
            return;
        case Away::DiskNotPlugged:
        case Away::DiskNotPluggedAtTheFolder:
            ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, dir / "Away"));
            return;
        case Away::AnotherDisk:
            ASSERT_EQ(::umount(disk().c_str()), 0) << std::strerror(errno);
            ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, dir / "Away"));
            return;
        }
    }

    // The photo folder's states said since the `from`th event, each change once.
    std::vector<FolderProblem> said(size_t from) const {
        std::vector<FolderProblem> problems;
        const std::vector<RecordedEvent> events = recorder.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::PhotoFolder && events[i].text == photos().string() &&
                (problems.empty() || problems.back() != events[i].problem))
                problems.push_back(events[i].problem);
        return problems;
    }

    std::vector<uint8_t> deleteFiles(const std::string& photo) const {
        DeletePhotoFilesT files;
        files.uuid = photo;
        return requestMessage(files);
    }
    std::vector<uint8_t> importAll() const {
        ImportFilesT files;
        files.source = source().string();
        return requestMessage(files);
    }

    PhotoDisk m_disk{"QZ_TEST_PHOTO_FOLDER_IDENTITY", "8m"};
    std::vector<std::string> m_kept;  // the paths of the files the library kept before it closed
};

INSTANTIATE_TEST_SUITE_P(Each, PhotoFolderIdentity, testing::ValuesIn(kIdentityCases),
                         [](const testing::TestParamInfo<IdentityCase>& param) { return std::string(param.param.name); });

TEST_P(PhotoFolderIdentity, AFolderThatIsNotTheOneUsedIsMissingNeverMadeAndNothingIsLostThroughIt) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    // One photo imported, its copies made: the library has used the folder.
    const std::string photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(photo.empty());
    const std::string rows = texts("SELECT path FROM renditions ORDER BY path");
    const std::map<std::string, std::string> kept = bytesOfFilesUnder(photos());
    m_kept = split(rows);
    close();
    if (GetParam().usedUnmarked) {
        ASSERT_TRUE(fs::remove(photos() / kFolderMarkerName));
        ASSERT_TRUE(fs::remove(dataFolder / "photo-folders"));
    }

    ASSERT_NO_FATAL_FAILURE(takeAway());
    const std::map<std::string, std::string> atItsPathBefore = bytesOfFilesUnder(disk());
    recorder.clear();
    open(photos());
    EXPECT_TRUE(waitUntil([&] { return !said(0).empty(); }));
    EXPECT_EQ(said(0), std::vector<FolderProblem>{FolderProblem::Missing});

    const RecordedEvent deleted = complete(deleteFiles(photo));
    EXPECT_EQ(deleted.status, Status::Failed);
    EXPECT_EQ(deleted.problem, FolderProblem::Missing);
    EXPECT_EQ(deleted.text, photos().string());
    const RecordedEvent imported = complete(importAll());
    EXPECT_EQ(imported.status, Status::Failed);
    EXPECT_EQ(imported.problem, FolderProblem::Missing);
    EXPECT_EQ(imported.text, photos().string());
    const uint32_t device = attachedCamera();
    ASSERT_NE(device, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    injectFrame(device);
    // Looked at for longer than the folder watch's round: nothing is made, written or removed at its
    // path, and no row goes.
    EXPECT_FALSE(waitUntil([&] { return bytesOfFilesUnder(disk()) != atItsPathBefore || said(0).size() > 1; },
                           std::chrono::seconds(3)));
    EXPECT_EQ(bytesOfFilesUnder(disk()), atItsPathBefore);
    EXPECT_EQ(texts("SELECT path FROM renditions ORDER BY path"), rows);
    EXPECT_EQ(originals(), "1");

    // Back where it was, it is taken up again: the frame lands, the import and the delete are done.
    ASSERT_NO_FATAL_FAILURE(bringBack());
    EXPECT_TRUE(waitUntil([&] { return said(0) == std::vector{FolderProblem::Missing, FolderProblem::None}; }))
        << testing::PrintToString(said(0));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "2"));
    for (const auto& [path, bytes] : kept) {
        if (fs::path(path).filename() == kFolderMarkerName)
            continue;  // marked again, when it was used unmarked
        EXPECT_EQ(readFile(path), bytes) << path;
    }
    EXPECT_EQ(request(importAll()), Status::Ok);
    EXPECT_EQ(originals(), "3");
    EXPECT_EQ(complete(deleteFiles(photo)).status, Status::Ok);
    for (const std::string& path : split(rows))
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : split(texts("SELECT path FROM renditions")))
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(texts("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace qz::test
