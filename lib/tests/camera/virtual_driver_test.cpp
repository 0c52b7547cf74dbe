// The virtual camera driver over a real object store: identity, announcements, downloads, and the
// finished events of the requests it takes or refuses.
#include <gtest/gtest.h>

#include "camera/qzcamera_virtual_driver.h"
#include "support/log_capture.h"
#include "support/requests.h"

namespace qz {
namespace {

using test::requestMessage;

// Drives the virtual camera without hardware: a test submits a picture as a request, and one tick
// hands back the events it caused. An accepted injection is announced by an ObjectAdded event
// carrying a handle, and downloadObject returns the bytes for that handle until objectKept
// releases them. The fixture and the executor inside the driver share one faults object, so a test
// can make reads fail after the driver has been built. The serial and format rules are checked as
// plain functions.
class VirtualDriver : public testing::Test {
protected:
    std::shared_ptr<VirtualFaults> faults = std::make_shared<VirtualFaults>();
    CameraVirtualDriver driver{std::make_unique<VirtualExecutor>(faults), 0, String()};

    std::vector<CameraDriverEvent> tick() { return driver.tick(std::chrono::steady_clock::now()); }

    // Submits an InjectPhoto and returns the status it finished with.
    std::optional<CameraDriverStatus> inject(InjectPhotoT op) {
        // Request 7 has to finish within the single tick below; otherwise the caller gets nullopt,
        // which equals neither Ok nor Failed.
        EXPECT_TRUE(driver.submitRequest(7, requestMessage(std::move(op), 1)));
        for (const CameraDriverEvent& event : tick())
            if (event.kind == CameraDriverEvent::Finished && event.requestId == 7)
                return event.status;
        return std::nullopt;
    }
};

TEST(VirtualCameraSerial, CountsFromOneAndEndsWithTheTagsLastTwelveBytes) {
    EXPECT_EQ(cameraVirtualSerial(0, String()).str(), "VIRTUAL-0000001");
    EXPECT_EQ(cameraVirtualSerial(1, String()).str(), "VIRTUAL-0000002");
    // The index is counted from 1 and padded to seven digits; of this 36-byte tag only the last
    // twelve bytes, 0123456789ab, are used.
    EXPECT_EQ(cameraVirtualSerial(0, String("0190a1b2-c3d4-7e5f-8a6b-0123456789ab")).str(),
              "VIRTUAL-0000001-0123456789ab");
    // A tag shorter than twelve bytes is used whole; index 4 gives 0000005.
    EXPECT_EQ(cameraVirtualSerial(4, String("short")).str(), "VIRTUAL-0000005-short");
}

TEST(VirtualCameraFormat, NamesGiveJpegHeifOrRaw) {
    // Case does not matter, and a name without a known extension falls back to 2: "jpg" has no
    // dot, so it does not count as a JPEG name.
    const std::vector<std::pair<const char*, uint8_t>> cases = {
        {"a.jpg", 1}, {"A.JPEG", 1}, {"IMG_1.HIF", 3}, {"x.heic", 3}, {"x.heif", 3},
        {"x.nef", 2}, {"jpg", 2},    {"a.j", 2},       {"noext", 2},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(cameraVirtualFormatOfName(String(name)), format) << name;
}

TEST_F(VirtualDriver, IdentifiesAsTheVirtualCamera) {
    EXPECT_TRUE(driver.connect());
    const CameraIdentity identity = driver.identity();
    EXPECT_EQ(identity.manufacturer.str(), "Tambri");
    EXPECT_EQ(identity.model.str(), "Virtual Camera");
    EXPECT_EQ(identity.serialNumber.str(), "VIRTUAL-0000001");
}

TEST_F(VirtualDriver, InjectedBytesAreAnnouncedAsALoneBufferedFileAndKeptUntilOnDisk) {
    InjectPhotoT op;
    op.bytes = {1, 2, 3};
    op.name = "IMG_1.HIF";
    // Submitted directly, since inject() returns only the status and drops the announcement whose
    // handle is needed below.
    ASSERT_TRUE(driver.submitRequest(7, requestMessage(std::move(op), 1)));
    const std::vector<CameraDriverEvent> events = tick();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CameraDriverEvent::ObjectAdded);  // announcements come first
    EXPECT_EQ(events[0].filename.str(), "IMG_1.HIF");
    // The three bytes are no picture, so the 3 comes from the .HIF ending of the name.
    EXPECT_EQ(events[0].format, 3);
    EXPECT_EQ(events[0].groupFormat, 3);
    EXPECT_TRUE(events[0].inBuffer && events[0].fetchNow && events[0].groupPrimary);
    EXPECT_EQ(events[0].groupCount, 1);
    EXPECT_EQ(events[1].kind, CameraDriverEvent::Finished);
    EXPECT_EQ(events[1].status, CameraDriverStatus::Ok);
    const std::optional<CameraDownloadedObject> object = driver.downloadObject(events[0].handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->filename.str(), "IMG_1.HIF");
    EXPECT_EQ(object->data.size(), 3u);
    EXPECT_TRUE(driver.downloadObject(events[0].handle)) << "the camera keeps it until it is kept";
    driver.objectKept(events[0].handle);
    EXPECT_FALSE(driver.downloadObject(events[0].handle));
}

TEST_F(VirtualDriver, InjectPhotoNeedsExactlyOneSourceAndAName) {
    test::LogCapture log;
    InjectPhotoT both;
    both.path = "/tmp/a.jpg";
    both.bytes = {1};
    both.name = "a.jpg";
    EXPECT_EQ(inject(both), CameraDriverStatus::Failed);
    EXPECT_TRUE(log.contains("[WARNING] virtual camera: InjectPhoto needs exactly one of path or bytes (got both)"));
    EXPECT_EQ(inject(InjectPhotoT{}), CameraDriverStatus::Failed);
    EXPECT_TRUE(log.contains("(got neither)"));
    // One source is given here, so the missing name alone makes the request fail.
    InjectPhotoT nameless;
    nameless.bytes = {1};
    EXPECT_EQ(inject(nameless), CameraDriverStatus::Failed);
}

TEST_F(VirtualDriver, ShootingFocusingAndSettingsAreUnsupportedAndOtherRequestsRefused) {
    driver.capture(1);
    driver.autofocus(2);
    driver.setProperty(3, CameraProperty::StorageMode, CameraPropertyTarget{});
    // The three calls above answer through events on the next tick, whereas a refused
    // submitRequest answers at once with false.
    const std::vector<CameraDriverEvent> events = tick();
    ASSERT_EQ(events.size(), 3u);
    for (const CameraDriverEvent& event : events)
        EXPECT_EQ(event.status, CameraDriverStatus::Unsupported);
    EXPECT_FALSE(driver.submitRequest(4, requestMessage(CaptureT{}, 1)));
    EXPECT_FALSE(driver.submitRequest(4, {}));
}

TEST_F(VirtualDriver, AFailedReadReturnsNothingAndTheRetryKeepsTheName) {
    InjectPhotoT op;
    op.bytes = {1, 2};
    op.name = "a.jpg";
    ASSERT_EQ(inject(op), CameraDriverStatus::Ok);
    // One failure is used up by one read, so the first download fails and the second succeeds. The
    // handle is written out as 1, the first object of this driver, because inject() drops the
    // event that carries it.
    faults->failReads = 1;
    EXPECT_FALSE(driver.downloadObject(1));
    const std::optional<CameraDownloadedObject> retried = driver.downloadObject(1);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->filename.str(), "a.jpg");
}

}  // namespace
}  // namespace qz
