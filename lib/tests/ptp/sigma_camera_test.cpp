// A simulated Sigma body in Camera Control driven through qzlib.h: the connection and its lines,
// the serial from ConfigApi, the thirteen settings and their writes, a capture from the computer
// kept as one photo of DNG and JPEG, frames shot on the body taken in database order, a capture
// not kept before the core closed kept at the next connection, refusals, and stalls, a vanishing
// body and a closing core, none of which may crash the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "qzlib.h"
#include "support/image_builders.h"
#include "support/requests.h"
#include "support/sigma_body.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

// These are vendor operations except for 0x1003, which is the standard PTP CloseSession.
constexpr uint16_t kSetGroup1 = 0x9016, kSnap = 0x901B, kClear = 0x901C, kPartial = 0x9022,
                   kCloseApplication = 0x902F, kConfigApi = 0x9035, kCloseSession = 0x1003;

// The two files of one raw-plus-JPEG shot.
std::vector<SigmaBodyFile> shotFiles(const std::string& base, uint32_t address) {
    // The JPEG lies 0x1000000 above its DNG, so shots placed 0x100000 apart never share an
    // address. The DNG's content is the NEF fixture, which is why the tests compare the kept
    // original with raw-nikon.nef.
    return {{{.address = address, .extension = "DNG", .name = base + ".DNG", .width = 6000, .height = 4000},
             fixture("raw-nikon.nef")},
            {{.address = address + 0x1000000, .extension = "JPG", .name = base + ".JPG", .width = 6000, .height = 4000},
             fixture("nikon.jpg")}};
}

// The typical settings go in first, so that arrange can override any of them. The body is complete
// before it is handed to the base fixture, which means that the connection already sees the
// arranged state.
std::unique_ptr<SigmaBody> makeBody(const std::function<void(SigmaBody&)>& arrange) {
    auto body = std::make_unique<SigmaBody>();
    body->setTypicalSettings();
    if (arrange)
        arrange(*body);
    return body;
}

class SigmaCamera : public VendorCameraTest {
protected:
    explicit SigmaCamera(const std::function<void(SigmaBody&)>& arrange = {}) : VendorCameraTest(makeBody(arrange)) {}
    // The cast holds because the constructor passes on nothing but what makeBody returns.
    SigmaBody& sigma() { return static_cast<SigmaBody&>(body()); }

};

// Without a serial in DeviceInfo, and a body that stays in CINE.
class SigmaWithoutSerial : public SigmaCamera {
protected:
    SigmaWithoutSerial()
        : SigmaCamera([](SigmaBody& b) {
              // ConfigApi gets a serial of its own, different from the one the other tests see, so
              // the value found in the library can be traced to it. The mode 2 is CINE, and false
              // makes the body ignore the request to leave it.
              b.setup().serial = "";
              b.setConfig("fp", "93929777", "5.00", 1.0f);
              b.setMovieMode(2, false);
          }) {}
};

class SigmaRefusingConfigApi : public SigmaCamera {
protected:
    SigmaRefusingConfigApi()
        : SigmaCamera([](SigmaBody& b) {
              // Each ConfigAPI is answered with 0x2005, PTP's code for an operation that is not
              // supported, so the handshake cannot complete.
              b.on(kConfigApi, [](const FakeCommand&) { return FakeAnswer{0x2005, {}, std::nullopt, {}}; });
          }) {}
};

TEST_F(SigmaCamera, TheConnectionLogsTheBodyAndTheSettingsReachTheLibraryInOrder) {
    EXPECT_GE(logged("ptp/sigma: fp firmware 5.00 in Camera Control (communication version 1)"), 1u);
    EXPECT_EQ(texts("SELECT serial FROM cameras"), "93929000");
    // The settings reach the library after the connection has been logged, so the test waits for
    // all thirteen before it looks at their order.
    ASSERT_TRUE(eventually([&] { return propertyStates().size() == 13; }));
    std::vector<std::string> ids;
    for (const CameraPropertyStateT& state : propertyStates())
        ids.emplace_back(state.id.view());
    EXPECT_EQ(ids, (std::vector<std::string>{"aperture", "shutter-speed", "iso", "exposure-compensation",
                                             "image-quality", "white-balance", "color-temperature", "focus-mode",
                                             "drive-mode", "metering-mode", "program-mode", "storage-mode",
                                             "control-mode"}));
    EXPECT_EQ(optionValues("iso"),
              (std::vector<std::string>{"auto", "32", "35", "37", "40", "43", "45", "48", "51", "53", "56"}));
    const CameraPropertyStateT iso = *propertyState("iso");
    EXPECT_EQ(iso.current, "40");
    // The count is checked first because the lines below index into the options. Entry 7 is the id
    // "48", whose label and raw number are the ISO value 400.
    ASSERT_EQ(iso.options.size(), 11u);
    EXPECT_EQ(iso.options[7]->label, "400");
    EXPECT_EQ(iso.options[7]->raw, 400);
    EXPECT_EQ(currentValue("storage-mode"), "host");
    EXPECT_EQ(currentValue("control-mode"), "computer");
}

TEST_F(SigmaCamera, SettingsAreWrittenByIdAndByRawNumber) {
    // A raw number need not be an offered one. 390 goes to the offered ISO 400, whose code 48 ends
    // up in field 4 of group 1.
    EXPECT_EQ(setPropertyRaw("iso", 390), Status::Ok);
    EXPECT_EQ(sigma().dataGroupValues(1)[4], 48u) << "ISO 390 picks 400";
    EXPECT_EQ(setProperty("iso", "auto"), Status::Ok);
    const std::vector<FakeCommand> writes = sigma().commandsOf(kSetGroup1);
    ASSERT_FALSE(writes.empty());
    // The block is length 3, the mask 0x0008 low byte first, the value 1, and the checksum 3+8+0+1
    // = 0x0C. The ISO value in field 4 is left alone.
    EXPECT_EQ(writes.back().dataOut, (std::vector<uint8_t>{3, 0x08, 0x00, 0x01, 0x0C})) << "field 3 only";
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    EXPECT_EQ(sigma().dataGroupValues(2)[14], 1u);
    // Ids match by exact case, so "Auto" is an unknown choice and fails. Storage mode cannot be
    // written at all, which is the different status Unsupported.
    EXPECT_EQ(setProperty("white-balance", "Auto"), Status::Failed);
    EXPECT_EQ(setProperty("storage-mode", "card"), Status::Unsupported);
    // The body now answers writes with OK but keeps its old value. Only the read back after the
    // write shows it: 0x18 was sent for "24", and 0x20, the old "32", is still there.
    sigma().holdWrites(false);
    EXPECT_EQ(setProperty("aperture", "24"), Status::Failed);
    EXPECT_EQ(logged("[WARNING] ptp/sigma: DataGroup field 1 did not hold 0x18 (reads 0x20)"), 1u);
}

TEST_F(SigmaCamera, ACaptureIsOnePhotoWithTheDngAsOriginalAndItsImageIdCleared) {
    sigma().queueShot({shotFiles("P0012", 0x100000)});
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    // The photo's row does not show that both files have arrived, so the test waits until both
    // renditions are recorded.
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "P0012.DNG");
    // The JPEG of the pair counts as the preview of the original, so there is one original file
    // although two files were read.
    ASSERT_EQ(originalFiles().size(), 1u);
    EXPECT_TRUE(originalHolds(0, "raw-nikon.nef"));
    EXPECT_EQ(readFile(texts("SELECT path FROM renditions WHERE kind = 'original-preview'")),
              readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / "nikon.jpg"));
    // The ImageID is cleared after the files are kept and in the course of polling, so it is
    // waited for.
    ASSERT_TRUE(eventually([&] { return sigma().clearedImageIds() == std::vector<uint8_t>{0}; }));
}

// A DNG whose first read ends short is not kept: it is offered again in its first group, and the
// second, whole read lands in the same photo.
TEST_F(SigmaCamera, AFileEndingShortIsFetchedAgainIntoTheSamePhoto) {
    sigma().queueShot({shotFiles("P0012", 0x100000)});
    // The early end applies to one read of the DNG. The next read of the same address gives the
    // whole file.
    sigma().endFileEarly(0x100000, 4096);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"));
    EXPECT_GE(logged("[WARNING] ptp/sigma: P0012.DNG ended after 4096 of its"), 1u);
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    EXPECT_TRUE(originalHolds(0, "raw-nikon.nef"));
    ASSERT_TRUE(eventually([&] { return sigma().clearedImageIds() == std::vector<uint8_t>{0}; }));
    // Counted again once the ImageID is gone, when a second offer of the DNG has had its chance to
    // create another photo.
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
}

TEST_F(SigmaCamera, TheBodyInControlRefusesCapturesAndItsFramesLandInDatabaseOrder) {
    EXPECT_EQ(setProperty("control-mode", "camera"), Status::Ok);
    EXPECT_EQ(capture(), Status::Failed);
    EXPECT_TRUE(sigma().commandsOf(kSnap).empty());
    // The refused capture does not depend on this, but the library learns of the read-only
    // settings a little later, so the change is waited for.
    ASSERT_TRUE(eventually([&] {
        const auto aperture = propertyState("aperture");
        return aperture && !aperture->writable;
    }));
    sigma().shootOnBody(shotFiles("SDIM0001", 0x100000));
    sigma().shootOnBody(shotFiles("SDIM0002", 0x200000));
    sigma().shootOnBody(shotFiles("SDIM0003", 0x300000));
    // Each later ImageID is named again once the one before it is gone, as a body does.
    for (uint8_t id = 1; id < 3; ++id) {
        // Naming the next ImageID before its predecessor is cleared would test a different order,
        // so each pass waits until exactly `id` images are gone.
        ASSERT_TRUE(eventually([&] { return sigma().clearedImageIds().size() == id; })) << int(id);
        sigma().queueChanges({}, {id});
    }
    ASSERT_TRUE(waitForPhotos(3));
    // The rowid follows insertion, so the query shows the order in which the photos were made and
    // not an order by name.
    EXPECT_EQ(texts("SELECT camera_filename FROM photos ORDER BY rowid"), "SDIM0001.DNG|SDIM0002.DNG|SDIM0003.DNG");
    ASSERT_TRUE(eventually([&] { return sigma().clearedImageIds() == std::vector<uint8_t>{0, 1, 2}; }));
}

// A capture whose files could not be read before the core closed stays staged on the body: no
// frame is reported lost, and the next run of the core reads and keeps both files at the body's
// next connection, and only then clears the ImageID.
TEST_F(SigmaCamera, ACaptureNotKeptWhenTheCoreClosesIsKeptAtTheNextConnection) {
    // Set before the shot, so that no read of its files can succeed before the core closes. The
    // capture itself still ends with Ok, since the picture was taken.
    sigma().refuseReads(true);
    sigma().queueShot({shotFiles("P0012", 0x100000)});
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera") >= 1; }));
    closeCore();
    EXPECT_GE(logged("\"P0012.DNG\" stays on the camera, to be read at its next connection"), 1u);
    EXPECT_EQ(loggedSoFar("was lost before it could be kept"), 0u);
    for (const RecordedEvent& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::FrameLost) << event.text;
    // With no clear sent, the body still holds the files. The second half of the test depends on
    // that.
    EXPECT_TRUE(sigma().commandsOf(kClear).empty()) << "the ImageID stays staged";

    sigma().refuseReads(false);
    // A fatal assertion inside a helper returns from the helper alone. The wrapper stops the test
    // as well, before it waits for photos of a core that did not open.
    ASSERT_NO_FATAL_FAILURE(reopenCore());
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"));
    EXPECT_TRUE(originalHolds(0, "raw-nikon.nef"));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    ASSERT_TRUE(eventually([&] { return sigma().clearedImageIds() == std::vector<uint8_t>{0}; }));
}

TEST_F(SigmaWithoutSerial, TheSerialComesFromConfigApiAndCineRefusesCaptures) {
    EXPECT_EQ(texts("SELECT serial FROM cameras"), "93929777");
    EXPECT_GE(logged("[WARNING] ptp/sigma: the body stays in CINE"), 1u);
    EXPECT_EQ(capture(), Status::Failed);
    EXPECT_TRUE(sigma().commandsOf(kSnap).empty());
}

TEST_F(SigmaRefusingConfigApi, ARefusedConfigApiIsLoggedAndNeverClosed) {
    EXPECT_GE(logged("[WARNING] ptp/sigma: ConfigAPI refused - is the body's USB mode set to Camera Control?"), 1u);
    // The camera stays connected, but without an open Camera Control a capture can only fail.
    EXPECT_EQ(capture(), Status::Failed);
    closeCore();
    // CloseApplication belongs to a ConfigAPI that succeeded, so a refused one must not be
    // followed by it, not even when the core closes.
    EXPECT_TRUE(sigma().commandsOf(kCloseApplication).empty());
}

TEST_F(SigmaCamera, CardListingIsUnsupportedWithItsLine) {
    EXPECT_EQ(scanCard(), Status::Unsupported);
    EXPECT_EQ(logged("its card cannot be read from here"), 1u);
}

TEST_F(SigmaCamera, AStallMidChunkKeepsNoFileAndTheHandshakeRunsAgain) {
    // The connection has already made one handshake, so the later check compares with this count
    // and not with zero.
    const size_t handshakes = sigma().commandsOf(kConfigApi).size();
    camera->stallOn(kPartial);
    sigma().queueShot({shotFiles("P0012", 0x100000)});
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("did not download") >= 1; }));
    // The stall may hit either file of the shot, so the text ends after "P0012." and fits both
    // names.
    EXPECT_GE(logged("[WARNING] ptp/sigma: P0012."), 1u);
    ASSERT_TRUE(eventually([&] { return sigma().commandsOf(kConfigApi).size() > handshakes; }))
        << "the handshake is repeated in the session the reset opened";
}

TEST_F(SigmaCamera, AVanishingBodyIsDetachedWithoutAFile) {
    sigma().queueShot({shotFiles("P0012", 0x100000)});
    // 20000 bytes let the transfer begin and cut it off before the files are through. The result
    // of the capture is not checked, since it depends on where the cut falls.
    camera->unplugAfterBytesIn(20000);
    capture();
    ASSERT_TRUE(unplug());
    // A recorded path is allowed as long as no file is there: a partly read picture must not stay
    // on disk.
    EXPECT_TRUE(originalFiles().empty() || !std::filesystem::exists(originalFiles()[0]));
}

TEST_F(SigmaCamera, ClosingTheCoreLeavesCameraControlThenClosesTheSession) {
    closeCore();
    const std::vector<FakeCommand> all = sigma().commands();
    // Guards the indexes below, where size() - 2 would wrap round on a shorter list.
    ASSERT_GE(all.size(), 2u);
    // The order matters: CloseApplication is a command of the session, so it has to go out before
    // CloseSession ends it.
    EXPECT_EQ(all[all.size() - 2].code, kCloseApplication);
    EXPECT_EQ(all.back().code, kCloseSession);
}

}  // namespace
}  // namespace qz::test
