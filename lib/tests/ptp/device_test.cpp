// A PTP device driven through a scripted camera: it connects, composes its profile and chooses the
// standard driver; captures (InitiateCapture, ObjectAdded, GetObjectInfo, GetObject); reads and
// sets properties; announces objects with the profile's facts; and logs what the Parts name.
#include <gtest/gtest.h>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_driver.h"
#include "ptp/qzptp_nikon_driver.h"
#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_standard_driver.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/ptp_wire.h"

namespace qz {
namespace {

using test::PTP_OK;
using test::ScriptedStep;
using Params = std::vector<uint32_t>;

// Runs a PtpDevice against a scripted executor that holds the expected commands and their answers,
// so each test appends its steps before the call that sends them. Results come back as queued
// events: a call such as capture or setProperty queues its outcome, and tick or drainEvents hands
// the queue over once. Camera events are queued on the executor and turned into announcements by
// the next tick. The profile folder supplies one layer that matches the default test body, which
// lets tests tell profile facts from camera facts. The closing tests check the text helpers
// without a device.
constexpr uint16_t DEVICE_PROP_NOT_SUPPORTED = 0x200A;

// A layer for the test bodies: a sensor size, and a label for a vendor white balance value.
const char* const ACME_LAYER = R"(
name = "acme"
sensorWidth = 6000
sensorHeight = 4000
[match]
models = ["Snap*"]
[[property]]
code = 0x5005
name = "WhiteBalance"
dataType = 0x0004
values = [{ value = 0x8001, label = "Shade" }]
)";

// The size of 5 has to match the bytes the download test sends, since a shorter object is refused.
// The zero width stands for a camera that leaves it out, and the Z in the date keeps the expected
// instant independent of the computer's time zone.
PtpObjectInfo pictureInfo() {
    PtpObjectInfo info;
    info.storageId = 0x10001;
    info.objectFormat = 0x3801;
    info.compressedSize = 5;
    info.imageWidth = 0;
    info.imageHeight = 3000;
    info.filename = "IMG_0001.JPG";
    info.captureDate = "20240601T120000Z";
    return info;
}

// The device keeps using the executor, so camera is declared before device and outlives it:
// members are destroyed in reverse order. The log and profile folder come earlier still, so they
// are in place before the device is built.
class PtpDeviceTest : public testing::Test {
protected:
    void connect(const PtpDeviceInfo& info = test::cameraInfo("Acme", "Snap 1")) {
        camera.append(test::connectSteps(info));
        // A failed ASSERT here leaves only this helper; the calling test goes on with an
        // unconnected device.
        ASSERT_TRUE(device.connect());
    }
    void TearDown() override {
        // The device is destroyed after TearDown, and an open session is closed then, so the
        // script needs that one step. A test that released the device has scripted its own close.
        if (device.session().isOpen())
            camera.append({{PtpOperation::CLOSE_SESSION}});
    }

    // The finished events of a tick.
    std::vector<PtpDeviceEvent> finished() {
        std::vector<PtpDeviceEvent> result;
        // The tick empties the whole queue, so announcements and progress events met here are
        // discarded; a test that needs them has to call tick or drainEvents itself.
        for (PtpDeviceEvent& e : device.tick(std::chrono::steady_clock::now()))
            if (e.kind == PtpDeviceEvent::Finished)
                result.push_back(std::move(e));
        return result;
    }
    PtpDeviceStatus onlyStatus() {
        std::vector<PtpDeviceEvent> events = finished();
        EXPECT_EQ(events.size(), 1u);
        // CANCELLED is a status no caller here expects, so a missing event also fails the caller's
        // comparison instead of reading an empty vector.
        return events.empty() ? PtpDeviceStatus::CANCELLED : events[0].status;
    }

    test::LogCapture log;
    test::ProfileFolder profiles{{ACME_LAYER}};
    test::ScriptedExecutor camera;
    PtpDevice device{camera};
};

TEST_F(PtpDeviceTest, ConnectComposesTheProfileAndChoosesTheStandardDriver) {
    // No driver exists before connect, because the choice depends on the device information read
    // there.
    EXPECT_EQ(device.driver(), nullptr);
    connect();
    EXPECT_EQ(device.deviceInfo().model, "Snap 1");
    ASSERT_NE(device.profile().operation(0x100E), nullptr);
    EXPECT_EQ(device.profile().operation(0x100E)->name, "InitiateCapture");
    EXPECT_EQ(device.profile().sensorWidth, 6000u);
    EXPECT_NE(dynamic_cast<PtpStandardDriver*>(device.driver()), nullptr);
    EXPECT_EQ(device.serialNumber(), "SN-0001");
    EXPECT_FALSE(device.shutterCount().has_value());
    // Opening the session uses transaction id 0 and the device information follows with id 1; the
    // exact list also shows that connecting sends nothing else.
    EXPECT_TRUE(camera.sentIdsAndCodes() == (std::vector<std::pair<uint32_t, uint16_t>>{{0, 0x1002}, {1, 0x1001}}));
}

TEST_F(PtpDeviceTest, CaptureAnnouncesTheNewPictureAndDownloadsIt) {
    connect();
    camera.append({{PtpOperation::INITIATE_CAPTURE, Params{0, 0}}});
    // The request finishes on the camera's answer to InitiateCapture and does not wait for the
    // picture, so Finished precedes ObjectAdded in the tick below.
    device.capture(7);
    EXPECT_TRUE(log.contains("[DEBUG] ptp: capture 7 requested"));

    camera.queueEvent(test::cameraEvent(0x4002, {0x42}));
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(pictureInfo())}});
    std::vector<PtpDeviceEvent> events = device.tick(std::chrono::steady_clock::now());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, PtpDeviceEvent::Finished);
    EXPECT_EQ(events[0].requestId, 7u);
    EXPECT_EQ(events[0].status, PtpDeviceStatus::OK);

    const PtpDeviceEvent& added = events[1];
    EXPECT_EQ(added.kind, PtpDeviceEvent::ObjectAdded);
    // An announcement is not tied to the request that caused it: id 0 marks a picture that came
    // from the camera's own event.
    EXPECT_EQ(added.requestId, 0u);
    EXPECT_EQ(added.handle, 0x42u);
    EXPECT_EQ(added.filename, "IMG_0001.JPG");
    EXPECT_EQ(added.capturedAt, 1717243200000000);
    EXPECT_EQ(added.width, 6000u);  // not in the information: the profile's sensor width
    // Each dimension is filled in on its own: the camera's 3000 stays although the profile says
    // 4000.
    EXPECT_EQ(added.height, 3000u);
    EXPECT_EQ(added.format, 0x3801);
    EXPECT_EQ(added.source, PtpObjectSource::Card);
    EXPECT_TRUE(added.fetchNow);
    EXPECT_EQ(added.groupCount, 1);
    EXPECT_TRUE(added.groupPrimary);
    EXPECT_TRUE(log.contains("[DEBUG] ptp: announcing IMG_0001.JPG (5 bytes, EXIF/JPEG, card) - to fetch now"));
    // Delivered events are gone, so a second tick does not announce the picture again.
    EXPECT_TRUE(device.tick(std::chrono::steady_clock::now()).empty());

    // The download reads the object information again rather than reusing the announcement's copy,
    // so the script needs both steps in this order.
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(pictureInfo())},
                   {PtpOperation::GET_OBJECT, Params{0x42}, PTP_OK, {}, std::vector<uint8_t>{1, 2, 3, 4, 5}}});
    std::optional<PtpDownloadedObject> object = device.downloadObject(0x42);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(object->filename, "IMG_0001.JPG");
    EXPECT_EQ(object->format, 0x3801);
    EXPECT_EQ(std::vector<uint8_t>(object->data.span().begin(), object->data.span().end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_GE(object->elapsed, 0);
    // The text stops before the duration, which differs from run to run.
    EXPECT_TRUE(log.contains("[DEBUG] ptp: downloaded IMG_0001.JPG (5 bytes in "));
}

TEST_F(PtpDeviceTest, RefusedCaptureFinishesFailed) {
    connect();
    camera.append({{PtpOperation::INITIATE_CAPTURE, Params{0, 0}, 0x2019}});
    device.capture(8);
    EXPECT_EQ(onlyStatus(), PtpDeviceStatus::FAILED);
}

TEST_F(PtpDeviceTest, AutofocusIsUnsupportedAndCancelDoesNothing) {
    connect();
    device.autofocus(3);
    device.cancel(3);
    // Exactly one event may be waiting, so this also shows that cancel queued nothing for a
    // request that had already finished.
    EXPECT_EQ(onlyStatus(), PtpDeviceStatus::UNSUPPORTED);
    EXPECT_TRUE(log.contains("[DEBUG] ptp: cancel 3 requested"));
}

TEST_F(PtpDeviceTest, ReadPropertiesNamesStandardValuesAndLabelsVendorValuesFromTheProfile) {
    connect();
    PtpDevicePropDesc fNumber = test::enumeratedDesc(0x5007, {560, 400, 800});
    PtpDevicePropDesc whiteBalance = test::enumeratedDesc(0x5005, {2, 0x8001, 0x8002});
    whiteBalance.getSet = 0;
    PtpDevicePropDesc iso = test::enumeratedDesc(0x500F, {100});
    // The helper builds an enumeration, so the flag and the form must be changed together for the
    // description to go out as a range.
    iso.formFlag = 1;
    iso.form = PtpPropRange{PtpValue{uint64_t{100}, 4}, PtpValue{uint64_t{6400}, 4}, PtpValue{uint64_t{100}, 4}};
    // Walks the same table the driver reads from, so the answers are scripted in the order it
    // asks. Properties without a description here are refused, and a refused property is left out
    // of the result, which leaves three.
    for (const PtpSimpleBinding& binding : SIMPLE_BINDINGS) {
        const PtpDevicePropDesc* desc = binding.devicePropertyCode == 0x5007   ? &fNumber
                                        : binding.devicePropertyCode == 0x5005 ? &whiteBalance
                                        : binding.devicePropertyCode == 0x500F ? &iso
                                                                               : nullptr;
        if (desc)
            camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{binding.devicePropertyCode}, PTP_OK, {},
                            test::propDescPayload(*desc)}});
        else
            camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{binding.devicePropertyCode},
                            DEVICE_PROP_NOT_SUPPORTED}});
    }

    const std::vector<CameraPropertyInfo> properties = device.readProperties();
    ASSERT_EQ(properties.size(), 3u);
    const CameraPropertyInfo& aperture = properties[0];
    EXPECT_EQ(aperture.property, CameraProperty::Aperture);
    EXPECT_TRUE(aperture.writable);
    EXPECT_TRUE(aperture.numeric);
    // The helper's first value is also the current one: 560 leads the list although 400 is
    // smaller, and the choices keep the camera's order.
    EXPECT_EQ(aperture.current, "560");
    ASSERT_EQ(aperture.choices.size(), 3u);
    EXPECT_EQ(aperture.choices[1].id, "400");
    EXPECT_EQ(aperture.choices[1].label, "400");
    EXPECT_EQ(aperture.choices[1].raw, 400);

    EXPECT_EQ(properties[1].property, CameraProperty::Iso);
    EXPECT_TRUE(properties[1].choices.empty());  // a range gives no choices

    const CameraPropertyInfo& balance = properties[2];
    EXPECT_EQ(balance.property, CameraProperty::WhiteBalance);
    EXPECT_FALSE(balance.writable);
    EXPECT_FALSE(balance.numeric);
    EXPECT_EQ(balance.current, "auto");
    ASSERT_EQ(balance.choices.size(), 3u);
    EXPECT_EQ(balance.choices[0].label, "Auto");
    // A vendor value keeps its decimal number as id, 0x8001 being 32769, and only its label comes
    // from the profile. 0x8002 is in neither the standard names nor the layer, so its label is the
    // number too.
    EXPECT_EQ(balance.choices[1].id, "32769");
    EXPECT_EQ(balance.choices[1].label, "Shade");
    EXPECT_EQ(balance.choices[2].label, "32770");
    // Only numeric properties carry a raw number with their choices; here a choice is named by its
    // id alone.
    EXPECT_FALSE(balance.choices[0].raw.has_value());
}

// One setProperty call with the camera's side of it. An empty sent means that the request must end
// after the description, without a set command.
struct SetCase {
    const char* name;
    CameraProperty property;
    CameraPropertyTarget target;
    std::optional<PtpDevicePropDesc> desc;  // no value: the camera refuses the description
    std::optional<uint64_t> sent;           // the value set, when one is
    PtpDeviceStatus status;
};

TEST_F(PtpDeviceTest, SetPropertyChoosesTheEnumeratedValueOrFinishesWithTheReason) {
    connect();
    PtpDevicePropDesc range = test::enumeratedDesc(0x5007, {400});
    range.formFlag = 1;
    range.form = PtpPropRange{PtpValue{uint64_t{100}, 4}, PtpValue{uint64_t{2200}, 4}, PtpValue{uint64_t{10}, 4}};
    // A raw number picks the nearest listed value: 560 lies 40 from both 520 and 600, so the first
    // listed wins. An id must match exactly, and a property that is not numeric takes no raw
    // number. The range case fails although 400 lies inside 100 to 2200, because values are picked
    // from an enumeration only.
    const std::vector<SetCase> cases = {
        {"nearest raw aperture", CameraProperty::Aperture, {std::nullopt, 560},
         test::enumeratedDesc(0x5007, {400, 560, 800}), 560, PtpDeviceStatus::OK},
        {"equal distance takes the earlier", CameraProperty::Aperture, {std::nullopt, 560},
         test::enumeratedDesc(0x5007, {520, 600}), 520, PtpDeviceStatus::OK},
        {"value id wins over a raw number", CameraProperty::Aperture, {String("800"), 560},
         test::enumeratedDesc(0x5007, {400, 560, 800}), 800, PtpDeviceStatus::OK},
        {"standard wire id", CameraProperty::WhiteBalance, {String("daylight"), std::nullopt},
         test::enumeratedDesc(0x5005, {2, 4}), 4, PtpDeviceStatus::OK},
        {"unknown wire id", CameraProperty::WhiteBalance, {String("shade"), std::nullopt},
         test::enumeratedDesc(0x5005, {2, 4}), std::nullopt, PtpDeviceStatus::FAILED},
        {"raw number for an enumerated property", CameraProperty::WhiteBalance, {std::nullopt, 4},
         test::enumeratedDesc(0x5005, {2, 4}), std::nullopt, PtpDeviceStatus::FAILED},
        {"neither id nor number", CameraProperty::Aperture, {}, test::enumeratedDesc(0x5007, {400}), std::nullopt,
         PtpDeviceStatus::FAILED},
        {"a range form", CameraProperty::Aperture, {std::nullopt, 400}, range, std::nullopt, PtpDeviceStatus::FAILED},
        {"description refused", CameraProperty::Iso, {std::nullopt, 100}, std::nullopt, std::nullopt,
         PtpDeviceStatus::UNSUPPORTED},
    };
    uint64_t requestId = 100;
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The one case without a description sets Iso, so its code is written out here.
        const uint16_t code = c.desc ? c.desc->code : 0x500F;
        if (c.desc)
            camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{code}, PTP_OK, {}, test::propDescPayload(*c.desc)}});
        else
            camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{code}, DEVICE_PROP_NOT_SUPPORTED}});
        // The set step is scripted only for cases that should reach it, after the description that
        // the choice is made from.
        if (c.sent)
            camera.append({{PtpOperation::SET_DEVICE_PROP_VALUE, Params{code}}});
        device.setProperty(++requestId, c.property, c.target);
        EXPECT_EQ(onlyStatus(), c.status);
        if (c.sent) {
            ASSERT_TRUE(camera.sent().back().dataOut.has_value());
            // The value travels as two bytes, low byte first: 560 is 0x0230 and goes out as 0x30,
            // 0x02. The tick inside onlyStatus sends no command here, so the last one sent is
            // still the set.
            EXPECT_EQ(*camera.sent().back().dataOut,
                      (std::vector<uint8_t>{static_cast<uint8_t>(*c.sent), static_cast<uint8_t>(*c.sent >> 8)}));
        }
        // A step left over would mean that an expected command was not sent, and it would answer
        // the next case's first command.
        EXPECT_EQ(camera.stepsLeft(), 0u);
    }
}

TEST_F(PtpDeviceTest, SetPropertyWithoutABindingSendsNothing) {
    connect();
    // Connecting has already sent commands, so the test compares counts instead of expecting none.
    const size_t before = camera.sent().size();
    device.setProperty(5, CameraProperty::ImageQuality, {String("raw"), std::nullopt});
    EXPECT_EQ(onlyStatus(), PtpDeviceStatus::UNSUPPORTED);
    EXPECT_EQ(camera.sent().size(), before);
    EXPECT_TRUE(log.contains("[DEBUG] ptp: set image-quality = raw (5)"));
}

TEST_F(PtpDeviceTest, SetPropertyThatTheCameraRefusesFinishesFailed) {
    connect();
    camera.append({{PtpOperation::GET_DEVICE_PROP_DESC, Params{0x5005}, PTP_OK, {},
                    test::propDescPayload(test::enumeratedDesc(0x5005, {2}))},
                   {PtpOperation::SET_DEVICE_PROP_VALUE, Params{0x5005}, 0x201C}});
    // The id auto is value 2, which the description lists, so the request gets as far as the set
    // command and fails on its answer. A refused description would finish UNSUPPORTED instead.
    device.setProperty(6, CameraProperty::WhiteBalance, {String("auto"), std::nullopt});
    EXPECT_EQ(onlyStatus(), PtpDeviceStatus::FAILED);
}

TEST_F(PtpDeviceTest, AnnouncedObjectCarriesItsGroupAndFormatOverride) {
    connect();
    PtpObjectGroup group;
    group.id = 9;
    group.count = 2;
    group.index = 0;
    group.primary = true;
    // The group's format replaces the announced one, while objectFormat still tells what the
    // camera reported.
    group.format = 0x3801;
    group.name = "IMG_0002.CR3";
    PtpObjectInfo info = pictureInfo();
    info.objectFormat = 0xB103;
    info.filename = String();
    info.captureDate = "garbage";
    device.objectAdded(0x43, info, PtpObjectSource::Buffer, false, group);
    std::vector<PtpDeviceEvent> events = device.drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].format, 0x3801);
    EXPECT_EQ(events[0].objectFormat, 0xB103);
    // An unreadable date becomes 0 and does not stop the announcement.
    EXPECT_EQ(events[0].capturedAt, 0);
    EXPECT_EQ(events[0].groupId, 9u);
    EXPECT_EQ(events[0].groupCount, 2);
    EXPECT_EQ(events[0].groupName, "IMG_0002.CR3");
    EXPECT_EQ(events[0].source, PtpObjectSource::Buffer);
    // The log describes the object itself, not its group: the name is missing although the group
    // has one, and the format text is empty because 0xB103 has no name in the profile, while
    // 0x3801 would read EXIF/JPEG. The zero-based index 0 is shown as 1 of 2.
    EXPECT_TRUE(log.contains("[DEBUG] ptp: announcing (unnamed) (5 bytes, , buffer, 1 of 2, primary)"));
    EXPECT_TRUE(device.drainEvents().empty());
}

TEST_F(PtpDeviceTest, FinishAndProgressAreQueuedInOrder) {
    connect();
    device.reportProgress(4, 10, 100);
    device.finish(4, PtpDeviceStatus::OK, {1, 2, 3});
    // A status outside the enumeration is still queued and logged as a question mark; without
    // handles the log line has no object count.
    device.finish(5, static_cast<PtpDeviceStatus>(7));
    std::vector<PtpDeviceEvent> events = device.drainEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, PtpDeviceEvent::Progress);
    EXPECT_EQ(events[0].total, 100u);
    EXPECT_EQ(events[1].handles, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(log.contains("[DEBUG] ptp: request 4 finished OK with 3 object(s)"));
    EXPECT_EQ(log.count("[DEBUG] ptp: request 5 finished ?"), 1u);
    EXPECT_FALSE(log.contains("request 5 finished ? with"));
}

TEST_F(PtpDeviceTest, AnnouncementsTheStandardDriverCannotUseAreDroppedOrSkipped) {
    connect();
    // An event without a handle and one of another kind are passed over silently. Only the third
    // leads to a command, so a single step is scripted and a single driver line may appear in the
    // log.
    camera.queueEvent(test::cameraEvent(0x4002, {}));
    camera.queueEvent(test::cameraEvent(0x4006, {0x5005}));
    camera.queueEvent(test::cameraEvent(0x4002, {0x44}));
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x44}, 0x2009}});
    EXPECT_TRUE(device.tick(std::chrono::steady_clock::now()).empty());
    EXPECT_EQ(log.count("ptp/standard:"), 1u);
    EXPECT_TRUE(log.contains(
        "[WARNING] ptp/standard: object 0x00000044 was announced but its info could not be read - skipping it"));
}

TEST_F(PtpDeviceTest, DownloadWithoutBytesFails) {
    connect();
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(pictureInfo())},
                   {PtpOperation::GET_OBJECT, Params{0x42}}});
    EXPECT_FALSE(device.downloadObject(0x42).has_value());
    // The device writes the handle in decimal, 66 being 0x42, while the driver's own messages use
    // eight hexadecimal digits.
    EXPECT_TRUE(log.contains("[WARNING] ptp: object 66 did not download"));
}

TEST_F(PtpDeviceTest, DownloadShorterThanItsInfoFails) {
    connect();
    camera.append({{PtpOperation::GET_OBJECT_INFO, Params{0x42}, PTP_OK, {}, test::objectInfoPayload(pictureInfo())},
                   {PtpOperation::GET_OBJECT, Params{0x42}, PTP_OK, {}, std::vector<uint8_t>{1, 2, 3}}});
    // The driver compares the byte count with the size in the object information, so a transfer
    // that was answered OK can still fail.
    EXPECT_FALSE(device.downloadObject(0x42).has_value());
    EXPECT_TRUE(log.contains("[WARNING] ptp/standard: object 0x00000042 came short (3 of 5 bytes)"));
}

TEST_F(PtpDeviceTest, ReleaseEndsTheDriverAndClosesTheSession) {
    connect();
    // Scripted here because release closes the session at once; TearDown then finds it closed and
    // adds no second step.
    camera.append({{PtpOperation::CLOSE_SESSION}});
    device.release();
    EXPECT_EQ(device.driver(), nullptr);
    EXPECT_FALSE(device.session().isOpen());
    // With the driver gone, a call that needs one returns false.
    EXPECT_FALSE(device.openCard());
}

TEST_F(PtpDeviceTest, UnreadableDeviceInfoLeavesTheStandardDriverAndFails) {
    // The device information is asked for a second time after the first refusal, and connect gives
    // up only when that fails as well.
    camera.append({{PtpOperation::OPEN_SESSION}, {PtpOperation::GET_DEVICE_INFO, std::nullopt, 0x2002},
                   {PtpOperation::GET_DEVICE_INFO, std::nullopt, 0x2002}});
    EXPECT_FALSE(device.connect());
    EXPECT_EQ(device.deviceInfo(), PtpDeviceInfo{});
    EXPECT_NE(dynamic_cast<PtpStandardDriver*>(device.driver()), nullptr);
    EXPECT_EQ(device.profile().responseName(0x2001), "OK");  // the standard layer alone
    // Without a model name no body layer matches, so the width of 6000 from the test layer must
    // not appear.
    EXPECT_EQ(device.profile().sensorWidth, 0u);
}

TEST_F(PtpDeviceTest, NikonBodyWithoutInitiateCaptureIsSwitchedOff) {
    PtpDeviceInfo charging = test::cameraInfo("NIKON CORPORATION", "Z 6");
    // A list that is present but lacks 0x100E, InitiateCapture, is what marks the body as switched
    // off.
    charging.operations = {0x1001, 0x1002};
    camera.append(test::connectSteps(charging));
    EXPECT_FALSE(device.connect());
    EXPECT_NE(device.driver(), nullptr);
    EXPECT_NE(dynamic_cast<PtpNikonDriver*>(device.driver()), nullptr) << "chosen, but its handshake never runs";
    EXPECT_TRUE(log.contains(
        "[INFO] ptp: Z 6 appears to be switched off (charging over USB) - ignoring until it is powered on"));
}

TEST_F(PtpDeviceTest, NikonBodyWithAnEmptyOperationListIsNotSwitchedOff) {
    PtpDeviceInfo info = test::cameraInfo("Nikon", "Z 6");
    // An empty list says nothing about what the body can do, so it must not count as a missing
    // InitiateCapture, and connect succeeds.
    info.operations.clear();
    connect(info);
    EXPECT_FALSE(log.contains("switched off"));
    // The Nikon driver's handshake sends nothing the body does not list.
    EXPECT_NE(dynamic_cast<PtpNikonDriver*>(device.driver()), nullptr);
}

TEST(PtpDeviceTexts, StatusNamesAndTargetTexts) {
    EXPECT_STREQ(statusName(PtpDeviceStatus::UNSUPPORTED), "UNSUPPORTED");
    EXPECT_STREQ(statusName(PtpDeviceStatus::CANCELLED), "CANCELLED");
    EXPECT_STREQ(statusName(static_cast<PtpDeviceStatus>(7)), "?");
    // An id takes precedence over the raw number when a target has both, the same order
    // setProperty follows.
    EXPECT_EQ(targetText({String("auto"), 5}), "auto");
    EXPECT_EQ(targetText({std::nullopt, -3}), "-3");
    EXPECT_EQ(targetText({}), "(nothing)");
    EXPECT_STREQ(cameraPropertyId(static_cast<CameraProperty>(13)), "");
}

TEST(PtpStandardValueId, TextsStandardValuesAndNumbers) {
    EXPECT_EQ(ptpStandardValueId(0x5005, PtpValue{uint64_t{2}, 4}), "auto");
    EXPECT_EQ(ptpStandardValueId(0x5005, PtpValue{uint64_t{0x8001}, 4}), "32769");
    EXPECT_EQ(ptpStandardValueId(0x5013, PtpValue{uint64_t{3}, 4}), "timelapse");
    EXPECT_EQ(ptpStandardValueId(0x5013, PtpValue{uint64_t{4}, 4}), "4");
    // Names belong to a property: 2 is auto for 0x5005 but plain 2 for 0x5007, which has no named
    // values. A value beyond the named ones, such as 4 for 0x5013, also falls back to its number.
    EXPECT_EQ(ptpStandardValueId(0x5007, PtpValue{uint64_t{2}, 4}), "2");
    EXPECT_EQ(ptpStandardValueId(0x5010, PtpValue{int64_t{-1000}, 3}), "-1000");
    // Numbers are written as signed 64-bit values, so all bits set reads as -1.
    EXPECT_EQ(ptpStandardValueId(0x5008, PtpValue{~uint64_t{0}, 8}), "-1");
    EXPECT_EQ(ptpStandardValueId(0x5003, PtpValue{String("6000x4000"), 0xFFFF}), "6000x4000");
    // An array has no single value to name and gives an empty text.
    EXPECT_EQ(ptpStandardValueId(0x5005, PtpValue{std::vector<uint64_t>{1}, 0x4004}), "");
}

// Every value the standard properties name, as the PTP standard numbers them.
TEST(PtpStandardValueId, EveryStandardValueHasItsId) {
    struct Row {
        uint16_t property;
        uint64_t value;
        const char* id;
    };
    // The same number recurs under several properties with different ids, 2 being auto,
    // center-weighted or continuous, so a lookup has to use both columns.
    const Row rows[] = {
        {0x5005, 1, "manual"},          {0x5005, 2, "auto"},          {0x5005, 3, "auto-onepush"},
        {0x5005, 4, "daylight"},        {0x5005, 5, "fluorescent"},   {0x5005, 6, "tungsten"},
        {0x5005, 7, "flash"},           {0x500A, 1, "manual"},        {0x500A, 2, "auto"},
        {0x500A, 3, "auto-macro"},      {0x500B, 1, "average"},       {0x500B, 2, "center-weighted"},
        {0x500B, 3, "multi-spot"},      {0x500B, 4, "center-spot"},   {0x500E, 1, "manual"},
        {0x500E, 2, "auto"},            {0x500E, 3, "aperture-priority"}, {0x500E, 4, "shutter-priority"},
        {0x500E, 5, "program-creative"}, {0x500E, 6, "program-action"}, {0x500E, 7, "portrait"},
        {0x5013, 1, "single"},          {0x5013, 2, "continuous"},    {0x5013, 3, "timelapse"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ptpStandardValueId(row.property, PtpValue{row.value, 4}), row.id)
            << std::hex << row.property << " = " << row.value;
}

}  // namespace
}  // namespace qz
