// The camera engine's tick over a driver of the test's own making: status mapping, property
// refreshes, capture groups kept on one photo, copies queued once per photo, capture times, the
// waits, and the requests still outstanding when the camera is lost.
#include <gtest/gtest.h>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "core/qzcore_time.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_renditions.h"
#include "event/qzevent_context.h"
#include "event/qzevent_message.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/requests.h"
#include "support/scripted_camera_driver.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

using Completions = std::vector<std::pair<uint64_t, Status>>;

using Script = test::CameraScript;
using ScriptedDriver = test::ScriptedCameraDriver;
using test::scriptedFinished;
using test::scriptedObject;

// Fixture that brings an engine to its idle state before each test. The test appends events to
// script.ticks, calls tick(), then checks the completions returned and what the driver noted in
// the same script object, such as propertyReads and targets.
class CameraEngineTickTest : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        cameraOpen(String(photos.str()), "node");
        // Built once the photo folder is open: an engine keeps the folder it was built with.
        engine = std::make_unique<CameraEngine>(std::make_unique<ScriptedDriver>(script));
        engine->start(2);
        // One entry in script.ticks is the list of events a single tick receives. The storage mode
        // request is the engine's own, so finishing it must give the caller no completion, and
        // using the entry up here leaves the queue empty for the test.
        script.ticks.push_back({scriptedFinished(CAMERA_STORAGE_MODE_REQUEST, 0)});
        EXPECT_TRUE(tick().empty());
        EXPECT_EQ(script.propertyReads, 2);  // identification, then the storage mode set
    }
    void TearDown() override {
        // The engine goes first because closing it can still read and keep waiting frames, which
        // needs the photo folder and the library open.
        engine.reset();
        cameraClose();
        DmTest::TearDown();
    }
    // Runs one tick at the real current time and reduces each completion to its request id and
    // status, so that a whole tick compares with one list. Pass wait to get the engine's requested
    // pause as well.
    Completions tick(int64_t* wait = nullptr) {
        TransportDeviceHandler::TickResult result = engine->tick(std::chrono::steady_clock::now());
        if (wait)
            *wait = result.nextWait;
        Completions completions;
        for (const auto& c : result.completions)
            completions.emplace_back(c.requestId, c.status);
        return completions;
    }
    void submit(uint64_t id, const std::vector<uint8_t>& message) {
        engine->submit(RouterRequest{id, test::bytesOf(message), {}});
    }

    test::TempDir photos;
    Script script;
    // Declared after script, so that the engine and its driver are destroyed before the script
    // they work on, even if TearDown did not reset it.
    std::unique_ptr<CameraEngine> engine;
};

TEST_F(CameraEngineTickTest, DriverStatusesBecomeCompletionStatuses) {
    for (uint64_t id = 1; id <= 5; ++id)
        submit(id, test::requestMessage(CaptureT{}, 2));
    int64_t wait = 0;
    // No event is scripted for this tick, so all five requests stay outstanding and the engine
    // asks for the short wait; once they have finished, the wait is twenty times longer.
    EXPECT_EQ(tick(&wait), Completions{});
    EXPECT_EQ(wait, 5'000'000);
    // Codes 0 to 3 each have their own meaning; 9 stands for a code outside that range, which must
    // come out as Failed.
    script.ticks.push_back({scriptedFinished(1, 0), scriptedFinished(2, 1), scriptedFinished(3, 2),
                            scriptedFinished(4, 3), scriptedFinished(5, 9)});
    EXPECT_EQ(tick(&wait), (Completions{{1, Status::Ok},
                                        {2, Status::Failed},
                                        {3, Status::Unsupported},
                                        {4, Status::Cancelled},
                                        {5, Status::Failed}}));
    EXPECT_EQ(wait, 100'000'000);
}

TEST_F(CameraEngineTickTest, PropertyChangesRefreshTheStatesOnceAfterSuccess) {
    SetCameraPropertyT iso;
    iso.id = "iso";
    iso.value = "";
    submit(6, test::requestMessage(iso, 2));
    submit(7, test::requestMessage(iso, 2));
    submit(8, test::requestMessage(iso, 2));
    script.ticks.push_back({scriptedFinished(6, 0), scriptedFinished(7, 0), scriptedFinished(8, 1)});
    EXPECT_EQ(tick(), (Completions{{6, Status::Ok}, {7, Status::Ok}, {8, Status::Failed}}));
    // Two reads came from SetUp and one from this tick, although requests 6 and 7 both succeeded:
    // the refresh is per tick, not per request.
    EXPECT_EQ(script.propertyReads, 3);
    // One target from SetUp plus three from this test; request 8 reached the driver too, though it
    // failed.
    ASSERT_EQ(script.targets.size(), 4u);  // the storage mode first
    EXPECT_EQ(script.targets[0].value, String("host"));
    EXPECT_FALSE(script.targets[1].value.has_value());  // an empty value is no value
    EXPECT_FALSE(script.targets[1].raw.has_value());
    submit(9, test::requestMessage(iso, 2));
    script.ticks.push_back({scriptedFinished(9, 1)});
    tick();
    // A tick whose only property change failed adds no read, so the count stays at 3.
    EXPECT_EQ(script.propertyReads, 3);
}

TEST_F(CameraEngineTickTest, TheFilesOfOneCaptureGroupAreKeptOnOnePhotoWithCopiesQueuedOnce) {
    const std::vector<uint8_t> jpeg = test::fixture("plain.jpg");
    const std::vector<uint8_t> raw = test::fixture("raw-nikon.nef");
    script.files[1] = CameraDownloadedObject{"DSC_0001.JPG", 0, 0, Bytes(jpeg.data(), jpeg.size()), 1};
    script.files[2] = CameraDownloadedObject{"DSC_0001.NEF", 0, 0, Bytes(raw.data(), raw.size()), 1};
    // Both objects carry group 42 and come in one tick, the raw file first. The JPEG names
    // DSC_0001.NEF as its primary, which matches the file already seen, so no warning about the
    // predicted name is expected below.
    script.ticks.push_back({scriptedObject(2, "DSC_0001.NEF", 42, true, 2, "DSC_0001.NEF"),
                            scriptedObject(1, "DSC_0001.JPG", 42, false, 1, "DSC_0001.NEF")});
    // Starts at -1 so that the 0 checked below must have been written by the tick.
    int64_t wait = -1;
    tick(&wait);
    EXPECT_EQ(wait, 0);
    const std::optional<String> photoUuid = dmGetPhotoUuidByRowid(1);
    ASSERT_TRUE(photoUuid.has_value());
    // Row 1 without a row 2 shows that the second file joined the first one's photo.
    EXPECT_FALSE(dmGetPhotoUuidByRowid(2).has_value());
    const std::optional<PhotoT> photo = dmGetPhoto(*photoUuid);
    EXPECT_EQ(photo->capture_mode, 1);
    EXPECT_EQ(photo->capture_group, 42u);
    // The JPEG arrived last with format 1, yet the photo keeps the primary file's format and name.
    EXPECT_EQ(photo->format, 2);
    EXPECT_EQ(photo->captured_at, 1'700'000'000'000'000);
    EXPECT_EQ(photo->camera_filename, "DSC_0001.NEF");
    EXPECT_FALSE(log.contains("predicted primary name"));
    // Closed before the renditions are read, so that the queued copies are in the list. TearDown
    // calls cameraClose again, so it has to accept a second call.
    cameraClose();
    std::vector<std::string> kinds;
    for (const RenditionT& rendition : dmGetRenditions(*photoUuid))
        kinds.push_back(std::string(rendition.kind.view()));
    // Sorted because the order in which the renditions are returned is not part of what is tested.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"original", "original-display", "original-preview", "original-thumbnail"}));
    for (const RenditionT& rendition : dmGetRenditions(*photoUuid))
        EXPECT_EQ(rendition.path.view().rfind(photos.str(), 0), 0u) << rendition.path.view();
    // Waits for the posted events to reach the recorder; counting earlier could miss a second
    // PhotoAdded.
    delivered();
    size_t photoAdded = 0;
    for (const test::RecordedEvent& e : recorder.events())
        photoAdded += e.kind == EventKind::PhotoAdded;
    EXPECT_EQ(photoAdded, 1u);
}

TEST_F(CameraEngineTickTest, AnObjectWithoutACaptureTimeTakesTheTickTime) {
    const int64_t before = nowMicros();
    CameraDriverEvent onCard = scriptedObject(5, "IMG_0005.JPG", 0, true, 1);
    onCard.fetchNow = false;  // recorded, not downloaded
    script.ticks.push_back({onCard});
    tick();
    const std::optional<PhotoT> photo = dmGetPhoto(dmGetPhotoUuidByRowid(1).value_or(String()));
    ASSERT_TRUE(photo.has_value());
    EXPECT_GE(photo->captured_at, before);
    // The lower bound alone would accept any later time; equality ties the capture time to the
    // moment the photo was recorded.
    EXPECT_EQ(photo->captured_at, photo->recorded_at);
}

TEST_F(CameraEngineTickTest, ALostCameraFailsWhatIsOutstandingOnceInOrder) {
    // Submitted as 7 then 3 so that the expected order, 3 then 7, can come from the ids and not
    // from the order of submission.
    submit(7, test::requestMessage(CaptureT{}, 2));
    submit(3, test::requestMessage(CaptureT{}, 2));
    script.lost = true;
    int64_t wait = 0;
    EXPECT_EQ(tick(&wait), (Completions{{3, Status::Failed}, {7, Status::Failed}}));
    EXPECT_EQ(wait, 1'000'000'000);
    EXPECT_TRUE(tick().empty());
    EXPECT_EQ(log.count("stopped answering"), 1u);
}

TEST_F(CameraEngineTickTest, TheShutterCountIsStoredBeforeTheCameraIsAnnounced) {
    // SetUp has already started and ticked the engine, so the test just inspects the log and
    // events left by that.
    EXPECT_TRUE(log.contains("[INFO] camera 2: shutter count 1234"));
    const test::Events rows = delivered();
    const auto stored = std::find(rows.begin(), rows.end(), "RowUpdated Cameras 1");
    const auto attach = std::find(rows.begin(), rows.end(), "Attach None 0");
    ASSERT_NE(stored, rows.end());
    EXPECT_LT(stored, attach);
}

TEST(CameraEngineStart, ACameraLostWhileConnectingIsLeftToTheTick) {
    test::EventRecorder recorder;
    eventOpen(recorder.callback(), Bytes());
    Script script;
    script.lost = true;
    // Inherits the scripted driver's constructor and replaces connect alone, so start meets a
    // failed connection.
    struct FailingDriver final : ScriptedDriver {
        using ScriptedDriver::ScriptedDriver;
        bool connect() override { return false; }
    };
    CameraEngine engine(std::make_unique<FailingDriver>(script));
    engine.start(4);
    // Events arrive in the order posted, so once this marker is last in the recorder, everything
    // start posted is there too.
    eventPost(buildEvent(EventKind::Waiting, 0, 0, 0, Status::Ok, TableId::None));  // a marker after start
    EXPECT_TRUE(recorder.waitFor([](const std::vector<test::RecordedEvent>& events) {
        return !events.empty() && events.back().kind == EventKind::Waiting;
    }));
    eventClose();
    const std::vector<test::RecordedEvent> events = recorder.events();
    // Connecting and the marker make two. A third event would mean that start itself reported the
    // loss, since no tick runs here.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::Connecting);
}

}  // namespace
}  // namespace qz
