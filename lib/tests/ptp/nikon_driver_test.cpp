// The Nikon driver on a PtpDevice over the simulated Nikon body and the fake USB bus, with a clock
// the test sets: the handshake, settle's give-up, the busy wait and its limits, the release chosen
// by the operation list and the storage mode, both properties, SDRAM announcements and downloads,
// and the frames a session left in the SDRAM, offered again at the next connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ptp/qzptp_context.h"
#include "ptp/qzptp_device.h"
#include "ptp/qzptp_nikon_driver.h"
#include "support/device_events.h"
#include "support/log_capture.h"
#include "support/nikon_body.h"
#include "support/ptp_camera.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::NikonBody;
using test::NikonBodyOptions;
using Params = std::vector<uint32_t>;
using Clock = std::chrono::steady_clock;

// Operation codes as the body records them. The tests count these in its command list and tell the
// body which of them to answer badly.
constexpr uint16_t kDeviceReady = 0x90C8, kAfDrive = 0x90C1, kDeleteSdram = 0x90C3, kRecInMedia = 0x9207,
                   kRecInSdram = 0x90C0, kInitiateCapture = 0x100E, kSetProp = 0x1016, kPartial = 0x101B,
                   kGetEvent = 0x90C7;

// Time the test moves: settle's pauses move it on by themselves.
struct TestClock {
    // An hour past the epoch, so no time the driver takes from it equals a default-constructed
    // time_point.
    Clock::time_point now = Clock::time_point{} + 1h;
    // Both lambdas hold this object's address, so the TestClock has to outlive the driver that was
    // given them. The second one stands in for a sleep: it adds the pause to `now` and returns at
    // once.
    PtpNikonClock clock() {
        return {[this] { return now; }, [this](std::chrono::milliseconds pause) { now += pause; }};
    }
};

// Returns once the system clock, which stamps each new group, has passed `stamp` (a second at most).
void waitForTheClockPast(uint64_t stamp) {
    // The deadline runs on the steady clock, so a system clock set back during the wait cannot
    // keep the loop going. Stamps count microseconds since the epoch, and a time equal to the
    // stamp still waits, because a group opened in that same microsecond would get the same
    // number.
    const auto deadline = Clock::now() + 1s;
    while (uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count()) <= stamp &&
           Clock::now() < deadline)
        std::this_thread::yield();
}

// Owns one simulated camera session from end to end. The body is plugged into the rig's bus, the
// executor is opened on that bus, the device is built on the executor, and the device makes the
// driver through the factory in open(). Tests act on the device, move time with tickAfter(), and
// then check the collected events, the body's command list and the log.
class NikonDriver : public testing::Test {
protected:
    void TearDown() override { stop(); }
    // Tears down whatever ran before, so a test may call it once per table row and get a new body
    // with an empty command list each time. The clock and the captured log are not reset: time
    // only moves on, and log lines from earlier rows stay.
    void start(NikonBodyOptions options = {}, std::vector<std::string> layers = test::nikonProfileLayers()) {
        stop();
        profiles = std::make_unique<test::ProfileFolder>(layers);
        rig = std::make_unique<test::UsbRig>();
        body = std::make_unique<NikonBody>(std::move(options));
        body->plug(rig->bus);
        open();
    }
    // Connects to the body that is already plugged in, whatever state it is in. That is why
    // connectAgain() can use it too. It returns void because the ASSERT macros leave the function
    // with a plain return.
    void open() {
        executor = rig->openFirst();
        ASSERT_TRUE(executor);
        // The device calls this factory once it knows the maker. Passing the test's clock here is
        // what lets limits of 30 and 120 seconds run without real waiting.
        device = std::make_unique<PtpDevice>(*executor, [this](PtpMaker maker, PtpDevice& d) {
            EXPECT_EQ(maker, PtpMaker::Nikon);
            return std::unique_ptr<PtpDriver>(std::make_unique<PtpNikonDriver>(d, clock.clock()));
        });
        ASSERT_TRUE(device->connect());
    }
    // Ends the session as a closing core does and connects to the same body afresh: a first
    // connection, with a new driver that knows nothing of the last one.
    void connectAgain() {
        // release() goes first, while executor and body still exist, because it talks to the
        // camera: it can run a final settle. The rig and the body are kept, so SDRAM objects,
        // property values and the command list carry over, while events of the old session are
        // dropped so that later counts cover the new one only.
        device->release();
        device.reset();
        executor.reset();
        finished.clear();
        added.clear();
        open();
    }
    void stop() {
        // Reverse order of creation: the device was built on *executor, the executor was opened
        // from the rig, and the body is plugged into the rig's bus, so each goes before what it
        // stands on.
        device.reset();
        executor.reset();
        body.reset();
        rig.reset();
        profiles.reset();
        finished.clear();
        added.clear();
    }
    // The static cast holds because the factory in open() makes nothing but a PtpNikonDriver. Call
    // it only while a device is connected.
    PtpNikonDriver& driver() { return static_cast<PtpNikonDriver&>(*device->driver()); }

    // Ticks at the clock's time `after` from now and keeps what finished.
    void tickAfter(Clock::duration after) {
        // The clock is moved before the tick and the same time is passed in, so the driver sees
        // one time whether it reads its clock or the tick's argument. With 0ms the tick runs at
        // the present time, which is enough to collect events already waiting.
        clock.now += after;
        // Two lists only: any kind other than Finished lands in `added`, so an exact count of
        // `added` also catches events a test did not expect.
        for (PtpDeviceEvent& event : device->tick(clock.now))
            (event.kind == PtpDeviceEvent::Finished ? finished : added).push_back(std::move(event));
    }
    // Empty as long as the request has not finished, which is how the tests check that something
    // is still waiting.
    std::optional<PtpDeviceStatus> statusOf(uint64_t requestId) const {
        return test::finishedStatus(finished, requestId);
    }
    // Counts from the creation of the body, handshake included and across connectAgain(). Tests
    // that care about one step take the number before it and compare the difference.
    size_t count(uint16_t code) const { return body->commandsOf(code).size(); }
    std::vector<uint16_t> codesSince(size_t from) const {
        std::vector<uint16_t> codes;
        const auto commands = body->commands();
        for (size_t i = from; i < commands.size(); ++i)
            codes.push_back(commands[i].code);
        return codes;
    }
    // The tick at the present time collects the Finished event, so statusOf(id) can be read right
    // after this returns.
    void setProperty(uint64_t id, CameraProperty property, const char* value) {
        device->setProperty(id, property, CameraPropertyTarget{String(value), std::nullopt});
        tickAfter(0ms);
    }

    // Members are destroyed in reverse order, so the log and the clock, declared first, outlive
    // the device and the driver that use them.
    test::LogCapture log;
    TestClock clock;
    std::unique_ptr<test::ProfileFolder> profiles;
    std::unique_ptr<test::UsbRig> rig;
    std::unique_ptr<NikonBody> body;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpDevice> device;
    // Both lists grow over a whole test until start(), stop() or connectAgain() clears them, so
    // request numbers within a test have to differ for statusOf() to be clear.
    std::vector<PtpDeviceEvent> finished, added;
};

// The SDRAM is emptied only once the event queue said it holds nothing.
TEST_F(NikonDriver, TheHandshakeTurnsApplicationModeOnAndEmptiesAnSdramThatHoldsNothing) {
    start();
    const auto commands = body->commands();
    std::vector<std::pair<uint16_t, Params>> sent;
    // The cut at 0x1003 drops the opening operations but keeps 0x1014 and 0x1016, which belong to
    // the handshake under test.
    for (const test::FakeCommand& command : commands)  // after the connection's standard operations
        if (command.code > 0x1003)
            sent.emplace_back(command.code, command.params);
    // The order is part of the check. The property is described (0x1014) before it is written
    // (0x1016), readiness is asked after the write, and the delete comes last because the event
    // queue has to be read first. The delete's parameter 0 stands for the whole SDRAM; a single
    // frame is deleted by its handle instead.
    EXPECT_EQ(sent, (std::vector<std::pair<uint16_t, Params>>{{0x90C2, {0}},
                                                              {0x1014, {0xD1F0}},
                                                              {0x1016, {0xD1F0}},
                                                              {kDeviceReady, {}},
                                                              {kGetEvent, {}},
                                                              {kDeleteSdram, {0}}}));
    EXPECT_EQ(body->current(0xD1F0), 1);
    EXPECT_TRUE(added.empty());
}

TEST_F(NikonDriver, TheShippedLayerNamesTheNikonCodesAndTheTwoStorageModes) {
    // Loads the first layer alone. The layers start() normally adds give the quality values, so
    // without them the reading below holds the storage mode and nothing else.
    start({}, {test::nikonProfileLayers()[0]});
    const PtpProfile& profile = device->profile();
    ASSERT_TRUE(profile.operation(0x90C8));
    EXPECT_EQ(profile.operation(0x90C8)->name, String("DeviceReady"));
    EXPECT_EQ(profile.eventName(0xC101), String("ObjectAddedInSdram"));
    ASSERT_TRUE(profile.property(0xD10B));
    EXPECT_EQ(profile.property(0xD10B)->values.size(), 2u);
    ASSERT_TRUE(profile.property(0xD1F0));
    const std::vector<CameraPropertyInfo> properties = device->readProperties();
    ASSERT_EQ(properties.size(), 1u) << "no CompressionSetting values are shipped";
    EXPECT_EQ(properties[0].property, CameraProperty::StorageMode);
}

TEST_F(NikonDriver, ResponseTextsNameTheAnswer) {
    start();
    EXPECT_EQ(driver().responseText(0), String("no answer"));
    // Answers are passed around as 0x10000 plus the 16-bit response code, which keeps 0 free for
    // no answer at all. So 0x1A002 is response 0xA002, and 0x1A123, which has no name, is shown as
    // the bare number.
    EXPECT_EQ(driver().responseText(0x1A002), String("OutOfFocus (0xA002)"));
    EXPECT_EQ(driver().responseText(0x12019), String("DeviceBusy (0x2019)"));
    EXPECT_EQ(driver().responseText(0x1A123), String("0xA123"));
}

TEST_F(NikonDriver, SettleGivesUpAfterThirtySecondsWithoutWaitingThem) {
    start();
    // Far more busy answers than settle can ask for, so it is the time limit that ends the wait
    // and not the body.
    body->busyNow(1'000'000);
    const auto before = clock.now;
    // The last answer is handed back in the same 0x10000 form: 0x2019, DeviceBusy.
    EXPECT_EQ(driver().settle(30'000ms), 0x12019u);
    // Only settle's own pauses move this clock, so the difference is exactly the sum of what it
    // waited: 300 pauses of 100 ms, and with the ask before the first pause 301 questions.
    EXPECT_EQ(clock.now - before, 30'000ms);
    EXPECT_EQ(count(kDeviceReady), 1u + 301u);  // the handshake's, then one per 100 ms and the first
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera is still busy after 30 s"));
}

TEST_F(NikonDriver, ABusyReleaseEndsOkOnceDeviceReadyStopsAnsweringBusy) {
    start();
    // Each tick below is 100 ms after the last and so asks once. The first three use up the busy
    // answers, and the fourth gets the OK that finishes the request.
    body->busyAfterStart(3);
    device->capture(1);
    for (int i = 0; i < 3; ++i)
        tickAfter(100ms);
    EXPECT_FALSE(statusOf(1));
    tickAfter(100ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    EXPECT_FALSE(driver().busy());
}

TEST_F(NikonDriver, DeviceReadyIsAskedAtMostEveryHundredMilliseconds) {
    start();
    body->busyAfterStart(1000);
    device->capture(1);
    // Taken after capture(), so a readiness question asked while starting the release is not
    // counted as one of the ticks'.
    const size_t before = count(kDeviceReady);
    tickAfter(0ms);
    EXPECT_EQ(count(kDeviceReady), before + 1) << "the first tick asks at once";
    tickAfter(50ms);
    // 50 + 49 = 99 ms since the last question, one short of the interval; the 1 ms tick below
    // reaches 100 and asks again.
    tickAfter(49ms);
    EXPECT_EQ(count(kDeviceReady), before + 1);
    tickAfter(1ms);
    EXPECT_EQ(count(kDeviceReady), before + 2);
}

TEST_F(NikonDriver, AFocusIsGivenUpAtTenSecondsAndACaptureAtOneHundredTwenty) {
    start();
    body->busyAfterStart(1'000'000);
    device->autofocus(1);
    tickAfter(0ms);
    // The limit counts from the start of the focus: at 9.9 s it still waits, and at exactly 10 s
    // it is given up.
    tickAfter(9'900ms);
    EXPECT_FALSE(statusOf(1));
    tickAfter(100ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera is still busy with the autofocus after 10 s"));

    // Ends the present busy spell only, since a body that is busy beforehand would have the
    // capture refused. The count given to busyAfterStart still applies, so the capture below goes
    // busy once it has started.
    body->busyNow(0);
    device->capture(2);
    tickAfter(0ms);
    // 119.9 s is still inside the capture's limit, and the next 100 ms bring it to exactly 120 s.
    tickAfter(119'900ms);
    EXPECT_FALSE(statusOf(2)) << "still waiting at the last ask before 120 s";
    tickAfter(100ms);
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera is still busy with the capture after 120 s"));
}

TEST_F(NikonDriver, ACaptureWhileAFocusWaitsIsRefusedAndTheFocusGoesOn) {
    start();
    body->busyAfterStart(2);
    device->autofocus(7);
    // No tick runs between the two requests, so the focus is certainly still open when the capture
    // comes in. The refusal costs the focus nothing: its two busy answers go to the ticks at 0 and
    // 100 ms, and the one at 200 ms finishes it.
    device->capture(8);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(8), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: capture refused - request 7 is still running"));
    tickAfter(100ms);
    tickAfter(100ms);
    EXPECT_EQ(statusOf(7), PtpDeviceStatus::OK);
    // The refused capture never reached the camera; no release was sent.
    EXPECT_EQ(count(kRecInMedia), 0u);
}

TEST_F(NikonDriver, OutOfFocusFailsWithItsOwnLine) {
    start();
    body->outOfFocusNext();
    device->capture(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera did not fire - it could not find focus (OutOfFocus)"));
    // Armed anew, since outOfFocusNext covers one start only. The capture and the focus report the
    // same answer with different log lines.
    body->outOfFocusNext();
    device->autofocus(2);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera could not find focus (OutOfFocus)"));
}

TEST_F(NikonDriver, ABusyBodyRefusesANewRequest) {
    start();
    // One busy answer is enough: the driver checks before it starts and refuses at once rather
    // than waiting. This is the opposite of busyAfterStart, where the request has begun and is
    // waited for.
    body->busyNow(1);
    device->capture(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: capture refused - the camera is busy"));
}

TEST_F(NikonDriver, WithoutDeviceReadyACaptureEndsAtOnceAndAutofocusIsUnsupported) {
    // Without DeviceReady the driver cannot ask when an operation has ended. A capture is
    // therefore reported OK as soon as it is accepted, and a focus, whose result could not be
    // learned, is not sent at all.
    start({.deviceReady = false});
    device->capture(1);
    device->autofocus(2);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::UNSUPPORTED);
    EXPECT_EQ(count(kAfDrive), 0u);
}

TEST_F(NikonDriver, AutofocusWithoutAfDriveIsUnsupported) {
    // DeviceReady is offered here, so it is the missing AfDrive alone that makes the focus
    // unsupported.
    start({.afDrive = false});
    device->autofocus(2);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::UNSUPPORTED);
}

// One row of the release table: what the body offers, the storage mode chosen, and the one
// operation with its parameters that must follow.
struct ReleaseCase {
    const char* name;
    bool recInMedia;
    const char* storage;
    uint16_t code;
    Params params;
};

TEST_F(NikonDriver, TheReleaseFollowsTheOperationListAndTheStorageMode) {
    // RecInMedia, where offered, serves both storage modes, with its second parameter telling them
    // apart: 1 for the host, 0 for the card. Without it the mode picks the operation itself,
    // RecInSdram for the host and InitiateCapture for the card.
    const std::vector<ReleaseCase> cases = {
        {"RecInMedia to the host", true, "host", kRecInMedia, {0xFFFFFFFE, 1}},
        {"RecInMedia to the card", true, "card", kRecInMedia, {0xFFFFFFFE, 0}},
        {"RecInSdram", false, "host", kRecInSdram, {0xFFFFFFFF}},
        {"InitiateCapture", false, "card", kInitiateCapture, {0, 0}},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new body per row, so exactly one release in its list can only come from this row's
        // capture.
        start({.recInMedia = c.recInMedia});
        setProperty(1, CameraProperty::StorageMode, c.storage);
        ASSERT_EQ(statusOf(1), PtpDeviceStatus::OK);
        device->capture(2);
        tickAfter(0ms);
        EXPECT_EQ(statusOf(2), PtpDeviceStatus::OK);
        const auto releases = body->commandsOf(c.code);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(releases[0].params, c.params);
    }
}

TEST_F(NikonDriver, DisconnectEndsAWaitingCaptureWithTheFinalSettle) {
    start();
    // No tick runs in this test. The questions release() asks while settling use up the five busy
    // answers, and the OK after them decides the capture's status.
    body->busyAfterStart(5);
    device->capture(1);
    device->release();
    // Nothing ticks after a release, so the finished event has to be fetched with drainEvents().
    EXPECT_EQ(device->drainEvents().at(0).status, PtpDeviceStatus::OK);
}

TEST_F(NikonDriver, DisconnectAfterThirtySecondsOfBusyFailsTheCapture) {
    start();
    body->busyAfterStart(1'000'000);
    device->capture(1);
    const auto before = clock.now;
    device->release();
    // Nothing moves the clock but the pauses made inside release(), so the difference is the
    // length of the final settle.
    EXPECT_EQ(clock.now - before, 30'000ms) << "the final settle waits its whole limit";
    const auto events = device->drainEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] nikon: the camera is still busy after 30 s"));
}

TEST_F(NikonDriver, WithoutApplicationModeInTheProfileNothingWritesIt) {
    // This profile still matches the body but describes no property, so the driver has no
    // ApplicationMode to write. Opening the card, closing it and releasing are the later steps
    // that write it otherwise, and all three run here.
    start({}, {"name = \"bare\"\nmatch = { vendorExtensionId = 0x0A }\n"});
    EXPECT_TRUE(device->openCard());
    device->closeCard();
    device->release();
    for (const auto& command : body->commandsOf(kSetProp))
        EXPECT_NE(command.params.at(0), 0xD1F0u);
    // The body starts at 0 and the handshake normally makes it 1, so a 0 at the end confirms what
    // the command list says.
    EXPECT_EQ(body->current(0xD1F0), 0);
}

TEST_F(NikonDriver, CardBrowsingTurnsApplicationModeOffThenOn) {
    start();
    // The handshake has already set the property to 1, so the 0 comes from openCard() and the 1
    // after closeCard() is a fresh write.
    EXPECT_TRUE(device->openCard());
    EXPECT_EQ(body->current(0xD1F0), 0);
    device->closeCard();
    EXPECT_EQ(body->current(0xD1F0), 1);
}

// One row: the size texts in the order the body lists them, and the bindings expected from them,
// largest first.
struct SizeCase {
    const char* name;
    std::vector<const char*> texts;
    std::vector<std::pair<const char*, CameraImageSize>> bindings;
};

TEST(NikonImageSizes, BindByPixelCount) {
    using enum CameraImageSize;
    // Sizes are ranked by width times height whatever order they come in: 6048x4024 has 24,337,152
    // pixels, 4528x3016 has 13,656,448 and 3024x2016 has 6,096,384. The largest is Large, the
    // smallest Small and all between are Medium, so four sizes give two Mediums and two give none.
    // A lone size is Large. Texts that are not exactly digits, x and digits are skipped, as is the
    // eleven-digit width.
    const std::vector<SizeCase> cases = {
        {"three", {"3024x2016", "6048x4024", "4528x3016"}, {{"6048x4024", Large}, {"4528x3016", Medium}, {"3024x2016", Small}}},
        {"four", {"6048x4024", "5504x3680", "4528x3016", "3024x2016"},
         {{"6048x4024", Large}, {"5504x3680", Medium}, {"4528x3016", Medium}, {"3024x2016", Small}}},
        {"malformed skipped", {"6048x4024", "", "x4024", "12345678901x2", "6048x", "60a8x4024", "6048x4024 "},
         {{"6048x4024", Large}}},
        {"two", {"10x10", "20x20"}, {{"20x20", Large}, {"10x10", Small}}},
        {"none", {}, {}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtpDevicePropDesc desc;
        // 0xFFFF is the PTP data type for strings, the form in which the body gives its sizes.
        desc.dataType = 0xFFFF;
        PtpPropEnumeration enumeration;
        for (const char* text : c.texts)
            enumeration.values.push_back(PtpValue{String(text), 0xFFFF});
        desc.form = enumeration;
        std::vector<NikonImageSizeBinding> expected;
        for (const auto& [text, size] : c.bindings)
            expected.push_back({String(text), size});
        EXPECT_EQ(PtpNikonDriver::buildImageSizeBindings(desc), expected);
    }
    // A range has no list of values to rank, so it binds nothing.
    PtpDevicePropDesc ranged;
    ranged.form = PtpPropRange{};
    EXPECT_TRUE(PtpNikonDriver::buildImageSizeBindings(ranged).empty());
}

// Keeps the order and any repeated ids, both of which the expectations below depend on.
std::vector<std::string> choiceIds(const CameraPropertyInfo& info) {
    std::vector<std::string> ids;
    for (const CameraPropertyValue& choice : info.choices)
        ids.emplace_back(choice.id.view());
    return ids;
}

TEST_F(NikonDriver, ReadsStorageModeThenQualityWithTheBodysSizes) {
    // Four sizes give two Medium bindings, and each format with a JPEG offers one choice per
    // binding: 1 for raw, 4 for raw-jpeg and 4 for jpeg make 9. That is why the medium ids appear
    // twice in the list.
    start({.qualities = {1, 4, 7, 9}, .imageSizes = {"6048x4024", "5504x3680", "4528x3016", "3024x2016"}});
    const std::vector<CameraPropertyInfo> properties = device->readProperties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].property, CameraProperty::StorageMode);
    EXPECT_EQ(properties[0].current, String("card"));
    EXPECT_EQ(choiceIds(properties[0]), (std::vector<std::string>{"card", "host"}));
    EXPECT_EQ(properties[0].choices[1].label, String("Host (computer)"));
    EXPECT_EQ(properties[1].property, CameraProperty::ImageQuality);
    EXPECT_TRUE(properties[1].writable);
    EXPECT_EQ(properties[1].current, String("jpeg-large"));
    EXPECT_EQ(choiceIds(properties[1]),
              (std::vector<std::string>{"raw", "raw-jpeg-large", "raw-jpeg-medium", "raw-jpeg-medium", "raw-jpeg-small",
                                        "jpeg-large", "jpeg-medium", "jpeg-medium", "jpeg-small"}))
        << "heif is never offered";
}

TEST_F(NikonDriver, AnUnknownStorageValueOrAGarbledDescriptorIsLeftOutOfTheReading) {
    start();
    // Set on the body directly, past the driver, to a value no profile entry covers. The property
    // stays in the reading with its choices and only its current value is blank.
    body->setCurrent(0xD10B, 5);
    std::vector<CameraPropertyInfo> properties = device->readProperties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].current, String()) << "a value the profile does not know";
    EXPECT_EQ(choiceIds(properties[0]), (std::vector<std::string>{"card", "host"}));

    // Too short to be a whole descriptor. With 1 as the last argument only the storage mode, which
    // is read first, is lost; with 2 further down the quality goes as well.
    body->answerWith(0x1014, {0x0B, 0xD1, 0x02}, 1);
    properties = device->readProperties();
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].property, CameraProperty::ImageQuality);
    body->answerWith(0x1014, {0x04, 0x50, 0x02, 0x00, 0x01}, 2);
    EXPECT_TRUE(device->readProperties().empty());
}

TEST_F(NikonDriver, QualityWritesTheFormatThenTheFirstSizeOfItsKind) {
    // Two sizes count as Medium here, 5504x3680 and 4528x3016. The write takes the first bound
    // one, which is the larger.
    start({.imageSizes = {"6048x4024", "5504x3680", "4528x3016", "3024x2016"}});
    setProperty(1, CameraProperty::ImageQuality, "raw-jpeg-medium");
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    EXPECT_EQ(body->current(0x5004), test::kNikonQualityRawJpeg);
    EXPECT_EQ(body->imageSize(), "5504x3680");
    std::vector<uint32_t> written;
    for (const auto& command : body->commandsOf(kSetProp))
        written.push_back(command.params.at(0));
    // 0xD1F0 is the handshake's write. Then the format (0x5004) goes before the size (0x5003).
    EXPECT_EQ(written, (std::vector<uint32_t>{0xD1F0, 0x5004, 0x5003}));
    EXPECT_TRUE(driver().rawPlusJpeg());

    setProperty(2, CameraProperty::ImageQuality, "raw");
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::OK);
    // The three writes so far plus one for the format.
    EXPECT_EQ(body->commandsOf(kSetProp).size(), 4u) << "raw writes 0x5004 only";
    EXPECT_FALSE(driver().rawPlusJpeg());

    // The refusals differ on purpose. An id that is a known quality but has no value in the
    // profile is UNSUPPORTED, as is a property this driver does not handle. A value the body turns
    // down and an id that is no quality at all are FAILED.
    setProperty(3, CameraProperty::ImageQuality, "craw");
    EXPECT_EQ(statusOf(3), PtpDeviceStatus::UNSUPPORTED) << "the profile has no value for it";
    setProperty(7, CameraProperty::ImageQuality, "heif");
    EXPECT_EQ(statusOf(7), PtpDeviceStatus::FAILED) << "the body refuses the profile's value";
    setProperty(4, CameraProperty::ImageQuality, "nonsense");
    EXPECT_EQ(statusOf(4), PtpDeviceStatus::FAILED);
    setProperty(5, CameraProperty::WhiteBalance, "auto");
    EXPECT_EQ(statusOf(5), PtpDeviceStatus::UNSUPPORTED);
    // A target carrying the second field instead of an id text; the storage mode can only be
    // chosen by id.
    device->setProperty(6, CameraProperty::StorageMode, CameraPropertyTarget{std::nullopt, 1});
    tickAfter(0ms);
    EXPECT_EQ(statusOf(6), PtpDeviceStatus::UNSUPPORTED);
}

// Every value a user can choose on a body offering them all: each is written by the shipped and
// model profile's number (and, with a JPEG, the size text bound to it), and read back as chosen.
TEST_F(NikonDriver, EveryChoiceIsWrittenByItsNumberAndReadBack) {
    start();
    struct Row {
        CameraProperty property;
        const char* id;
        int64_t wire;
        const char* size;  // the 0x5003 text written with it; null when none is
        const char* label;
    };
    using P = CameraProperty;
    // The order counts: "host" comes before "card", so the session ends with delivery to the host
    // off, which the last line of the test checks. The sizes are those of a body with three, so
    // each kind has exactly one.
    const Row rows[] = {
        {P::StorageMode, "host", test::kNikonMediaSdram, nullptr, "Host (computer)"},
        {P::StorageMode, "card", test::kNikonMediaCard, nullptr, "Card"},
        {P::ImageQuality, "raw", test::kNikonQualityRaw, nullptr, "RAW"},
        {P::ImageQuality, "raw-jpeg-large", test::kNikonQualityRawJpeg, "6048x4024", "RAW + JPEG (Large)"},
        {P::ImageQuality, "raw-jpeg-medium", test::kNikonQualityRawJpeg, "4528x3016", "RAW + JPEG (Medium)"},
        {P::ImageQuality, "raw-jpeg-small", test::kNikonQualityRawJpeg, "3024x2016", "RAW + JPEG (Small)"},
        {P::ImageQuality, "jpeg-large", test::kNikonQualityJpeg, "6048x4024", "JPEG (Large)"},
        {P::ImageQuality, "jpeg-medium", test::kNikonQualityJpeg, "4528x3016", "JPEG (Medium)"},
        {P::ImageQuality, "jpeg-small", test::kNikonQualityJpeg, "3024x2016", "JPEG (Small)"},
    };
    uint64_t request = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const size_t sizeWrites = body->commandsOf(kSetProp).size();
        // A new number for each row, because finished events pile up over the loop and statusOf()
        // looks them up by request.
        setProperty(++request, row.property, row.id);
        ASSERT_EQ(statusOf(request), PtpDeviceStatus::OK);
        EXPECT_EQ(body->current(row.property == P::StorageMode ? 0xD10B : 0x5004), row.wire);
        if (row.size) {
            EXPECT_EQ(body->imageSize(), row.size);
        } else if (row.property == P::ImageQuality) {
            EXPECT_EQ(body->commandsOf(kSetProp).size(), sizeWrites + 1) << "no size is written";
        }
        const std::vector<CameraPropertyInfo> properties = device->readProperties();
        const auto info = std::find_if(properties.begin(), properties.end(),
                                       [&](const CameraPropertyInfo& p) { return p.property == row.property; });
        ASSERT_NE(info, properties.end());
        // Reading back "jpeg-medium" takes both properties: the format number alone would leave
        // three sizes to choose from.
        EXPECT_EQ(info->current, String(row.id));
        const auto choice = std::find_if(info->choices.begin(), info->choices.end(),
                                         [&](const CameraPropertyValue& value) { return value.id == String(row.id); });
        ASSERT_NE(choice, info->choices.end());
        EXPECT_EQ(choice->label, String(row.label));
    }
    EXPECT_EQ(driver().hostDelivery(), false) << "the last storage mode chosen was the card";
}

TEST_F(NikonDriver, StorageModeDecidesDelivery) {
    start();
    setProperty(1, CameraProperty::StorageMode, "host");
    EXPECT_TRUE(driver().hostDelivery());
    EXPECT_EQ(body->current(0xD10B), test::kNikonMediaSdram);
    setProperty(2, CameraProperty::StorageMode, "card");
    EXPECT_FALSE(driver().hostDelivery());
    setProperty(3, CameraProperty::StorageMode, "both");
    EXPECT_EQ(statusOf(3), PtpDeviceStatus::FAILED) << "the profile has no value for it";
    // The next property write is answered busy. The delivery must follow what the body accepted:
    // had it switched anyway, the driver would expect frames in the SDRAM while the body records
    // to its card.
    body->answerBusy(kSetProp, 1);
    setProperty(4, CameraProperty::StorageMode, "host");
    EXPECT_EQ(statusOf(4), PtpDeviceStatus::FAILED);
    EXPECT_FALSE(driver().hostDelivery()) << "a refused write keeps the previous delivery";
}

TEST_F(NikonDriver, ABodyAlreadySetToTheHostDeliversOnceItsStorageModeIsRead) {
    // The body was set to the SDRAM before the connection. The driver starts out assuming no host
    // delivery and learns the real mode only when the properties are read.
    start({.media = test::kNikonMediaSdram});
    EXPECT_FALSE(driver().hostDelivery());
    device->readProperties();
    EXPECT_TRUE(driver().hostDelivery());
    EXPECT_EQ(driver().recordingMedia(), 1);
    device->capture(1);
    tickAfter(0ms);
    // The second parameter is 1 although this session never wrote the storage mode; reading it was
    // enough.
    EXPECT_EQ(body->commandsOf(kRecInMedia).at(0).params, (Params{0xFFFFFFFE, 1}));
    EXPECT_EQ(added.size(), 1u);
}

TEST_F(NikonDriver, WithTheCardNoEventsAreAsked) {
    start();
    const size_t polls = count(kGetEvent);  // the connection's own
    device->capture(1);
    tickAfter(0ms);
    // A whole second passes, ten times the interval between readiness questions, and still the
    // event queue is not asked.
    tickAfter(1s);
    EXPECT_EQ(count(kGetEvent), polls);
    EXPECT_EQ(body->releasesToCard(), 1);
}

TEST_F(NikonDriver, ARawPlusJpegReleaseIsOneGroupAndTheNextReleaseAnother) {
    start({.quality = test::kNikonQualityRawJpeg});
    setProperty(1, CameraProperty::StorageMode, "host");
    // The quality came with the body and was not written through the driver, so this reading is
    // what gives the driver its value.
    device->readProperties();
    device->capture(2);
    tickAfter(0ms);
    // One release, two objects: the NEF comes first and leads the group, and the JPEG carries the
    // same group number and the NEF's name as group name.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].groupId, added[1].groupId);
    EXPECT_NE(added[0].groupId, 0u);
    EXPECT_TRUE(added[0].groupPrimary);
    EXPECT_FALSE(added[1].groupPrimary);
    EXPECT_EQ(added[0].groupName, String("DSC_001.NEF"));
    EXPECT_EQ(added[1].groupName, String("DSC_001.NEF"));
    EXPECT_EQ(added[1].format, 0x3800);
    EXPECT_EQ(added[0].groupCount, 2);
    EXPECT_EQ(added[0].source, PtpObjectSource::Buffer);
    EXPECT_TRUE(added[0].fetchNow);
    const uint64_t first = added[0].groupId;
    // Group numbers come from the system clock, not the test's clock. Without a real wait the next
    // group could get the same number, and the comparison below would fail by chance.
    waitForTheClockPast(first);
    device->capture(3);
    tickAfter(200ms);
    ASSERT_EQ(added.size(), 4u);
    EXPECT_NE(added[2].groupId, first);
    // Nothing has been reported as kept, so all four objects of the two releases are still held.
    EXPECT_EQ(driver().sdramHandles().size(), 4u);
}

// Shots fired with the body's own button reach the driver with no capture of its own to open a new
// group: only the capture-complete event between them keeps each pair apart.
TEST_F(NikonDriver, RawPlusJpegShotsFiredOnTheBodyAreAGroupEach) {
    start({.quality = test::kNikonQualityRawJpeg});
    setProperty(1, CameraProperty::StorageMode, "host");
    device->readProperties();
    for (int shot = 0; shot < 3; ++shot) {
        // `added` is empty before the first shot, so there is no stamp to wait past yet.
        if (!added.empty())
            waitForTheClockPast(added.back().groupId);
        body->releaseOnBody();
        tickAfter(200ms);
    }
    ASSERT_EQ(added.size(), 6u);
    // Each shot gives two neighbouring entries: shot 1 is added[2] and added[3].
    for (size_t shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(shot);
        EXPECT_NE(added[2 * shot].groupId, 0u);
        EXPECT_EQ(added[2 * shot].groupId, added[2 * shot + 1].groupId);
        EXPECT_TRUE(added[2 * shot].groupPrimary);
        EXPECT_FALSE(added[2 * shot + 1].groupPrimary);
    }
    EXPECT_NE(added[2].groupId, added[0].groupId);
    EXPECT_NE(added[4].groupId, added[2].groupId);
    EXPECT_EQ(body->releasesToSdram(), 3);
}

TEST_F(NikonDriver, JpegOnlyReleasesStandAlone) {
    start();
    setProperty(1, CameraProperty::StorageMode, "host");
    device->capture(2);
    tickAfter(0ms);
    ASSERT_EQ(added.size(), 1u);
    // Group number 0 means no group, and the object counts as one of one.
    EXPECT_EQ(added[0].groupId, 0u);
    EXPECT_EQ(added[0].groupCount, 1);
}

TEST_F(NikonDriver, ObjectsAreReadInChunksOfAtMost256KiB) {
    start();
    // Put straight into the body's buffer without an announcement; a download needs the handle
    // only.
    const uint32_t handle = body->addBufferObject({.name = "DSC_0001.JPG", .bytes = std::vector<uint8_t>(600 * 1024, 7)});
    std::optional<PtpDownloadedObject> object = device->downloadObject(handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->data.size(), 600u * 1024);
    std::vector<uint32_t> asked;
    for (const auto& command : body->commandsOf(kPartial))
        asked.push_back(command.params.at(2));
    // 600 KiB is 614,400 bytes: two full chunks of 262,144 and a rest of 90,112. The third
    // parameter of the partial read is the number of bytes asked for.
    EXPECT_EQ(asked, (std::vector<uint32_t>{262144, 262144, 90112}));
}

// The SDRAM copy is the only one: a refused or empty chunk keeps nothing and leaves the object for
// the next attempt, which reads it whole.
TEST_F(NikonDriver, AFailedChunkLeavesTheObjectInTheSdramForTheNextAttempt) {
    // `fail` runs after the frame is announced and before its download, so it spoils exactly the
    // first chunk and the second attempt is answered normally.
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { body->answerBusy(kPartial, 1); }},
        {"empty", [&] { body->cutDataPhase(kPartial, 0); }},
    };
    start();
    setProperty(1, CameraProperty::StorageMode, "host");
    // Request 1 was the storage mode; the captures take 2 and 3.
    uint64_t requestId = 1;
    for (const Case& c : cases) {
        added.clear();
        device->capture(++requestId);
        tickAfter(0ms);
        ASSERT_EQ(added.size(), 1u) << c.name;
        const uint32_t handle = added[0].handle;
        const size_t deletes = count(kDeleteSdram);
        c.fail();
        EXPECT_FALSE(device->downloadObject(handle)) << c.name;
        EXPECT_TRUE(driver().sdramHandles().contains(handle)) << c.name;
        const std::optional<PtpDownloadedObject> object = device->downloadObject(handle);
        ASSERT_TRUE(object) << c.name;
        EXPECT_EQ(object->data.size(), body->object(handle)->bytes.size()) << c.name;
        EXPECT_TRUE(driver().sdramHandles().contains(handle)) << c.name << ": held until it is kept";
        EXPECT_EQ(count(kDeleteSdram), deletes) << c.name << ": nothing deleted before it is kept";
        // This call, not the finished download, is what deletes the frame. The body's object is
        // looked up before it, since afterwards it is gone.
        device->objectKept(handle);
        EXPECT_FALSE(driver().sdramHandles().contains(handle)) << c.name;
        ASSERT_EQ(count(kDeleteSdram), deletes + 1) << c.name << ": the kept frame leaves the SDRAM";
        // The delete names this one handle. A 0 here would empty the whole SDRAM, frames not yet
        // kept included.
        EXPECT_EQ(body->commandsOf(kDeleteSdram).back().params, Params{handle}) << c.name;
        EXPECT_FALSE(body->object(handle)) << c.name;
    }
    EXPECT_TRUE(log.contains("came short (0 of 3797 bytes) - left on the body"));
}

// What a session left in the SDRAM (here released on the body after the driver's last poll) is
// only there: the next first connection announces it, before the storage mode is even read, and
// empties the SDRAM only when the body names nothing in it. A body without GetEvent names nothing
// because it cannot: its SDRAM is left as it is, held frames or none.
TEST_F(NikonDriver, AFirstConnectionEmptiesTheSdramOnlyWhenTheBodyNamesNothingInIt) {
    // One row: what the body offers and holds when the new session begins, how many frames that
    // session must announce, and whether it may empty the SDRAM.
    struct Case {
        const char* name;
        bool getEvent;  // the body offers GetEvent
        int64_t quality;
        int releases;
        std::function<void()> arrange;  // after the releases, before the new session
        size_t announced;
        bool emptied;
    };
    // Announcing nothing is not the same as holding nothing. In the rows where the object
    // information or the event queue is refused, no frame is announced, yet the SDRAM must stay as
    // it is, because the driver has no proof that it is empty. Two RAW + JPEG shots make four
    // objects and so four announcements.
    const std::vector<Case> cases = {
        {"nothing held", true, test::kNikonQualityJpeg, 0, [] {}, 0, true},
        {"a JPEG held", true, test::kNikonQualityJpeg, 1, [] {}, 1, false},
        {"two RAW + JPEG shots held", true, test::kNikonQualityRawJpeg, 2, [] {}, 4, false},
        {"a frame whose information is refused", true, test::kNikonQualityJpeg, 1,
         [&] { body->answerBusy(0x1008, 1); }, 0, false},
        {"an event queue that does not answer", true, test::kNikonQualityJpeg, 1,
         [&] { body->answerBusy(kGetEvent, 1); }, 0, false},
        {"a JPEG held by a body without GetEvent", false, test::kNikonQualityJpeg, 1, [] {}, 0, false},
        {"nothing held by a body without GetEvent", false, test::kNikonQualityJpeg, 0, [] {}, 0, false},
    };
    for (const Case& c : cases) {
        start({.getEvent = c.getEvent, .media = test::kNikonMediaSdram, .quality = c.quality});
        for (int shot = 0; shot < c.releases; ++shot)
            body->releaseOnBody();
        const size_t held = body->sdramObjects().size();
        // Arranged before connecting, so the refusal meets the new session's handshake and not the
        // releases.
        c.arrange();
        // The first connection may already have emptied the SDRAM, so only deletes beyond this
        // number belong to the new session.
        const size_t deletes = count(kDeleteSdram);
        connectAgain();
        EXPECT_FALSE(driver().hostDelivery()) << c.name << ": the storage mode is not read yet";
        // connectAgain() cleared `added`, so what this tick brings was found by the new connection
        // alone.
        tickAfter(0ms);
        EXPECT_EQ(added.size(), c.announced) << c.name;
        for (const PtpDeviceEvent& event : added) {
            EXPECT_EQ(event.source, PtpObjectSource::Buffer) << c.name;
            EXPECT_TRUE(event.fetchNow) << c.name;
            EXPECT_TRUE(driver().sdramHandles().contains(event.handle)) << c.name;
        }
        const std::vector<test::FakeCommand> sent = body->commandsOf(kDeleteSdram);
        // The deletes sent since the count was taken. The cast to long gives the signed offset
        // that iterators use.
        const std::vector<test::FakeCommand> since(sent.begin() + long(deletes), sent.end());
        EXPECT_EQ(since.size(), c.emptied ? 1u : 0u) << c.name;
        if (c.emptied) {
            EXPECT_EQ(since.at(0).params, Params{0}) << c.name;
        } else {
            EXPECT_EQ(body->sdramObjects().size(), held) << c.name << ": the SDRAM still holds its frames";
        }
    }
}

// Recovered frames go as they were shot: the two files of a RAW + JPEG release as one group (told
// by their names, the quality at the time being unknown), each release its own; each is deleted
// from the SDRAM only once it is kept.
TEST_F(NikonDriver, FramesLeftInTheSdramAreOfferedAgainAsTheyWereShotAndLeaveItOnceKept) {
    start({.media = test::kNikonMediaSdram, .quality = test::kNikonQualityRawJpeg});
    body->releaseOnBody();
    body->releaseOnBody();
    // Changed on the body after two RAW + JPEG shots, so the quality found at the next connection
    // is wrong for those two. Grouping by it would split their pairs.
    body->setCurrent(0x5004, test::kNikonQualityJpeg);
    body->releaseOnBody();
    connectAgain();
    tickAfter(0ms);
    // Two shots of two files and one of one: 2 + 2 + 1.
    ASSERT_EQ(added.size(), 5u);
    EXPECT_EQ(added[0].groupId, added[1].groupId);
    EXPECT_EQ(added[2].groupId, added[3].groupId);
    EXPECT_NE(added[0].groupId, added[2].groupId);
    EXPECT_NE(added[0].groupId, 0u);
    EXPECT_NE(added[2].groupId, 0u);
    // Positions of the two NEFs; the JPEG of each pair follows directly.
    for (const size_t i : {size_t{0}, size_t{2}}) {
        EXPECT_EQ(added[i].groupCount, 2) << i;
        EXPECT_TRUE(added[i].groupPrimary) << i << ": the NEF";
        EXPECT_FALSE(added[i + 1].groupPrimary) << i + 1 << ": the JPEG";
        EXPECT_EQ(added[i].format, 0x3800) << i;
        EXPECT_EQ(added[i + 1].groupName, added[i].groupName) << i;
    }
    EXPECT_EQ(added[0].groupName, String("DSC_001.NEF"));
    EXPECT_EQ(added[4].filename, String("DSC_003.JPG"));
    EXPECT_EQ(added[4].groupId, 0u) << "a JPEG alone stands alone";
    EXPECT_EQ(added[4].groupCount, 1);

    const size_t deletes = count(kDeleteSdram);
    for (const PtpDeviceEvent& event : added) {
        const std::optional<PtpDownloadedObject> object = device->downloadObject(event.handle);
        ASSERT_TRUE(object) << event.filename.view();
        EXPECT_EQ(object->data.size(), body->object(event.handle)->bytes.size()) << event.filename.view();
    }
    EXPECT_EQ(count(kDeleteSdram), deletes) << "read is not kept";
    // Keeps the first NEF only. Its JPEG stays, so a group leaves the SDRAM file by file and not
    // as a whole.
    device->objectKept(added[0].handle);
    ASSERT_EQ(count(kDeleteSdram), deletes + 1);
    EXPECT_EQ(body->commandsOf(kDeleteSdram).back().params, Params{added[0].handle});
    EXPECT_EQ(body->sdramObjects().size(), 4u);

    // Quit again with four unkept: the next session offers exactly those four.
    connectAgain();
    tickAfter(0ms);
    EXPECT_EQ(added.size(), 4u);
    // No further delete: with four frames still named by the body, this connection must not empty
    // the SDRAM.
    EXPECT_EQ(count(kDeleteSdram), deletes + 1);
}

// A new session (after a reset) makes the body name every SDRAM object again; one already
// announced and not yet kept is the engine's already, so it is not announced twice.
TEST_F(NikonDriver, AnObjectNamedAgainIsNotAnnouncedTwice) {
    start();
    setProperty(1, CameraProperty::StorageMode, "host");
    device->capture(2);
    tickAfter(0ms);
    ASSERT_EQ(added.size(), 1u);
    const uint32_t handle = added[0].handle;
    // An event answer made by hand: one event, its code 0xC101, and the handle that was already
    // announced.
    body->answerWith(kGetEvent, test::WireBytes().u16(1).u16(0xC101).u32(handle));
    tickAfter(200ms);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_TRUE(driver().sdramHandles().contains(handle));
}

TEST_F(NikonDriver, AnEmptyObjectIsAFailedDownload) {
    start();
    // No bytes are given, so the object has size 0. The download fails before a single partial
    // read is sent.
    const uint32_t handle = body->addBufferObject({.name = "EMPTY.JPG"});
    EXPECT_FALSE(device->downloadObject(handle));
    EXPECT_EQ(count(kPartial), 0u);
}

// Two announcements whose ObjectInfo answers are far larger than the event payload they came in.
TEST_F(NikonDriver, BigObjectInfosDoNotDisturbTheEventsStillToCome) {
    // A prefix of 200 characters makes each ObjectInfo long. Both events arrive in one payload,
    // and the information for the first is fetched while the second is still to be read, so an
    // answer written over that payload would spoil the second handle.
    start({.quality = test::kNikonQualityRawJpeg, .namePrefix = std::string(200, 'N')});
    setProperty(1, CameraProperty::StorageMode, "host");
    device->readProperties();
    device->capture(2);
    tickAfter(0ms);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0].handle, added[1].handle);
    // In the order the body holds them, which also shows that the second handle came through
    // whole.
    EXPECT_EQ(added[0].handle, body->sdramObjects().at(0));
    EXPECT_EQ(added[1].handle, body->sdramObjects().at(1));
}

TEST_F(NikonDriver, AnEventWithoutParametersIsIgnoredAndAnUnreadableObjectIsNotAnnounced) {
    start();
    setProperty(1, CameraProperty::StorageMode, "host");
    // Three events in one answer. The first announces handle 0x9999, which the body does not hold,
    // so its information cannot be read; the other two are not announcements and must pass without
    // an event.
    body->answerWith(kGetEvent, test::WireBytes().u16(3).u16(0xC101).u32(0x9999).u16(0xC102).u32(0).u16(0x4001).u32(1));
    tickAfter(0ms);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(log.contains("[WARNING] nikon: getObjectInfo failed for SDRam handle 0x00009999"));
    // A handle that could not be read is not taken into the held set either, so the set lists only
    // objects that were announced.
    EXPECT_TRUE(driver().sdramHandles().empty());
}

}  // namespace
}  // namespace qz
