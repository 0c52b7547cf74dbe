// The PTP camera driver over a scripted camera and the standard driver: identity, events turned into
// driver events with file kinds, card objects and listings, the refused far card read, and the
// settle callback that runs once.
#include <gtest/gtest.h>

#include "camera/qzcamera_ptp_driver.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"

namespace qz {
namespace {

using test::PTP_OK;
using Params = std::vector<uint32_t>;

// Each test scripts the operations it expects, with their reply codes and payloads, on an executor
// that stands in for the camera, then calls the driver and checks what comes back. The steps must
// be appended before the driver call that uses them, and a test that needs an open session runs
// connect() first. The driver owns the executor, while the fixture keeps a plain pointer to it for
// scripting and for counting what was sent. The conversion of device events is tested on its own,
// with no camera at all.
class CameraPtpDriverTest : public testing::Test {
protected:
    void connect() {
        camera->append(test::connectSteps(test::cameraInfo("Acme", "Snap 1")));
        ASSERT_TRUE(driver->connect());
    }
    void TearDown() override {
        // Destroying the driver closes the session, so that step has to be in the script before
        // the reset.
        camera->append({{PtpOperation::CLOSE_SESSION}});
        driver.reset();
    }

    test::LogCapture log;
    test::ProfileFolder profiles;
    // Owned by the driver once that is built, so this pointer dangles after driver.reset(). It is
    // declared ahead of the driver, whose initializer takes it.
    test::ScriptedExecutor* camera = new test::ScriptedExecutor;
    int settled = 0;
    std::unique_ptr<CameraPtpDriver> driver = std::make_unique<CameraPtpDriver>(
        std::unique_ptr<PtpExecutor>(camera), [this](PtpExecutor& executor) {
            // The callback must be handed the very executor the driver was given, not another one.
            EXPECT_EQ(&executor, camera);
            ++settled;
        });
};

TEST_F(CameraPtpDriverTest, SettleRunsOnceOnTheFirstConnectEvenWhenItFails) {
    // The first attempt gets a failed reset and then an error code for the session open, so
    // connect() returns false although the settle callback has already run.
    camera->queueResetResults({false});
    camera->append({{PtpOperation::OPEN_SESSION, std::nullopt, 0x2002}});
    EXPECT_FALSE(driver->connect());
    EXPECT_EQ(settled, 1);
    // A second attempt on the same driver goes through, and the count stays at 1: a failed connect
    // uses up the one run.
    connect();
    EXPECT_EQ(settled, 1);
    const CameraIdentity identity = driver->identity();
    EXPECT_EQ(identity.manufacturer, "Acme");
    EXPECT_EQ(identity.model, "Snap 1");
    EXPECT_EQ(identity.serialNumber, "SN-0001");
    EXPECT_FALSE(driver->lost());
    EXPECT_EQ(driver->waitingSince(), 0);
}

TEST_F(CameraPtpDriverTest, CaptureFinishesAndAnnouncesAJpegOnTheCard) {
    connect();
    camera->append({{PtpOperation::INITIATE_CAPTURE, Params{0, 0}}});
    driver->capture(7);
    PtpObjectInfo info;
    info.storageId = 0x10001;
    info.objectFormat = 0x3801;
    info.compressedSize = 5;
    info.imageWidth = 4;
    info.imageHeight = 3;
    info.filename = "IMG_0001.JPG";
    // The event carries only the handle 0x42, so tick() has to ask for the object's info to learn
    // its name and format; that is why one info step is scripted with it.
    camera->queueEvent(test::cameraEvent(0x4002, {0x42}));
    camera->append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(info)}});
    const std::vector<CameraDriverEvent> events = driver->tick(std::chrono::steady_clock::now());
    // One tick gives both events in this order: the capture's end under the caller's id 7, then
    // the new object.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CameraDriverEvent::Finished);
    EXPECT_EQ(events[0].requestId, 7u);
    EXPECT_EQ(events[0].status, CameraDriverStatus::Ok);
    EXPECT_EQ(events[1].kind, CameraDriverEvent::ObjectAdded);
    EXPECT_EQ(events[1].handle, 0x42u);
    EXPECT_EQ(events[1].filename, "IMG_0001.JPG");
    EXPECT_EQ(events[1].format, 1);
    EXPECT_EQ(events[1].groupFormat, 1);
    EXPECT_FALSE(events[1].inBuffer);
    EXPECT_TRUE(events[1].fetchNow);
    EXPECT_TRUE(events[1].groupPrimary);

    // The info is scripted a second time because the download asks for it again before the bytes.
    // The name and the width of 4 come from it, and the five bytes match its compressedSize.
    camera->append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(info)},
                    {PtpOperation::GET_OBJECT, Params{0x42}, PTP_OK, {}, std::vector<uint8_t>{1, 2, 3, 4, 5}}});
    std::optional<CameraDownloadedObject> object = driver->downloadObject(0x42);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->filename, "IMG_0001.JPG");
    EXPECT_EQ(object->width, 4u);
    EXPECT_EQ(object->data.size(), 5u);
}

TEST(CameraPtpDriverEvents, StatusesAndFileKindsAreConverted) {
    PtpDeviceEvent finished;
    finished.kind = PtpDeviceEvent::Finished;
    finished.requestId = 3;
    // A bare 7 is cast into the status and must come out as Failed; CANCELLED below keeps a status
    // of its own.
    finished.status = static_cast<PtpDeviceStatus>(7);
    finished.handles = {1, 2};
    const CameraDriverEvent failed = cameraDriverEventOf(finished);
    EXPECT_EQ(failed.status, CameraDriverStatus::Failed);
    EXPECT_EQ(failed.handles, (std::vector<uint32_t>{1, 2}));
    finished.status = PtpDeviceStatus::CANCELLED;
    EXPECT_EQ(cameraDriverEventOf(finished).status, CameraDriverStatus::Cancelled);

    PtpDeviceEvent added;
    added.kind = PtpDeviceEvent::ObjectAdded;
    added.objectFormat = 0x3801;
    // The object's code and its group's code are converted apart: 0x3801 gives format 1 while
    // 0xB103 gives groupFormat 2, so a JPEG in a raw group keeps its own kind.
    added.format = 0xB103;  // the group's raw code
    added.source = PtpObjectSource::Buffer;
    added.groupId = 42;
    added.groupCount = 2;
    added.groupPrimary = false;
    added.groupName = "IMG_0001.CR3";
    const CameraDriverEvent object = cameraDriverEventOf(added);
    EXPECT_EQ(object.kind, CameraDriverEvent::ObjectAdded);
    EXPECT_EQ(object.format, 1);
    EXPECT_EQ(object.groupFormat, 2);
    EXPECT_TRUE(object.inBuffer);
    EXPECT_EQ(object.groupId, 42u);
    EXPECT_EQ(object.groupCount, 2);
    EXPECT_FALSE(object.groupPrimary);
    EXPECT_EQ(object.groupName, "IMG_0001.CR3");

    // A kind of 9 comes out as Progress, not as an added object, though the other fields are still
    // filled.
    added.kind = 9;
    EXPECT_EQ(cameraDriverEventOf(added).kind, CameraDriverEvent::Progress);
    // Only the code is looked at here, so 0x3000 gives 2; a card object with that code and the
    // name C.txt gives 0.
    const std::vector<std::pair<uint16_t, uint8_t>> kinds = {
        {0x3801, 1}, {0x3808, 1}, {0xB10B, 3}, {0xB110, 3}, {0x3000, 2}, {0xB982, 2}};
    for (const auto& [code, kind] : kinds)
        EXPECT_EQ(cameraFormatOfCode(code), kind) << code;
}

TEST_F(CameraPtpDriverTest, CardListingsStartAtTheStorageRoot) {
    connect();
    // Parent 0 is sent as 0xFFFFFFFF, which PTP reads as the storage's root, while parent 7 goes
    // out unchanged. A reply is a little-endian 32-bit count and then the handles: 1,0,0,0 and
    // 9,0,0,0 list the one handle 9, and four zero bytes are an empty list.
    camera->append({{PtpOperation::GET_OBJECT_HANDLES, Params{0x10001, 0, 0xFFFFFFFF}, PTP_OK, {},
                     std::vector<uint8_t>{1, 0, 0, 0, 9, 0, 0, 0}},
                    {PtpOperation::GET_OBJECT_HANDLES, Params{0x10001, 0, 7}, PTP_OK, {},
                     std::vector<uint8_t>{0, 0, 0, 0}}});
    EXPECT_EQ(driver->cardChildren(0x10001, 0), (std::vector<uint32_t>{9}));
    EXPECT_EQ(driver->cardChildren(0x10001, 7), (std::vector<uint32_t>{}));
}

TEST_F(CameraPtpDriverTest, CardReadBeyondThirtyTwoBitsSendsNothing) {
    connect();
    const size_t sent = camera->sent().size();
    // 4294967296 is 2^32, one past the largest 32-bit offset; cut to 32 bits it would be 0 and
    // read the object's start instead.
    EXPECT_FALSE(driver->cardRead(5, 4294967296ull, 10).has_value());
    EXPECT_EQ(camera->sent().size(), sent);
}

TEST_F(CameraPtpDriverTest, CardObjectsTakeTheirKindFromTheCodeOrTheName) {
    connect();
    struct Case {
        uint16_t code;
        const char* name;
        bool folder;
        uint8_t format;
    };
    // The two 0x3000 rows differ only in their names: B.CR3 gives 2 and C.txt gives 0. The folder
    // has format 0.
    const Case cases[] = {
        {0x3801, "A.JPG", false, 1}, {0x3000, "B.CR3", false, 2}, {0x3000, "C.txt", false, 0},
        {0xB10B, "D.HIF", false, 3}, {0x3001, "DCIM", true, 0},
    };
    uint32_t handle = 1;
    for (const Case& c : cases) {
        PtpObjectInfo info;
        info.storageId = 0x10001;
        info.objectFormat = c.code;
        info.compressedSize = 1234;
        info.imageWidth = 60;
        info.imageHeight = 40;
        info.filename = c.name;
        info.captureDate = "20240601T120000Z";
        camera->append({{PtpOperation::GET_OBJECT_INFO, Params{handle}, PTP_OK, {}, test::objectInfoPayload(info)}});
        std::optional<CameraCardObject> object = driver->cardObject(handle);
        ASSERT_TRUE(object.has_value()) << c.name;
        EXPECT_EQ(object->handle, handle);
        EXPECT_EQ(object->storage, 0x10001u);
        EXPECT_EQ(object->filename, c.name);
        EXPECT_EQ(object->isFolder, c.folder) << c.name;
        EXPECT_EQ(object->format, c.format) << c.name;
        EXPECT_EQ(object->byteSize, 1234u);
        // Microseconds since the Unix epoch: 12:00:00 UTC on 1 June 2024 is 1717243200 seconds.
        EXPECT_EQ(object->capturedAt, 1717243200000000);
        EXPECT_EQ(object->width, 60u);
        ++handle;
    }
    // A refused info request must give no object, rather than one with blank fields.
    camera->append({{PtpOperation::GET_OBJECT_INFO, Params{99}, 0x2009}});
    EXPECT_FALSE(driver->cardObject(99).has_value());
}

}  // namespace
}  // namespace qz
