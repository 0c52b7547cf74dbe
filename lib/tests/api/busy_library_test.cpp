// The library held busy by another writer (a connection of the test's own holding its write lock
// past the wait, shortened here) while a tethered frame is kept, a batch of renditions is recorded
// or a folder import's group is recorded, through qzlib.h. Each is said as the library being busy,
// never as "locked" nor as any folder's trouble, and is recorded again at once when the lock goes:
// the rendition batch and the group at their next try, the frame without a folder's pause.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera/qzcamera_copy.h"
#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_worker.h"
#include "db/qzdb_busy_wait.h"
#include "support/file_import_fixture.h"
#include "support/photo_disk.h"
#include "support/requests.h"
#include "support/wait_until.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::milliseconds(500);

enum class BusyWork { Frame, Renditions, ImportGroup };

struct BusyCase {
    const char* name;
    BusyWork work;
    const char* refusedSaid;  // the line that says this work was refused while the library was busy
};

constexpr BusyCase kBusyCases[] = {
    {"Frame", BusyWork::Frame, "could not be kept - the library is busy"},
    {"Renditions", BusyWork::Renditions, "the library is busy"},
    {"ImportGroup", BusyWork::ImportGroup, "the library is busy"},
};

class HeldLibrary : public FileImportTest {
protected:
    void SetUp() override {
        dbSetBusyWaitForTests(m_wait);
        cameraSetFramePauseForTests(std::chrono::hours(1));  // a frame kept after its pause is never kept here
        transportFlags = 2;  // a virtual camera, for the frames
        if (!m_disk)
            FileImportTest::SetUp();
        else
            open(dir / "Photos");
        ASSERT_EQ(sqlite3_open_v2((dataFolder / "tambri_db.sqlite").c_str(), &m_holder, SQLITE_OPEN_READWRITE,
                                  nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(m_holder, 30000);  // the core's own writes are short
    }
    void TearDown() override {
        cameraSetRecordRenditionsHookForTests(nullptr);
        cameraSetRecordRenditionsBusyForTests(nullptr);
        cameraCopySetPieceHook(nullptr);
        release();
        sqlite3_close(m_holder);
        FileImportTest::TearDown();
        dbSetBusyWaitForTests(std::chrono::milliseconds(kDbBusyTimeoutMilliseconds));
        cameraSetFramePauseForTests(std::chrono::seconds(1));
    }

    // Takes the library's write lock, as a long write of another program would.
    void hold() {
        ASSERT_EQ(sqlite3_exec(m_holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_holder);
        m_held = true;
    }
    void release() {
        if (m_held.exchange(false))
            sqlite3_exec(m_holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    }

    // Imports the folder "Shoot" holding one photo, once listed, with the library's write lock
    // taken while the group's copy is made, before its rows are written; the request's id.
    uint64_t importWhileHeld() {
        copyFixture("nikon.jpg", dir / "Shoot" / "DSC_0001.JPG");
        EXPECT_EQ(scan(dir / "Shoot"), "done");
        cameraCopySetPieceHook([this](const fs::path&, uint64_t) {
            if (!m_held)
                hold();
        });
        ImportFilesT files;
        files.source = (dir / "Shoot").string();
        const std::vector<uint8_t> message = requestMessage(files);
        return qzSendRequest(message.data(), message.size());
    }

    sqlite3* m_holder = nullptr;
    std::atomic<bool> m_held{false};
    std::chrono::milliseconds m_wait = kWait;
    PhotoDisk* m_disk = nullptr;  // the photo folder's own disk, mounted before the core opens
};

class BusyLibrary : public HeldLibrary, public testing::WithParamInterface<BusyCase> {};

TEST_P(BusyLibrary, IsSaidBusyNoFolderBlamedAndRecordedAtOnceWhenItGoes) {
    const BusyCase& c = GetParam();
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    std::atomic<int> renditionTries{0};
    std::atomic<bool> firstBatchDone{false};
    uint64_t import = 0;
    switch (c.work) {
    case BusyWork::Frame: {
        hold();
        InjectPhotoT frame;
        frame.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
        const std::vector<uint8_t> message = requestMessage(std::move(frame), camera);
        ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
        break;
    }
    case BusyWork::Renditions:
        // The lock is taken just before the first batch's first try and let go before its second;
        // the batches after it (a busy machine may make the copies in more than one) go as they come.
        cameraSetRecordRenditionsHookForTests([this, &renditionTries, &firstBatchDone](int tries) {
            if (firstBatchDone)
                return;
            renditionTries = tries;
            if (tries == 1) {
                hold();
            } else {
                release();
                firstBatchDone = true;
            }
        });
        injectFrame(camera);
        break;
    case BusyWork::ImportGroup:
        import = importWhileHeld();
        ASSERT_NE(import, 0u);
        break;
    }
    EXPECT_GE(logged(c.refusedSaid), 1u);
    release();
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original'", "1")) << originals();
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
    if (c.work == BusyWork::ImportGroup) {
        EXPECT_TRUE(recorder.waitForCompletion(import, std::chrono::seconds(30)));
        const std::vector<RecordedEvent> done = recorder.completionsOf(import);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, Status::Ok);
        EXPECT_EQ(texts("SELECT state FROM import_objects"), "imported");
    }
    if (c.work == BusyWork::Renditions) {
        EXPECT_EQ(renditionTries, 2) << "the batch was recorded at its next try";
    }
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "1");
    EXPECT_GE(loggedSoFar("the library is busy"), 1u);
    EXPECT_EQ(loggedSoFar("locked"), 0u);
    EXPECT_EQ(loggedSoFar("thumbnailer: could not record"), 0u);
    EXPECT_EQ(loggedSoFar("import: the library could not record"), 0u);
    EXPECT_EQ(loggedSoFar("the photo folder"), 0u);
    EXPECT_EQ(loggedSoFar("not writable"), 0u);
    // The frame was kept again at the next tick, not after a pause of its own.
    EXPECT_EQ(loggedSoFar("it is tried again in"), 0u);
    EXPECT_EQ(loggedSoFar("waits on the camera"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
}

INSTANTIATE_TEST_SUITE_P(Works, BusyLibrary, testing::ValuesIn(kBusyCases),
                         [](const testing::TestParamInfo<BusyCase>& param) { return std::string(param.param.name); });

// A rendition batch whose try meets the library busy after its rows were written (its statement
// refused, the transaction undone) is recorded at its next try, and each copy is announced once:
// nothing of the undone try is carried into the next.
TEST_F(HeldLibrary, ARenditionBatchBusyAfterItsRowsIsRecordedAndAnnouncedOnce) {
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    std::atomic<int> busyTries{0};
    cameraSetRecordRenditionsBusyForTests([&busyTries](int tries) {
        if (tries > 1 || busyTries > 0)
            return false;
        ++busyTries;
        return true;
    });
    injectFrame(camera);
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-thumbnail'", "1"));
    EXPECT_TRUE(waitForText("SELECT COUNT(*) FROM renditions WHERE kind = 'original-display'", "1"));
    cameraSetRecordRenditionsBusyForTests(nullptr);
    EXPECT_EQ(busyTries, 1);
    const auto announced = [&] {
        size_t count = 0;
        for (const RecordedEvent& event : recorder.events())
            count += event.kind == EventKind::RenditionAdded ? 1 : 0;
        return std::to_string(count);
    };
    // Every row is there; a count announced that meets it may still grow (a batch posts its events
    // after its commit). Closed, the core has its workers end once every job is recorded and lets
    // every event they posted reach the host first: what was announced is then all of it.
    const std::string rows = texts("SELECT COUNT(*) FROM renditions");
    const std::string kinds = texts("SELECT kind FROM renditions");
    close();
    EXPECT_EQ(announced(), rows) << " announced for " << kinds;
    EXPECT_EQ(loggedSoFar("thumbnailer: could not record"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
}

// Another program's write that holds the library for seconds, longer than SQLite's usual wait of
// five, holds a rating up and fails nothing: the rating waits as long as the library's own longest
// write may take, and is recorded once the lock goes.
class LongHeldLibrary : public HeldLibrary {
protected:
    LongHeldLibrary() { m_wait = std::chrono::milliseconds(kDbBusyTimeoutMilliseconds); }
};

TEST_F(LongHeldLibrary, ARatingWaitsForAWriteThatHoldsTheLibraryForSeconds) {
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    injectFrame(camera);
    ASSERT_TRUE(waitForText("SELECT COUNT(*) FROM photos", "1"));
    SetRatingT rating;
    rating.uuid = texts("SELECT uuid FROM photos");
    rating.rating = 5;
    hold();
    // The other program's write, 7 s long.
    std::thread other([this] {
        std::this_thread::sleep_for(std::chrono::seconds(7));
        release();
    });
    EXPECT_EQ(request(requestMessage(rating), std::chrono::seconds(60)), Status::Ok);
    other.join();
    EXPECT_EQ(texts("SELECT rating FROM ratings"), "5");
    EXPECT_EQ(loggedSoFar("the library is busy"), 0u);
}

// Not busy, refused all the same (a trigger stands for whatever makes SQLite refuse a row) while
// both folders take files: no folder is blamed and the frame waits its own pause.
TEST_F(HeldLibrary, AFrameRefusedWhileBothFoldersTakeFilesBlamesNoFolder) {
    const uint32_t camera = attachedCamera();
    ASSERT_NE(camera, 0u);
    ASSERT_EQ(sqlite3_exec(m_holder, "CREATE TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, "
                           "'refused'); END", nullptr, nullptr, nullptr),
              SQLITE_OK);
    InjectPhotoT frame;
    frame.path = (fs::path(QZ_TEST_DATA_DIR) / "exif.jpg").string();
    const std::vector<uint8_t> message = requestMessage(std::move(frame), camera);
    ASSERT_NE(qzSendRequest(message.data(), message.size()), 0u);
    EXPECT_EQ(logged("\"exif.jpg\" could not be kept; it is tried again in"), 1u);
    EXPECT_EQ(loggedSoFar("the photo folder"), 0u);
    EXPECT_EQ(loggedSoFar("the library is busy"), 0u);
    EXPECT_FALSE(folderTroubleSaid());
    EXPECT_EQ(texts("SELECT COUNT(*) FROM photos"), "0");
    sqlite3_exec(m_holder, "DROP TRIGGER refuse", nullptr, nullptr, nullptr);
}

// A group refused because the library stayed busy while the photo folder is held read-only (the
// folder's own trouble, said as such) fails its object as "other": the busy refusal is not the
// folder's.
class BusyWhileFolderHeldReadOnly : public HeldLibrary {
protected:
    void SetUp() override {
        if (!m_photoDisk.inChild())
            return;  // the parent only runs the child
        m_disk = &m_photoDisk;
        m_wait = std::chrono::seconds(3);  // the group's tries outlast the watch's hearing of the folder
        ASSERT_TRUE(m_photoDisk.mount(dir / "Photos"));
        HeldLibrary::SetUp();
    }
    void TearDown() override {
        if (m_photoDisk.inChild())
            HeldLibrary::TearDown();
    }

    PhotoDisk m_photoDisk{"QZ_TEST_BUSY_HELD_READ_ONLY", "16m"};
};

TEST_F(BusyWhileFolderHeldReadOnly, AGroupRefusedWhileBusyIsNotBlamedOnTheFolder) {
    if (!m_photoDisk.inChild())
        return m_photoDisk.runTestInChild(dir / "child.txt");
    // A photo whose display copy is asked for later, to be written while the folder is read-only.
    copyFixture("canon.jpg", dir / "First" / "IMG_0001.JPG");
    const std::string first = importFirst(dir / "First", "IMG_0001.JPG");
    ASSERT_FALSE(first.empty());
    const uint64_t import = importWhileHeld();
    ASSERT_NE(import, 0u);
    // The group's rows wait on the lock; meanwhile the folder turns read-only, and a display copy
    // the core cannot write there has its watch hold it so.
    ASSERT_GE(logged("the library is busy"), 1u);
    ASSERT_TRUE(m_photoDisk.setReadOnly(true));
    RequestDisplayT display;
    display.uuid = first;
    display.patience = 1;
    const std::vector<uint8_t> asking = requestMessage(display);
    ASSERT_NE(qzSendRequest(asking.data(), asking.size()), 0u);
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<FolderProblem> said = photoFolderSaid(dir / "Photos");
        return !said.empty() && said.back() == FolderProblem::ReadOnly;
    })) << "the folder was not held read-only";
    EXPECT_TRUE(recorder.waitForCompletion(import, std::chrono::seconds(60)));
    release();
    // The run does not end naming the folder: its one group failed for the library's sake.
    const std::vector<RecordedEvent> done = recorder.completionsOf(import);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].problem, FolderProblem::None) << done[0].text;
    EXPECT_EQ(done[0].text, "");
    EXPECT_GE(logged("could not record 1 photo(s) while it was busy"), 1u);
    EXPECT_EQ(loggedSoFar("locked"), 0u);
}

}  // namespace
}  // namespace qz::test
