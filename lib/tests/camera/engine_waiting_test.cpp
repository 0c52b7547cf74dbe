// The camera engine's waiting frames over a scripted driver, on a clock the test moves: a frame is
// held on the camera from the moment the engine takes it; its photo and number come with its file;
// reads are tried again one a tick, each group in order, after pauses that double from 1 s to 30
// s; every waiting frame is made due once the photo folder takes files again; bytes a camera gave
// over are held in memory within a bound and lost by name beyond it; and closing reads what waits
// and reports lost by name what only memory held.
#include <gtest/gtest.h>

#include <fstream>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_naming.h"
#include "db/qzdb_busy_wait.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/scripted_camera_driver.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::scriptedFinished;
using test::scriptedObject;

constexpr uint8_t kJpeg = 1, kRaw = 2;

class EngineWaitingTest : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        cameraOpen(String(photos.str()), "node");
        jpeg = test::fixture("plain.jpg");
        raw = test::fixture("raw-nikon.nef");
    }
    void TearDown() override {
        engine.reset();
        cameraClose();
        DmTest::TearDown();
    }
    void startEngine(uint64_t mostHeldBytes = CameraEngine::kMostHeldBytes) {
        engine = std::make_unique<CameraEngine>(std::make_unique<test::ScriptedCameraDriver>(script), mostHeldBytes);
        engine->start(2);
        script.ticks.push_back({scriptedFinished(CAMERA_STORAGE_MODE_REQUEST, 0)});
        tickAt(start);
        cameraUuid = dmFindCameraByIdentity("Acme", "Snap 2", "77").value_or(String());
        ASSERT_FALSE(cameraUuid.empty());
    }
    void tickAt(Clock::time_point now) { engine->tick(now); }
    // The camera offers the file from now on, under its handle.
    void offer(uint64_t handle, const char* name, const std::vector<uint8_t>& bytes) {
        script.files[handle] = CameraDownloadedObject{name, 0, 0, Bytes(bytes.data(), bytes.size()), 1};
    }
    std::vector<std::string> lostFrames() {
        delivered();
        std::vector<std::string> names;
        for (const test::RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::FrameLost)
                names.push_back(event.text);
        return names;
    }
    size_t photoCount() { return static_cast<size_t>(queryInt("SELECT count(*) FROM photos")); }
    size_t keptFiles() {
        return static_cast<size_t>(
            queryInt("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')"));
    }
    // The camera's own folder made a regular file, so that nothing can be kept in it; or a folder again.
    void blockCameraFolder(bool blocked) {
        const fs::path folder = photoDir(cameraUuid, String(photos.str()));
        std::error_code error;
        fs::remove_all(folder, error);
        if (blocked)
            std::ofstream(folder) << "not a folder";
    }

    test::TempDir photos;
    test::CameraScript script;
    std::unique_ptr<CameraEngine> engine;
    String cameraUuid;
    std::vector<uint8_t> jpeg, raw;
    const Clock::time_point start = Clock::now();
};

TEST_F(EngineWaitingTest, EveryFrameTakenIsHeldOnTheCameraBeforeItIsReadAndLetGoOnlyOnceKept) {
    startEngine();
    offer(7, "DSC_0007.JPG", jpeg);
    script.ticks.push_back(
        {scriptedObject(7, "DSC_0007.JPG", 0, true, kJpeg), scriptedObject(8, "DSC_0008.JPG", 0, true, kJpeg)});
    tickAt(start + 1ms);
    EXPECT_EQ(script.held, (std::vector<uint64_t>{7, 8})) << "both held, the one that could not be read too";
    EXPECT_EQ(script.kept, std::vector<uint64_t>{7});
    EXPECT_EQ(photoCount(), 1u);
}

// A camera that keeps failing the read: the pauses between reads double from 1 s and stop at 30 s,
// and neither a photo nor a number is used meanwhile.
TEST_F(EngineWaitingTest, ReadsAreTriedAgainAfterPausesDoublingToThirtySeconds) {
    startEngine();
    script.ticks.push_back({scriptedObject(5, "DSC_0005.JPG", 0, true, kJpeg)});
    tickAt(start);
    ASSERT_EQ(script.downloads[5], 4) << "one read and three quick retries";
    std::vector<int64_t> reads;  // the seconds at which a read came
    int seen = script.downloads[5];
    for (auto now = start; now <= start + 200s; now += 250ms) {
        tickAt(now);
        if (script.downloads[5] != seen) {
            seen = script.downloads[5];
            reads.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
        }
    }
    std::vector<int64_t> pauses;
    for (size_t i = 0; i < reads.size(); ++i)
        pauses.push_back((reads[i] - (i == 0 ? 0 : reads[i - 1])) / 1000);
    ASSERT_GE(pauses.size(), 8u);
    EXPECT_EQ(std::vector<int64_t>(pauses.begin(), pauses.begin() + 8),
              (std::vector<int64_t>{1, 2, 4, 8, 16, 30, 30, 30}));
    EXPECT_EQ(photoCount(), 0u);

    offer(5, "DSC_0005.JPG", jpeg);
    script.ticks.push_back({scriptedObject(6, "DSC_0006.JPG", 0, true, kJpeg)});
    offer(6, "DSC_0006.JPG", jpeg);
    tickAt(start + 201s);
    tickAt(start + 240s);
    ASSERT_EQ(photoCount(), 2u);
    EXPECT_EQ(queryText("SELECT group_concat(seqnum) FROM (SELECT seqnum FROM photos ORDER BY seqnum)"), "1,2")
        << "a frame that waited used up no number";
}

TEST_F(EngineWaitingTest, OneWaitingFrameIsReadATickAndAGroupInTheOrderItsFilesCame) {
    startEngine();
    // The raw file of a pair cannot be read; its JPEG comes after it and waits behind it, due at once.
    script.ticks.push_back({scriptedObject(1, "DSC_0001.NEF", 42, true, kRaw, "DSC_0001.NEF"),
                            scriptedObject(2, "DSC_0001.JPG", 42, false, kJpeg, "DSC_0001.NEF"),
                            scriptedObject(3, "DSC_0003.JPG", 0, true, kJpeg)});
    tickAt(start);
    EXPECT_EQ(script.downloads[2], 0) << "the JPEG waits for its raw file";
    offer(2, "DSC_0001.JPG", jpeg);
    tickAt(start + 500ms);
    EXPECT_EQ(script.downloads[2], 0) << "not before its raw file, though due";

    offer(1, "DSC_0001.NEF", raw);
    offer(3, "DSC_0003.JPG", jpeg);
    const int before = script.downloads[1] + script.downloads[2] + script.downloads[3];
    tickAt(start + 1500ms);
    EXPECT_EQ(script.downloads[1] + script.downloads[2] + script.downloads[3], before + 1) << "one read a tick";
    EXPECT_EQ(script.kept, std::vector<uint64_t>{1}) << "the raw file first";
    tickAt(start + 1501ms);
    tickAt(start + 1502ms);
    EXPECT_EQ(script.kept, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(photoCount(), 2u);
}

// The raw file of a pair is kept and its JPEG cannot be: the photo stands with its raw file, and the
// JPEG lands in it later.
TEST_F(EngineWaitingTest, APairWhoseSecondFileCannotBeKeptKeepsItsPhotoAndFirstFile) {
    startEngine();
    offer(1, "DSC_0001.NEF", raw);
    offer(2, "DSC_0001.JPG", jpeg);
    script.ticks.push_back({scriptedObject(1, "DSC_0001.NEF", 42, true, kRaw, "DSC_0001.NEF")});
    tickAt(start);
    ASSERT_EQ(photoCount(), 1u);
    const String photoUuid = queryText("SELECT uuid FROM photos").c_str();
    // Something lies where the JPEG is written first.
    const fs::path blocker = photoDir(cameraUuid, String(photos.str())) /
                             (cameraRenditionFilename(1, photoUuid, "JPG", "preview").str() + ".part");
    fs::create_directories(blocker / "in the way");
    script.ticks.push_back({scriptedObject(2, "DSC_0001.JPG", 42, false, kJpeg, "DSC_0001.NEF")});
    tickAt(start + 1ms);
    EXPECT_EQ(script.downloads[2], 1);
    EXPECT_EQ(keptFiles(), 1u);
    EXPECT_EQ(photoCount(), 1u) << "the photo stays with its raw file";
    EXPECT_TRUE(fs::exists(queryText("SELECT path FROM renditions WHERE kind = 'original'")));

    fs::remove_all(blocker);
    for (auto now = start + 2s; now <= start + 5s; now += 250ms)
        tickAt(now);
    EXPECT_EQ(keptFiles(), 2u);
    EXPECT_EQ(photoCount(), 1u);
    EXPECT_EQ(script.kept, (std::vector<uint64_t>{1, 2}));
}

// The library refuses the file's row: the photo's row goes with it, no number is used, and no file
// is left in the camera's folder; the frame lands as photo 1 once the library takes it.
TEST_F(EngineWaitingTest, AKeepTheLibraryRefusesLeavesNoPhotoNoNumberAndNoFile) {
    startEngine();
    offer(9, "DSC_0009.JPG", jpeg);
    ASSERT_TRUE(
        execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON renditions BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    script.ticks.push_back({scriptedObject(9, "DSC_0009.JPG", 0, true, kJpeg)});
    tickAt(start);
    ASSERT_EQ(script.downloads[9], 1);
    EXPECT_EQ(photoCount(), 0u);
    const fs::path folder = photoDir(cameraUuid, String(photos.str()));
    EXPECT_TRUE(fs::is_empty(folder)) << "neither the file nor its temporary is left";

    ASSERT_TRUE(execute("DROP TRIGGER refuse;"));
    for (auto now = start; now <= start + 3s; now += 250ms)
        tickAt(now);
    EXPECT_EQ(script.kept, std::vector<uint64_t>{9});
    EXPECT_EQ(queryText("SELECT seqnum FROM photos"), "1");
}

// A frame that has waited long (its next read half a minute away) is read as soon as the photo
// folder takes files again, not at its pause's end.
TEST_F(EngineWaitingTest, EveryWaitingFrameIsDueOnceTheFolderTakesFilesAgain) {
    startEngine();
    script.ticks.push_back({scriptedObject(4, "DSC_0004.JPG", 0, true, kJpeg)});
    tickAt(start);
    for (auto now = start; now <= start + 16s; now += 250ms)
        tickAt(now);  // reads at 1, 3, 7 and 15 s: the next in 16 s
    ASSERT_EQ(script.downloads[4], 8);
    blockCameraFolder(true);
    offer(4, "DSC_0004.JPG", jpeg);
    tickAt(start + 31s);  // read, and not kept: the next read only after the pause
    ASSERT_EQ(script.downloads[4], 9);
    EXPECT_EQ(keptFiles(), 0u);
    EXPECT_TRUE(log.contains("could not be kept - the photo folder"));

    blockCameraFolder(false);
    tickAt(start + 34s);  // the folder is checked again 2 s after it failed
    EXPECT_EQ(keptFiles(), 1u) << "kept at once, not after its pause";
    EXPECT_EQ(script.kept, std::vector<uint64_t>{4});
}

// A busy library that an earlier statement of the camera's thread met is not this frame's: kept out
// by the photo folder, the frame blames the folder and waits, and is not kept again at once as if
// the library had refused it for being busy.
TEST_F(EngineWaitingTest, AFrameKeptOutByTheFolderAfterAnEarlierBusyStatementBlamesTheFolder) {
    startEngine();
    blockCameraFolder(true);
    offer(6, "DSC_0006.JPG", jpeg);
    dbNoteBusy();  // a statement of this thread before the frame found the library busy
    script.ticks.push_back({scriptedObject(6, "DSC_0006.JPG", 0, true, kJpeg)});
    tickAt(start);
    ASSERT_EQ(script.downloads[6], 1);
    EXPECT_TRUE(log.contains("\"DSC_0006.JPG\" could not be kept - the photo folder"));
    EXPECT_FALSE(log.contains("the library is busy"));
    tickAt(start + 1ms);
    EXPECT_EQ(script.downloads[6], 1) << "read again at once, as after a busy library";
}

// A camera that gives a frame over once read (its slot offers the next shot then) is not read while
// the photo folder cannot take files. A frame read whose keep failed all the same is held in
// memory and never read again, and kept once it can be; beyond the bound it is reported lost by
// name at once.
TEST_F(EngineWaitingTest, AFrameGivenOverWaitsUnreadForTheFolder) {
    startEngine();
    script.handedOver = {11};
    offer(11, "DSC_0011.JPG", jpeg);
    blockCameraFolder(true);
    script.ticks.push_back({scriptedObject(11, "DSC_0011.JPG", 0, true, kJpeg)});
    tickAt(start);
    EXPECT_EQ(script.downloads[11], 0) << "left on the camera";
    EXPECT_TRUE(log.contains("\"DSC_0011.JPG\" is left on the camera - the photo folder"));
    blockCameraFolder(false);
    for (auto now = start; now <= start + 3s; now += 250ms)
        tickAt(now);
    EXPECT_EQ(script.downloads[11], 1);
    EXPECT_EQ(script.kept, std::vector<uint64_t>{11});
}

TEST_F(EngineWaitingTest, FramesGivenOverAreHeldInMemoryWithinTheBoundAndLostByNameBeyondIt) {
    for (const bool withinBound : {true, false}) {
        SCOPED_TRACE(withinBound ? "within the bound" : "beyond the bound");
        script = test::CameraScript();
        startEngine(withinBound ? jpeg.size() : jpeg.size() - 1);
        script.handedOver = {11};
        offer(11, "DSC_0011.JPG", jpeg);
        // The folder takes files, but the library refuses the photo for now.
        ASSERT_TRUE(
            execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        const size_t lostBefore = lostFrames().size();
        script.ticks.push_back({scriptedObject(11, "DSC_0011.JPG", 0, true, kJpeg)});
        tickAt(start);
        ASSERT_EQ(script.downloads[11], 1);
        script.files.erase(11);  // the camera offers it no more
        std::vector<std::string> lost = lostFrames();
        lost.erase(lost.begin(), lost.begin() + static_cast<ptrdiff_t>(lostBefore));
        EXPECT_EQ(lost, withinBound ? std::vector<std::string>{} : std::vector<std::string>{"DSC_0011.JPG"});

        ASSERT_TRUE(execute("DROP TRIGGER refuse;"));
        for (auto now = start; now <= start + 3s; now += 250ms)
            tickAt(now);
        EXPECT_EQ(script.downloads[11], 1) << "never read again";
        EXPECT_EQ(script.kept, withinBound ? std::vector<uint64_t>{11} : std::vector<uint64_t>{});
        EXPECT_EQ(photoCount(), withinBound ? 1u : 0u);
        engine.reset();
        execute("DELETE FROM renditions; DELETE FROM photo_sessions; DELETE FROM photos;");
    }
}

TEST_F(EngineWaitingTest, ClosingReadsWhatWaitsAndLeavesTheRestOnACameraThatKeepsIt) {
    startEngine();
    script.keepsForNextConnection = true;
    script.ticks.push_back(
        {scriptedObject(31, "DSC_0031.JPG", 0, true, kJpeg), scriptedObject(32, "DSC_0032.JPG", 0, true, kJpeg)});
    tickAt(start);
    offer(31, "DSC_0031.JPG", jpeg);  // readable now; 32 never
    engine.reset();
    EXPECT_EQ(keptFiles(), 1u) << "the waiting frame read while closing";
    EXPECT_EQ(script.kept, std::vector<uint64_t>{31});
    EXPECT_TRUE(log.contains("\"DSC_0032.JPG\" stays on the camera, to be read at its next connection"));
    EXPECT_TRUE(lostFrames().empty()) << "nothing still on the camera is reported lost";
}

// A frame the camera gave over and that could not be kept has its only copy in memory: a camera
// that keeps what is not kept for its next connection does not have it, so it is never counted as
// kept there, and closing reports it lost by name. A frame still on that camera is counted as kept
// and is not reported lost; on a camera that keeps nothing, both are.
TEST_F(EngineWaitingTest, AFrameHeldInMemoryAtCloseIsLostWhateverTheCameraKeeps) {
    struct Case {
        const char* name;
        bool cameraKeeps;
        uint64_t countedKept;  // while they wait
        std::vector<std::string> lost;
    };
    const std::vector<Case> cases = {
        {"a camera that keeps what is not kept", true, 1, {"DSC_0011.JPG"}},
        {"a camera that keeps nothing", false, 0, {"DSC_0011.JPG", "DSC_0012.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = test::CameraScript();
        startEngine();
        script.keepsForNextConnection = c.cameraKeeps;
        script.handedOver = {11};
        offer(11, "DSC_0011.JPG", jpeg);  // 12 is never readable
        // The folder takes files, but the library refuses the photo until the engine is gone.
        ASSERT_TRUE(
            execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        const size_t lostBefore = lostFrames().size();
        const std::string stays = "\"DSC_0011.JPG\" stays on the camera";
        const size_t staysBefore = log.count(stays);
        script.ticks.push_back(
            {scriptedObject(11, "DSC_0011.JPG", 0, true, kJpeg), scriptedObject(12, "DSC_0012.JPG", 0, true, kJpeg)});
        tickAt(start);
        ASSERT_EQ(script.downloads[11], 1);
        script.files.erase(11);  // given over: the camera offers it no more

        delivered();  // every event posted so far has arrived
        std::optional<test::RecordedEvent> told;
        for (const test::RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder)
                told = event;
        ASSERT_TRUE(told);
        EXPECT_EQ(told->rowid, 2u) << "both wait";
        EXPECT_EQ(told->waitingKept, c.countedKept);

        engine.reset();
        std::vector<std::string> lost = lostFrames();
        lost.erase(lost.begin(), lost.begin() + static_cast<ptrdiff_t>(lostBefore));
        std::sort(lost.begin(), lost.end());
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(log.count(stays), staysBefore) << "it is not said to stay on the camera";
        EXPECT_TRUE(script.kept.empty());
        ASSERT_TRUE(execute("DROP TRIGGER refuse;"));
    }
}

}  // namespace
}  // namespace qz
