// A simulated Nikon body driven through qzlib.h: the handshake, the storage and quality states and
// their writes, SDRAM releases kept as photos (RAW + JPEG as one), frames left unkept read at the
// next connection, card browsing, busy releases and focus, and hostile answers, stalls and a
// vanishing body, none of which may crash the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "qzlib.h"
#include "support/nikon_body.h"
#include "support/ptp_wire.h"
#include "support/requests.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

using Params = std::vector<uint32_t>;

constexpr uint16_t kSetProp = 0x1016, kGetPropDesc = 0x1014, kDeviceReady = 0x90C8, kChangeCameraMode = 0x90C2,
                   kDeleteSdram = 0x90C3, kGetEvent = 0x90C7, kPartial = 0x101B, kCloseSession = 0x1003;

class NikonOverUsb : public VendorCameraTest {
protected:
    explicit NikonOverUsb(NikonBodyOptions options = {})
        : VendorCameraTest(std::make_unique<NikonBody>(std::move(options)), nikonProfileLayers()) {}
    NikonBody& nikon() { return static_cast<NikonBody&>(body()); }

    // The SDRAM deletes among the body's commands from index `from` on: none may empty the SDRAM,
    // and each must name one frame and come after the last read of it, once it was kept.
    testing::AssertionResult onlyKeptFramesLeftTheSdramSince(size_t from) {
        const std::vector<FakeCommand> all = nikon().commands();
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].code != kDeleteSdram)
                continue;
            if (all[i].param(0) == 0)
                return testing::AssertionFailure() << "command " << i << " emptied the SDRAM";
            for (size_t later = i + 1; later < all.size(); ++later)
                if (all[later].code == kPartial && all[later].param(0) == all[i].param(0))
                    return testing::AssertionFailure() << "frame " << all[i].param(0) << " was read after its delete";
        }
        return testing::AssertionSuccess();
    }
    // How many SDRAM deletes the body was sent from command index `from` on.
    size_t deletesSince(size_t from) {
        const std::vector<FakeCommand> all = nikon().commands();
        return size_t(std::count_if(all.begin() + long(std::min(from, all.size())), all.end(),
                                    [](const FakeCommand& command) { return command.code == kDeleteSdram; }));
    }

    // The values written to a property, in order.
    std::vector<std::vector<uint8_t>> writesOf(uint16_t property) {
        std::vector<std::vector<uint8_t>> values;
        for (const FakeCommand& command : nikon().commandsOf(kSetProp))
            if (command.param(0) == property)
                values.push_back(command.dataOut);
        return values;
    }
};

class NikonWithFourSizes : public NikonOverUsb {
protected:
    NikonWithFourSizes() : NikonOverUsb({.imageSizes = {"6048x4024", "5504x3680", "4528x3016", "3024x2016"}}) {}
};

// Set to the computer on the body itself, and refusing the engine's write of the storage mode.
class NikonSetToTheHost : public NikonOverUsb {
protected:
    NikonSetToTheHost() : NikonOverUsb({.media = kNikonMediaSdram, .mediaWritable = false}) {}
};

class NikonWithoutDeviceReady : public NikonOverUsb {
protected:
    NikonWithoutDeviceReady() : NikonOverUsb({.deviceReady = false}) {}
};

TEST_F(NikonOverUsb, TheHandshakeRunsInOrder) {
    std::vector<uint16_t> codes;
    for (const FakeCommand& command : nikon().commands())
        if (command.code >= 0x9000 || command.code == kSetProp)
            codes.push_back(command.code);
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(std::vector<uint16_t>(codes.begin(), codes.begin() + 5),
              (std::vector<uint16_t>{kChangeCameraMode, kSetProp, kDeviceReady, kGetEvent, kDeleteSdram}))
        << "the SDRAM is emptied once the body said it holds nothing";
    EXPECT_EQ(nikon().current(0xD1F0), 1);
}

TEST_F(NikonWithFourSizes, StorageAndQualityAreSettingsWithTheBodysSizes) {
    // The engine asks every attached camera to deliver to the computer.
    ASSERT_TRUE(eventually([&] {
        const std::optional<CameraPropertyStateT> storage = propertyState("storage-mode");
        return storage && storage->current == "host" && propertyState("image-quality");
    }));
    EXPECT_EQ(nikon().current(0xD10B), kNikonMediaSdram);
    EXPECT_EQ(optionValues("storage-mode"), (std::vector<std::string>{"card", "host"}));
    const CameraPropertyStateT quality = *propertyState("image-quality");
    EXPECT_EQ(quality.current, "jpeg-large");
    EXPECT_EQ(optionValues("image-quality"),
              (std::vector<std::string>{"raw", "raw-jpeg-large", "raw-jpeg-medium", "raw-jpeg-medium", "raw-jpeg-small",
                                        "jpeg-large", "jpeg-medium", "jpeg-medium", "jpeg-small"}));

    EXPECT_EQ(setProperty("image-quality", "raw-jpeg-medium"), Status::Ok);
    EXPECT_EQ(nikon().current(0x5004), kNikonQualityRawJpeg);
    EXPECT_EQ(nikon().imageSize(), "5504x3680");
    std::vector<uint32_t> written;
    for (const FakeCommand& command : nikon().commandsOf(kSetProp))
        written.push_back(command.param(0));
    EXPECT_EQ(std::vector<uint32_t>(written.end() - 2, written.end()), (std::vector<uint32_t>{0x5004, 0x5003}));
    ASSERT_TRUE(waitForState("image-quality", "raw-jpeg-medium"));
    EXPECT_EQ(setProperty("white-balance", "auto"), Status::Unsupported);
}

TEST_F(NikonOverUsb, AHostRawPlusJpegReleaseIsOnePhotoWithBothFiles) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    EXPECT_EQ(setProperty("image-quality", "raw-jpeg-large"), Status::Ok);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"))
        << "the NEF is the original and the JPEG its preview";
    EXPECT_EQ(texts("SELECT substr(path, -4) FROM renditions WHERE kind IN ('original', 'original-preview') "
                    "ORDER BY kind"),
              ".nef|.jpg");
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "DSC_001.NEF");
    ASSERT_EQ(originalFiles().size(), 1u);
    EXPECT_TRUE(originalHolds(0, "raw-nikon.nef")) << "the raw file is the original";
    EXPECT_EQ(nikon().commandsOf(kGetEvent).empty(), false);
    EXPECT_EQ(nikon().releasesToSdram(), 1);
}

// Fired with the body's own button, each RAW + JPEG shot is its own photo: the capture-complete
// event between shots is all that closes a pair.
TEST_F(NikonOverUsb, RawPlusJpegShotsFiredOnTheBodyAreAPhotoEach) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    EXPECT_EQ(setProperty("image-quality", "raw-jpeg-large"), Status::Ok);
    const std::string kept = "SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')";
    nikon().releaseOnBody();
    ASSERT_TRUE(waitForText(kept, "2"));
    nikon().releaseOnBody();
    ASSERT_TRUE(waitForText(kept, "4"));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY id"), "DSC_001.NEF|DSC_002.NEF");
    EXPECT_EQ(texts("SELECT count(DISTINCT photo_uuid) FROM renditions WHERE kind = 'original-preview'"), "2");
}

TEST_F(NikonOverUsb, JpegOnlyReleasesAreAPhotoEach) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    EXPECT_EQ(capture(), Status::Ok);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(2));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY id"), "DSC_001.JPG|DSC_002.JPG");
}

TEST_F(NikonSetToTheHost, ABodyAlreadyOnTheHostDeliversWithoutAWrite) {
    ASSERT_TRUE(eventually([&] { return propertyState("storage-mode").has_value(); }));
    EXPECT_EQ(currentValue("storage-mode"), "host");
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_EQ(writesOf(0xD10B).size(), 1u) << "the engine's write, refused";
    EXPECT_EQ(nikon().commandsOf(0x9207).at(0).params, (Params{0xFFFFFFFE, 1}));
}

TEST_F(NikonOverUsb, CardListingTurnsApplicationModeOffThenOn) {
    nikon().addObject({.name = "DSC_0100.JPG", .bytes = std::vector<uint8_t>(100, 1)});
    EXPECT_EQ(scanCard(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return writesOf(0xD1F0).size() >= 3; }));
    EXPECT_EQ(writesOf(0xD1F0), (std::vector<std::vector<uint8_t>>{{1}, {0}, {1}}));
}

TEST_F(NikonOverUsb, ABusyReleaseEndsOk) {
    nikon().busyAfterStart(3);
    EXPECT_EQ(capture(), Status::Ok);
    EXPECT_GE(nikon().commandsOf(kDeviceReady).size(), 1u + 4u);
}

TEST_F(NikonOverUsb, OutOfFocusFailsCaptureAndFocusWithTheirLines) {
    nikon().outOfFocusNext();
    EXPECT_EQ(capture(), Status::Failed);
    EXPECT_EQ(logged("nikon: the camera did not fire - it could not find focus (OutOfFocus)"), 1u);
    nikon().outOfFocusNext();
    EXPECT_EQ(focus(), Status::Failed);
    EXPECT_EQ(logged("nikon: the camera could not find focus (OutOfFocus)"), 1u);
}

TEST_F(NikonOverUsb, ACaptureWhileAFocusWaitsIsRefusedAndTheFocusGoesOn) {
    nikon().busyAfterStart(10);
    const uint64_t focusing = send(requestMessage(AutofocusT{}, device));
    ASSERT_TRUE(eventually([&] { return !nikon().commandsOf(0x90C1).empty(); }));
    EXPECT_EQ(capture(), Status::Failed);
    EXPECT_EQ(logged("nikon: capture refused - request " + std::to_string(focusing) + " is still running"), 1u);
    EXPECT_EQ(completion(focusing), Status::Ok);
}

TEST_F(NikonWithoutDeviceReady, AutofocusIsUnsupportedAndACaptureEndsAtOnce) {
    EXPECT_EQ(focus(), Status::Unsupported);
    EXPECT_EQ(capture(), Status::Ok);
}

TEST_F(NikonOverUsb, HostileEventQueuesAndDescriptorsNeverCrash) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    const size_t polls = nikon().commandsOf(kGetEvent).size();
    nikon().answerWith(kGetEvent, {3, 0, 0x01, 0xC1}, 3);  // a truncated queue
    ASSERT_TRUE(eventually([&] { return nikon().commandsOf(kGetEvent).size() >= polls + 3; }));
    // A count far beyond the one record that came.
    nikon().answerWith(kGetEvent, WireBytes().u16(0xFFFF).u16(0xC101).u32(0x7777), 1);
    EXPECT_EQ(logged("nikon: getObjectInfo failed for SDRam handle 0x00007777"), 1u);
    nikon().answerWith(kGetPropDesc, {0x0B, 0xD1, 0x02, 0x00}, 8);  // garbage descriptors
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Unsupported);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
}

// The reset a stall brings opens a new session mid-connection: the handshake runs again there, but
// never empties the SDRAM that holds the frame, which the next read gets whole; the body naming the
// frame again to the new session makes no second photo.
TEST_F(NikonOverUsb, AStallMidDownloadIsReadAgainWholeAfterTheReset) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    const size_t from = nikon().commands().size();
    camera->busyAfterReset(5);
    camera->stallOn(kPartial);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("did not download") >= 1; }));
    ASSERT_TRUE(eventually([&] { return nikon().commandsOf(kChangeCameraMode).size() >= 2; }))
        << "the handshake is repeated in the session the reset opened";
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
    ASSERT_TRUE(eventually([&] { return nikon().sdramObjects().empty(); })) << "it leaves the SDRAM once kept";
    EXPECT_EQ(deletesSince(from), 1u);
    EXPECT_TRUE(onlyKeptFramesLeftTheSdramSince(from));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
}

// The SDRAM holds the only copy of a frame shot to the computer: a read that comes empty or is
// refused leaves it there, and the engine's next attempt reads it whole.
TEST_F(NikonOverUsb, AShotWhoseFirstReadIsCutLandsWholeFromTheSdram) {
    struct Case {
        const char* name;
        std::function<void()> cut;
        size_t retries;
    };
    const std::vector<Case> cases = {
        {"empty first read", [&] { nikon().cutDataPhase(kPartial, 0); }, 1},
        {"refused first read", [&] { nikon().answerBusy(kPartial, 1); }, 1},
        {"two empty reads", [&] { nikon().cutDataPhase(kPartial, 0, 2); }, 2},
        {"first read answered past the host's 20 s", [&] { camera->answerLateOn(kPartial, 25'000); }, 1},
    };
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    const size_t from = nikon().commands().size();
    size_t photos = 0, retries = 0;
    for (const Case& c : cases) {
        c.cut();
        EXPECT_EQ(capture(), Status::Ok) << c.name;
        ASSERT_TRUE(waitForPhotos(++photos)) << c.name;
        retries += c.retries;
        ASSERT_EQ(originalFiles().size(), photos) << c.name;
        EXPECT_TRUE(originalHolds(photos - 1, "nikon.jpg")) << c.name;
        EXPECT_EQ(loggedSoFar("trying again"), retries) << c.name;
    }
    EXPECT_EQ(loggedSoFar("came short (0 of 3797 bytes) - left on the body"), 3u);
    EXPECT_EQ(loggedSoFar("download of \""), loggedSoFar("trying again")) << "no download was given up";
    ASSERT_TRUE(eventually([&] { return nikon().sdramObjects().empty(); }));
    EXPECT_EQ(deletesSince(from), cases.size()) << "each frame left the body once kept";
    EXPECT_TRUE(onlyKeptFramesLeftTheSdramSince(from)) << "no frame was dropped from the body before";
}

// A body busy past the engine's quick retries is read again at a growing pause, and nothing
// empties its memory meanwhile: the frame lands once the body answers.
TEST_F(NikonOverUsb, ABodyBusyForSecondsStillDeliversTheFrame) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    const size_t from = nikon().commands().size();
    nikon().answerBusy(kPartial, 5);  // four quick reads, then the first read a second later
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera - it is read again in 1 s") == 1; }));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0") << "no photo stands without its file meanwhile";
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
    EXPECT_GE(logged("waits on the camera - it is read again in 2 s"), 1u) << "the pause grows";
    EXPECT_TRUE(onlyKeptFramesLeftTheSdramSince(from));
}

// Unplugged with a frame it could not read, the only copy is in the body's memory, where it stays
// for the body's next connection: nothing here dropped it, and no frame is reported lost.
TEST_F(NikonOverUsb, AFrameLeftUnreadWhenTheBodyIsUnpluggedStaysOnItForItsNextConnection) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    const size_t deletes = nikon().commandsOf(kDeleteSdram).size();
    nikon().answerBusy(kPartial, 1000);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera") >= 1; }));
    ASSERT_TRUE(unplug());
    EXPECT_GE(logged("\"DSC_001.JPG\" stays on the camera, to be read at its next connection"), 1u);
    // The folder event telling that no frame waits any more comes after any frame-lost event.
    ASSERT_TRUE(eventually([&] {
        bool waited = false;
        for (const RecordedEvent& event : recorder.events())
            if (event.kind == EventKind::PhotoFolder && event.device == device) {
                if (waited && event.rowid == 0)
                    return true;
                waited = event.rowid > 0;
            }
        return false;
    }));
    for (const RecordedEvent& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::FrameLost) << event.text;
    EXPECT_EQ(loggedSoFar("was lost before it could be kept"), 0u);
    EXPECT_EQ(nikon().sdramObjects().size(), 1u) << "the body still holds the frame";
    EXPECT_EQ(nikon().commandsOf(kDeleteSdram).size(), deletes);
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0");
}

// A frame the core could not keep before it closed is read at the body's next connection, in the
// next run of the core, and leaves the SDRAM only once it is kept.
TEST_F(NikonOverUsb, AFrameLeftUnkeptWhenTheCoreClosesIsKeptAtTheNextConnection) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    std::atomic<bool> refusing{true};
    nikon().on(kPartial, [&](const FakeCommand& command) {
        return refusing ? FakeAnswer{kBodyDeviceBusy, {}, std::nullopt, {}} : nikon().standard(command);
    });
    const size_t from = nikon().commands().size();
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera") >= 1; }));
    closeCore();
    EXPECT_GE(logged("\"DSC_001.JPG\" stays on the camera, to be read at its next connection"), 1u);
    EXPECT_EQ(loggedSoFar("was lost before it could be kept"), 0u);
    for (const RecordedEvent& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::FrameLost) << event.text;
    ASSERT_EQ(nikon().sdramObjects().size(), 1u) << "the body still holds the frame";
    EXPECT_EQ(deletesSince(from), 0u);

    refusing = false;
    ASSERT_NO_FATAL_FAILURE(reopenCore());
    ASSERT_TRUE(waitForPhotos(1)) << "read and kept at the new first connection";
    EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "DSC_001.JPG");
    ASSERT_TRUE(eventually([&] { return nikon().sdramObjects().empty(); })) << "and then it leaves the SDRAM";
    EXPECT_EQ(deletesSince(from), 1u);
    EXPECT_TRUE(onlyKeptFramesLeftTheSdramSince(from));
}

TEST_F(NikonOverUsb, AVanishingBodyIsDetachedWithoutAFile) {
    EXPECT_EQ(setProperty("storage-mode", "host"), Status::Ok);
    camera->unplugAfterBytesIn(1000);
    capture();
    ASSERT_TRUE(unplug());
    EXPECT_TRUE(originalFiles().empty() || !std::filesystem::exists(originalFiles()[0]));
}

TEST_F(NikonOverUsb, ClosingTheCoreClosesTheSession) {
    closeCore();
    EXPECT_EQ(nikon().commandsOf(kCloseSession).size(), 1u);
    EXPECT_EQ(nikon().current(0xD1F0), 0);
}

}  // namespace
}  // namespace qz::test
