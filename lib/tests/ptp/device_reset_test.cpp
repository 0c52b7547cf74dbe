// The device after a reset the USB layer made: the reset ends the body's session, and with it the
// vendor mode the driver's handshake set, so the device runs the handshake again, once, with an
// INFO line, before its next driver call; the request in flight at the stall still fails, and
// nothing is repeated without a reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_driver.h"
#include "support/device_events.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/usb_rig.h"
#include "support/vendor_body.h"

namespace qz {
namespace {

using test::FakeCommand;

constexpr uint16_t kEnterRemote = 0x9B01;  // sets the body's vendor mode
constexpr uint16_t kShoot = 0x9B02;        // answered only in the vendor mode
constexpr const char* kRepeatLine = "[INFO] ptp: the camera was reset and its session opened again";

// A body that shoots only while its remote mode, which a new session ends, is on.
class RemoteBody : public test::VendorBody {
public:
    RemoteBody() : VendorBody(setupOf()) {
        on(kEnterRemote, [this](const FakeCommand&) {
            setVendorMode(1);
            return ok();
        });
        on(kShoot, [this](const FakeCommand&) { return vendorMode() == 1 ? ok() : fail(test::kBodyAccessDenied); });
    }

private:
    static test::FakeCameraSetup setupOf() {
        test::FakeCameraSetup setup;
        setup.vendorId = 0x1234;
        setup.manufacturer = "Made Up";
        return setup;
    }
};

// Counts its handshakes and records every call the device makes on it.
class CountingDriver final : public PtpDriver {
public:
    CountingDriver(PtpDevice& device, std::vector<std::string>& calls) : PtpDriver(device), m_calls(calls) {}

    bool connect() override {
        m_calls.push_back("connect");
        return ptpOutcome(m_device.session().txnCommand(kEnterRemote)) == PTP_OUTCOME_OK;
    }
    void disconnect() override {}
    void capture(uint64_t requestId) override {
        m_calls.push_back("capture");
        const bool shot = ptpOutcome(m_device.session().txnCommand(kShoot)) == PTP_OUTCOME_OK;
        m_device.finish(requestId, shot ? PtpDeviceStatus::OK : PtpDeviceStatus::FAILED);
    }
    void autofocus(uint64_t requestId) override { m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED); }
    void cancel(uint64_t) override {}
    void setProperty(uint64_t requestId, CameraProperty, const CameraPropertyTarget&) override {
        m_device.finish(requestId, PtpDeviceStatus::UNSUPPORTED);
    }
    std::vector<CameraPropertyInfo> readProperties() override {
        m_calls.push_back("readProperties");
        return {};
    }
    std::vector<PtpDeviceEvent> tick(std::chrono::steady_clock::time_point) override {
        m_calls.push_back("tick");
        return m_device.drainEvents();
    }
    std::optional<PtpDownloadedObject> downloadObject(uint32_t) override { return std::nullopt; }

private:
    std::vector<std::string>& m_calls;
};

class DeviceReset : public testing::Test {
protected:
    void SetUp() override {
        camera = body.plug(rig.bus);
        executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        device = std::make_unique<PtpDevice>(*executor, [this](PtpMaker, PtpDevice& owner) {
            return std::make_unique<CountingDriver>(owner, calls);
        });
        ASSERT_TRUE(device->connect());
        ASSERT_EQ(body.vendorMode(), 1u);
    }
    void TearDown() override {
        device.reset();
        executor.reset();
    }

    // The status the capture finished with.
    PtpDeviceStatus capture(uint64_t requestId) {
        device->capture(requestId);
        return test::finishedStatus(device->drainEvents(), requestId).value_or(PtpDeviceStatus::CANCELLED);
    }
    int connects() const { return int(std::count(calls.begin(), calls.end(), "connect")); }

    test::LogCapture log;
    test::ProfileFolder profiles;
    test::UsbRig rig;
    RemoteBody body;
    std::shared_ptr<test::FakeCamera> camera;
    std::unique_ptr<IccExecutor> executor;
    std::vector<std::string> calls;
    std::unique_ptr<PtpDevice> device;
};

TEST_F(DeviceReset, AStallLeadsToOneRepeatedConnectBeforeTheNextDriverCall) {
    EXPECT_EQ(capture(1), PtpDeviceStatus::OK);
    camera->stallOn(kShoot);
    EXPECT_EQ(capture(2), PtpDeviceStatus::FAILED);  // in flight at the stall
    EXPECT_EQ(body.vendorMode(), 0u);                // the new session ended the remote mode
    EXPECT_EQ(log.count(kRepeatLine), 0u);

    EXPECT_EQ(capture(3), PtpDeviceStatus::OK);  // the handshake ran first and the body answers again
    EXPECT_EQ(body.vendorMode(), 1u);
    device->tick(std::chrono::steady_clock::now());
    device->readProperties();
    EXPECT_EQ(calls, (std::vector<std::string>{"connect", "capture", "capture", "connect", "capture", "tick",
                                               "readProperties"}));
    EXPECT_EQ(log.count(kRepeatLine), 1u);
    EXPECT_EQ(executor->resetsMade(), 1u);
}

TEST_F(DeviceReset, EveryDriverCallLooksForAResetFirst) {
    const std::vector<std::pair<const char*, std::function<void()>>> driverCalls = {
        {"tick", [&] { device->tick(std::chrono::steady_clock::now()); }},
        {"readProperties", [&] { device->readProperties(); }},
        {"autofocus", [&] { device->autofocus(9); }},
        {"setProperty", [&] { device->setProperty(9, CameraProperty::Iso, {}); }},
        {"cancel", [&] { device->cancel(9); }},
        {"downloadObject", [&] { device->downloadObject(0x100); }},
        {"shutterCount", [&] { device->shutterCount(); }},
        {"openCard", [&] { device->openCard(); }},
        {"closeCard", [&] { device->closeCard(); }},
    };
    for (size_t i = 0; i < driverCalls.size(); ++i) {
        camera->stallOn(kShoot);
        EXPECT_EQ(capture(100 + i), PtpDeviceStatus::FAILED);
        driverCalls[i].second();
        EXPECT_EQ(connects(), int(i) + 2) << driverCalls[i].first;
        EXPECT_EQ(body.vendorMode(), 1u) << driverCalls[i].first;
    }
    EXPECT_EQ(log.count(kRepeatLine), driverCalls.size());
}

TEST_F(DeviceReset, NothingIsRepeatedWithoutAReset) {
    camera->failOn(kShoot);  // an error answer
    EXPECT_EQ(capture(1), PtpDeviceStatus::FAILED);
    camera->silenceOn(kShoot);  // no answer: cancelled, the session goes on
    EXPECT_EQ(capture(2), PtpDeviceStatus::FAILED);
    EXPECT_EQ(capture(3), PtpDeviceStatus::OK);
    device->tick(std::chrono::steady_clock::now());
    EXPECT_EQ(connects(), 1);
    EXPECT_EQ(executor->resetsMade(), 0u);
    EXPECT_EQ(log.count(kRepeatLine), 0u);
}

}  // namespace
}  // namespace qz
