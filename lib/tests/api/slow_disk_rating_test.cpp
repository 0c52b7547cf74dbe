// A rating is recorded at once, through qzlib.h, while the library's other work waits on a slow
// disk: an import onto a photo disk whose every close takes seconds (a FUSE or network disk that
// flushes at each close), and the checkpoints that give back the log's room on a nearly full data
// disk whose every flush takes seconds. Each disk is a tmpfs of the test's own (in a user and mount
// namespace; the test re-runs itself there) whose calls are held one at a time; the rating is sent
// while one of them is held, and must be done before that call is let go: no write lock waits on
// the disk.
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/file_import_fixture.h"
#include "support/library_log.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/slow_flush.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

// Sends a rating and answers its completion's status, or Cancelled when none came.
Status rate(EventRecorder& recorder, const std::string& uuid, int rating) {
    SetRatingT set;
    set.uuid = uuid;
    set.rating = static_cast<uint8_t>(rating);
    const std::vector<uint8_t> message = requestMessage(set);
    const uint64_t id = qzSendRequest(message.data(), message.size());
    if (id == 0 || !recorder.waitForCompletion(id, std::chrono::seconds(60)))
        return Status::Cancelled;
    const std::vector<RecordedEvent> done = recorder.completionsOf(id);
    return done.empty() ? Status::Cancelled : done[0].status;
}

// A JPEG past the size whose copy comes with its bytes: its rows are read from the kept file.
void writeLargeJpeg(const fs::path& path) {
    std::ifstream in(fs::path(QZ_TEST_DATA_DIR) / "nikon.jpg", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(400 << 10, '\0');  // after the picture's end, which readers stop at
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SlowDiskRating : public FileImportTest {
protected:
    void SetUp() override {}  // the disk is mounted and the core opened by the test, in the child
    void TearDown() override {
        if (!m_disk.inChild())
            return;
        stopWatchingTheLibraryLock();
        FileImportTest::TearDown();
    }

    // Has every held call looked at whether the library's write lock is held throughout it.
    void watchTheLock() { ASSERT_TRUE(watchTheLibraryLock(dataFolder / "tambri_db.sqlite")); }

    // Waits until a call is held whose file `fits`; answers how many calls were let go then (the one
    // held is the next), or nothing when `over` came first.
    template <typename Fits, typename Over>
    std::optional<uint64_t> waitForHeldCall(Fits fits, Over over) {
        std::optional<uint64_t> ended;
        (void)waitUntil(
            [&] {
                if (over())
                    return true;
                const HeldCalls held = heldCalls();
                if (held.begun > held.ended && fits(held.file))
                    ended = held.ended;
                return ended.has_value();
            },
            std::chrono::seconds(120));
        return ended;
    }

    PhotoDisk m_disk{"QZ_TEST_SLOW_DISK_RATING", "64m"};
};

// A photo past the size whose copy comes with its bytes is imported while every close of the photo
// disk is held 1.5 s; at each held close a rating is sent, and is done before that close is.
TEST_F(SlowDiskRating, IsRecordedAtOnceWhileAnImportWaitsOnThePhotoDisksCloses) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(m_disk.mount(dir / "Photos"));
    fs::create_directories(dir / "Library");
    open(dir / "Photos", dir / "Library");
    copyFixture("canon.jpg", dir / "First" / "IMG_0001.JPG");
    const std::string rated = importFirst(dir / "First", "IMG_0001.JPG");
    ASSERT_FALSE(rated.empty());
    writeLargeJpeg(dir / "Shoot" / "DSC_0001.JPG");
    ASSERT_EQ(scan(dir / "Shoot"), "done");
    ASSERT_TRUE(slowClosesOf(dir / "Photos", std::chrono::milliseconds(1500)));
    ASSERT_NO_FATAL_FAILURE(watchTheLock());

    ImportFilesT all;
    all.source = (dir / "Shoot").string();
    const std::vector<uint8_t> importing = requestMessage(all);
    const uint64_t import = qzSendRequest(importing.data(), importing.size());
    ASSERT_NE(import, 0u);
    const auto imported = [&] { return !recorder.completionsOf(import).empty(); };
    int ratings = 0;
    while (!imported()) {
        const std::optional<uint64_t> ended = waitForHeldCall([](const fs::path&) { return true; }, imported);
        if (!ended || imported())
            break;
        const fs::path file = heldCalls().file;
        EXPECT_EQ(rate(recorder, rated, 1 + ratings % 5), Status::Ok);
        EXPECT_EQ(heldCalls().ended, *ended) << "the rating waited while a close of " << file << " was held";
        ++ratings;
        // The next close, once this one is let go.
        (void)waitUntil([&] { return heldCalls().ended > *ended || imported(); }, std::chrono::seconds(60));
    }
    EXPECT_GE(ratings, 4) << "few closes were held";
    const std::vector<RecordedEvent> done = recorder.completionsOf(import);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, Status::Ok);
    EXPECT_EQ(texts("SELECT COUNT(*) FROM renditions WHERE kind = 'original'"), "2");
    EXPECT_EQ(texts("SELECT COUNT(*) FROM ratings"), "1");
    EXPECT_EQ(flushesHeldThroughout(), 0u) << "a transaction of the library waited on a close of the photo disk";
    EXPECT_EQ(loggedSoFar("locked"), 0u);
    EXPECT_EQ(loggedSoFar("is busy"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
}

// The library on a data disk with 6 MB free, far below the room at which the log keeps its file,
// every flush of which is held 3 s. Ratings one after another fill the log until a checkpoint is due
// and holds a flush, and three more are sent while it does; then a pause, until the log is all in the
// library file, and a rating that starts the log again and gives its room back. Twice. Every rating
// is done within a second, but the one that starts the log again, which waits on the flush of the
// log's head (a new round's guard against a power cut; the first time its connection flushes the
// log, of the log's folder too), never on a checkpoint's.
TEST_F(SlowDiskRating, IsRecordedAtOnceAgainAndAgainWhileTheLogOfANearlyFullDataDiskIsGivenBack) {
    if (!m_disk.inChild())
        return m_disk.runTestInChild(dir / "child.txt");
    ASSERT_TRUE(m_disk.mount(dir / "Library"));
    open(dir / "Photos", dir / "Library");
    copyFixture("canon.jpg", dir / "Shoot" / "IMG_0001.JPG");
    copyFixture("nikon.jpg", dir / "Shoot" / "DSC_0001.JPG");
    ASSERT_EQ(scan(dir / "Shoot"), "done");
    ImportFilesT all;
    all.source = (dir / "Shoot").string();
    ASSERT_EQ(request(requestMessage(all)), Status::Ok);
    const std::vector<std::string> photos = split(texts("SELECT uuid FROM photos ORDER BY uuid"));
    ASSERT_EQ(photos.size(), 2u);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "2"));
    m_disk.fillLeaving(6 << 20);
    constexpr auto kFlush = std::chrono::milliseconds(3000);
    ASSERT_TRUE(slowFlushesOf(dir / "Library", kFlush));

    using Clock = std::chrono::steady_clock;
    const fs::path library = dataFolder / "tambri_db.sqlite";
    const fs::path log = library.string() + "-wal";
    std::vector<std::string> waited;  // the ratings that were not done at once
    int ratings = 0;
    std::map<std::string, int> rated;  // each photo's last rating
    // Rates the photo, and answers whether the rating started the log again.
    const auto rateAtOnce = [&](const std::string& uuid) {
        const std::optional<uint32_t> round = logRound(library);
        const Clock::time_point began = Clock::now();
        rated[uuid] = 1 + ratings % 5;
        EXPECT_EQ(rate(recorder, uuid, rated[uuid]), Status::Ok);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        const bool started = logRound(library) != round;
        if (took >= (started ? 2 * kFlush : std::chrono::milliseconds(0)) + std::chrono::seconds(1))
            waited.push_back("rating " + std::to_string(ratings) + (started ? ", which started the log again," : "") +
                             " took " + std::to_string(took.count()) + " ms");
        ++ratings;
        return started;
    };
    const auto flushHeld = [] {
        const HeldCalls held = heldCalls();
        return held.begun > held.ended;
    };
    std::error_code error;
    for (int round = 0; round < 2; ++round) {
        // Nothing but the checkpointer flushes while no rating is being made.
        for (int filling = 0; !flushHeld() && waited.empty() && filling < 2000; ++filling)
            rateAtOnce(photos[0]);
        ASSERT_TRUE(flushHeld()) << "no checkpoint flushed after " << ratings << " ratings; "
                                 << ::testing::PrintToString(waited);
        const HeldCalls held = heldCalls();
        for (int during = 0; during < 3; ++during)
            rateAtOnce(photos[1]);
        EXPECT_EQ(heldCalls().ended, held.ended) << "the ratings waited on the checkpoint's flush of " << held.file;
        ASSERT_TRUE(waitUntil([&] { return logFrames(library).value_or(LogFrames{}).allInFile(); },
                              std::chrono::seconds(120)))
            << "the log was never all in the library file";
        const uint64_t logged = fs::file_size(log, error);
        EXPECT_TRUE(rateAtOnce(photos[0])) << "the log was not started again";
        EXPECT_LT(fs::file_size(log, error), logged / 4) << "the log kept its room";
    }
    EXPECT_TRUE(waited.empty()) << ::testing::PrintToString(waited);
    for (const std::string& photo : photos)
        EXPECT_EQ(texts("SELECT rating FROM ratings WHERE photo_uuid = '" + photo + "'"), std::to_string(rated[photo]));
    EXPECT_EQ(loggedSoFar("locked"), 0u);
    EXPECT_EQ(loggedSoFar("is busy"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
}

}  // namespace
}  // namespace qz::test
