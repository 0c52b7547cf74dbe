// A simulated Canon EOS body driven through qzlib.h: it attaches under the serial it reports as a
// property, offers storage mode and image quality, delivers RAW + JPEG shots from its memory as one
// photo, hands an earlier session's picture to the library, lists its card, answers refused presses
// with their lines, and survives endless queues, stalls and a vanishing body without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "qzlib.h"
#include "support/canon_body.h"
#include "support/image_builders.h"
#include "support/ptp_wire.h"
#include "support/requests.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

using Params = std::vector<uint32_t>;

// The shipped canon.toml is read from disk, so these tests also fail when an edit to that profile
// breaks the driver. The simulated body's own layer comes second.
std::vector<std::string> canonLayers() {
    return {readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "canon.toml"), canonBodyProfileLayer()};
}

// Googletest builds a new fixture, and with it a new body, for each test. Derived fixtures arrange
// the body in their constructors, which run before SetUp, so that the state is in place when the
// core first connects.
class CanonOverUsb : public VendorCameraTest {
protected:
    explicit CanonOverUsb(std::unique_ptr<CanonBody> body = std::make_unique<CanonBody>())
        : VendorCameraTest(std::move(body), canonLayers()) {}
    // The cast holds because the constructor accepts nothing but a CanonBody.
    CanonBody& canon() { return static_cast<CanonBody&>(body()); }

    // Gives the labels in the order the state lists them, or an empty list when the property has
    // no state yet.
    std::vector<std::string> optionLabels(const std::string& id) const {
        std::vector<std::string> labels;
        if (std::optional<CameraPropertyStateT> state = propertyState(id))
            for (const auto& option : state->options)
                labels.emplace_back(option->label.view());
        return labels;
    }
    // Commands other than the GetEvent polls of the ticks, from `mark` on.
    std::vector<uint16_t> trafficSince(size_t mark) const {
        // canon() is not const, hence the cast; it only serves to copy the command log. The polls
        // are left out because ticks add them at moments a test cannot foresee.
        const std::vector<FakeCommand> all = const_cast<CanonOverUsb*>(this)->canon().commands();
        std::vector<uint16_t> codes;
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].code != kCanonGetEvent)
                codes.push_back(all[i].code);
        return codes;
    }
};

TEST_F(CanonOverUsb, AttachesUnderItsReportedSerialWithStorageModeAndImageQuality) {
    EXPECT_EQ(texts("SELECT serial FROM cameras"), "83021001234");  // kept without its leading zero
    // States arrive some time after the attach, so the test waits for the value before it looks at
    // the options.
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    EXPECT_EQ(optionLabels("storage-mode"), (std::vector<std::string>{"Card", "Host (computer)", "Card + Host"}));
    ASSERT_TRUE(waitForState("image-quality", "raw-jpeg-large"));
    const std::optional<CameraPropertyStateT> quality = propertyState("image-quality");
    ASSERT_TRUE(quality);
    EXPECT_TRUE(quality->writable);
    const std::vector<std::string> qualities = optionLabels("image-quality");
    EXPECT_NE(std::find(qualities.begin(), qualities.end(), "RAW + JPEG (Large)"), qualities.end());
}

TEST_F(CanonOverUsb, WritingAQualitySendsItsValueAndTheStateFollowsTheBody) {
    EXPECT_EQ(setProperty("image-quality", "raw-jpeg-medium"), Status::Ok);
    const std::vector<FakeCommand> writes = canon().commandsOf(kCanonSetPropEx);
    ASSERT_FALSE(writes.empty());
    // The lengths can be checked by hand: eleven 32-bit words make the 44 bytes stated first, and
    // the two entries counted by the third word each open with their own size, four words or 16
    // bytes.
    EXPECT_EQ(writes.back().dataOut, std::vector<uint8_t>(WireBytes()
                                                              .u32(44)
                                                              .u32(0xD120)
                                                              .u32(2)
                                                              .u32(16).u32(6).u32(0).u32(4)
                                                              .u32(16).u32(1).u32(1).u32(3)));
    EXPECT_TRUE(waitForState("image-quality", "raw-jpeg-medium"));

    // Neither refused request may reach the body. A value that is not among the options fails,
    // while a property this camera does not offer is unsupported, and the number of writes stays
    // the same after both.
    const size_t before = canon().commandsOf(kCanonSetPropEx).size();
    EXPECT_EQ(setProperty("storage-mode", "cloud"), Status::Failed);
    EXPECT_EQ(setProperty("white-balance", "auto"), Status::Unsupported);
    EXPECT_EQ(canon().commandsOf(kCanonSetPropEx).size(), before);
}

TEST_F(CanonOverUsb, ARawPlusJpegShotIsOnePhotoWithBothFilesEachTransferCompleted) {
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    // The photo can exist before its second file has landed, so the test waits for both renditions
    // before reading their paths.
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind IN ('original', 'original-preview')", "2"));
    // The JPEG of the pair is kept byte for byte as the preview.
    EXPECT_EQ(readFile(texts("SELECT path FROM renditions WHERE kind = 'original-preview'")),
              readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / "canon.jpg"));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    ASSERT_EQ(originalFiles().size(), 1u);
    EXPECT_TRUE(originalHolds(0, "raw-canon.cr2")) << "the raw file is the original";
    const std::vector<uint32_t> handles = canon().shotHandles();
    ASSERT_EQ(handles.size(), 2u);
    // The name is made from the handle of the first file, the raw one, in at least four hex
    // digits: a handle of 0x1A would give IMG_001A.cr2.
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), fmt::format("IMG_{:04X}.cr2", handles[0]));

    // Completions may follow the files' arrival in the library, so they are waited for.
    ASSERT_TRUE(eventually([&] { return canon().commandsOf(kCanonTransferComplete).size() == 2; }));
    std::vector<uint16_t> ends;
    // Keeps the commands that end a transfer or report capacity, in the order sent, so that a
    // cancel or a capacity report between the two completions would show up below.
    for (const FakeCommand& command : canon().commands())
        if (command.code == kCanonTransferComplete || command.code == kCanonPCHDDCapacity ||
            command.code == kCanonCancelTransfer)
            ends.push_back(command.code);
    // Each handshake sends one PCHDDCapacity; after them come the two completions and one more.
    ASSERT_GE(ends.size(), 3u);
    // Stepping back three from the end needs at least three entries, which the assertion before
    // guarantees.
    EXPECT_EQ(std::vector<uint16_t>(ends.end() - 3, ends.end()),
              (std::vector<uint16_t>{kCanonTransferComplete, kCanonTransferComplete, kCanonPCHDDCapacity}));
    EXPECT_TRUE(canon().pendingTransfers().empty());
}

TEST_F(CanonOverUsb, JpegOnlyShotsAreAPhotoEach) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    EXPECT_EQ(capture(), Status::Ok);
    // The second shot is taken without waiting for the first to land: two JPEGs in quick
    // succession must not be joined as a pair.
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(2));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "2");
    for (const std::string& file : originalFiles())
        EXPECT_EQ(readFile(file), readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / "canon.jpg"));
}

class CanonJpegFirst : public CanonOverUsb {
protected:
    // Lists the two files in the opposite order to the one a raw-jpeg quality write sends, where
    // the entry starting with 6 comes first.
    CanonJpegFirst() { canon().setImageFormat({{1, 0, 3}, {6, 0, 4}}); }
};

TEST_F(CanonJpegFirst, TheJpegNamesItsPhotoAfterTheRawTheBodyWrites) {
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    const std::vector<uint32_t> handles = canon().shotHandles();
    ASSERT_EQ(handles.size(), 2u);
    // Whatever order the format lists, the first handle belongs to the raw file, and the photo
    // must carry that name even though the JPEG's entry comes first.
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), fmt::format("IMG_{:04X}.cr2", handles[0]));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "1");
    EXPECT_EQ(loggedSoFar("predicted primary name"), 0u);  // the raw's arrival agrees with the name
}

TEST_F(CanonOverUsb, RefusedPressesEndFailedWithTheirLines) {
    // One refused press: how the body is made to refuse, the lines it must log exactly once, and
    // which commands may follow.
    struct Case {
        const char* name;
        std::function<void(CanonBody&)> arrange;
        std::vector<std::string> lines;
        std::vector<uint32_t> releases;  // the buttons released, in order
        size_t fullPresses;
    };
    // What is released depends on how far the press got. A rejected half press leaves nothing to
    // release; one answered ok with status 5, or followed by a rejected full press, must be let go
    // again, so button 1 is released. The last refusal line is matched in pieces because the
    // session time and the object count stand between them.
    const std::vector<Case> cases = {
        {"half press refused", [](CanonBody& b) { b.refuseHalfPress(0x2019); },
         {"[WARNING] canon: half-press rejected (rc 0x2019) - the body could not focus, or is not ready to capture"},
         {},
         0},
        {"half press not honoured", [](CanonBody& b) { b.halfPressStatus(5); },
         {"[WARNING] canon: half-press not honoured (rc ok, status 5) - not attempting the release"},
         {1},
         0},
        {"full press refused", [](CanonBody& b) { b.refuseFullPress(0x2019); },
         {"[WARNING] canon: full-press rejected (rc 0x2019) - half-press had succeeded; last state event none this "
          "session",
          "[WARNING]   refusal: session up ", " buffered object(s) outstanding, 0 deferred"},
         {1},
         1},
    };
    for (const Case& c : cases) {
        // The command log runs on across the cases, so each one looks only at what came after its
        // own mark.
        const size_t mark = canon().commands().size();
        // The same body serves all the cases, and a refusal must be used up by the press it was
        // arranged for. If the first lasted, the second case would never get its ok with status 5.
        c.arrange(canon());
        EXPECT_EQ(capture(), Status::Failed) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_EQ(logged(line), 1u) << c.name << ": " << line;
        std::vector<uint32_t> releases;
        size_t fullPresses = 0;
        const std::vector<FakeCommand> all = canon().commands();
        for (size_t i = mark; i < all.size(); ++i) {
            if (all[i].code == kCanonReleaseOff)
                releases.push_back(all[i].param(0));
            // ReleaseOn with 2 as its first parameter is the full press; the half press uses the
            // same command and must not be counted.
            if (all[i].code == kCanonReleaseOn && all[i].param(0) == 2)
                ++fullPresses;
        }
        EXPECT_EQ(releases, c.releases) << c.name;
        EXPECT_EQ(fullPresses, c.fullPresses) << c.name;
    }
    // No refused press may have taken a picture, the rejected full press included.
    EXPECT_EQ(canon().shots(), 0);
}

TEST_F(CanonOverUsb, AutofocusIsUnsupportedWithoutTraffic) {
    const size_t mark = canon().commands().size();
    // The request is turned down in the host, so apart from the polls no command may follow the
    // mark.
    EXPECT_EQ(focus(), Status::Unsupported);
    EXPECT_TRUE(trafficSince(mark).empty());
}

// A picture the body still holds from a session before the core opened.
class CanonWithAnEarlierPicture : public CanonOverUsb {
protected:
    // The transfer is added before the core opens, so the body already holds it at the first
    // connection. The bytes and the handle are kept to check the imported file and its name.
    CanonWithAnEarlierPicture() {
        earlier = fixture("canon.jpg");
        handle = canon().addTransfer({.name = "", .bytes = earlier, .objectFormat = 0x3801});
    }
    std::vector<uint8_t> earlier;
    uint32_t handle = 0;
};

TEST_F(CanonWithAnEarlierPicture, AnEarlierSessionsPictureLandsInTheLibrary) {
    // Two connections see this picture: the wake-up one must leave it on the body, and the kept
    // one fetches it.
    ASSERT_TRUE(waitForPhotos(1));
    const std::vector<std::string> originals = originalFiles();
    ASSERT_EQ(originals.size(), 1u);
    EXPECT_EQ(readFile(originals[0]), std::string(earlier.begin(), earlier.end()));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), fmt::format("IMG_{:04X}.jpg", handle));
    EXPECT_EQ(logged("canon: leaving 1 transfer(s) outstanding for the next session"), 1u)
        << "the wake-up connection left it on the body";
    ASSERT_TRUE(eventually([&] { return canon().pendingTransfers().empty(); }));
    // The log covers both connections, so a single completion and no cancel show that the first of
    // them did not touch the transfer.
    EXPECT_EQ(canon().commandsOf(kCanonTransferComplete).size(), 1u);
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
}

TEST_F(CanonOverUsb, CardPicturesAreListedAndImported) {
    // Sends pictures to the card before the shot; the body's own destination is checked as well as
    // the returned status.
    EXPECT_EQ(setProperty("storage-mode", "card"), Status::Ok);
    EXPECT_EQ(canon().destination(), kCanonBodyCard);
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    EXPECT_EQ(capture(), Status::Ok);
    // The photo is already recorded while its file is still on the card, so this counts rows; the
    // file is checked only after the import.
    ASSERT_TRUE(waitForText("SELECT count(*) FROM photos", "1"));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "IMG_0001.JPG");
    EXPECT_TRUE(canon().commandsOf(kCanonBufferedObject).empty()) << "a card picture waits for an import";

    // The card is scanned first, then imported.
    EXPECT_EQ(scanCard(), Status::Ok);
    EXPECT_EQ(importCard(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "canon.jpg"));
}

class CanonWithAnEndlessQueue : public CanonOverUsb {
protected:
    // The queue never runs empty, so a drain that waited for its end would never finish
    // connecting.
    CanonWithAnEndlessQueue() { canon().endlessEvents(true); }
};

TEST_F(CanonWithAnEndlessQueue, ConnectStopsAfterSixteenPolls) {
    // The wake-up connection's drain, from its session's opening to its farewell, polls 16 times;
    // the kept connection's drain runs straight into the ticks, so it is the one measured.
    const std::vector<FakeCommand> all = canon().commands();
    // 0x1002 opens a PTP session, and the search from the front finds the wake-up connection's. If
    // there were none, the search for the farewell would start at the end as well, so the
    // assertion on it covers both.
    const auto opened = std::find_if(all.begin(), all.end(), [](const FakeCommand& c) { return c.code == 0x1002; });
    const auto farewell =
        std::find_if(opened, all.end(), [](const FakeCommand& c) { return c.code == kCanonReleaseOff; });
    ASSERT_NE(farewell, all.end());
    EXPECT_EQ(std::count_if(opened, farewell, [](const FakeCommand& c) { return c.code == kCanonGetEvent; }), 16);
    EXPECT_EQ(canon().eventMode(), 1u);
    // Giving up on the drain must leave a working connection, one that can still take a picture.
    EXPECT_EQ(capture(), Status::Ok);
}

// A picture in the body's memory is its only copy: a transfer that comes empty stays outstanding,
// the engine's next attempt reads it whole, and only then is it completed. A chunk that comes short
// is followed by a read of the rest.
TEST_F(CanonOverUsb, AShotWhoseFirstReadIsCutLandsWholeFromTheBodysMemory) {
    // cutTo is the number of bytes a cut read delivers, cuts how many reads are cut, and retries
    // how many new attempts the engine must make.
    struct Case {
        const char* name;
        size_t cutTo;
        int cuts;
        int retries;
    };
    // An empty read ends the attempt, so each one costs a retry. A read that brings 100 bytes is
    // continued from there within the same attempt and costs none.
    const std::vector<Case> cases = {
        {"empty first read", 0, 1, 1},
        {"short first read", 100, 1, 0},
        {"two empty reads", 0, 2, 2},
    };
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    // Library and log both carry over from case to case, so photos and retries are running totals:
    // retries goes 1, 1, 3.
    size_t photos = 0;
    int retries = 0;
    for (const Case& c : cases) {
        canon().cutDataPhase(kCanonBufferedObject, c.cutTo, c.cuts);
        EXPECT_EQ(capture(), Status::Ok) << c.name;
        ASSERT_TRUE(waitForPhotos(++photos)) << c.name;
        retries += c.retries;
        ASSERT_EQ(originalFiles().size(), photos) << c.name;
        EXPECT_TRUE(originalHolds(photos - 1, "canon.jpg")) << c.name;
        EXPECT_EQ(loggedSoFar("trying again"), size_t(retries)) << c.name;
        // The body must hold nothing more before the next case arranges its cut, or the cut could
        // hit a read of this shot.
        ASSERT_TRUE(eventually([&] { return canon().pendingTransfers().empty(); })) << c.name;
    }
    EXPECT_EQ(loggedSoFar("left on the body"), size_t(retries));
    // A given-up download would log a "download of" line without "trying again", and the two
    // counts would differ.
    EXPECT_EQ(loggedSoFar("download of \""), loggedSoFar("trying again")) << "no download was given up";
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
    EXPECT_EQ(canon().commandsOf(kCanonTransferComplete).size(), photos);
}

// A chunk answered past the host's 20 s is cancelled; the transfer stays outstanding on the body,
// and the engine's next attempt reads it whole.
TEST_F(CanonOverUsb, AReadAnsweredPastTheHostsTimeOutIsReadAgainWhole) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    // The delay is in milliseconds: 25 s, five more than the host waits.
    camera->answerLateOn(kCanonBufferedObject, 25'000);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "canon.jpg"));
    EXPECT_EQ(logged("trying again"), 1u);
    EXPECT_TRUE(eventually([&] { return canon().pendingTransfers().empty(); }));
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
}

// A stall resets the body; the transfer stays outstanding on it, and after the handshake the
// engine's next attempt reads it whole.
TEST_F(CanonOverUsb, AStallMidDownloadIsReadAgainWholeAfterTheReset) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    // Connecting has already sent this command, so the later check compares against the count
    // taken before the stall.
    const size_t remoteModes = canon().commandsOf(kCanonSetRemoteMode).size();
    camera->stallOn(kCanonBufferedObject);
    EXPECT_EQ(capture(), Status::Ok);
    // The failure may be logged more than once before the read succeeds, hence at least one rather
    // than exactly one.
    ASSERT_TRUE(eventually([&] { return logged("did not download") >= 1; }));
    EXPECT_GE(logged("[WARNING] canon: transfer 0x"), 1u);
    ASSERT_TRUE(eventually([&] { return canon().commandsOf(kCanonSetRemoteMode).size() >= remoteModes + 2; }))
        << "the handshake is repeated in the session the reset opened";
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "canon.jpg"));
    EXPECT_TRUE(eventually([&] { return canon().pendingTransfers().empty(); }));
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
}

// A body busy past the engine's quick retries keeps its transfer outstanding, never cancelled as
// stale, and the frame lands once the body answers.
TEST_F(CanonOverUsb, ABodyBusyForSecondsStillDeliversTheFrame) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    // Five busy answers are one more than the quick reads use up, so exactly one wait of a second
    // is logged. The read after the fifth answer gets the picture.
    canon().answerBusy(kCanonBufferedObject, 5);  // four quick reads, then the first read a second later
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera - it is read again in 1 s") == 1; }));
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0") << "no photo stands without its file meanwhile";
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "canon.jpg"));
    EXPECT_TRUE(eventually([&] { return canon().pendingTransfers().empty(); }));
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
}

// Unplugged with a frame it could not read, the transfer stays outstanding on the body (which the
// next session recovers, as an earlier session's picture above): not cancelled, and not reported
// lost to the host.
TEST_F(CanonOverUsb, AFrameLeftUnreadWhenTheBodyIsUnpluggedStaysForTheNextConnection) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    // Far more busy answers than the test has time for, so the frame is certain to be unread when
    // the body is unplugged.
    canon().answerBusy(kCanonBufferedObject, 1000);
    EXPECT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(eventually([&] { return logged("waits on the camera") >= 1; }));
    // The unplug comes only after the log shows a waiting transfer; earlier, there might be no
    // frame to leave behind.
    ASSERT_TRUE(unplug());
    ASSERT_TRUE(eventually([&] { return logged("to be read at its next connection") == 1; }));
    EXPECT_EQ(canon().pendingTransfers().size(), 1u) << "the body still holds the transfer";
    EXPECT_TRUE(canon().commandsOf(kCanonCancelTransfer).empty());
    EXPECT_TRUE(canon().commandsOf(kCanonTransferComplete).empty());
    // A host told of a lost frame would give up on a picture that the body still has, so the
    // recorded events are searched as well as the commands.
    const std::vector<RecordedEvent> events = recorder.events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                             [](const RecordedEvent& event) { return event.kind == EventKind::FrameLost; }))
        << "not lost: the next connection reads it";
    EXPECT_EQ(texts("SELECT count(*) FROM photos"), "0");
}

TEST_F(CanonOverUsb, AVanishingBodyIsDetachedWithoutAFile) {
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    camera->unplugAfterBytesIn(1000);
    // The result is not checked, because the body may vanish before or after the capture reports.
    capture();
    ASSERT_TRUE(unplug());
    // Either no original is recorded, or the one recorded has no file on disk: a partly received
    // picture must not remain. The order of the two conditions keeps the index from reaching into
    // an empty list.
    EXPECT_TRUE(originalFiles().empty() || !std::filesystem::exists(originalFiles()[0]));
}

TEST_F(CanonOverUsb, ClosingTheCoreLeavesRemoteModeAndClosesTheSession) {
    closeCore();
    const std::vector<FakeCommand> all = canon().commands();
    // Without five commands the unsigned subtraction below would wrap round to a huge index.
    ASSERT_GE(all.size(), 5u);
    std::vector<uint16_t> last;
    for (size_t i = all.size() - 5; i < all.size(); ++i)
        last.push_back(all[i].code);
    // The order is what counts: the buttons are released first, then remote mode and event mode
    // are set, and 0x1003 closes the PTP session last. No GetEvent may stand among these five, so
    // polling must have stopped before the farewell begins.
    EXPECT_EQ(last, (std::vector<uint16_t>{kCanonReleaseOff, kCanonReleaseOff, kCanonSetRemoteMode, kCanonSetEventMode,
                                           0x1003}));
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_EQ(canon().vendorMode(), 0u);
}

}  // namespace
}  // namespace qz::test
