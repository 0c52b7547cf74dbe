// A simulated body on the fake USB bus, driven through qzlib.h with the standard driver: what its
// responder announces becomes a photo with its file kept under its SHA-256, its property store
// becomes the camera's settings, a garbage property description or a cut object description
// leaves that one thing out with a log line, and closing the core ends the session.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/qzcore_sha256.h"
#include "ptp/qzptp_operations.h"
#include "support/camera_jpeg.h"
#include "support/image_builders.h"
#include "support/requests.h"
#include "support/vendor_camera.h"

namespace qz::test {
namespace {

constexpr uint16_t kFNumber = 0x5007, kExposureIndex = 0x500F;
constexpr uint16_t kObjectAdded = 0x4002, kCaptureComplete = 0x400D;

// A body of no known maker: InitiateCapture puts a JPEG on the card and announces it.
class TestMakerBody : public VendorBody {
public:
    TestMakerBody() : VendorBody(setupOf()) {
        const Bytes jpeg = cameraJpeg();
        picture.assign(jpeg.data(), jpeg.data() + jpeg.size());
        addProperty({.code = kFNumber, .current = 400, .factoryDefault = 280, .allowed = {280, 400, 560}});
        addProperty({.code = kExposureIndex, .current = 200, .factoryDefault = 100, .allowed = {100, 200, 400}});
        on(PtpOperation::INITIATE_CAPTURE, [this](const FakeCommand& command) {
            const uint32_t handle = addObject({.name = "IMG_" + std::to_string(++shots) + ".JPG",
                                               .bytes = picture,
                                               .captureDate = "20260314T101530",
                                               .width = 1600,
                                               .height = 1200});
            FakeAnswer reply = ok();
            reply.events = {fakeEventContainer(kObjectAdded, command.transactionId, {handle}),
                             fakeEventContainer(kCaptureComplete, command.transactionId)};
            return reply;
        });
    }

    std::vector<uint8_t> picture;
    int shots = 0;

private:
    static FakeCameraSetup setupOf() {
        FakeCameraSetup setup;
        setup.vendorId = 0x1234;
        setup.model = "Test Body";
        setup.serial = "TB0001";
        return setup;
    }
};

class TestMakerOverUsb : public VendorCameraTest {
protected:
    TestMakerOverUsb() : VendorCameraTest(std::make_unique<TestMakerBody>()) {}
    TestMakerBody& maker() { return static_cast<TestMakerBody&>(body()); }
};

TEST_F(TestMakerOverUsb, AnAnnouncedObjectBecomesOnePhotoWithItsFileKeptUnderItsSha256) {
    EXPECT_EQ(texts("SELECT serial FROM cameras"), "TB0001");
    ASSERT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    const std::vector<std::string> files = originalFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<uint8_t> kept = readBytes(files[0]);
    EXPECT_EQ(kept, maker().picture);
    EXPECT_EQ(texts("SELECT content_hash FROM renditions WHERE kind = 'original'"), sha256Hex(kept));
    EXPECT_EQ(texts("SELECT camera_filename || ' ' || width || 'x' || height FROM photos"), "IMG_1.JPG 1600x1200");
    EXPECT_EQ(maker().commandsOf(PtpOperation::GET_OBJECT).size(), 1u);
}

TEST_F(TestMakerOverUsb, ThePropertyStoreIsTheCameraSettingsAndTakesNewValues) {
    ASSERT_TRUE(waitForState("iso", "200"));
    const auto aperture = propertyState("aperture");
    ASSERT_TRUE(aperture);
    EXPECT_TRUE(aperture->writable);
    ASSERT_EQ(aperture->options.size(), 3u);
    EXPECT_EQ(aperture->options[2]->raw, 560);

    EXPECT_EQ(setProperty("iso", "400"), Status::Ok);
    EXPECT_EQ(body().current(kExposureIndex), 400);
    EXPECT_EQ(setPropertyRaw("aperture", 560), Status::Ok);
    EXPECT_EQ(body().current(kFNumber), 560);
    EXPECT_EQ(setProperty("iso", "3200"), Status::Failed);  // not among the body's values
    EXPECT_EQ(body().current(kExposureIndex), 400);
}

TEST_F(TestMakerOverUsb, ClosingTheCoreEndsTheSession) {
    ASSERT_TRUE(camera->sessionOpen());
    closeCore();
    EXPECT_EQ(camera->operations().back(), PtpOperation::CLOSE_SESSION);
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(TestMakerOverUsb, FocusIsRefusedACancelOfAFinishedRequestChangesNothingAndUnpluggingDetaches) {
    EXPECT_EQ(focus(), Status::Unsupported);  // the standard driver cannot focus
    const uint64_t shot = send(requestMessage(CaptureT{}, device));
    EXPECT_EQ(completion(shot), Status::Ok);
    cancel(shot);
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_TRUE(unplug());
    EXPECT_EQ(originalFiles().size(), 1u);
}

// The first property description and the first object description the body sends are broken.
class HostileTestMaker : public TestMakerOverUsb {
protected:
    HostileTestMaker() {
        // An enumeration that claims more values than the dataset holds.
        body().answerWith(PtpOperation::GET_DEVICE_PROP_DESC,
                          WireBytes().u16(kFNumber).u16(0x0004).u8(1).u16(280).u16(400).u8(2).u16(0xFFFF));
        body().cutDataPhase(PtpOperation::GET_OBJECT_INFO, 20);
    }
};

TEST_F(HostileTestMaker, ABrokenDescriptionLeavesOutThatPropertyOrObjectWithALogLine) {
    ASSERT_TRUE(waitForState("iso", "200"));
    EXPECT_FALSE(propertyState("aperture"));
    EXPECT_EQ(logged("[WARNING] ptp: element count 65535 (1B/element min) exceeds 0 remaining bytes"), 1u);

    ASSERT_EQ(capture(), Status::Ok);  // announced, but its description was cut short
    EXPECT_EQ(logged("ptp/standard: object 0x00000100 was announced but its info could not be read - skipping it"),
              1u);
    ASSERT_EQ(capture(), Status::Ok);
    ASSERT_TRUE(waitForPhotos(1));
    EXPECT_EQ(texts("SELECT camera_filename FROM photos"), "IMG_2.JPG");
    EXPECT_EQ(maker().commandsOf(PtpOperation::GET_OBJECT).size(), 1u);
}

}  // namespace
}  // namespace qz::test
