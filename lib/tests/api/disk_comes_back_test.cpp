// A photo disk that leaves in the middle of work and comes back, through qzlib.h: the photo folder
// is a tmpfs of the test's own (in a user and mount namespace; the test re-runs itself there),
// unplugged, renamed away or covered read-only while a folder import, a card-reader import or a
// stream of tethered frames is being kept. An import fails naming the photo folder, and every
// object it gave up carries the folder's reason, whatever error its copy met. Once it is back, no
// temporary file of the core lies on it (an import's before it is asked again), the work completes
// without a restart, and every file is kept once, byte for byte, no file without its row. (Pulled
// originals are shown in the sync tests, whose rig holds the account server.)
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_file_io.h"
#include "folder/qzfolder_check.h"
#include "folder/qzfolder_identity.h"
#include "folder/qzfolder_unfinished.h"
#include "support/file_import_fixture.h"
#include "support/listed_originals.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using Trouble = PhotoDisk::Trouble;

enum class Work { FolderImport, CardReaderImport, TetheredFrames };

struct Case {
    const char* name;
    Work work;
    Trouble trouble;
    // What an import fails naming, and the failure of every object it gave up meanwhile: copies cut
    // short, stopped or written but not yet flushed alike.
    FolderProblem problem = FolderProblem::Missing;
    const char* failure = "folder-missing";
};

constexpr Case kCases[] = {
    {"FolderImportUnplugged", Work::FolderImport, Trouble::Unplugged},
    {"FolderImportRenamedAway", Work::FolderImport, Trouble::RenamedAway},
    {"FolderImportReadOnly", Work::FolderImport, Trouble::ReadOnly, FolderProblem::ReadOnly, "folder-read-only"},
    {"CardReaderImportUnplugged", Work::CardReaderImport, Trouble::Unplugged},
    {"CardReaderImportRenamedAway", Work::CardReaderImport, Trouble::RenamedAway},
    {"CardReaderImportReadOnly", Work::CardReaderImport, Trouble::ReadOnly, FolderProblem::ReadOnly,
     "folder-read-only"},
    {"TetheredFramesUnplugged", Work::TetheredFrames, Trouble::Unplugged},
    {"TetheredFramesRenamedAway", Work::TetheredFrames, Trouble::RenamedAway},
    {"TetheredFramesReadOnly", Work::TetheredFrames, Trouble::ReadOnly},
};

// Files large enough that the work lasts well past the moment the disk leaves, each its own bytes.
constexpr int kFiles = 40;
constexpr size_t kFileBytes = size_t{1} << 20;

class DiskComesBack : public FileImportTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;  // the parent only runs the child
        transportFlags = GetParam().work == Work::TetheredFrames ? 2 : 1;
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        open(dir / "Photos");
        const std::string picture = largeJpeg(320, 240, kFileBytes);
        for (int i = 0; i < kFiles; ++i) {
            std::string file = picture;
            const std::string number = std::to_string(1000 + i);
            file.replace(6, number.size(), number);  // within the first filler segment
            writeFile(source() / ("IMG_" + number + ".JPG"), file);
        }
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }

    fs::path source() const { return dir / "Shoot"; }
    fs::path away() const { return dir / "Away"; }
    int originals() const { return std::stoi(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original'")); }

    // The core's temporary files on the disk, wherever it is now.
    std::vector<std::string> unfinished(const fs::path& disk) const {
        std::vector<std::string> found;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(disk, error); !error && entry != fs::end(entry);
             entry.increment(error))
            if (entry->path().extension() == ".part")
                found.push_back(entry->path().filename().string());
        return found;
    }

    // How many files the core has begun to write in the disk's camera folders.
    size_t writtenOnDisk() const {
        size_t found = 0;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(photoFolder, error); !error && entry != fs::end(entry);
             entry.increment(error))
            found += entry->is_regular_file() && entry->path().filename() != kFolderMarkerName;
        return found;
    }

    // The events that said the photo folder's state, from the `from`th on.
    std::vector<FolderProblem> photoFolderSaid(size_t from) const {
        std::vector<FolderProblem> said;
        const std::vector<RecordedEvent> events = recorder.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::PhotoFolder && (said.empty() || said.back() != events[i].problem))
                said.push_back(events[i].problem);
        return said;
    }
    // Every such event from the `from`th on, who said it (0: the folder watch, else a camera) and
    // what, for a failure's message.
    std::string photoFolderWords(size_t from) const {
        std::string words;
        const std::vector<RecordedEvent> events = recorder.events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == EventKind::PhotoFolder)
                words += " " + std::to_string(events[i].device) + ":" + folderProblemText(events[i].problem);
        return words;
    }

    // Starts the work: an import (its request's id) or every frame given to the camera (0).
    uint64_t start(Work work) {
        if (work == Work::TetheredFrames) {
            // The frames are given at once, as a camera shooting a burst would.
            const uint32_t device = attachedCamera();
            EXPECT_EQ(request(requestMessage(OpenSessionT{})), Status::Ok);
            for (const auto& entry : fs::directory_iterator(source())) {
                InjectPhotoT photo;
                photo.path = entry.path().string();
                const std::vector<uint8_t> message = requestMessage(std::move(photo), device);
                EXPECT_NE(qzSendRequest(message.data(), message.size()), 0u);
            }
            return 0;
        }
        EXPECT_EQ(scan(source(), work == Work::CardReaderImport), "done");
        ImportFilesT files;
        files.source = source().string();
        const std::vector<uint8_t> message = requestMessage(files);
        return qzSendRequest(message.data(), message.size());
    }

    // Every source file kept once, byte for byte, as the original of a photo of its own; every
    // original in the photo folder named by a row (copies made from them may still be on their way
    // to theirs).
    void expectEveryFileKeptOnce() const {
        std::vector<std::string> sources;
        for (const auto& entry : fs::directory_iterator(source()))
            sources.push_back(readFile(entry.path()));
        std::vector<std::string> kept;
        const std::vector<std::string> paths = split(texts("SELECT path FROM renditions WHERE kind = 'original'"));
        for (const std::string& path : paths)
            kept.push_back(readFile(path));
        std::sort(sources.begin(), sources.end());
        std::sort(kept.begin(), kept.end());
        EXPECT_TRUE(kept == sources) << kept.size() << " originals kept of " << sources.size() << " files";
        EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), std::to_string(kFiles));
        const std::vector<std::string> named = split(texts("SELECT path FROM renditions"));
        for (const auto& entry : fs::recursive_directory_iterator(photoFolder)) {
            const std::string name = entry.path().filename().string();
            const bool copy = name.find("-thumbnail.") != std::string::npos || name.find("-display.") != std::string::npos;
            if (entry.is_regular_file() && !copy && entry.path().extension() != ".part" && name != kFolderMarkerName) {
                EXPECT_NE(std::find(named.begin(), named.end(), entry.path().string()), named.end())
                    << entry.path() << " lies without its row";
            }
        }
    }

    PhotoDisk m_disk{"QZ_TEST_DISK_COMES_BACK", "96m"};
};

TEST_P(DiskComesBack, NothingOfOursIsLeftOnItAndTheWorkCompletesEveryFileOnce) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const Case& c = GetParam();
    // What the photo folder is said to be while the disk is away.
    const FolderProblem trouble = c.trouble == Trouble::ReadOnly ? FolderProblem::ReadOnly : FolderProblem::Missing;
    const size_t before = recorder.events().size();
    const uint64_t import = start(c.work);
    // The disk leaves as soon as the first file is written to it.
    ASSERT_TRUE(waitUntil([&] { return writtenOnDisk() >= 1; }, kWaitGuard,
                          [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }));
    ASSERT_TRUE(m_disk.leave(c.trouble, away()));

    if (c.work != Work::TetheredFrames) {
        ASSERT_TRUE(recorder.waitForCompletion(import, std::chrono::seconds(60)));
        const RecordedEvent done = recorder.completionsOf(import).front();
        EXPECT_EQ(done.status, Status::Failed) << "the import ended before the disk left";
        EXPECT_EQ(done.problem, c.problem);
        EXPECT_EQ(done.text, photoFolder.string());
        EXPECT_EQ(texts("SELECT DISTINCT failure FROM import_objects WHERE state = 'failed'"), c.failure);
        EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state NOT IN ('imported', 'failed')"), "0");
    }
    ASSERT_TRUE(waitUntil([&] { return photoFolderSaid(before).size() == 1; })) << "the disk leaving was not said";
    EXPECT_LT(originals(), kFiles);

    ASSERT_TRUE(m_disk.comeBack(c.trouble, away()));
    ASSERT_TRUE(waitUntil([&] { return photoFolderSaid(before).size() >= 2; }))
        << "the disk back was not said:" << photoFolderWords(before);
    EXPECT_EQ(photoFolderSaid(before), (std::vector<FolderProblem>{trouble, FolderProblem::None}))
        << "said:" << photoFolderWords(before);
    if (c.work != Work::TetheredFrames) {
        // Nothing is asked again yet: what lies on the disk is what the work left there.
        EXPECT_EQ(unfinished(photoFolder), std::vector<std::string>{});
        ImportFilesT files;
        files.source = source().string();
        EXPECT_EQ(request(requestMessage(files)), Status::Ok);
        EXPECT_EQ(texts("SELECT COUNT(*) FROM import_objects WHERE state = 'imported'"), std::to_string(kFiles));
    }
    ASSERT_TRUE(waitUntil([&] { return originals() == kFiles; }, std::chrono::seconds(60)))
        << originals() << " originals kept";
    expectEveryFileKeptOnce();
    // Whatever failed late, of writes begun while the disk was away, the folder was said in trouble
    // once and back once: nobody was told it in trouble again once it took files.
    EXPECT_EQ(photoFolderSaid(before), (std::vector<FolderProblem>{trouble, FolderProblem::None}))
        << "said:" << photoFolderWords(before);
    // Once the core has closed nothing is being written: a temporary file now is one left behind.
    close();
    EXPECT_EQ(unfinished(photoFolder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Each, DiskComesBack, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// What lies at the path of a file owed removal when the program opens again.
enum class AtThePath { TheLibrarysFile, AFileTheUserPutThere, AnotherDisk };

struct OwedCase {
    const char* name;
    AtThePath atThePath;
};

constexpr OwedCase kOwedCases[] = {
    {"TheLibrarysFile", AtThePath::TheLibrarysFile},
    {"AFileTheUserPutThere", AtThePath::AFileTheUserPutThere},
    {"AnotherDisk", AtThePath::AnotherDisk},
};

class DiskComesBackAfterAClose : public FileImportTest, public testing::WithParamInterface<OwedCase> {
protected:
    void SetUp() override {
        if (!m_disk.inChild())
            return;
        ASSERT_TRUE(m_disk.mount(dir / "Photos"));
        open(dir / "Photos");
    }
    void TearDown() override {
        if (m_disk.inChild())
            FileImportTest::TearDown();
    }
    bool photoFolderSaid(FolderProblem problem) {
        return recorder.waitFor([&](const std::vector<RecordedEvent>& events) {
            return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& event) {
                return event.kind == EventKind::PhotoFolder && event.problem == problem &&
                       event.text == photoFolder.string();
            });
        });
    }
    PhotoDisk m_disk{"QZ_TEST_DISK_COMES_BACK", "4m"};
};

INSTANTIATE_TEST_SUITE_P(Each, DiskComesBackAfterAClose, testing::ValuesIn(kOwedCases),
                         [](const testing::TestParamInfo<OwedCase>& param) { return std::string(param.param.name); });

// A file whose rows were not taken, which could not go while its disk was away, goes when the disk
// is back though the program was closed meanwhile; only that file goes, never one put at its path
// since, nor one of another disk mounted where the photo disk was.
TEST_P(DiskComesBackAfterAClose, AFileOwedRemovalGoesAtTheNextOpeningOnlyIfItIsTheLibrarysFile) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    const fs::path lost = photoFolder / "CAM_0123456789ab" / "TB_000001-aaaaaaaaaaaa.jpg";
    const fs::path partial = photoFolder / "CAM_0123456789ab" / "TB_000001-aaaaaaaaaaaa.jpg.part";
    writeFile(partial, "frame");
    ASSERT_TRUE(cameraPlaceStagedFile(partial, lost, false));
    ASSERT_TRUE(m_disk.leave(Trouble::Unplugged, dir / "Away"));
    EXPECT_FALSE(folderRemoveUnrecorded(lost));
    close();

    switch (GetParam().atThePath) {
    case AtThePath::TheLibrarysFile:
        ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, dir / "Away"));
        open(dir / "Photos");
        EXPECT_FALSE(fs::exists(lost)) << "a file whose rows were not taken stayed on the disk";
        return;
    case AtThePath::AFileTheUserPutThere:
        ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, dir / "Away"));
        fs::remove(lost);
        writeFile(lost, "the user's own");
        open(dir / "Photos");
        EXPECT_GE(logged("is not the file the library wrote there"), 1u);
        EXPECT_EQ(readFile(lost), "the user's own");
        return;
    case AtThePath::AnotherDisk: {
        ASSERT_EQ(::mount("tmpfs", photoFolder.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        writeFile(lost, "frame");  // the same name and bytes, on another disk
        open(dir / "Photos");
        EXPECT_TRUE(photoFolderSaid(FolderProblem::Missing));
        EXPECT_EQ(readFile(lost), "frame") << "a file of another disk was removed";
        close();
        ASSERT_EQ(::umount(photoFolder.c_str()), 0) << std::strerror(errno);
        ASSERT_TRUE(m_disk.comeBack(Trouble::Unplugged, dir / "Away"));
        open(dir / "Photos");
        EXPECT_FALSE(fs::exists(lost)) << "once the disk was back, the file owed removal stayed on it";
        return;
    }
    }
}

}  // namespace
}  // namespace qz::test
