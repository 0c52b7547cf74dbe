// The USB camera backend: which cameras it lists and under which keys, what a failed listing
// does, cameras held by another program or not permitted, how the two blobs of an answer and an
// event blob are read, the traces, and the backend started by the transport on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "camera/qzcamera_engine.h"
#include "event/qzevent_context.h"
#include "router/qzrouter_context.h"
#include "support/event_recorder.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"
#include "support/requests.h"
#include "support/usb_rig.h"
#include "transport/qztransport_context.h"
#include "transport/usb/qzusb_container.h"

namespace qz {
namespace {

using test::FakeCameraSetup;
using test::WireBytes;
using Keys = std::vector<uint64_t>;

FakeCameraSetup cameraAt(std::string path, uint8_t address, std::string serial = "SN0001") {
    FakeCameraSetup setup;
    setup.path = std::move(path);
    setup.address = address;
    setup.serial = std::move(serial);
    return setup;
}

// Records what a scan reports.
struct RecordingSink final : TransportBackendSink {
    uint32_t deviceAttached(uint64_t key) override {
        attached.push_back(key);
        return static_cast<uint32_t>(attached.size());
    }
    void deviceDetached(uint64_t key) override { detached.push_back(key); }
    Keys attached, detached;
};

TEST(IccBackend, KeysFollowTheCameraAcrossPortsAndNeverReturnToAnother) {
    test::UsbRig rig;
    auto first = rig.bus.plug(cameraAt("1-1", 3, "A"));
    rig.bus.plug(cameraAt("1-2", 4, "B"));
    EXPECT_EQ(rig.listedKeys(), (Keys{1, 2}));
    first->unplug();
    EXPECT_EQ(rig.listedKeys(), (Keys{2}));
    rig.bus.plug(cameraAt("2-5", 9, "A"));  // the same body in another port
    EXPECT_EQ(rig.listedKeys(), (Keys{2, 1}));
    rig.bus.plug(cameraAt("2-6", 10, "C"));
    EXPECT_EQ(rig.listedKeys(), (Keys{2, 1, 3}));
}

TEST(IccBackend, CameraWithoutSerialNumberIsKnownByItsPort) {
    test::UsbRig rig;
    auto camera = rig.bus.plug(cameraAt("1-1", 3, ""));
    EXPECT_EQ(rig.listedKeys(), (Keys{1}));
    camera->unplug();
    camera = rig.bus.plug(cameraAt("1-1", 8, ""));
    EXPECT_EQ(rig.listedKeys(), (Keys{1}));  // back in the same port
    camera->unplug();
    rig.bus.plug(cameraAt("1-3", 9, ""));
    EXPECT_EQ(rig.listedKeys(), (Keys{2}));
}

TEST(IccBackend, ListsOnlyStillImageInterfacesWithAllThreePipes) {
    test::UsbRig rig;
    rig.bus.plugOther({"1-1", 2, 0x046D, 0xC31C, {{0, 0, 3, 1, 1, {{0x81, 3, 8}}}}});  // a keyboard
    UsbDeviceDescriptor noEvents = test::FakeCamera(cameraAt("1-7", 5)).descriptor();
    noEvents.interfaces[0].endpoints.pop_back();  // no interrupt pipe
    rig.bus.plugOther(noEvents);
    rig.bus.plug(cameraAt("1-2", 6));
    EXPECT_EQ(rig.listedKeys(), (Keys{1}));
    const auto devices = rig.backend.enumerate();
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->at(0).name, "Test Camera");
}

TEST(IccBackend, NikonBodyIsListedOnlyWhenItCanTakePictures) {
    struct Case {
        uint16_t vendorId;
        bool canCapture;
        bool listed;
    };
    const std::string switchedOff =
        "[INFO] ptp: Test Camera appears to be switched off (charging over USB) - ignoring until it is powered on";
    for (const Case c : {Case{0x04B0, false, false}, Case{0x04B0, true, true}, Case{0x04A9, false, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendorId << " capture " << c.canCapture);
        test::LogCapture log;
        test::UsbRig rig;
        FakeCameraSetup setup;
        setup.vendorId = c.vendorId;
        setup.canCapture = c.canCapture;
        auto camera = rig.bus.plug(setup);
        EXPECT_EQ(rig.listedKeys().size(), c.listed ? 1u : 0u);
        EXPECT_EQ(rig.listedKeys().size(), c.listed ? 1u : 0u);
        // The body turned away is said to be switched off once while it stays on the bus, and
        // again when it comes back.
        EXPECT_EQ(log.count(switchedOff), c.listed ? 0u : 1u);
        camera->unplug();
        rig.listedKeys();
        rig.bus.plug(setup);
        rig.listedKeys();
        EXPECT_EQ(log.count(switchedOff), c.listed ? 0u : 2u);
    }
}

// The mend: a listing that fails says nothing about the cameras, so none is detached.
TEST(IccBackend, FailedListingChangesNothing) {
    test::LogCapture log;
    test::UsbRig rig;
    auto camera = rig.bus.plug();
    RecordingSink sink;
    rig.backend.scan(sink);
    EXPECT_EQ(sink.attached, (Keys{1}));

    rig.bus.failListing(true);
    rig.backend.scan(sink);
    rig.backend.scan(sink);
    EXPECT_TRUE(sink.detached.empty());
    EXPECT_EQ(log.count("[WARNING] usb: listing the USB devices failed - cameras are kept as they were"), 1u);

    rig.bus.failListing(false);
    rig.backend.scan(sink);
    EXPECT_EQ(sink.attached, (Keys{1}));  // still there: not attached a second time
    camera->unplug();
    rig.backend.scan(sink);
    EXPECT_EQ(sink.detached, (Keys{1}));
}

TEST(IccBackend, CameraHeldByAnotherProgramIsLoggedOnceAndNotPolledInATightLoop) {
    test::LogCapture log;
    test::UsbRig rig;
    auto camera = rig.bus.plug(cameraAt("1-1", 3));
    camera->holdByAnotherProgram(true);
    for (int scan = 0; scan < 3; ++scan)
        EXPECT_TRUE(rig.listedKeys().empty());
    EXPECT_EQ(log.count("[WARNING] usb: camera 04a9:32f4 at usb 1-1 is held by another program - quit the program "
                        "using it"),
              1u);
    camera->holdByAnotherProgram(false);
    EXPECT_TRUE(rig.listedKeys().empty());  // not looked at again within the retry interval
    camera->unplug();
    rig.bus.plug(cameraAt("1-1", 4));
    EXPECT_EQ(rig.listedKeys(), (Keys{1}));
}

TEST(UsbBrowser, TurnedAwayCameraIsTriedAgainQuietlyOnceTheIntervalHasPassed) {
    test::LogCapture log;
    auto owned = std::make_unique<test::FakeUsbBus>();
    test::FakeUsbBus& bus = *owned;
    UsbBrowser browser(std::move(owned), std::chrono::milliseconds(0));
    auto camera = bus.plug(cameraAt("1-1", 3));
    camera->holdByAnotherProgram(true);
    for (int listing = 0; listing < 3; ++listing)
        EXPECT_TRUE(browser.cameras().value().empty());
    EXPECT_EQ(log.count("is held by another program"), 1u);  // the quiet retries log nothing
    camera->holdByAnotherProgram(false);
    const auto listed = browser.cameras().value();
    ASSERT_EQ(listed.size(), 1u);  // found without being unplugged
    EXPECT_EQ(camera->openHandles(), 0);
}

// A camera still waking may take a while to describe itself: up to 5 s it is listed; later, it is
// left for the next listing with a warning.
TEST(UsbBrowser, ACameraSlowToDescribeItselfIsWaitedForUpToFiveSeconds) {
    struct Case {
        unsigned lateMs;
        bool listed;
    };
    const Case cases[] = {{4999, true}, {5000, true}, {5001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateMs);
        test::LogCapture log;
        auto owned = std::make_unique<test::FakeUsbBus>();
        test::FakeUsbBus& bus = *owned;
        UsbBrowser browser(std::move(owned), std::chrono::milliseconds(0));
        auto camera = bus.plug(cameraAt("1-1", 3));
        camera->answerLateOn(0x1001, c.lateMs);  // GetDeviceInfo
        EXPECT_EQ(browser.cameras().value().size(), c.listed ? 1u : 0u);
        EXPECT_EQ(log.count("did not answer GetDeviceInfo"), c.listed ? 0u : 1u);
        EXPECT_EQ(camera->openHandles(), 0);
    }
}

TEST(IccBackend, CameraWithoutPermissionIsLoggedOnceWithTheWayOut) {
    test::LogCapture log;
    test::UsbRig rig;
    rig.bus.plug()->denyAccess(true);
    EXPECT_TRUE(rig.listedKeys().empty());
    EXPECT_TRUE(rig.listedKeys().empty());
    EXPECT_EQ(log.count("[WARNING] usb: no permission to open camera 04a9:32f4 at usb 1-4 - install the udev rule"),
              1u);
}

TEST(IccBackend, CameraTakenAfterListingGivesNoExecutor) {
    test::LogCapture log;
    test::UsbRig rig;
    auto camera = rig.bus.plug();
    const Keys keys = rig.listedKeys();
    ASSERT_EQ(keys.size(), 1u);
    camera->holdByAnotherProgram(true);
    EXPECT_EQ(rig.backend.openExecutor(keys[0]), nullptr);
    EXPECT_EQ(rig.backend.openExecutor(99), nullptr);
    EXPECT_TRUE(log.contains("is held by another program"));
    EXPECT_EQ(camera->openHandles(), 0);
}

// The handler is a camera engine holding the open session; it lets the camera go when it ends.
TEST(IccBackend, OpenGivesACameraEngineThatHoldsTheSession) {
    test::UsbRig rig;
    auto camera = rig.bus.plug();
    std::unique_ptr<TransportDeviceHandler> handler = rig.backend.open(rig.listedKeys().at(0));
    EXPECT_NE(dynamic_cast<CameraEngine*>(handler.get()), nullptr);
    EXPECT_TRUE(camera->sessionOpen());
    handler.reset();
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_FALSE(camera->claimed());
    EXPECT_EQ(camera->openHandles(), 0);
}

TEST(IccAnswer, ResponseIsFoundInEitherBlobAndDataLosesAValidHeaderOnly) {
    const std::vector<uint8_t> response = WireBytes().u32(20).u16(3).u16(0x2001).u32(5).u32(7).u32(9).u16(0xFFFF);
    const std::vector<uint8_t> data = WireBytes().u32(15).u16(2).u16(0x1009).u32(5).u8(1).u8(2).u8(3);
    const std::vector<uint8_t> badLength = WireBytes().u32(99).u16(2).u16(0x1009).u32(5).u8(1);
    struct Case {
        std::vector<uint8_t> first, second;
        std::optional<std::vector<uint8_t>> payload;
    };
    const Case cases[] = {
        {response, {}, std::nullopt},
        {response, data, std::vector<uint8_t>{1, 2, 3}},
        {data, response, std::vector<uint8_t>{1, 2, 3}},
        {badLength, response, badLength},
    };
    for (const Case& c : cases) {
        PtpBuffer receive;
        const auto answer = iccReadAnswer(0x1009, c.first, c.second, receive);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->code, 0x2001);
        EXPECT_EQ(answer->paramCount, 2u);  // whole words only
        EXPECT_EQ(answer->params[1], 9u);
        ASSERT_EQ(answer->data != nullptr, c.payload.has_value());
        if (c.payload) {
            EXPECT_EQ(std::vector<uint8_t>(answer->data->payload().begin(), answer->data->payload().end()), *c.payload);
        }
    }
    PtpBuffer receive;
    EXPECT_FALSE(iccReadAnswer(0x1009, data, badLength, receive));
    EXPECT_FALSE(iccReadAnswer(0x1009, {}, std::vector<uint8_t>(response.begin(), response.begin() + 11), receive));
}

TEST(IccAnswer, EventsShorterThanAHeaderAreDropped) {
    EXPECT_FALSE(iccParseEvent(WireBytes().u32(12).u16(4).u16(0x4002).u16(0).u8(0)));
    const auto event = iccParseEvent(WireBytes().u32(16).u16(4).u16(0x4002).u32(8).u32(0x1234));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, 0x4002);
    EXPECT_EQ(event->transactionId, 8u);
    EXPECT_EQ(event->paramCount, 1u);
    EXPECT_EQ(event->params[0], 0x1234u);
}

TEST(UsbContainer, CommandWithThreeParametersIsTwentyFourBytes) {
    const uint32_t params[] = {1, 2, 3};
    const std::vector<uint8_t> command = usbCommandContainer(0x1009, 7, params);
    EXPECT_EQ(command, WireBytes().u32(24).u16(1).u16(0x1009).u32(7).u32(1).u32(2).u32(3).bytes());
    EXPECT_FALSE(usbReadContainerHeader(WireBytes().u32(11).u16(1).u16(0x1009).u32(7).bytes()));
    EXPECT_FALSE(usbReadContainerHeader(WireBytes().u32(12).u16(1).u16(0x1009).bytes()));
}

TEST(UsbContainer, DeviceStatusLengthMustMatchWhatCame) {
    const auto ready = usbParseDeviceStatus(WireBytes().u16(4).u16(0x2001).bytes());
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->haltedEndpoints.empty());
    const auto halted = usbParseDeviceStatus(WireBytes().u16(12).u16(0x2001).u32(0x81).u32(0x02).bytes());
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->haltedEndpoints, (std::vector<uint32_t>{0x81, 0x02}));
    EXPECT_FALSE(usbParseDeviceStatus(WireBytes().u16(8).u16(0x2001).bytes()));           // longer than what came
    EXPECT_FALSE(usbParseDeviceStatus(WireBytes().u16(6).u16(0x2001).u16(0x81).bytes()));  // not whole addresses
    EXPECT_FALSE(usbParseDeviceStatus(WireBytes().u16(4).bytes()));
}

// The variable is read once per process, so the traces are checked in a fresh one.
TEST(IccTraces, AnEmptyDebugVariableTurnsThemOnToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto traceOneTransaction = [] {
        setenv("QZICC_DEBUG", "", 1);
        test::UsbRig rig;
        rig.bus.plug();
        auto executor = rig.openFirst();
        PtpSession session(*executor);
        session.openSession();
        session.txnDataIn(0x1001);
        std::exit(0);
    };
    using testing::HasSubstr;
    EXPECT_EXIT(traceOneTransaction(), testing::ExitedWithCode(0),
                testing::AllOf(HasSubstr("icc: browser enumerated=1, 1 device(s):\n"),
                               HasSubstr("icc:   name='Test Camera' camera=1 ptp=1 uuid="),
                               HasSubstr("icc: openSession -> open\n"),
                               HasSubstr("icc: op 0x1001 -> rc 0x2001, data ")));
}

// The main thread never pumps here: listing and session opening must not need it.
TEST(IccBackendInTheTransport, ListsAndOpensCamerasOffTheMainThread) {
    test::LogCapture log;
    test::EventRecorder recorder;
    eventOpen(recorder.callback(), Bytes());
    routerOpen();
    test::UsbRig rig;
    test::FakeCameraSetup setup;
    setup.vendorId = 0x054C;  // not a Canon body, which would get a waking session first
    auto camera = rig.bus.plug(setup);
    ASSERT_TRUE(transportOpen(0, &rig.backend));
    const uint64_t scan = routerSubmit(test::bytesOf(test::requestMessage(ScanDevicesT{})));
    ASSERT_TRUE(recorder.waitForCompletion(scan));
    // The unidentified camera is let go after the scan completes.
    const bool detached = recorder.waitFor([](const std::vector<test::RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const test::RecordedEvent& e) {
            return e.kind == EventKind::Detach && e.status == Status::Unsupported;
        });
    });
    transportClose();
    routerClose();
    eventClose();
    EXPECT_EQ(recorder.completionsOf(scan).at(0).status, Status::Ok);
    EXPECT_TRUE(detached);
    EXPECT_GT(rig.bus.listings(), 0);
    EXPECT_EQ(rig.bus.listingsOnMainThread(), 0);
    // Opened on the backend thread; the engine then reads DeviceInfo on the device thread and,
    // with no library open to register the camera in, lets it go as unidentified.
    EXPECT_EQ(camera->operations(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1001, 0x1003}));
    EXPECT_EQ(camera->openHandles(), 0);
}

// On the machine the tests run on, whatever its USB: the real bus, through the transport. No
// camera can attach before the camera engine joins, and where libusb cannot start (no USB in a
// container) the backend lists nothing.
TEST(IccBackendOnThisMachine, StartsScansAndClosesCleanly) {
    test::LogCapture log;
    test::EventRecorder recorder;
    eventOpen(recorder.callback(), Bytes());
    routerOpen();
    ASSERT_TRUE(transportOpen(0, nullptr));
    const uint64_t scan = routerSubmit(test::bytesOf(test::requestMessage(ScanDevicesT{})));
    ASSERT_TRUE(recorder.waitForCompletion(scan));
    EXPECT_EQ(recorder.completionsOf(scan).at(0).status, Status::Ok);
    transportClose();
    routerClose();
    eventClose();
    for (const auto& event : recorder.events())
        EXPECT_NE(event.kind, EventKind::Detach);
    for (const auto& line : log.lines())
        EXPECT_NE(line.level, QZ_LOG_ERROR) << line.text;
}

}  // namespace
}  // namespace qz
