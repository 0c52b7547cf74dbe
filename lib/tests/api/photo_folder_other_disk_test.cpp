// Another disk standing where the photo folder's disk was, holding folders of the same names, is
// not the library's: while the folder is said missing nothing of the core creates, writes, removes
// or opens anything on it (a camera's frame, a folder import, deleting a photo's files, a display
// ask and the copies owed from kept originals all wait or fail), so the user can unmount it at any
// time. Watched with inotify, which sees a
// file made and removed again as well as one that stays. The disks are tmpfs mounts of the test's
// own (in a user and mount namespace; the test re-runs itself there).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/disk_activity.h"
#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using Trouble = PhotoDisk::Trouble;

// What of the process lies on the disk at the path: open descriptors, mapped files, its folder.
std::string holdersOf(const fs::path& disk) {
    std::string held;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(disk.string()))
            held += "descriptor " + entry.path().filename().string() + ": " + target.string() + "\n";
    }
    const std::string maps = readFile("/proc/self/maps");
    for (size_t start = 0, end; (end = maps.find('\n', start)) != std::string::npos; start = end + 1)
        if (const std::string line = maps.substr(start, end - start); line.find(disk.string()) != std::string::npos)
            held += "mapped: " + line + "\n";
    if (fs::current_path(error).string().starts_with(disk.string()))
        held += "the working folder\n";
    return held.empty() ? "nothing the process shows" : held;
}

class PhotoFolderOtherDisk : public FileImportTest {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        transportFlags = 2;
        ASSERT_TRUE(m_disk.mount(disk()));
        open(photos());
        copyFixture("nikon.jpg", source() / "DSC_0001.JPG");
        copyFixture("canon.jpg", source() / "IMG_0002.JPG");
        // Another frame of the first one's camera, so that its import goes to a folder the other
        // disk holds too.
        writeFile(source() / "DSC_0003.JPG", readFile(source() / "DSC_0001.JPG") + std::string(1, '\0'));
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }

    fs::path disk() const { return dir / "Disk"; }
    fs::path photos() const { return disk() / "Photos"; }
    fs::path source() const { return dir / "Shoot"; }
    fs::path away() const { return dir / "Away"; }

    std::vector<FolderProblem> said() const { return photoFolderSaid(photos()); }

    PhotoDisk m_disk{"QZ_TEST_PHOTO_FOLDER_OTHER_DISK", "8m"};
};

TEST_F(PhotoFolderOtherDisk, NothingIsWrittenOrHeldOpenOnItAndItUnmounts) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    // The library uses the folder: an imported photo and a tethered frame, each in its camera folder.
    const std::string photo = importFirst(source(), "DSC_0001.JPG");
    ASSERT_FALSE(photo.empty());
    const uint32_t device = attachedCamera();
    ASSERT_NE(device, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    injectFrame(device);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "2"));
    // Copies owed from kept originals, as a kill or a folder that refused them leaves: a thumbnail
    // noted to be made from one, and another original without its thumbnail. The next open makes
    // them from the originals, which must not be read on another disk.
    texts("INSERT INTO renditions_to_derive (photo_uuid, thumbnail_path) SELECT photo_uuid, path FROM renditions "
          "WHERE kind = 'original-thumbnail' AND photo_uuid = '" + photo + "'");
    texts("DELETE FROM renditions WHERE kind = 'original-thumbnail' AND photo_uuid <> '" + photo + "'");
    ASSERT_EQ(texts("SELECT COUNT(*) FROM renditions_to_derive"), "1");
    close();

    // Its disk unplugged, another stands at its place with the same folders, and a file at each
    // path of the library's (as a copy of the disk would hold, without the library's marker).
    ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, away()));
    ASSERT_EQ(::mount("tmpfs", disk().c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(away(), error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        const fs::path there = disk() / fs::relative(entry->path(), away());
        if (entry->is_directory())
            fs::create_directories(there);
        else if (entry->path().filename() != ".tambri-photo-folder")
            writeFile(there, "the other disk's own");
    }
    DiskActivity activity(disk());
    ASSERT_TRUE(activity.watching());

    recorder.clear();
    open(photos());
    EXPECT_TRUE(waitUntil([&] { return !said().empty(); }));
    EXPECT_EQ(said(), std::vector<FolderProblem>{FolderProblem::Missing});
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    ASSERT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
    injectFrame(camera);
    ImportFilesT all;
    all.source = source().string();
    EXPECT_EQ(complete(requestMessage(all)).problem, FolderProblem::Missing);
    DeletePhotoFilesT files;
    files.uuid = photo;
    EXPECT_EQ(complete(requestMessage(files)).problem, FolderProblem::Missing);
    RequestDisplayT display;
    display.uuid = photo;
    const std::vector<uint8_t> ask = requestMessage(display);
    EXPECT_NE(qzSendRequest(ask.data(), ask.size()), 0u);
    // Looked at for longer than the folder watch's round and the camera's: nothing touches the disk.
    std::vector<std::string> touched;
    EXPECT_FALSE(waitUntil(
        [&] {
            for (std::string& line : activity.take())
                touched.push_back(std::move(line));
            return !touched.empty();
        },
        std::chrono::seconds(3)));
    EXPECT_EQ(touched, std::vector<std::string>{});
    activity.stop();
    EXPECT_EQ(said(), std::vector<FolderProblem>{FolderProblem::Missing});

    // The user takes the other disk away: nothing of the process holds it.
    ASSERT_EQ(::umount(disk().c_str()), 0) << std::strerror(errno) << "; held: " << holdersOf(disk());
    ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, away()));
    EXPECT_TRUE(waitUntil([&] { return said() == std::vector{FolderProblem::Missing, FolderProblem::None}; }))
        << testing::PrintToString(said());
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "3"));
    // The copies owed are made once it is back.
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions_to_derive", "0"));
}

}  // namespace
}  // namespace qz::test
