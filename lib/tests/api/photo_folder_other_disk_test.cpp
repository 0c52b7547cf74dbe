// Another disk standing where the photo folder's disk was, holding folders of the same names, is
// not the library's: while the folder is said missing nothing of the core creates, writes, removes
// or opens anything on it (a camera's frame, a folder import, deleting a photo's files, a display
// ask, the copies and histograms owed from kept files, and copy lanes already under way when the
// disk went all wait or fail), so the user can unmount it at any time. Watched with inotify, which sees a
// file made and removed again as well as one that stays. The disks are tmpfs mounts of the test's
// own (in a user and mount namespace; the test re-runs itself there).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_copy.h"
#include "folder/qzfolder_watch.h"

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

    // With the photo disk gone to `away()`, another disk at its place with the same folders and a
    // file at each path of the library's (as a copy of the disk would hold, without the library's
    // marker and the copies under way).
    void mountOtherDisk() const {
        ASSERT_EQ(::mount("tmpfs", disk().c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(away(), error); !error && entry != fs::end(entry);
             entry.increment(error)) {
            const fs::path there = disk() / fs::relative(entry->path(), away());
            const std::string name = entry->path().filename().string();
            if (entry->is_directory())
                fs::create_directories(there);
            else if (name != ".tambri-photo-folder" && !name.starts_with(".TB_"))
                writeFile(there, "the other disk's own");
        }
    }
    // Everything seen on the disk until `watched` has seen something or the time is up.
    static std::vector<std::string> touchedWithin(DiskActivity& watched, std::chrono::milliseconds time) {
        std::vector<std::string> touched;
        waitUntil(
            [&] {
                for (std::string& line : watched.take())
                    touched.push_back(std::move(line));
                return !touched.empty();
            },
            time);
        return touched;
    }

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
    // And a display copy whose histogram was never made: the next open's backfill makes it from
    // the copy's file.
    ASSERT_TRUE(waitForText("SELECT (SELECT COUNT(*) FROM photo_histograms) > 0 AND (SELECT COUNT(*) FROM "
                            "photo_histograms) = (SELECT COUNT(*) FROM renditions WHERE kind = 'original-display')",
                            "1"));
    texts("DELETE FROM photo_histograms");
    close();

    // Its disk unplugged, another stands at its place with the same folders, and a file at each
    // path of the library's (as a copy of the disk would hold, without the library's marker).
    ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, away()));
    ASSERT_NO_FATAL_FAILURE(mountOtherDisk());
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
    EXPECT_EQ(touchedWithin(activity, std::chrono::seconds(3)), std::vector<std::string>{});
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

// A copy lane that made its camera folder before the disk went goes on to its next file: it looks
// at the folder again while the photo folder is said missing and opens nothing at the folder's
// place, where another disk holds the same camera folder.
TEST_F(PhotoFolderOtherDisk, ACopyLaneThatMadeItsFolderOpensNothingOnItOnceTheFolderIsMissing) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    ASSERT_FALSE(importFirst(source(), "DSC_0001.JPG").empty());
    // More frames of the first camera than the lanes can start at once, each of its own.
    constexpr int kFrames = 24;
    const std::string frame = readFile(source() / "DSC_0001.JPG");
    for (int i = 0; i < kFrames; ++i)
        writeFile(source() / ("DSC_1" + std::to_string(100 + i) + ".JPG"), frame + std::string(size_t(i) + 2, '\0'));
    ASSERT_EQ(scan(source()), "done");

    // Every lane copies the first piece of its first file and waits there, past its look at the
    // folder; then the disk goes and another takes its place, and the lanes go on.
    const size_t lanes = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
    std::mutex swap;
    std::condition_variable swapped;
    size_t waiting = 0;
    bool done = false;
    std::optional<DiskActivity> activity;
    cameraCopySetPieceHook([&](const fs::path&, uint64_t) {
        std::unique_lock lock(swap);
        if (done)
            return;
        if (++waiting < lanes) {
            // A lane more than counted finds the others waiting for it no longer.
            swapped.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
            return;
        }
        EXPECT_TRUE(m_disk.leave(Trouble::Unplugged, away()));
        mountOtherDisk();
        activity.emplace(disk());
        EXPECT_TRUE(activity->watching());
        EXPECT_TRUE(waitUntil([&] { return folderWatchProblem(WatchedFolder::Photo) == FolderProblem::Missing; }));
        done = true;
        swapped.notify_all();
    });
    ImportFilesT all;
    all.source = source().string();
    const RecordedEvent completed = complete(requestMessage(all));
    cameraCopySetPieceHook(nullptr);
    ASSERT_TRUE(done) << "the lanes never copied a piece";
    EXPECT_EQ(completed.problem, FolderProblem::Missing);
    EXPECT_EQ(touchedWithin(*activity, std::chrono::seconds(1)), std::vector<std::string>{});
    activity->stop();

    ASSERT_EQ(::umount(disk().c_str()), 0) << std::strerror(errno) << "; held: " << holdersOf(disk());
    ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, away()));
    EXPECT_TRUE(waitUntil([&] { return said() == std::vector{FolderProblem::Missing, FolderProblem::None}; }))
        << testing::PrintToString(said());
}

}  // namespace
}  // namespace qz::test
