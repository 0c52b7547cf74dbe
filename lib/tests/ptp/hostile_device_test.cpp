// Cameras that answer garbage, stall, or vanish mid-transaction: every road ends in a logged
// failure, a bounded number of transactions and a closed session, never a hang or a crash.
#include <gtest/gtest.h>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"

namespace qz {
namespace {

using test::PTP_OK;
using test::ScriptedStep;
using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;

// A camera that takes every command and never answers: each transaction ends as at the transport's
// time-out (at once here; only the count matters), and device resets do not help.
class StallingCamera : public PtpExecutor {
public:
    // The missing response stands for the time-out. Counting here, before the answer is refused,
    // makes the total cover commands sent while connecting and while releasing.
    std::optional<PtpResponse> execute(uint32_t, const PtpTransaction&) override {
        ++transactions;
        return std::nullopt;
    }
    std::optional<PtpContainer> pollEvent(std::chrono::steady_clock::time_point) override { return std::nullopt; }
    const PtpExecutorTraits& traits() const override { return m_traits; }
    bool resetDevice() override { return false; }

    int transactions = 0;

private:
    PtpExecutorTraits m_traits;
};

// Repeatable bytes, so a failure comes back the same on each run. The cast wraps at 256: seed 1
// starts 31, 48, 65, 82. A size of 0 gives an empty payload.
Payload garbage(size_t size, uint8_t seed) {
    Payload bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 17);
    return bytes;
}

class HostileCamera : public testing::Test {
protected:
    // The script has to hold the steps before the device asks for them, so they are queued first
    // and the connect runs second.
    void connect() {
        camera.append(test::connectSteps(test::cameraInfo("Acme", "Snap 1")));
        ASSERT_TRUE(device.connect());
    }
    // The session ends closed whatever the camera still does: CloseSession goes out and the
    // session forgets itself even when nothing answers.
    void releaseWithCameraGone() {
        // The second nullopt is the response that never comes. The step is queued before release()
        // because release() is what sends the command.
        camera.append({{PtpOperation::CLOSE_SESSION, std::nullopt, std::nullopt}});
        device.release();
        EXPECT_FALSE(device.session().isOpen());
    }

    test::LogCapture log;
    test::ProfileFolder profiles;
    test::ScriptedExecutor camera;
    // Declared last because it takes the camera: members are built in order and destroyed in
    // reverse, so the camera, the log and the profiles all outlive the device.
    PtpDevice device{camera};
};

TEST_F(HostileCamera, GarbageDeviceInfoFailsTheConnect) {
    // Two bad answers, one for the first try and one for the retry. In the 40 bytes, offset 8 is
    // the length of the first string: 31 + 8 * 17 = 167 units, or 334 bytes, with 31 left. The
    // second answer has four bytes where the version and the vendor extension id alone need six.
    camera.append({{PtpOperation::OPEN_SESSION},
                   {PtpOperation::GET_DEVICE_INFO, std::nullopt, PTP_OK, {}, garbage(40, 1)},
                   {PtpOperation::GET_DEVICE_INFO, std::nullopt, PTP_OK, {}, Payload{0xFF, 0xFF, 0xFF, 0xFF}}});
    EXPECT_FALSE(device.connect());
    EXPECT_TRUE(log.contains("[WARNING] ptp: GetDeviceInfo failed - resetting device and retrying"));
    releaseWithCameraGone();
}

TEST_F(HostileCamera, VanishingBeforeTheSessionFailsTheConnect) {
    camera.append({{PtpOperation::OPEN_SESSION, std::nullopt, std::nullopt}});
    // The reset fails too, so the device has no fresh start from which to open a session.
    camera.queueResetResults({false});
    EXPECT_FALSE(device.connect());
    EXPECT_TRUE(log.contains("[WARNING] ptp: OpenSession failed - resetting device and retrying"));
    // The refusal happens on the host, before anything is sent, which is why no GetDeviceInfo step
    // is scripted.
    EXPECT_TRUE(log.contains("[ERROR] ptp: op 0x1001 attempted outside an open session - rejected"));
    EXPECT_FALSE(device.session().isOpen());
    // No session was opened, so unlike releaseWithCameraGone() this queues no CloseSession step.
    device.release();
}

TEST_F(HostileCamera, VanishingMidCaptureFinishesTheRequestFailed) {
    connect();
    camera.append({{PtpOperation::INITIATE_CAPTURE, std::nullopt, std::nullopt}});
    device.capture(1);
    // The outcome of capture() arrives as an event carrying the request's status, and the 1 passed
    // above is the request number the log names.
    std::vector<PtpDeviceEvent> events = device.tick(std::chrono::steady_clock::now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[DEBUG] ptp: request 1 finished FAILED"));
    releaseWithCameraGone();
}

TEST_F(HostileCamera, VanishingMidDownloadReportsTheObject) {
    connect();
    PtpObjectInfo info;
    info.filename = "IMG_0001.JPG";
    info.compressedSize = 0xFFFFFFFF;  // a size claim that nothing backs
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{9}, PTP_OK, {}, test::objectInfoPayload(info)},
                   {PtpOperation::GET_OBJECT, Params{9}, std::nullopt}});
    // A download that breaks off gives no value at all, so a caller cannot take it for an object
    // of zero bytes.
    EXPECT_FALSE(device.downloadObject(9).has_value());
    EXPECT_TRUE(log.contains("[WARNING] ptp: object 9 did not download"));
    releaseWithCameraGone();
}

TEST_F(HostileCamera, GarbagePropertyDescriptionsAreLeftOutOrUnsupported) {
    connect();
    // The payloads run from 0 to 24 bytes in steps of three, so they end at different places in
    // the description, the empty one included.
    for (size_t i = 0; i < 9; ++i)
        camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, std::nullopt, PTP_OK, {}, garbage(i * 3, static_cast<uint8_t>(i))}});
    EXPECT_TRUE(device.readProperties().empty());

    // garbage(7, 3) starts 93, 110, 127, 144, which reads little-endian as property 0x6E5D of type
    // 0x907F. That is no PTP data type, so the value after it cannot be read.
    camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{0x5007}, PTP_OK, {}, garbage(7, 3)}});
    device.setProperty(2, CameraProperty::Aperture, {std::nullopt, 560});
    // The request is already finished when setProperty() returns, so its event can be drained
    // without a tick.
    std::vector<PtpDeviceEvent> events = device.drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, PtpDeviceStatus::UNSUPPORTED);
    releaseWithCameraGone();
}

TEST_F(HostileCamera, GarbageObjectInformationIsSkippedWithAWarning) {
    connect();
    camera.queueEvent(test::cameraEvent(0x4002, {0x77}));
    // The 30 bytes end inside the 52 bytes of fixed fields, so the file name is never reached.
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x77}, PTP_OK, {}, garbage(30, 9)}});
    EXPECT_TRUE(device.tick(std::chrono::steady_clock::now()).empty());
    EXPECT_TRUE(log.contains("ptp/standard: object 0x00000077 was announced but its info could not be read"));
    releaseWithCameraGone();
}

TEST_F(HostileCamera, GarbageListingsGiveNothing) {
    connect();
    // The first list claims 0x7FFFFFFF entries with one byte behind the count, the second claims 9
    // with two bytes behind it.
    camera.append({{PtpOperation::GET_STORAGE_IDS, Params{}, PTP_OK, {}, Payload{0xFF, 0xFF, 0xFF, 0x7F, 1}},
                   {PtpOperation::GET_OBJECT_HANDLES, std::nullopt, PTP_OK, {}, Payload{9, 0, 0, 0, 1, 2}}});
    EXPECT_EQ(device.cardStorages(), std::vector<uint32_t>{});
    std::optional<std::vector<uint32_t>> children = device.cardChildren(0x10001, 0xFFFFFFFF);
    // Either no value or an empty list will do here; what must not come out is a handle made from
    // the two stray bytes.
    EXPECT_TRUE(!children || children->empty());
    releaseWithCameraGone();
}

TEST_F(HostileCamera, AFloodOfEventsIsDrainedOverSeveralTicks) {
    connect();
    for (int i = 0; i < 64; ++i)
        camera.queueEvent(test::cameraEvent(0x4006, {0x5005}));
    camera.queueEvent(test::cameraEvent(0x4002, {5}));

    // No GetObjectInfo step is scripted yet, so this tick has to stop before it acts on the
    // announcement, which is event 65 in the queue.
    EXPECT_TRUE(device.tick(std::chrono::steady_clock::now()).empty());  // the flood alone
    // A refusal is enough as the answer: the test needs only to see that the object was asked for,
    // and the empty script below proves it.
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{5}, 0x2009}});
    device.tick(std::chrono::steady_clock::now());                       // then the announcement
    EXPECT_EQ(camera.stepsLeft(), 0u);
    releaseWithCameraGone();
}

TEST(StallingCameraTest, ConnectGivesUpAfterABoundedNumberOfTransactions) {
    test::LogCapture log;
    test::ProfileFolder profiles;
    StallingCamera camera;
    {
        // The inner scope destroys the device before the count is checked, so the bound also
        // covers whatever it sends on its way out.
        PtpDevice device(camera);
        EXPECT_FALSE(device.connect());
        EXPECT_FALSE(device.session().isOpen());
        // A driver is in place even after a failed connect, so callers can reach it without a null
        // check.
        EXPECT_NE(device.driver(), nullptr);
        device.release();
    }
    EXPECT_LE(camera.transactions, 4);
    EXPECT_TRUE(log.contains("[WARNING] ptp: OpenSession failed"));
}

TEST(StallingCameraTest, EveryRequestOnAStalledSessionEndsInOneFinish) {
    test::LogCapture log;
    test::ProfileFolder profiles;
    test::ScriptedExecutor script(test::connectSteps(test::cameraInfo("Acme", "Snap 1")));
    PtpDevice device(script);
    ASSERT_TRUE(device.connect());
    script.append({{PtpOperation::INITIATE_CAPTURE, std::nullopt, std::nullopt},
                   {PtpOperation::GET_DEVICE_PROP_DESC, std::nullopt, std::nullopt},
                   {PtpOperation::CLOSE_SESSION, std::nullopt, std::nullopt}});
    // Three requests, but only the first two have a step before the CloseSession: the autofocus is
    // turned down without asking the camera. The events come back in the order of the requests.
    device.capture(1);
    device.setProperty(2, CameraProperty::WhiteBalance, {String("auto"), std::nullopt});
    device.autofocus(3);
    std::vector<PtpDeviceEvent> events = device.tick(std::chrono::steady_clock::now());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].status, PtpDeviceStatus::FAILED);
    // Unsupported and not failed, because without a description the device cannot tell that the
    // property exists, so no write is tried.
    EXPECT_EQ(events[1].status, PtpDeviceStatus::UNSUPPORTED);
    EXPECT_EQ(events[2].status, PtpDeviceStatus::UNSUPPORTED);
}

}  // namespace
}  // namespace qz
