// The camera engine over a scripted PTP camera, the standard driver, a real library file and a
// temporary photo folder: identification and property states, requests answered once, captures
// kept with their copies, downloads tried again, and a camera that goes away mid-download.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "camera/qzcamera_ptp_driver.h"
#include "core/qzcore_sha256.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_photo_sessions.h"
#include "db/qzdm_photos.h"
#include "db/qzdm_property_states.h"
#include "db/qzdm_renditions.h"
#include "db/qzdm_sessions.h"
#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_standard_driver.h"
#include "support/dm_fixture.h"
#include "support/image_builders.h"
#include "support/ptp_camera.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::PTP_OK;
using Params = std::vector<uint32_t>;
using Completions = std::vector<std::pair<uint64_t, Status>>;

constexpr uint16_t GENERAL_ERROR = 0x2002;
constexpr uint16_t DEVICE_PROP_NOT_SUPPORTED = 0x200A;
// scriptPropertyReading queues one description answer for each of these nine codes, in this order,
// so the list has to match the sequence in which the engine asks.
const uint16_t PROPERTY_CODES[] = {0x5007, 0x500D, 0x500F, 0x5010, 0x5005, 0x500A, 0x5013, 0x500B, 0x500E};

// A scripted camera that is unplugged at its first transport failure: from then on it is lost and
// answers nothing.
class UnpluggableCamera : public test::ScriptedExecutor {
public:
    // A transport failure is a step scripted with no answer. The first one sets the flag for good,
    // and later calls return before they reach the script, so steps still queued after the failure
    // stay unused.
    std::optional<PtpResponse> execute(uint32_t transactionId, const PtpTransaction& transaction) override {
        if (m_gone)
            return std::nullopt;
        std::optional<PtpResponse> response = ScriptedExecutor::execute(transactionId, transaction);
        m_gone = !response;
        return response;
    }
    bool lost() const override { return m_gone; }

private:
    bool m_gone = false;
};

// The text after the last dash, which the photo folder's names are built from: "ab-cd-12" gives
// "12". With no dash rfind gives npos, adding 1 wraps it to 0, and the whole text comes back.
std::string lastGroup(const String& uuid) {
    const std::string_view text = uuid.view();
    return std::string(text.substr(text.rfind('-') + 1));
}

// The announced size is that of the bytes passed in. The download scripts announce the full raw
// file, so a body of its first 100 bytes is short even when the camera answers it with OK.
PtpObjectInfo rawInfo(const std::vector<uint8_t>& bytes, const char* name) {
    PtpObjectInfo info;
    info.storageId = 0x10001;
    info.objectFormat = 0x3000;  // undefined: a raw file
    info.compressedSize = static_cast<uint32_t>(bytes.size());
    info.filename = name;
    return info;
}

// A test calls build, then start, then scripts the camera's answers ahead of the call that uses
// them, and drives the engine with tick. Everything runs on the test's own thread except what the
// event queue and the copy workers do, which delivered and cameraClose wait for.
class CameraEngineTest : public test::DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        cameraOpen(String(photos.str()), "node");
    }
    void TearDown() override {
        // Destroying a connected engine closes the PTP session, which takes a scripted answer; a
        // lost camera is not asked. The engine is tested first because the camera is destroyed
        // with it: in a test that has already reset the engine, the camera pointer must not be
        // followed.
        if (engine && connected && !camera->lost())
            camera->append({{PtpOperation::CLOSE_SESSION}});
        engine.reset();
        cameraClose();
        DmTest::TearDown();
    }

    // The properties the camera has: white balance only.
    void scriptPropertyReading() {
        // White balance is described with the two values 2 and 4 and the other eight codes are
        // refused, so one property state comes of the nine reads. Starting takes one such round,
        // and so does the refresh after a property change.
        for (uint16_t code : PROPERTY_CODES) {
            if (code == 0x5005)
                camera->append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{code}, PTP_OK, {},
                                 test::propDescPayload(test::enumeratedDesc(0x5005, {2, 4}))}});
            else
                camera->append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{code}, DEVICE_PROP_NOT_SUPPORTED}});
        }
    }
    void start() {
        // The connection steps and the property round are queued before the engine starts, because
        // it identifies the camera and reads the properties inside that call. The camera's row can
        // be looked up as soon as it returns.
        camera->append(test::connectSteps(test::cameraInfo("Acme", "Snap 1")));
        scriptPropertyReading();
        engine->start(1);
        // Set before the lookup is asserted, so that TearDown scripts the session's close even
        // when the assertion ends this function early.
        connected = true;
        cameraUuid = dmFindCameraByIdentity("Acme", "Snap 1", "SN-0001").value_or(String());
        ASSERT_FALSE(cameraUuid.empty());
    }
    // The request is handed over here, and its completion is read from a later tick.
    void submit(uint64_t id, const std::vector<uint8_t>& message) {
        engine->submit(RouterRequest{id, test::bytesOf(message), {}});
    }
    // A capture whose frame the camera announces at once; the download is scripted by the caller.
    void capture(uint64_t id, uint32_t handle, const char* name) {
        // The frame's object info is scripted here for its announcement (0x4002, the PTP
        // ObjectAdded event) and again in scriptDownload for each attempt to read it. One capture
        // with one good download therefore uses two info answers.
        camera->append({{PtpOperation::INITIATE_CAPTURE, Params{0, 0}}});
        submit(id, test::requestMessage(CaptureT{}, 1));
        camera->queueEvent(test::cameraEvent(0x4002, {handle}));
        camera->append({{PtpOperation::GET_OBJECT_INFO, Params{handle}, PTP_OK, {},
                         test::objectInfoPayload(rawInfo(nef, name))}});
    }
    // One attempt is an info answer followed by the object. The info promises the whole raw file
    // whatever the bytes sent, so fewer bytes make a short download, and an empty answer stands
    // for a transport failure and unplugs the camera.
    void scriptDownload(uint32_t handle, std::optional<uint16_t> answer, const std::vector<uint8_t>& bytes) {
        camera->append({{PtpOperation::GET_OBJECT_INFO, Params{handle}, PTP_OK, {},
                         test::objectInfoPayload(rawInfo(nef, "DSC_0001.NEF"))},
                        {PtpOperation::GET_OBJECT, Params{handle}, answer, {}, bytes}});
    }
    Completions tick(int64_t* wait = nullptr) {
        TransportDeviceHandler::TickResult result = engine->tick(std::chrono::steady_clock::now());
        if (wait)
            *wait = result.nextWait;
        Completions completions;
        // Reduced to id and status so that tests can compare whole lists, which checks the order
        // of the answers and that none came twice.
        for (const auto& c : result.completions)
            completions.emplace_back(c.requestId, c.status);
        return completions;
    }
    // Every event posted so far, once the queue has delivered it.
    std::vector<test::RecordedEvent> events() {
        delivered();
        std::vector<test::RecordedEvent> all = recorder.events();
        // Waiting events are dropped so that tests can compare the exact number and order of the
        // others.
        std::erase_if(all, [](const test::RecordedEvent& e) { return e.kind == EventKind::Waiting; });
        return all;
    }
    // Keeps the order of posting and any repeats. A kind a test expects not to occur has to be in
    // the wanted list too, or its presence would go unnoticed.
    std::vector<EventKind> kinds(std::initializer_list<EventKind> wanted) {
        std::vector<EventKind> out;
        for (const test::RecordedEvent& e : events())
            if (std::find(wanted.begin(), wanted.end(), e.kind) != wanted.end())
                out.push_back(e.kind);
        return out;
    }
    std::vector<fs::path> filesInPhotoFolder() const { return test::filesUnder(photos.path()); }

    test::ProfileFolder profiles;
    test::TempDir photos;
    const std::vector<uint8_t> nef = test::fixture("raw-nikon.nef");
    // Build passes ownership to the driver inside the engine. This pointer stays for scripting and
    // is valid until the engine is reset.
    UnpluggableCamera* camera = new UnpluggableCamera;
    std::unique_ptr<CameraEngine> engine = nullptr;
    String cameraUuid;
    bool connected = false;

    // Built after the photo folder is open, as the backends do.
    void build() {
        // Call it once in a test: a second call would give the same camera to a second owner, and
        // it would be deleted twice.
        engine = std::make_unique<CameraEngine>(
            std::make_unique<CameraPtpDriver>(std::unique_ptr<PtpExecutor>(camera), nullptr));
    }
};

TEST_F(CameraEngineTest, StartIdentifiesRegistersAndStoresThePropertyStates) {
    build();
    start();
    // Detach is asked for but not expected, which shows that the camera stayed attached.
    EXPECT_EQ(kinds({EventKind::Connecting, EventKind::Attach, EventKind::CameraRowid, EventKind::CameraProperties,
                     EventKind::Detach}),
              (std::vector<EventKind>{EventKind::Connecting, EventKind::Attach, EventKind::CameraRowid,
                                      EventKind::CameraProperties}));
    EXPECT_EQ(cameraAttachedUuids(), std::vector<String>{cameraUuid});
    const std::vector<CameraPropertyStateT> states = dmGetCameraProperties(cameraUuid);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].camera, cameraUuid);
    EXPECT_EQ(states[0].id, "white-balance");
    EXPECT_EQ(states[0].label, "White Balance");
    EXPECT_TRUE(states[0].writable);
    EXPECT_FALSE(states[0].flag);
    EXPECT_FALSE(states[0].current.empty());
    EXPECT_EQ(states[0].options.size(), 2u);
    // The storage-mode request is the engine's own: the standard driver cannot set it, and nobody hears.
    EXPECT_TRUE(tick().empty());
}

TEST_F(CameraEngineTest, ACameraThatCannotConnectIsDetachedAsUnsupported) {
    build();
    // The session is refused and the reset fails as well, so identification has nothing to go on.
    // The fixture's start is not used, which leaves connected false and TearDown scripting no
    // session close.
    camera->queueResetResults({false});
    camera->append({{PtpOperation::OPEN_SESSION, std::nullopt, GENERAL_ERROR}});
    engine->start(3);
    EXPECT_TRUE(log.contains("[WARNING] camera 3: could not identify"));
    const std::vector<test::RecordedEvent> posted = events();
    // Exactly two events: a camera that was not identified is never announced as attached, and its
    // Detach says Unsupported, where one that stops answering later says Failed.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].kind, EventKind::Connecting);
    EXPECT_EQ(posted[1].kind, EventKind::Detach);
    EXPECT_EQ(posted[1].status, Status::Unsupported);
    EXPECT_TRUE(cameraAttachedUuids().empty());
}

TEST_F(CameraEngineTest, RequestsAreStartedOrAnsweredOnce) {
    build();
    start();
    // Takes whatever starting left queued, so that the next tick's completions and wait belong to
    // the five requests below.
    tick();
    SetCameraPropertyT unknown;
    unknown.id = "Aperture";
    SetCameraPropertyT noId;
    InjectPhotoT inject;
    submit(10, test::requestMessage(unknown, 1));
    submit(11, test::requestMessage(noId, 1));
    submit(12, test::requestMessage(inject, 1));
    submit(13, {});
    submit(15, test::requestMessage(AutofocusT{}, 1));  // the standard driver cannot focus
    int64_t wait = 0;
    // One tick answers all five in the order they were sent, with no camera exchange scripted for
    // them. A request lacking its id or its whole message is Failed; a complete one that this
    // camera or driver cannot carry out is Unsupported.
    EXPECT_EQ(tick(&wait), (Completions{{10, Status::Unsupported}, {11, Status::Failed}, {12, Status::Unsupported},
                                        {13, Status::Failed}, {15, Status::Unsupported}}));
    EXPECT_EQ(wait, 100'000'000);

    SetCameraPropertyT whiteBalance;
    whiteBalance.id = "white-balance";
    // The request names a value by its id, so the id is made from the raw value 4, one of the two
    // the camera lists.
    whiteBalance.value = ptpStandardValueId(0x5005, PtpValue{uint64_t{4}, 0x0004});
    // The change takes two exchanges: the property's description is read afresh, then the value is
    // set.
    camera->append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{0x5005}, PTP_OK, {},
                     test::propDescPayload(test::enumeratedDesc(0x5005, {2, 4}))},
                    {PtpOperation::SET_DEVICE_PROP_VALUE, Params{0x5005}}});
    submit(16, test::requestMessage(whiteBalance, 1));
    // With a request queued the cadence is a twentieth of the 100'000'000 that the idle tick above
    // asked for.
    EXPECT_EQ(engine->computeCadence(false), 5'000'000);
    scriptPropertyReading();  // the refresh after a successful change
    EXPECT_EQ(tick(), (Completions{{16, Status::Ok}}));
    EXPECT_TRUE(tick().empty());
}

TEST_F(CameraEngineTest, CaptureKeepsTheOriginalInTheCurrentSessionWithItsCopies) {
    CaptureSessionT session;
    session.name = "Studio";
    const std::optional<String> sessionUuid = dmInsertSession(session);
    // The session has to be current before the capture, since the photo is filed under the session
    // current when it is kept.
    ASSERT_TRUE(sessionUuid && dmSetCurrentSession(*sessionUuid));
    build();
    start();
    capture(7, 0x42, "DSC_0001.NEF");
    scriptDownload(0x42, PTP_OK, nef);
    // Starts at -1 so that the 0 checked below is known to have come from the tick. The
    // completions of two ticks are joined, and the capture must be answered once across both.
    int64_t wait = -1;
    Completions completions = tick(&wait);
    EXPECT_EQ(wait, 0);
    for (const auto& c : tick())
        completions.push_back(c);
    EXPECT_EQ(completions, (Completions{{7, Status::Ok}}));

    const std::vector<String> photoUuids = allPhotoUuids();
    ASSERT_EQ(photoUuids.size(), 1u);
    const String& photoUuid = photoUuids[0];
    const std::optional<PhotoT> photo = dmGetPhoto(photoUuid);
    ASSERT_TRUE(photo.has_value());
    EXPECT_EQ(photo->camera_filename, "DSC_0001.NEF");
    EXPECT_EQ(photo->origin, PhotoOrigin::Capture);
    EXPECT_EQ(photo->format, 2);
    EXPECT_EQ(dmGetPhotoSession(photoUuid)->session_uuid, *sessionUuid);
    EXPECT_EQ(dmGetCamera(cameraUuid)->shutter_count, 48213u);

    cameraClose();  // finishes the queued copies
    // The folder takes the last group of the camera's uuid, and the file a six-digit number and
    // the last group of the photo's. A photo uuid ending in "-00000000002a" gives
    // "TB_000001-00000000002a.nef", with the extension in lower case though the camera's name has
    // ".NEF".
    const fs::path folder = photos.path() / ("CAM_" + lastGroup(cameraUuid));
    const std::string stem = "TB_000001-" + lastGroup(photoUuid);
    const fs::path original = folder / (stem + ".nef");
    EXPECT_EQ(test::readBytes(original), nef);
    // The whole list is compared, so a leftover temporary file would fail it. The copies come
    // before the original because "-" sorts before ".".
    EXPECT_EQ(filesInPhotoFolder(), (std::vector<fs::path>{folder / (stem + "-display.jpg"),
                                                           folder / (stem + "-thumbnail.jpg"), original}));
    std::vector<std::string> kindsKept;
    for (const RenditionT& rendition : dmGetRenditions(photoUuid)) {
        kindsKept.push_back(std::string(rendition.kind.view()));
        if (rendition.kind == "original") {
            EXPECT_EQ(rendition.content_hash, sha256Hex(nef));
            EXPECT_EQ(rendition.path, original.string());
            EXPECT_EQ(rendition.camera_filename, "DSC_0001.NEF");
            EXPECT_EQ(rendition.byte_size, static_cast<int64_t>(nef.size()));
        }
    }
    // Sorted so that the check does not depend on the order in which the copies were finished.
    std::sort(kindsKept.begin(), kindsKept.end());
    EXPECT_EQ(kindsKept, (std::vector<std::string>{"original", "original-display", "original-thumbnail"}));
    EXPECT_EQ(kinds({EventKind::PhotoAdded, EventKind::RenditionAdded}),
              (std::vector<EventKind>{EventKind::PhotoAdded, EventKind::RenditionAdded, EventKind::RenditionAdded,
                                      EventKind::RenditionAdded}));
    EXPECT_TRUE(log.contains("[INFO] camera 1: shutter count 48213 (from capture)"));
}

TEST_F(CameraEngineTest, AFailedDownloadIsTriedAgainBeforeItIsKept) {
    build();
    start();
    capture(7, 0x42, "DSC_0001.NEF");
    // Three attempts run within one tick: the first is refused, the second is answered OK but
    // brings 100 bytes of the announced size, and the third is whole. Length counts as well as the
    // answer.
    scriptDownload(0x42, GENERAL_ERROR, {});
    scriptDownload(0x42, PTP_OK, std::vector<uint8_t>(nef.begin(), nef.begin() + 100));  // short
    scriptDownload(0x42, PTP_OK, nef);
    EXPECT_EQ(tick(), (Completions{{7, Status::Ok}}));
    EXPECT_TRUE(log.contains("[WARNING] camera 1: download of \"DSC_0001.NEF\" failed - trying again (1 of 3)"));
    EXPECT_TRUE(log.contains("[WARNING] camera 1: download of \"DSC_0001.NEF\" failed - trying again (2 of 3)"));
    // The text counted is the beginning shared by every failure line, so 2 rules out a third
    // failure of any wording.
    EXPECT_EQ(log.count("[WARNING] camera 1: download of \"DSC_0001.NEF\" failed"), 2u);
    ASSERT_EQ(allPhotoUuids().size(), 1u);
    const std::vector<RenditionT> renditions = dmGetRenditions(allPhotoUuids()[0]);
    ASSERT_FALSE(renditions.empty());
    EXPECT_EQ(renditions[0].content_hash, sha256Hex(nef));
}

// Past the quick retries the frame is not given up: no row stands for it meanwhile, it waits on the
// camera, and the read a second later keeps it under a photo of its own.
TEST_F(CameraEngineTest, ADownloadThatKeepsFailingWaitsOnTheCameraWithoutARowThenLands) {
    build();
    start();
    capture(7, 0x42, "DSC_0001.NEF");
    const std::vector<uint8_t> cutShort(nef.begin(), nef.begin() + 100);
    // The first try and three retries make four attempts; 0 and 2 are refused, 1 and 3 come short.
    // They use eight steps, and none left over shows that all four were made.
    for (int attempt = 0; attempt < 4; ++attempt)
        scriptDownload(0x42, attempt % 2 ? PTP_OK : GENERAL_ERROR, cutShort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tick(), (Completions{{7, Status::Ok}}));
    // The body is given a tenth of a second before each retry.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(camera->stepsLeft(), 0u);
    EXPECT_TRUE(log.contains("[WARNING] camera 1: download of \"DSC_0001.NEF\" failed - trying again (3 of 3)"));
    // Three retries, then the last word.
    EXPECT_EQ(log.count("[WARNING] camera 1: download of \"DSC_0001.NEF\" failed"), 4u);
    EXPECT_TRUE(log.contains("[WARNING] camera 1: \"DSC_0001.NEF\" waits on the camera - it is read again in 1 s"));
    EXPECT_TRUE(allPhotoUuids().empty()) << "no photo stands without its file";
    EXPECT_TRUE(filesInPhotoFolder().empty());

    scriptDownload(0x42, PTP_OK, nef);
    // Measured from before the first tick, so it is the earliest moment the second read may come.
    // The loop ends once the script is used up, and a read that came too soon would end it before
    // this time and fail the check after it. The five seconds more keep a read that never comes
    // from hanging the test.
    const auto due = start + std::chrono::seconds(1);
    while (camera->stepsLeft() > 0 && std::chrono::steady_clock::now() < due + std::chrono::seconds(5))
        tick();
    EXPECT_GE(std::chrono::steady_clock::now(), due) << "read again only after its pause";
    const std::vector<String> photoUuids = allPhotoUuids();
    ASSERT_EQ(photoUuids.size(), 1u);
    const std::vector<RenditionT> renditions = dmGetRenditions(photoUuids[0]);
    ASSERT_FALSE(renditions.empty());
    EXPECT_EQ(renditions[0].content_hash, sha256Hex(nef));
    // In these events rowid carries the number of frames waiting. The exact list 1, 0 also shows
    // that the failed retries were not each announced.
    std::vector<uint64_t> waiting;
    for (const test::RecordedEvent& e : events())
        if (e.kind == EventKind::PhotoFolder)
            waiting.push_back(e.rowid);
    EXPECT_EQ(waiting, (std::vector<uint64_t>{1, 0})) << "the application hears of the frame waiting, then landed";
}

TEST_F(CameraEngineTest, ACameraUnpluggedMidDownloadStopsCleanlyAndKeepsWhatItHad) {
    build();
    start();
    capture(7, 0x42, "DSC_0001.NEF");
    scriptDownload(0x42, PTP_OK, nef);
    EXPECT_EQ(tick(), (Completions{{7, Status::Ok}}));

    capture(8, 0x43, "DSC_0002.NEF");
    scriptDownload(0x43, std::nullopt, {});  // the cable is pulled during the transfer
    // A capture is answered for the picture taken, not for its download, so it is Ok even though
    // the frame was not read. The lost camera also gets none of the retries that a refused
    // download gets.
    EXPECT_EQ(tick(), (Completions{{8, Status::Ok}}));  // the camera did take the picture
    EXPECT_FALSE(log.contains("trying again"));
    submit(9, test::requestMessage(CaptureT{}, 1));  // sent before the engine noticed

    int64_t wait = 0;
    // The engine gives the camera up in this tick and fails the request already queued. A request
    // sent after that is failed by the next tick as well, not left pending.
    EXPECT_EQ(tick(&wait), (Completions{{9, Status::Failed}}));
    EXPECT_EQ(wait, 1'000'000'000);
    EXPECT_TRUE(log.contains("[WARNING] camera 1: stopped answering; given up until it is connected again"));
    EXPECT_TRUE(tick().empty());
    submit(10, test::requestMessage(CaptureT{}, 1));
    EXPECT_EQ(tick(), (Completions{{10, Status::Failed}}));
    EXPECT_TRUE(cameraAttachedUuids().empty());

    const std::vector<String> photoUuids = allPhotoUuids();
    ASSERT_EQ(photoUuids.size(), 1u) << "the frame never read leaves no photo";
    // The engine goes first, then cameraClose finishes the copies still queued, so the counts
    // below are final: the first frame's original, display copy and thumbnail, and nothing of the
    // second.
    engine.reset();
    cameraClose();
    EXPECT_EQ(filesInPhotoFolder().size(), 3u);
    EXPECT_EQ(dmGetRenditions(photoUuids[0]).size(), 3u);
    const std::vector<test::RecordedEvent> posted = events();
    const auto detach = std::find_if(posted.begin(), posted.end(),
                                     [](const test::RecordedEvent& e) { return e.kind == EventKind::Detach; });
    ASSERT_NE(detach, posted.end());
    EXPECT_EQ(detach->status, Status::Failed);
    // The frame is on the camera's card: not lost, to be imported from it.
    EXPECT_TRUE(std::none_of(posted.begin(), posted.end(),
                             [](const test::RecordedEvent& e) { return e.kind == EventKind::FrameLost; }));
    EXPECT_TRUE(log.contains("[INFO] camera 1: \"DSC_0002.NEF\" stays on the camera's card, to be imported from it - "
                             "the camera stopped answering"));
}

}  // namespace
}  // namespace qz
