// A simulated Sony body driven through qzlib.h: the handshake, the storage and quality states and
// their writes, held releases collected from the host-transfer slot (raw and JPEG as one photo),
// one photo per shot whatever the counter or the downloads do, and hostile lists, stalls and a
// vanishing body, none of which may crash the core. A capture holds the release for two real
// seconds here, since the engine ticks on the steady clock, so the tests of collection put their
// shots in the slot directly; the hold itself is timed in the driver test with tick times of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "qzlib.h"
#include "support/ptp_wire.h"
#include "support/requests.h"
#include "support/sony_body.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

constexpr uint16_t kConnect = 0x9201, kGetExtDeviceInfo = 0x9202, kSetPropEx = 0x9205, kGetAllProps = 0x9209,
                   kGetObject = 0x1009, kCloseSession = 0x1003;

class SonyOverUsb : public VendorCameraTest {
protected:
    explicit SonyOverUsb(SonyBodyOptions options = {})
        : VendorCameraTest(std::make_unique<SonyBody>(options), sonyProfileLayers(options.targetedRead, options.model)) {}
    SonyBody& sony() { return static_cast<SonyBody&>(body()); }

    // The (property, value) writes sent from the `from`th on.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writesFrom(size_t from) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
        const auto commands = sony().commandsOf(kSetPropEx);
        for (size_t i = from; i < commands.size(); ++i)
            writes.emplace_back(commands[i].param(0), commands[i].dataOut);
        return writes;
    }
    size_t photos() const { return size_t(std::stoul(texts("SELECT count(*) FROM photos"))); }
    bool anyOriginalFile() const {
        for (const std::string& file : originalFiles())
            if (std::filesystem::exists(file))
                return true;
        return false;
    }
    // Lets the slot be polled a few more times.
    void letTicksPass() {
        const size_t seen = sony().commands().size();
        ASSERT_TRUE(eventually([&] { return sony().commands().size() >= seen + 10; }));
    }
};

class SonyRefusingPhaseTwo : public SonyOverUsb {
protected:
    SonyRefusingPhaseTwo() : SonyOverUsb({.refusedPhase = 2}) {}
};

TEST_F(SonyRefusingPhaseTwo, TheHandshakeFailureIsLoggedAndTheCameraStays) {
    EXPECT_EQ(logged("ptp: vendor connect handshake failed"), 1u);
    EXPECT_TRUE(sony().commandsOf(kGetExtDeviceInfo).empty());
    EXPECT_EQ(sony().commandsOf(kConnect).size(), 2u);
    EXPECT_FALSE(cameraUuid.empty());
}

class SonyAllowingRawHeifOnly : public SonyOverUsb {
protected:
    SonyAllowingRawHeifOnly()
        : SonyOverUsb({.format = kSonyFormatRawHeif, .formatsEnabled = {kSonyFormatRawHeif},
                       .sizesEnabled = {kSonySizeLarge, kSonySizeSmall}, .compressionsEnabled = {kSonyCompressionHeif422}}) {}
};

TEST_F(SonyAllowingRawHeifOnly, StatesComeFromTheBodysListsAndTheProfile) {
    ASSERT_TRUE(eventually([&] {
        return propertyState("image-quality").has_value() && currentValue("storage-mode") == "host";
    })) << "the engine's own write at attach turns the body to the host";
    EXPECT_EQ(optionValues("storage-mode"), (std::vector<std::string>{"card", "host", "both"}));
    EXPECT_EQ(optionValues("image-quality"), (std::vector<std::string>{"raw-jpeg-large", "raw-jpeg-small",
                                                                       "raw-heif-422-large", "raw-heif-422-small"}));
    EXPECT_EQ(currentValue("image-quality"), "raw-heif-large");
}

TEST_F(SonyOverUsb, JpegLargeWritesRawThenItsCompressionThenTheFormatAndSize) {
    // The engine's own storage-mode write at attach is over before the writes are counted.
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    const size_t before = sony().commandsOf(kSetPropEx).size();
    EXPECT_EQ(setProperty("image-quality", "jpeg-large"), Status::Ok);
    EXPECT_EQ(writesFrom(before), (std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{
                                      {0xD253, {1}}, {0xD287, {1}}, {0xD253, {3}}, {0xD203, {1}}}));
    ASSERT_TRUE(waitForState("image-quality", "jpeg-large"));
    EXPECT_EQ(setProperty("white-balance", "auto"), Status::Unsupported);
}

class SonyIgnoringWrites : public SonyOverUsb {
protected:
    SonyIgnoringWrites() : SonyOverUsb({.ignoreWrites = true}) {}
};

TEST_F(SonyIgnoringWrites, EightWritesAndReadsThenFailed) {
    const size_t writes = sony().writesOf(kSonyFormatProp).size();
    EXPECT_EQ(setProperty("image-quality", "raw"), Status::Failed);
    EXPECT_EQ(sony().writesOf(kSonyFormatProp).size() - writes, 8u);
    EXPECT_EQ(logged("qzsony: prop 0xD253 would not hold 1 after retries"), 1u);
}

TEST_F(SonyOverUsb, AHostCaptureIsHeldThenKeptAsOnePhotoOfRawAndJpeg) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    EXPECT_EQ(capture(), Status::Ok);
    EXPECT_EQ(sony().presses(), 1);
    EXPECT_EQ(sony().letGoes(), 1);
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_TRUE(waitForText("SELECT count(*) FROM renditions WHERE kind = 'original-preview'", "1"));
    EXPECT_EQ(photos(), 1u);
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "DSC00001.ARW");
    ASSERT_EQ(originalFiles().size(), 1u);
    EXPECT_TRUE(originalHolds(0, "raw-nikon.nef"))
        << "the raw is the original, the JPEG its companion";
    EXPECT_EQ(readFile(texts("SELECT path FROM renditions WHERE kind = 'original-preview'")),
              readFile(std::filesystem::path(QZ_TEST_DATA_DIR) / "nikon.jpg"));
}

TEST_F(SonyOverUsb, ASecondCaptureInTheHoldFails) {
    const uint64_t first = send(requestMessage(CaptureT{}, device));
    ASSERT_TRUE(eventually([&] { return sony().presses() == 1; }));
    EXPECT_EQ(capture(), Status::Failed);
    EXPECT_EQ(completion(first), Status::Ok);
    EXPECT_EQ(sony().presses(), 1);
}

TEST_F(SonyOverUsb, CardListingIsUnsupported) {
    sony().addObject({.name = "DSC09999.JPG", .bytes = std::vector<uint8_t>(100, 1)});
    EXPECT_EQ(scanCard(), Status::Unsupported);
    EXPECT_EQ(logged("its card cannot be read from here"), 1u);
}

class SonyRefusingTheLetGo : public SonyOverUsb {
protected:
    SonyRefusingTheLetGo() : SonyOverUsb({.refuseLetGo = true}) {}
};

// A refused let-go is logged once and the capture still ends Ok after its hold, with one let-go sent.
TEST_F(SonyRefusingTheLetGo, TheCaptureStillEndsOkWithOneWarning) {
    EXPECT_EQ(capture(), Status::Ok);
    EXPECT_EQ(sony().presses(), 1);
    EXPECT_EQ(sony().letGoes(), 1);
    EXPECT_EQ(logged("[WARNING] qzsony: the body did not accept letting go of the shutter release"), 1u);
}

class SonyWithALaggingCounter : public SonyOverUsb {
protected:
    SonyWithALaggingCounter() : SonyOverUsb({.format = kSonyFormatJpeg, .counterLag = 1}) {}
};

TEST_F(SonyWithALaggingCounter, EachShotIsOnePhoto) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    sony().shoot();
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_NO_FATAL_FAILURE(letTicksPass());
    EXPECT_EQ(photos(), 1u);
}

class SonyShootingJpeg : public SonyOverUsb {
protected:
    SonyShootingJpeg() : SonyOverUsb({.format = kSonyFormatJpeg}) {}
};

TEST_F(SonyShootingJpeg, AFailingDownloadIsRetriedIntoOnePhoto) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    sony().failSlotDownloads(6);  // the first offer's four attempts and two of the second's
    sony().shoot();
    ASSERT_TRUE(waitForPhotos(1));
    ASSERT_NO_FATAL_FAILURE(letTicksPass());
    EXPECT_EQ(photos(), 1u);
}

// The driver offers a shot it could not hand over a bounded number of times; the engine reads the
// slot again only at its growing pause, and no photo stands meanwhile.
TEST_F(SonyShootingJpeg, AShotThatNeverDownloadsIsOfferedABoundedNumberOfTimes) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    sony().failSlotDownloads(1000);
    sony().shoot();
    ASSERT_TRUE(eventually([&] { return logged("did not download after 4 offers") == 1; }));
    EXPECT_GE(logged("waits on the camera - it is read again in"), 1u);
    EXPECT_LE(sony().commandsOf(kGetObject).size(), 10u) << "one first read with three quick retries, then one per "
                                                          "re-offer or pause, never four each";
    EXPECT_EQ(photos(), 0u);
    EXPECT_FALSE(anyOriginalFile());
}

TEST_F(SonyShootingJpeg, AnEmptyPayloadKeepsNoFile) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    sony().answerWith(kGetObject, {}, 1000);
    sony().shoot();
    ASSERT_TRUE(eventually([&] { return logged("did not download after 4 offers") == 1; }));
    EXPECT_GE(logged("qzsony: object 0xFFFFC001 came short (0 of"), 1u);
    EXPECT_FALSE(anyOriginalFile());
}

TEST_F(SonyShootingJpeg, AShortPayloadKeepsNoFile) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    sony().cutDataPhase(kGetObject, 10, 1000);
    sony().shoot();
    ASSERT_TRUE(eventually([&] { return logged("qzsony: object 0xFFFFC001 came short (10 of") >= 1; }));
    ASSERT_NO_FATAL_FAILURE(letTicksPass());
    EXPECT_FALSE(anyOriginalFile());
}

class SonyAlreadyOnTheHost : public SonyOverUsb {
protected:
    SonyAlreadyOnTheHost() : SonyOverUsb({.storage = kSonyStorageHost, .format = kSonyFormatJpeg, .refuseWrites = true}) {}
};

TEST_F(SonyAlreadyOnTheHost, ItDeliversWithoutAWrite) {
    ASSERT_TRUE(eventually([&] { return propertyState("storage-mode").has_value(); }));
    EXPECT_EQ(currentValue("storage-mode"), "host");
    sony().shoot();
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_EQ(sony().writesOf(kSonyStorageProp).size(), 1u) << "the engine's write, refused";
}

// The all-properties list the attach, the engine's storage write and the refresh after it read.
std::vector<uint8_t> hostileList(bool hugeCount) {
    WireBytes bytes;
    bytes.u64(hugeCount ? uint64_t(std::numeric_limits<int64_t>::max()) : 2);
    bytes.u16(0xD222).u16(0x0006).u8(1).u8(1).u32(1).u32(16).u8(2).u16(2).u32(1).u32(16).u16(0);
    if (hugeCount)
        bytes.u16(0xD253).u16(0x0077).u8(1).u8(1).u8(1).u8(1).u8(0);  // an unknown data type
    else
        bytes.u16(0xD253).u16(0x0002).u8(1).u8(1).u8(1).u8(2);  // ends before its form flag
    std::vector<uint8_t> payload = bytes;
    if (hugeCount)
        payload.resize(100, 0xAB);
    return payload;
}

class SonyWithAHostileList : public SonyOverUsb, public testing::WithParamInterface<bool> {
protected:
    SonyWithAHostileList() { sony().answerWith(kGetAllProps, hostileList(GetParam()), 3); }
};

TEST_P(SonyWithAHostileList, PropertiesPastTheBadRecordAreAbsent) {
    ASSERT_TRUE(eventually([&] { return sony().commandsOf(kGetAllProps).size() >= 3; }));
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    EXPECT_FALSE(propertyState("image-quality"));
    EXPECT_EQ(optionValues("storage-mode"), (std::vector<std::string>{"card", "host"}));
}

INSTANTIATE_TEST_SUITE_P(HugeCountOrCutRecord, SonyWithAHostileList, testing::Bool());

TEST_F(SonyShootingJpeg, AStallInGetObjectKeepsNoFileAndTheHandshakeRunsAgain) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    camera->stallOn(kGetObject);
    sony().shoot();
    ASSERT_TRUE(eventually([&] { return logged("did not download") >= 1; }));
    ASSERT_TRUE(eventually([&] { return sony().commandsOf(kConnect).size() >= 6; }))
        << "the handshake is repeated in the session the reset opened";
    // The shot is read again once the body answers; its photo comes with its whole file.
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(originalHolds(0, "nikon.jpg"));
    EXPECT_EQ(photos(), 1u);
}

TEST_F(SonyShootingJpeg, AVanishingBodyIsDetachedWithoutAFile) {
    ASSERT_TRUE(waitForState("storage-mode", "host"));
    camera->unplugAfterBytesIn(1000);
    sony().shoot();
    ASSERT_TRUE(unplug());
    EXPECT_FALSE(anyOriginalFile());
}

TEST_F(SonyOverUsb, ClosingTheCoreClosesTheSession) {
    closeCore();
    EXPECT_EQ(sony().commandsOf(kCloseSession).size(), 1u);
}

}  // namespace
}  // namespace qz::test
