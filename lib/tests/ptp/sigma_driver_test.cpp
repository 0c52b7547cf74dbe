// The Sigma driver on a PTP device over the simulated Sigma body and the fake USB bus, with the
// ticks given their time: the connection, the STILL/CINE switch, the thirteen settings and their
// verified writes, captures followed through the image database (oldest first, across the wrap of
// its ring too), the poll cadence, time-outs, the stall, shots taken on the body, file
// announcements (once each, however the listing comes and goes) and downloads, and hostile blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_sigma_driver.h"
#include "support/device_events.h"
#include "support/fake_usb.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/sigma_body.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::FakeCommand;
using test::SigmaBody;
using test::SigmaBodyFile;
using test::SigmaShot;
using Clock = std::chrono::steady_clock;
using Values = std::array<uint64_t, 16>;

// Operation codes, used to count what the driver sent and to aim the body's knobs at one
// operation.
constexpr uint16_t kGetGroup1 = 0x9012, kCaptStatus = 0x9015, kSetGroup1 = 0x9016, kSetGroup2 = 0x9017,
                   kSetGroup3 = 0x9018, kSnap = 0x901B, kClear = 0x901C, kPartial = 0x9022, kSetGroup4 = 0x9024,
                   kCamStatus2 = 0x902C, kPictFileInfo2 = 0x902D, kCloseApplication = 0x902F, kSetMovie = 0x9034,
                   kConfigApi = 0x9035, kSetOpPermission = 0x903A;

// The content is made from the address, so files at different addresses can be told apart by their
// bytes. The record leaves out the size; the listing reports the content's length.
SigmaBodyFile fileOf(uint32_t address, const std::string& name, const std::string& extension, size_t size) {
    return {{.address = address, .extension = extension, .name = name, .width = 6000, .height = 4000},
            test::fakeObjectBytes(address, size)};
}

// Runs the real driver inside a PtpDevice, with time under the test's control. A request such as a
// capture is made on the device; its result and the files found come out of the ticks, where
// tickAfter sorts them into finished and added. Downloads are called directly.
class SigmaDriver : public testing::Test {
protected:
    // Downloads the file and, when it came whole, tells the driver it is kept, as the engine does.
    std::optional<PtpDownloadedObject> fetch(uint32_t handle) {
        // Reading and keeping are separate steps. A download alone leaves the ImageID on the body,
        // and objectKept is what permits clearing it; tests that want a file read but not kept
        // call downloadObject themselves.
        std::optional<PtpDownloadedObject> object = device->downloadObject(handle);
        if (object)
            device->objectKept(handle);
        return object;
    }
    // Plugs the body (arranged first) and connects the device; the driver's DeviceBusy pauses are
    // counted, not slept.
    void start(const std::function<void(SigmaBody&)>& arrange = [](SigmaBody& b) { b.setTypicalSettings(); },
               bool connects = true) {
        // The body is arranged before it is plugged in, because the driver reads its state and
        // settings while connecting.
        if (arrange)
            arrange(body);
        body.plug(rig.bus);
        open();
        // A refused handshake leaves the device connected with control closed, so connect()
        // succeeds in both cases and the difference shows here.
        EXPECT_EQ(driver().controlOpen(), connects);
    }
    void open() {
        executor = rig.openFirst();
        ASSERT_TRUE(executor);
        // The device picks the maker and asks this factory for the driver. The maker is checked
        // here so that a body not recognised as Sigma fails with a clear message.
        device = std::make_unique<PtpDevice>(*executor, [this](PtpMaker maker, PtpDevice& d) {
            EXPECT_EQ(maker, PtpMaker::Sigma);
            // maxDownloadBytes is copied into the limits at this moment, so a test has to change
            // it before start(). The pause function replaces sleeping, which keeps a test with a
            // hundred retries fast and lets it count them.
            PtpSigmaLimits limits{.maxDownloadBytes = maxDownloadBytes, .pause = [this](std::chrono::milliseconds pause) {
                                           ++pauses;
                                           paused += pause;
                                       }};
            return std::unique_ptr<PtpDriver>(std::make_unique<PtpSigmaDriver>(d, limits));
        });
        ASSERT_TRUE(device->connect());
    }
    // Ends the session as a closing core does and connects to the same body afresh, with a new
    // driver that knows nothing of the last one.
    void connectAgain() {
        // Released first, so the farewell still goes over an open connection. The device goes
        // before the executor it uses.
        device->release();
        device.reset();
        executor.reset();
        // The events of the old connection are dropped, so the counts checked afterwards belong to
        // the new one.
        finished.clear();
        added.clear();
        open();
    }
    // The cast holds because the factory in open() creates no other kind of driver.
    PtpSigmaDriver& driver() { return static_cast<PtpSigmaDriver&>(*device->driver()); }

    // Ticks at the clock's time moved on by `after`; keeps what finished and what was announced.
    void tickAfter(Clock::duration after) {
        // The driver gets its time from here alone, so a test can sit exactly on a deadline or one
        // millisecond before it.
        now += after;
        for (PtpDeviceEvent& event : device->tick(now))
            (event.kind == PtpDeviceEvent::Finished ? finished : added).push_back(std::move(event));
    }
    std::optional<PtpDeviceStatus> statusOf(uint64_t requestId) const {
        return test::finishedStatus(finished, requestId);
    }
    // Makes one write and returns its result. The tick of 0 ms delivers the finished event without
    // moving time on.
    PtpDeviceStatus set(CameraProperty property, std::optional<String> value, std::optional<int64_t> raw = {}) {
        // Ids start at 101, clear of the small numbers that the tests choose for their captures.
        const uint64_t id = ++lastRequest;
        device->setProperty(id, property, CameraPropertyTarget{std::move(value), raw});
        tickAfter(0ms);
        // CANCELLED stands for a write that reported nothing. No caller expects it, so a missing
        // result shows as a failure.
        return statusOf(id).value_or(PtpDeviceStatus::CANCELLED);
    }
    size_t count(uint16_t code) const { return body.commandsOf(code).size(); }
    // Each call has the driver read its settings again, so it shows what the body holds now and
    // uses up any knob set on those reads.
    std::optional<CameraPropertyInfo> property(CameraProperty which) {
        for (CameraPropertyInfo& info : device->readProperties())
            if (info.property == which)
                return info;
        return std::nullopt;
    }
    // The current value of the property; "<absent>" when the driver lists none.
    std::string currentOf(CameraProperty which) {
        const std::optional<CameraPropertyInfo> info = property(which);
        return info ? std::string(info->current.view()) : "<absent>";
    }
    // The fields a SetDataGroup sent: its mask and the bytes after it.
    static std::vector<uint8_t> sentPayload(const FakeCommand& command) {
        // Cuts off the length in front and the checksum at the end. What is left is the two mask
        // bytes, low byte first, and the fields sent. The block must have at least those two outer
        // bytes.
        const std::vector<uint8_t>& block = command.dataOut;
        return std::vector<uint8_t>(block.begin() + 1, block.end() - 1);
    }

    test::LogCapture log;
    test::UsbRig rig;
    SigmaBody body;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpDevice> device;
    // Starts an hour past the clock's zero and moves through tickAfter only.
    Clock::time_point now = Clock::time_point{} + 1h;
    // Results of requests, and everything else a tick reported, which in these tests means
    // announced files.
    std::vector<PtpDeviceEvent> finished, added;
    uint64_t lastRequest = 100;
    // A test that wants a lower bound sets this before start(), since open() copies it.
    size_t maxDownloadBytes = PtpSigmaLimits::MAX_DOWNLOAD_BYTES;
    int pauses = 0;
    std::chrono::milliseconds paused{0};
};

TEST_F(SigmaDriver, ConnectTakesControlLogsTheBodyAndSeedsTheDatabase) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setConfig("fp L", "93929001", "2.01", 1.5f);
        // A database from head 250 to tail 3 crosses the end of the ring. The tail is the next
        // ImageID to be used and holds no image, so nine are seeded: 250 to 255 and 0 to 2. The
        // list below has 0 first because the images are kept sorted by number.
        b.setImageDb(250, 3);
    });
    EXPECT_TRUE(log.contains("[INFO] ptp/sigma: fp L firmware 2.01 in Camera Control (communication version 1.5)"));
    EXPECT_EQ(count(kSetGroup3), 0u) << "captures already go to the PC";
    std::vector<uint8_t> seeded;
    for (const auto& [id, image] : driver().images())
        seeded.push_back(id);
    EXPECT_EQ(seeded, (std::vector<uint8_t>{0, 1, 2, 250, 251, 252, 253, 254, 255}));
    EXPECT_EQ(driver().databaseTail(), 3);
    EXPECT_EQ(driver().vendorSerialNumber(), String()) << "DeviceInfo has a serial number";

    // Releasing the device sends the farewell once, the counterpart of the ConfigAPI that opened
    // control.
    device->release();
    EXPECT_EQ(count(kCloseApplication), 1u);
}

TEST_F(SigmaDriver, ConnectDirectsCapturesToThePcUnlessTheyGoThere) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // Field 15 of group 3 is the destination of captures. It is set to 1 here, and the driver
        // is expected to change it to 2, the PC.
        b.setDataGroup(3, 0x8000, Values{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    });
    ASSERT_EQ(count(kSetGroup3), 1u);
    // The mask 0x8000 names field 15 alone, so connecting changes no other setting of the group.
    EXPECT_EQ(sentPayload(body.commandsOf(kSetGroup3)[0]), (std::vector<uint8_t>{0x00, 0x80, 0x02}));
    EXPECT_EQ(body.dataGroupValues(3)[15], 2u);
}

TEST_F(SigmaDriver, ARefusedConfigApiLeavesControlClosedAndSendsNoFarewell) {
    start(
        [](SigmaBody& b) {
            b.setTypicalSettings();
            // Answers every ConfigAPI with 0x2005, so the driver never gains control.
            b.on(kConfigApi, [](const FakeCommand&) { return test::FakeAnswer{0x2005, {}, std::nullopt, {}}; });
        },
        false);
    EXPECT_EQ(log.count("[WARNING] ptp/sigma: ConfigAPI refused - is the body's USB mode set to Camera Control?"), 1u);
    EXPECT_TRUE(log.contains("[WARNING] ptp: vendor connect handshake failed"));
    EXPECT_TRUE(device->readProperties().empty());
    // Even without control a request must get an answer, or its caller would wait for ever. The
    // failure is delivered by the next tick.
    device->capture(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    device->release();
    EXPECT_EQ(count(kCloseApplication), 0u);
}

TEST_F(SigmaDriver, CineIsSwitchedToStillOrItsStayReported) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // Mode 2 is CINE, and true lets the body obey the switch. Afterwards it reads 1, which is
        // STILL.
        b.setMovieMode(2, true);
    });
    EXPECT_EQ(body.movieMode(), 1);
    EXPECT_TRUE(log.contains("[INFO] ptp/sigma: switched the body from CINE to STILL"));
}

TEST_F(SigmaDriver, ABodyThatStaysInCineRefusesCapturesWithoutSnapCommand) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setMovieMode(2, false);
    });
    // The driver tries the switch once and then reports it, and does not keep writing to a body
    // that will not follow.
    EXPECT_EQ(count(kSetMovie), 1u);
    EXPECT_TRUE(log.contains(
        "[WARNING] ptp/sigma: the body stays in CINE - move its STILL/CINE switch to STILL and reconnect to shoot"));
    device->capture(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    // The refusal comes from the driver's own knowledge of the mode. No SnapCommand reaches the
    // body.
    EXPECT_EQ(count(kSnap), 0u);
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: the body is in CINE - move its STILL/CINE switch to STILL"));
}

TEST_F(SigmaDriver, SettingsComeInOrderWithTheirChoicesAndRawValues) {
    start();
    const std::vector<CameraPropertyInfo> list = device->readProperties();
    std::vector<CameraProperty> order;
    for (const CameraPropertyInfo& info : list)
        order.push_back(info.property);
    using P = CameraProperty;
    ASSERT_EQ(order, (std::vector<P>{P::Aperture, P::ShutterSpeed, P::Iso, P::ExposureCompensation, P::ImageQuality,
                                     P::WhiteBalance, P::ColorTemperature, P::FocusMode, P::DriveMode,
                                     P::MeteringMode, P::ProgramMode, P::StorageMode, P::ControlMode}));
    // Reduces a setting's choices to their ids, so that a list can be compared in one go, order
    // included.
    const auto ids = [](const CameraPropertyInfo& info) {
        std::vector<std::string> texts;
        for (const CameraPropertyValue& value : info.choices)
            texts.emplace_back(value.id.view());
        return texts;
    };
    const CameraPropertyInfo& aperture = list[0];
    EXPECT_EQ(ids(aperture), (std::vector<std::string>{"8", "16", "24", "32"}));
    EXPECT_EQ(aperture.current, String("32"));
    EXPECT_EQ(aperture.choices[3].label, String("f/2.8"));
    // The raw value of an aperture is the f-number times 100, so f/2.8 gives 280. The id is the
    // code that is written to the body.
    EXPECT_EQ(aperture.choices[3].raw, 280);
    EXPECT_TRUE(aperture.numeric && aperture.writable);
    EXPECT_EQ(list[1].choices.size(), 55u);
    EXPECT_EQ(list[1].current, String("120"));
    const CameraPropertyInfo& iso = list[2];
    EXPECT_EQ(ids(iso), (std::vector<std::string>{"auto", "32", "35", "37", "40", "43", "45", "48", "51", "53", "56"}));
    EXPECT_EQ(iso.current, String("40"));
    EXPECT_EQ(list[3].choices.size(), 17u);
    EXPECT_EQ(list[3].current, String("0"));
    EXPECT_EQ(ids(list[4]), (std::vector<std::string>{"raw-jpeg-large", "raw-jpeg-small", "jpeg-large", "jpeg-small"}));
    EXPECT_EQ(list[4].current, String("jpeg-small"));
    EXPECT_EQ(ids(list[5]), (std::vector<std::string>{"auto", "daylight", "14"}));
    EXPECT_EQ(list[5].current, String("daylight"));
    const CameraPropertyInfo& kelvin = list[6];
    // From 2500K to 9980K is 7480, which makes 187 steps of 40 and so 188 choices. Steps of 10
    // would give about four times as many.
    ASSERT_EQ(kelvin.choices.size(), 188u) << "the step grows from 10 to 40";
    EXPECT_EQ(kelvin.choices.front().label, String("2500K"));
    EXPECT_EQ(kelvin.choices.back().label, String("9980K"));
    EXPECT_EQ(kelvin.current, String("5500"));
    EXPECT_EQ(ids(list[7]), (std::vector<std::string>{"manual", "auto"}));
    EXPECT_EQ(list[7].current, String("auto"));
    EXPECT_EQ(ids(list[8]), (std::vector<std::string>{"single", "timelapse", "continuous-high", "continuous-low"}));
    EXPECT_EQ(list[8].current, String("single"));
    EXPECT_EQ(ids(list[9]), (std::vector<std::string>{"multi-spot", "center-spot"}));
    EXPECT_EQ(list[9].current, String("center-spot"));
    // 0x14 & 0x0F is 4, the code of manual. The upper bits must not turn it into an unknown mode.
    EXPECT_EQ(list[10].current, String("manual")) << "only the low four bits of 0x14 count";
    EXPECT_EQ(list[11].current, String("host"));
    EXPECT_FALSE(list[11].writable);
    EXPECT_EQ(list[12].current, String("computer"));
    EXPECT_TRUE(list[12].writable);
}

TEST_F(SigmaDriver, WritesGoToTheirFieldsAndUnofferedValuesAreRefused) {
    start();
    struct Case {
        const char* name;
        CameraProperty property;
        std::optional<String> value;
        std::optional<int64_t> raw;
        PtpDeviceStatus status;
        // A setting can take more than one SetDataGroup, in which case this and the payload
        // describe the last one.
        uint16_t code;                 // the SetDataGroup sent, 0 for none
        std::vector<uint8_t> payload;  // its mask and fields
    };
    using P = CameraProperty;
    using S = PtpDeviceStatus;
    // A payload is the mask, low byte first, and then the fields in rising order. ISO by number
    // has the mask 0x0018: field 3 gets 0 to turn auto off and field 4 gets 48. Compensation "-12"
    // is sent as a signed byte, 256 - 12 = 0xF4. The cases run in order on one body, which the
    // check after the loop relies on.
    const Case cases[] = {
        {"iso by raw 390 picks 400", P::Iso, std::nullopt, 390, S::OK, kSetGroup1, {0x18, 0x00, 0x00, 48}},
        {"iso auto writes field 3 only", P::Iso, String("auto"), std::nullopt, S::OK, kSetGroup1, {0x08, 0x00, 0x01}},
        {"aperture by id", P::Aperture, String("24"), std::nullopt, S::OK, kSetGroup1, {0x02, 0x00, 24}},
        {"compensation -1.3 by id", P::ExposureCompensation, String("-12"), std::nullopt, S::OK, kSetGroup1,
         {0x20, 0x00, 0xF4}},
        {"jpeg-small writes fields 14 and 15", P::ImageQuality, String("jpeg-small"), std::nullopt, S::OK, kSetGroup2,
         {0x00, 0xC0, 4, 2}},
        {"raw writes field 15", P::ImageQuality, String("raw"), std::nullopt, S::OK, kSetGroup2, {0x00, 0x80, 16}},
        {"white balance by id", P::WhiteBalance, String("auto"), std::nullopt, S::OK, kSetGroup2, {0x00, 0x20, 1}},
        {"continuous speed writes drive then speed", P::DriveMode, String("continuous-low"), std::nullopt, S::OK,
         kSetGroup4, {0x80, 0x00, 3}},
        {"ids are case-sensitive", P::WhiteBalance, String("Auto"), std::nullopt, S::FAILED, 0, {}},
        {"storage card is not offered", P::StorageMode, String("card"), std::nullopt, S::UNSUPPORTED, 0, {}},
        {"a stop the range does not allow", P::Aperture, String("40"), std::nullopt, S::FAILED, 0, {}},
        {"no value at all", P::ShutterSpeed, std::nullopt, std::nullopt, S::FAILED, 0, {}},
    };
    for (const Case& c : cases) {
        // Marks where this case's commands begin, as the log runs on through all cases.
        const size_t before = body.commands().size();
        EXPECT_EQ(set(c.property, c.value, c.raw), c.status) << c.name;
        std::vector<FakeCommand> sets;
        const std::vector<FakeCommand> all = body.commands();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].code == kSetGroup1 || all[i].code == kSetGroup2 || all[i].code == kSetGroup3 ||
                all[i].code == kSetGroup4)
                sets.push_back(all[i]);
        // A refused value must not reach the body, so it is not enough that the status is right.
        if (c.code == 0) {
            EXPECT_TRUE(sets.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(sets.empty()) << c.name;
        EXPECT_EQ(sets.back().code, c.code) << c.name;
        EXPECT_EQ(sentPayload(sets.back()), c.payload) << c.name;
    }
    // The aperture and compensation cases write to group 1 too. Their masks leave out field 3, so
    // the auto set before them has to survive.
    EXPECT_EQ(currentOf(CameraProperty::Iso), "auto") << "auto stays on after the later writes";
}

// Every row of the white balance, metering, program and drive tables: the body offering them all,
// choosing the row writes its code to its field, and the body's field read back shows the row.
TEST_F(SigmaDriver, EveryTableRowIsWrittenByItsCodeAndReadBackWithItsLabel) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // Builds an entry of 16-bit values, with the count taken from the list so that the two
        // cannot disagree.
        const auto shorts = [](uint16_t tag, std::vector<uint16_t> values) {
            return test::SigmaWireEntry{tag, 8, uint32_t(values.size()), test::sigmaBytes16(values)};
        };
        // What the body offers is numbered apart from the codes written to its fields: the last
        // entry offers 1 to 12 for the twelve white balance rows, whose codes run up to 15. A row
        // missing from these lists would be refused and not written.
        b.setCanSetInfo({shorts(1, {1, 3, 4, 5}), shorts(2, {1, 2, 3}), shorts(200, {1, 2, 3, 4}),
                         shorts(250, {1, 2, 3}), shorts(301, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})});
    });
    // `group` and `field` tell where the body must hold the code after the write.
    struct Row {
        CameraProperty property;
        const char* id;
        int group;
        int field;
        uint64_t code;
        const char* label;
    };
    using P = CameraProperty;
    // The three continuous drive rows are checked in field 7 of group 4, which holds the speed,
    // while the other drive rows are checked in field 0 of group 2.
    const Row rows[] = {
        {P::WhiteBalance, "auto", 2, 13, 1, "Auto"},
        {P::WhiteBalance, "15", 2, 13, 15, "Auto (light source priority)"},
        {P::WhiteBalance, "daylight", 2, 13, 2, "Daylight"},
        {P::WhiteBalance, "3", 2, 13, 3, "Shade"},
        {P::WhiteBalance, "4", 2, 13, 4, "Overcast"},
        {P::WhiteBalance, "tungsten", 2, 13, 5, "Tungsten"},
        {P::WhiteBalance, "fluorescent", 2, 13, 6, "Fluorescent"},
        {P::WhiteBalance, "flash", 2, 13, 7, "Flash"},
        {P::WhiteBalance, "14", 2, 13, 14, "Color temperature"},
        {P::WhiteBalance, "8", 2, 13, 8, "Custom 1"},
        {P::WhiteBalance, "10", 2, 13, 10, "Custom 2"},
        {P::WhiteBalance, "12", 2, 13, 12, "Custom 3"},
        {P::MeteringMode, "multi-spot", 2, 3, 1, "Multi-spot"},
        {P::MeteringMode, "center-weighted", 2, 3, 2, "Center-weighted"},
        {P::MeteringMode, "center-spot", 2, 3, 4, "Center-spot"},
        {P::ProgramMode, "auto", 2, 2, 1, "Auto"},
        {P::ProgramMode, "aperture-priority", 2, 2, 2, "Aperture Priority"},
        {P::ProgramMode, "shutter-priority", 2, 2, 3, "Shutter Priority"},
        {P::ProgramMode, "manual", 2, 2, 4, "Manual"},
        {P::DriveMode, "single", 2, 0, 1, "Single"},
        {P::DriveMode, "3", 2, 0, 3, "Self-timer (2s)"},
        {P::DriveMode, "4", 2, 0, 4, "Self-timer (10s)"},
        {P::DriveMode, "timelapse", 2, 0, 7, "Time-lapse"},
        {P::DriveMode, "continuous-high", 4, 7, 1, "Continuous (High)"},
        {P::DriveMode, "continuous-medium", 4, 7, 2, "Continuous (Medium)"},
        {P::DriveMode, "continuous-low", 4, 7, 3, "Continuous (Low)"},
    };
    for (const Row& row : rows) {
        const std::string name = fmt::format("{} {}", int(row.property), row.id);
        EXPECT_EQ(set(row.property, String(row.id)), PtpDeviceStatus::OK) << name;
        // Looks at the body itself, so a wrong code is found even if the driver would read it back
        // under the same id.
        EXPECT_EQ(body.dataGroupValues(row.group)[size_t(row.field)], row.code) << name;
        const std::optional<CameraPropertyInfo> info = property(row.property);
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->current, String(row.id)) << name;
        // Searches the offered choices, since the label belongs to the choice while `current` is
        // an id.
        const auto choice = std::find_if(info->choices.begin(), info->choices.end(),
                                         [&](const CameraPropertyValue& value) { return value.id == String(row.id); });
        // Stops before the iterator is used, as the label cannot be read from end().
        ASSERT_NE(choice, info->choices.end()) << name;
        EXPECT_EQ(choice->label, String(row.label)) << name;
    }
}

// Every row of the focus and control mode tables: written by its code, the body keeping it, and
// read back with its label.
TEST_F(SigmaDriver, EveryFocusAndControlModeRowIsWrittenByItsCodeAndReadBackWithItsLabel) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // The one entry offers all four focus choices, so no row is refused as not offered.
        b.setCanSetInfo({test::SigmaWireEntry{600, 8, 4, test::sigmaBytes16({1, 2, 3, 4})}});
    });
    // These settings are not fields of the numbered data groups, so there is no group and field to
    // compare. That the right code was kept shows in the current value read back.
    struct Row {
        CameraProperty property;
        const char* id;
        const char* label;
    };
    using P = CameraProperty;
    // The control rows run last, so the focus writes are made with the computer in control.
    const Row rows[] = {
        {P::FocusMode, "manual", "Manual"}, {P::FocusMode, "auto", "Auto"}, {P::FocusMode, "3", "AF-S"},
        {P::FocusMode, "4", "AF-C"},        {P::ControlMode, "camera", "Camera"},
        {P::ControlMode, "computer", "Computer"},
    };
    for (const Row& row : rows) {
        const std::string name = fmt::format("{} {}", int(row.property), row.id);
        // The last row also shows that control can be taken back while the body has it.
        EXPECT_EQ(set(row.property, String(row.id)), PtpDeviceStatus::OK) << name;
        const std::optional<CameraPropertyInfo> info = property(row.property);
        ASSERT_TRUE(info) << name;
        EXPECT_EQ(info->current, String(row.id)) << name << ": the body keeps another code";
        const auto choice = std::find_if(info->choices.begin(), info->choices.end(),
                                         [&](const CameraPropertyValue& value) { return value.id == String(row.id); });
        ASSERT_NE(choice, info->choices.end()) << name;
        EXPECT_EQ(choice->label, String(row.label)) << name;
    }
}

TEST_F(SigmaDriver, AWriteThatDoesNotHoldFailsWithItsLine) {
    start();
    // The body says OK to the write and keeps its old value, so success has to be judged by
    // reading the field again. The warning shows the 24 sent as 0x18 and the 32 still there as
    // 0x20.
    body.holdWrites(false);
    EXPECT_EQ(set(CameraProperty::Aperture, String("24")), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: DataGroup field 1 did not hold 0x18 (reads 0x20)"));
    body.holdWrites(true);
    // The same write succeeds once the body holds it, so the failure has not been remembered.
    EXPECT_EQ(set(CameraProperty::Aperture, String("24")), PtpDeviceStatus::OK);
}

TEST_F(SigmaDriver, TheBodyInControlMakesEverythingElseReadOnlyAndRefusesCaptures) {
    start();
    // Sent with a capital first, to show that a wrong id is turned down before any SetOpPermission
    // goes out.
    EXPECT_EQ(set(CameraProperty::ControlMode, String("Camera")), PtpDeviceStatus::FAILED);
    EXPECT_EQ(count(kSetOpPermission), 0u) << "ids are case-sensitive";
    EXPECT_EQ(set(CameraProperty::ControlMode, String("camera")), PtpDeviceStatus::OK);
    // Control mode has to stay writable, or the computer could not get control back.
    for (const CameraPropertyInfo& info : device->readProperties())
        EXPECT_EQ(info.writable, info.property == CameraProperty::ControlMode) << int(info.property);
    // The driver refuses the write itself, and its message names the reason instead of a failed
    // read back.
    EXPECT_EQ(set(CameraProperty::Aperture, String("24")), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: the camera has control - settings are changed on the body"));
    device->capture(7);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(7), PtpDeviceStatus::FAILED);
    EXPECT_EQ(count(kSnap), 0u);
    EXPECT_EQ(set(CameraProperty::ControlMode, String("computer")), PtpDeviceStatus::OK);
    const std::optional<CameraPropertyInfo> aperture = property(CameraProperty::Aperture);
    ASSERT_TRUE(aperture);
    EXPECT_TRUE(aperture->writable);
}

TEST_F(SigmaDriver, ACaptureIsExpectedAtTheTailAndItsFilesAreOnePhoto) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // Head and tail both 5 make an empty database, so the next picture gets ImageID 5.
        b.setImageDb(5, 5);
    });
    body.queueShot({{fileOf(0x100000, "P0012.DNG", "DNG", 3000), fileOf(0x200000, "P0012.JPG", "JPG", 1000)}});
    device->capture(1);
    // The expected ImageID is known as soon as capture() returns, before any tick, and its entry
    // already carries the request's id.
    EXPECT_EQ(driver().expectedImage(), 5);
    EXPECT_EQ(driver().images().at(5).requestId, 1u);
    // One capture may be pending at a time. The second is refused without a second SnapCommand and
    // does not disturb the first.
    device->capture(2);
    tickAfter(0ms);  // polls at once: CaptStatus 1
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::FAILED) << "another capture is pending";
    EXPECT_EQ(count(kSnap), 1u);
    EXPECT_FALSE(statusOf(1));
    // The request is done when the picture exists. Its files come one poll later, so a finished
    // capture does not mean that there is something to download yet.
    tickAfter(50ms);  // 2: the picture exists
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    EXPECT_TRUE(added.empty());
    tickAfter(50ms);  // 5: staged for the PC
    // Checked with ASSERT because the lines below index both events.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].filename, String("P0012.DNG"));
    EXPECT_EQ(added[1].filename, String("P0012.JPG"));
    EXPECT_EQ(added[1].handle, added[0].handle + 1);
    // Both events describe the group alike: the JPEG's too carries the format 0x3802 and the DNG's
    // file name. groupPrimary is what tells them apart.
    for (const PtpDeviceEvent& event : added) {
        EXPECT_EQ(event.groupId, added[0].groupId);
        EXPECT_EQ(event.groupCount, 2);
        EXPECT_EQ(event.format, 0x3802);
        EXPECT_EQ(event.groupName, String("P0012.DNG"));
        EXPECT_EQ(event.source, PtpObjectSource::Buffer);
        EXPECT_TRUE(event.fetchNow);
    }
    EXPECT_TRUE(added[0].groupPrimary);
    EXPECT_FALSE(added[1].groupPrimary);
    tickAfter(50ms);
    EXPECT_EQ(added.size(), 2u) << "a file is announced once";

    const std::optional<PtpDownloadedObject> dng = device->downloadObject(added[0].handle);
    ASSERT_TRUE(dng);
    // A download does not use up the handle, so a file can be fetched again if storing it failed.
    EXPECT_TRUE(device->downloadObject(added[0].handle)) << "read again until it is kept";
    device->objectKept(added[0].handle);
    EXPECT_EQ(dng->data.size(), 3000u);
    EXPECT_EQ(dng->format, 0x3802);
    EXPECT_EQ(dng->width, 6000u);
    EXPECT_FALSE(device->downloadObject(added[0].handle)) << "a kept file is read no more";
    ASSERT_TRUE(fetch(added[1].handle));
    // Both files are kept, yet with the computer in control the clear waits for the poll that sees
    // the ImageID ended.
    EXPECT_TRUE(body.clearedImageIds().empty());
    tickAfter(50ms);  // 0x8001 now that both files are read
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{5});
    EXPECT_TRUE(driver().images().empty());
}

TEST_F(SigmaDriver, ACaptureEndsOkAtCaptStatusTwoFourFiveOrEnded) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setImageDb(9, 9);
    });
    // SnapCommand is answered OK but makes no image, so the test sets each CaptStatus by hand.
    body.on(kSnap, [](const FakeCommand&) { return test::FakeAnswer{0x2001, {}, std::nullopt, {}}; });
    uint64_t request = 0;
    for (uint16_t status : {0x0002, 0x0004, 0x0005, 0x8002}) {
        device->capture(++request);
        // The tail never moves here, so every capture in the loop expects ImageID 9 again.
        EXPECT_EQ(driver().expectedImage(), 9);
        body.setCaptStatus(9, status, 2);
        tickAfter(50ms);
        EXPECT_EQ(statusOf(request), PtpDeviceStatus::OK) << status;
        EXPECT_EQ(driver().pendingCapture(), 0u) << status;
    }
    // Of the four states only 0x8002 says that the ImageID has ended. The others finish the
    // request and leave the image on the body.
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{9}) << "only the ended one is cleared";
}

TEST_F(SigmaDriver, ACaptureEndingInAnErrorFailsAndIsCleared) {
    start();
    // Makes the shot end with CaptStatus 0x6001 instead of producing files.
    body.queueShot({.failWith = 0x6001});
    device->capture(1);
    tickAfter(0ms);
    tickAfter(50ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: ImageID 0 ended with CaptStatus 0x6001"));
    // No file was offered for this ImageID, so there is nothing to wait for and it can be cleared
    // at once.
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
}

TEST_F(SigmaDriver, CancelEndsThePendingCaptureOnly) {
    start();
    device->capture(1);
    // No request 2 is pending, so cancelling it reports nothing and leaves request 1 running.
    device->cancel(2);
    tickAfter(0ms);
    EXPECT_FALSE(statusOf(2));
    EXPECT_FALSE(statusOf(1));
    device->cancel(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::CANCELLED);
    EXPECT_EQ(driver().pendingCapture(), 0u);
    // The picture may still come, as the shutter command has been sent. The ImageID therefore
    // stays tracked, with 0 in place of the request it no longer answers to.
    EXPECT_EQ(driver().images().at(0).requestId, 0u);
}

TEST_F(SigmaDriver, PollingFollowsTheGivenClock) {
    start();
    // Each poll sends one GetCamStatus2, so counting that code counts the polls.
    const auto polls = [&] { return count(kCamStatus2); };
    tickAfter(0ms);
    const size_t first = polls();
    EXPECT_EQ(first, 1u) << "the first tick polls at once";
    // Idle polls are due 1000 ms after the last one: nothing at 999 ms, one at 1000 ms.
    tickAfter(999ms);
    EXPECT_EQ(polls(), first) << "idle: once a second";
    tickAfter(1ms);
    EXPECT_EQ(polls(), first + 1);
    // Starting a capture makes the next poll due at once, though no time has passed since the
    // last, and shortens the interval to 50 ms.
    device->capture(1);
    tickAfter(0ms);
    EXPECT_EQ(polls(), first + 2) << "a capture polls at once";
    tickAfter(49ms);
    EXPECT_EQ(polls(), first + 2);
    tickAfter(1ms);
    EXPECT_EQ(polls(), first + 3) << "active: every 50 ms";
}

TEST_F(SigmaDriver, ACaptureWithoutResultTimesOutAfterSixtySeconds) {
    start();
    // The command is accepted and no image ever appears, which leaves the time-out as the only way
    // to an end.
    body.on(kSnap, [](const FakeCommand&) { return test::FakeAnswer{0x2001, {}, std::nullopt, {}}; });
    device->capture(1);
    tickAfter(0ms);
    // One millisecond short of the limit. The tick after it lands on 60 s exactly, where the
    // request must fail.
    tickAfter(59'999ms);
    EXPECT_FALSE(statusOf(1));
    tickAfter(1ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::FAILED);
    EXPECT_EQ(log.count("[WARNING] ptp/sigma: capture produced no result in 60s"), 1u);
}

TEST_F(SigmaDriver, AStallIsReportedOnceAfterFiveSecondsAndItsRecoveryLogged) {
    start();
    // Gives the stall report a file to name, with its size and address.
    body.addFile(fileOf(0x300000, "P0044.JPG", "JPG", 10));
    body.stall(true);
    tickAfter(0ms);
    // Counted after the first stalled poll, so the differences below cover the three later ticks.
    const size_t captReads = count(kCaptStatus), listings = count(kPictFileInfo2);
    tickAfter(4'999ms);
    EXPECT_FALSE(log.contains("stopped making images"));
    tickAfter(1ms);
    // A further tick while still stalled, to show that the report is not repeated.
    tickAfter(1000ms);
    EXPECT_EQ(log.count("[ERROR] ptp/sigma: the body has stopped making images - busy, its frame buffer full and no "
                        "ImageID changing for 5s. Unplug the USB cable and plug it back in to recover"),
              1u);
    EXPECT_EQ(count(kCaptStatus) - captReads, 29u);
    // The files are listed once for the report, not at each poll of the stall.
    EXPECT_EQ(count(kPictFileInfo2) - listings, 1u);
    EXPECT_TRUE(log.contains("[INFO] ptp/sigma: stalled with P0044.JPG listed, 10 bytes at 0x00300000"));
    body.stall(false);
    tickAfter(1000ms);
    EXPECT_EQ(log.count("[INFO] ptp/sigma: the body is making images again"), 1u);
}

TEST_F(SigmaDriver, AStagedImageWithNoFetchableFileIsReleasedAfterThirtySeconds) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        // Head 0 and tail 1 leave one image on the body, and state 5 with destination 2 marks it
        // as staged for the PC. No file is added, so there is never one to fetch.
        b.setImageDb(0, 1);
        b.setCaptStatus(0, 5, 2);
    });
    tickAfter(0ms);
    EXPECT_TRUE(added.empty());
    // Together with the tick below this makes exactly 30 s. At 29.95 s the image must still be
    // there, in case its file is only late.
    tickAfter(29'950ms);
    EXPECT_TRUE(body.clearedImageIds().empty());
    tickAfter(50ms);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: ImageID 0 waits for the PC with no file listed - releasing it"));
}

TEST_F(SigmaDriver, LostFrameWarningsComeFiveSecondsApart) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setOpPermission(1);
        b.setImageDb(0, 4);
        // State 0 with destination 2 is the contradiction the warning is about: cleared, yet still
        // marked for the PC.
        b.setCaptStatus(3, 0, 2);
    });
    const std::string line = "[WARNING] ptp/sigma: ImageID 3 is cleared but staged for destination 2";
    for (Clock::duration after : {0ms, 3'000ms, 2'000ms}) {
        // A change is reported once, so the ImageID is named anew before each tick. The times are
        // 0 s, 3 s and 5 s: the second falls inside the five-second gap and is not logged.
        body.queueChanges({}, {3});
        tickAfter(after);
    }
    EXPECT_EQ(log.count(line), 2u) << "at 0 s and 5 s, not at 3 s";
}

TEST_F(SigmaDriver, FramesShotOnTheBodyAreTakenInDatabaseOrder) {
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setOpPermission(1);
    });
    // The three shots take ImageIDs 0, 1 and 2. The first has two files, to show that an ImageID
    // waits for all of its files.
    body.shootOnBody({fileOf(0x10000, "SDIM0001.DNG", "DNG", 100), fileOf(0x11000, "SDIM0001.JPG", "JPG", 50)});
    body.shootOnBody({fileOf(0x20000, "SDIM0002.JPG", "JPG", 60)});
    body.shootOnBody({fileOf(0x30000, "SDIM0003.JPG", "JPG", 70)});
    tickAfter(0ms);
    ASSERT_EQ(added.size(), 2u) << "the head's files only";
    // Two polls with the files of ImageID 0 not yet kept must announce nothing from the later
    // shots.
    tickAfter(50ms);
    tickAfter(50ms);
    EXPECT_EQ(added.size(), 2u) << "a later staged ImageID waits its turn";
    ASSERT_TRUE(fetch(added[0].handle));
    EXPECT_TRUE(body.clearedImageIds().empty()) << "the JPG is not fetched yet";
    ASSERT_TRUE(fetch(added[1].handle));
    // No tick lies between keeping the file and this check: with the body in control, keeping the
    // last file of the head clears it directly.
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
    // The next poll names nothing new: the staged ImageIDs wait until a reply names them.
    body.queueChanges({}, {1, 2});
    tickAfter(50ms);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[2].filename, String("SDIM0002.JPG"));
    ASSERT_TRUE(fetch(added[2].handle));
    EXPECT_EQ(body.clearedImageIds(), (std::vector<uint8_t>{0, 1}));
    body.queueChanges({}, {2});
    tickAfter(50ms);
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[3].filename, String("SDIM0003.JPG"));
    ASSERT_TRUE(fetch(added[3].handle));
    EXPECT_EQ(body.clearedImageIds(), (std::vector<uint8_t>{0, 1, 2}));
}

// Captures staged one after another in the ring of 256 ImageIDs: the listing holds the oldest
// one's files, which is told by its distance from the head, so the wrap from 255 to 0 changes
// nothing. Each is offered in turn, and cleared once its file is kept.
struct WrapCase {
    // Becomes part of the gtest name, so it may hold only letters and digits.
    const char* name;
    uint8_t head;
    int shots;
};

class SigmaWrap : public SigmaDriver, public testing::WithParamInterface<WrapCase> {};

// Head 254 with three shots uses 254, 255 and 0. Head 255 puts the wrap between its two shots.
// Head 7 is the plain case to compare with.
const WrapCase kWrapCases[] = {
    {"ClearOfTheWrap", 7, 3},
    {"OverTheWrap", 254, 3},
    {"FromTheLastImageId", 255, 2},
};

TEST_P(SigmaWrap, CapturesAreOfferedAndClearedOldestFirst) {
    const WrapCase& c = GetParam();
    start([&](SigmaBody& b) {
        b.setTypicalSettings();
        // Equal head and tail start with an empty database whose first ImageID is the case's head.
        b.setImageDb(c.head, c.head);
    });
    std::vector<std::string> names;
    for (int shot = 0; shot < c.shots; ++shot) {
        names.push_back("P00" + std::to_string(20 + shot) + ".JPG");
        // Each shot gets its own address, so the files listed later cannot be taken for earlier
        // ones.
        body.queueShot({{fileOf(uint32_t(0x100000 * (shot + 1)), names.back(), "JPG", 100)}});
        const uint64_t request = uint64_t(shot + 1);
        device->capture(request);
        for (int poll = 0; poll < 3; ++poll)  // 1, 2, then 5: staged for the PC
            tickAfter(50ms);
        ASSERT_EQ(statusOf(request), PtpDeviceStatus::OK) << names.back();
    }
    // All captures are staged by now, but the later ones are held back until the first is kept.
    ASSERT_EQ(added.size(), 1u) << "the oldest ImageID's file only";

    std::vector<uint8_t> cleared;
    for (int shot = 0; shot < c.shots; ++shot) {
        ASSERT_EQ(added.size(), size_t(shot + 1)) << names[size_t(shot)] << " is offered once the one before is cleared";
        EXPECT_EQ(added.back().filename, String(names[size_t(shot)]));
        EXPECT_EQ(body.clearedImageIds(), cleared) << names[size_t(shot)] << ": nothing cleared before it is kept";
        ASSERT_TRUE(fetch(added.back().handle)) << names[size_t(shot)];
        // Gives the driver the polls it needs to see the ImageID ended, clear it, and announce the
        // next file.
        for (int poll = 0; poll < 3; ++poll)
            tickAfter(50ms);
        // The cast wraps as the ring does: 254 + 2 is 256 and becomes 0.
        cleared.push_back(uint8_t(c.head + shot));
        EXPECT_EQ(body.clearedImageIds(), cleared) << names[size_t(shot)];
    }
    EXPECT_EQ(added.size(), size_t(c.shots));
    EXPECT_TRUE(driver().images().empty());
}

INSTANTIATE_TEST_SUITE_P(EachHead, SigmaWrap, testing::ValuesIn(kWrapCases),
                         [](const testing::TestParamInfo<WrapCase>& wrap) { return std::string(wrap.param.name); });

// A body in control may stage a frame for the PC before it lists the frame's files. The frame
// stays staged however many listings come empty (only an ended ImageID with nothing listed is
// cleared), and its file is offered once the body names it again with the file listed; it is
// cleared once kept. The frame is shot while the driver is connected, or left staged before the
// connection, which takes up the head at once.
struct UnlistedCase {
    const char* name;
    // Decides whether the empty listings meet the poll loop or the connection itself.
    bool beforeConnection;
    int emptyListings;
};

class SigmaUnlistedFrame : public SigmaDriver, public testing::WithParamInterface<UnlistedCase> {};

const UnlistedCase kUnlistedCases[] = {
    {"ShotWhileConnected", false, 1},
    {"ShotWhileConnectedThreeEmptyListings", false, 3},
    {"StagedBeforeTheConnection", true, 1},
    {"StagedBeforeTheConnectionThreeEmptyListings", true, 3},
};

TEST_P(SigmaUnlistedFrame, AStagedFrameWaitsForItsFileToBeListed) {
    const UnlistedCase& c = GetParam();
    const std::vector<SigmaBodyFile> files = {fileOf(0x10000, "SDIM0001.JPG", "JPG", 100)};
    // A well-formed list of no files, so the driver sees an empty listing and not a failed one.
    const std::vector<uint8_t> emptyListing = test::sigmaPictFileInfo2({}, false);
    start([&](SigmaBody& b) {
        b.setTypicalSettings();
        b.setOpPermission(1);
        if (c.beforeConnection) {
            // Arranged before the body is plugged in, so the listing made while connecting already
            // gets the first empty answer.
            b.shootOnBody(files);
            b.answerWith(kPictFileInfo2, emptyListing, c.emptyListings);
        }
    });
    if (!c.beforeConnection) {
        // The empty answers are queued before the shot, so that no listing can find the file too
        // early.
        body.answerWith(kPictFileInfo2, emptyListing, c.emptyListings);
        body.shootOnBody(files);
    }
    // The body names its head at each poll until every empty listing was given.
    for (int poll = 0; poll < 10 && count(kPictFileInfo2) < size_t(c.emptyListings); ++poll) {
        // With the body in control a staged image is looked at when a reply names it, and a reply
        // names it once. The limit of ten polls in the loop keeps a driver that stops listing from
        // hanging the test.
        body.queueChanges({}, {0});
        tickAfter(50ms);
    }
    EXPECT_TRUE(body.clearedImageIds().empty()) << "a staged frame is not cleared for want of a listing";
    // Exactly the empty answers were used up, so the next listing is the first to show the file.
    ASSERT_EQ(count(kPictFileInfo2), size_t(c.emptyListings));
    EXPECT_TRUE(added.empty());

    body.queueChanges({}, {0});
    tickAfter(50ms);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].filename, String("SDIM0001.JPG"));
    EXPECT_TRUE(body.clearedImageIds().empty()) << "nothing is cleared before its file is kept";
    const std::optional<PtpDownloadedObject> kept = fetch(added[0].handle);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data.size(), 100u);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
}

INSTANTIATE_TEST_SUITE_P(EachWhen, SigmaUnlistedFrame, testing::ValuesIn(kUnlistedCases),
                         [](const testing::TestParamInfo<UnlistedCase>& unlisted) {
                             return std::string(unlisted.param.name);
                         });

// Puts one staged picture of the given size in front of the driver and announces it.
class SigmaDownloads : public SigmaDriver {
protected:
    // Returns the announced handle, or 0 if there was none. It uses EXPECT because gtest's ASSERT
    // macros need a function that returns void.
    uint32_t stage(size_t size) {
        start([size](SigmaBody& b) {
            b.setTypicalSettings();
            b.setOpPermission(1);
        });
        body.shootOnBody({fileOf(0x40000, "P0100.JPG", "JPG", size)});
        tickAfter(0ms);
        EXPECT_EQ(added.size(), 1u);
        return added.empty() ? 0 : added.back().handle;
    }
    // Tells the driver of the file again and returns its new announcement.
    std::optional<PtpDeviceEvent> reannounced() {
        // An event is new if the list has grown, so a file that is still offered under its old
        // handle gives no value.
        const size_t before = added.size();
        body.queueChanges({}, {0});
        tickAfter(50ms);
        if (added.size() == before)
            return std::nullopt;
        return added.back();
    }
};

TEST_F(SigmaDownloads, FilesAreReadInEightMebibyteChunks) {
    // Two full chunks and 5 bytes, so that the last chunk is a short one.
    const uint32_t handle = stage(0x800000 * 2 + 5);
    const std::optional<PtpDownloadedObject> file = fetch(handle);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data.size(), 0x800000u * 2 + 5);
    const std::vector<uint8_t> expected = test::fakeObjectBytes(0x40000, 0x800000 * 2 + 5);
    // Compared with std::equal so that a mismatch does not print sixteen million bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file->data.span().begin()));
    std::vector<std::vector<uint32_t>> requests;
    for (const FakeCommand& command : body.commandsOf(kPartial))
        requests.push_back(command.params);
    // Each request asks for the full 0x800000, even the last, for which 5 bytes are left. The end
    // comes from the answer, not from a shortened request.
    EXPECT_EQ(requests, (std::vector<std::vector<uint32_t>>{
                            {0x40000, 0, 0x800000}, {0x40000, 0x800000, 0x800000}, {0x40000, 0x1000000, 0x800000}}));
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
}

TEST_F(SigmaDownloads, AHundredBusyAnswersAreRetriedAndTheNextFails) {
    const uint32_t handle = stage(100);
    // A hundred busy answers use up all the retries, and the read after them succeeds. The pauses
    // add up to 100 times 10 ms.
    body.answerBusy(kPartial, 100);
    ASSERT_TRUE(fetch(handle));
    EXPECT_EQ(pauses, 100);
    EXPECT_EQ(paused, std::chrono::milliseconds(1000)) << "a hundredth of a second before each retry";

    body.shootOnBody({fileOf(0x50000, "P0101.JPG", "JPG", 100)});
    body.queueChanges({}, {1});
    tickAfter(50ms);
    ASSERT_EQ(added.size(), 2u);
    // One busy answer more than there are retries, so the last one becomes the result and the
    // download fails.
    body.answerBusy(kPartial, 101);
    EXPECT_FALSE(device->downloadObject(added[1].handle));
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: P0101.JPG download failed at byte 0 (rc 0x2019)"));
}

TEST_F(SigmaDownloads, AStalledChunkFailsTheDownload) {
    const uint32_t handle = stage(100);
    // An empty chunk that says more follows. Reading on would ask for the same offset for ever, so
    // a chunk without progress ends the download.
    body.answerWith(kPartial, test::sigmaChunk({}, 1, 0));
    EXPECT_FALSE(device->downloadObject(handle));
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: P0100.JPG download stalled at byte 0"));
}

// A file over the read bound can never be kept: it is not read (again), and it stays on the body
// with its ImageID, said once. One is listed over the bound, the other sends more than it.
TEST_F(SigmaDownloads, AFileOverTheReadBoundStaysOnTheBodyAndIsSaidOnce) {
    // Has to come before start(), which copies the bound into the driver's limits.
    maxDownloadBytes = 64;
    start([](SigmaBody& b) {
        b.setTypicalSettings();
        b.setOpPermission(1);
    });
    // The DNG is listed at 100 bytes, so its size alone rules it out. The JPEG is listed at 50 and
    // passes that check; the answer set below sends 100 and breaks the bound while it is read.
    body.shootOnBody({fileOf(0x40000, "P0100.DNG", "DNG", 100), fileOf(0x50000, "P0100.JPG", "JPG", 50)});
    tickAfter(0ms);
    ASSERT_EQ(added.size(), 2u);
    body.answerWith(kPartial, test::sigmaChunk(std::vector<uint8_t>(100, 1), 0, 0));
    for (const PtpDeviceEvent& event : added)
        EXPECT_FALSE(device->downloadObject(event.handle)) << event.filename.view();
    EXPECT_EQ(count(kPartial), 1u) << "the DNG is not read at all";
    // The second round fails as well without sending anything, so the driver remembers files it
    // can never keep.
    for (const PtpDeviceEvent& event : added)
        EXPECT_FALSE(device->downloadObject(event.handle)) << event.filename.view();
    EXPECT_EQ(count(kPartial), 1u) << "neither is read again";
    EXPECT_EQ(log.count("[WARNING] ptp/sigma: P0100.DNG is listed at 100 bytes, over 64 - it is not read and stays "
                        "on the body"),
              1u);
    EXPECT_EQ(log.count("[WARNING] ptp/sigma: P0100.JPG exceeds 64 bytes - it is not read again and stays on the body"),
              1u);
    // Naming the image again must neither announce the files anew nor release it: the pictures
    // exist nowhere but on the body.
    for (int poll = 0; poll < 3; ++poll) {
        body.queueChanges({}, {0});
        tickAfter(50ms);
    }
    EXPECT_TRUE(body.clearedImageIds().empty());
    EXPECT_EQ(added.size(), 2u);
}

// A file whose last chunk comes before its listed size is a failed read, never a whole file: its
// ImageID stays, and the same handle reads it whole later, with no second announcement.
TEST_F(SigmaDownloads, AFileEndingShortIsAFailedReadAndTheSameHandleReadsItWhole) {
    const uint32_t handle = stage(100);
    body.endFileEarly(0x40000, 60);
    EXPECT_FALSE(device->downloadObject(handle));
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: P0100.JPG ended after 60 of its 100 listed bytes"));
    EXPECT_TRUE(body.clearedImageIds().empty());
    // The image is named again and polled, and no new event comes. The caller has to go on using
    // the handle it has.
    EXPECT_FALSE(reannounced()) << "it is still offered under its handle";
    const std::optional<PtpDownloadedObject> whole = fetch(handle);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data.size(), 100u);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
}

TEST_F(SigmaDownloads, AnEmptyFileIsAFailedAttempt) {
    const uint32_t handle = stage(100);
    // The file is listed at 100 bytes and its first chunk is already the last, with nothing in it.
    body.endFileEarly(0x40000, 0);
    EXPECT_FALSE(device->downloadObject(handle));
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: P0100.JPG ended after 0 of its 100 listed bytes"));
}

// One JPEG shot and announced, kept at the end and only then cleared from the body, whatever came
// between: the body reporting the ImageID ended (as it does once its files were read) or failed,
// reads failing, or the session ending and a new connection offering the file again.
class SigmaClearing;
// The case holds a pointer to a function that takes the fixture, and the fixture takes the case as
// its parameter. The forward declaration above breaks that circle.
struct ClearingCase {
    const char* name;
    bool bodyInControl;
    // Runs after the announcement; the handle to keep afterwards (a new connection gives another).
    uint32_t (*meanwhile)(SigmaClearing& test, uint32_t handle);
};

// The steps are public and static so that the table of cases can name them. They reach the body,
// the device and the log through the fixture passed in.
class SigmaClearing : public SigmaDriver, public testing::WithParamInterface<ClearingCase> {
public:
    // Ticks as the poll loop runs, naming the head again as a body in control does.
    void poll(int times) {
        for (int i = 0; i < times; ++i) {
            // With the computer in control the expected ImageID is polled by itself, while a body
            // in control has to name it again each time.
            if (GetParam().bodyInControl)
                body.queueChanges({}, {0});
            tickAfter(50ms);
        }
    }

    static uint32_t readWhole(SigmaClearing& test, uint32_t handle) {
        EXPECT_TRUE(test.device->downloadObject(handle)) << "read, not kept";
        return handle;
    }
    static uint32_t failFiveReads(SigmaClearing& test, uint32_t handle) {
        // More failures than a single retry would explain, each followed by a poll, to show that
        // the driver does not give up on the file or clear it after a number of tries.
        for (int read = 0; read < 5; ++read) {
            // Spoils one read, so it is set anew for each round. Afterwards the body answers
            // normally and the file can still be kept.
            test.body.camera().failOn(kPartial);
            EXPECT_FALSE(test.device->downloadObject(handle)) << read;
            test.poll(1);
        }
        EXPECT_EQ(test.log.count("[WARNING] ptp/sigma: P0012.JPG download failed at byte 0 (rc 0x2002)"), 5u);
        return handle;
    }
    static uint32_t failAfterTheAnnouncement(SigmaClearing& test, uint32_t handle) {
        // The image turns to an error after its file was offered. Unlike a capture that fails
        // before there is a file, it must not be cleared now.
        test.body.setCaptStatus(0, 0x6001, 2);
        return handle;
    }
    static uint32_t readThenConnectAgain(SigmaClearing& test, uint32_t handle) {
        // The file was read before the session ended, but nobody reported it kept, so the new
        // driver has to find it on the body again.
        readWhole(test, handle);
        test.connectAgain();
        // The first tick of the new connection polls at once and brings the announcement.
        test.tickAfter(0ms);
        EXPECT_EQ(test.added.size(), 1u) << "the new connection offers the file again";
        return test.added.empty() ? 0 : test.added.back().handle;
    }
};

// Failing after the announcement is tried with the computer in control only; the other ways are
// tried with both sides in control.
const ClearingCase kClearingCases[] = {
    {"EndedOnceItsFileWasRead", false, SigmaClearing::readWhole},
    {"FailedAfterItsFileWasAnnounced", false, SigmaClearing::failAfterTheAnnouncement},
    {"FiveFailedReads", false, SigmaClearing::failFiveReads},
    {"ReadThenANewConnection", false, SigmaClearing::readThenConnectAgain},
    {"BodyInControlHeadReadWhole", true, SigmaClearing::readWhole},
    {"BodyInControlFiveFailedReads", true, SigmaClearing::failFiveReads},
    {"BodyInControlReadThenANewConnection", true, SigmaClearing::readThenConnectAgain},
};

TEST_P(SigmaClearing, AnImageIdIsClearedOnceAndOnlyOnceItsFileIsKept) {
    const bool bodyInControl = GetParam().bodyInControl;
    start([&](SigmaBody& b) {
        b.setTypicalSettings();
        // 1 gives control to the body, 0 leaves it with the computer.
        b.setOpPermission(bodyInControl ? 1 : 0);
    });
    const std::vector<SigmaBodyFile> files = {fileOf(0x100000, "P0012.JPG", "JPG", 100)};
    if (bodyInControl) {
        body.shootOnBody(files);
        tickAfter(0ms);
    } else {
        body.queueShot({files});
        device->capture(1);
        tickAfter(0ms);
        poll(2);  // 2, then 5: staged for the PC
    }
    ASSERT_EQ(added.size(), 1u);
    const uint32_t handle = GetParam().meanwhile(*this, added[0].handle);
    // Gives the driver several chances to clear the image too early.
    poll(5);
    EXPECT_TRUE(body.clearedImageIds().empty()) << "nothing is cleared before its file is kept";
    // A new connection has emptied the list and announced the file once, so the count is 1 in
    // every case.
    EXPECT_EQ(added.size(), 1u) << "the file stays offered under its handle";

    const std::optional<PtpDownloadedObject> kept = fetch(handle);
    ASSERT_TRUE(kept) << "the same handle still reads it";
    EXPECT_EQ(kept->data.size(), 100u);
    poll(5);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
    // The polls after the clear must not send it again. The list of cleared ids and the count of
    // commands are both checked, since a refused repeat would show in the count alone.
    EXPECT_EQ(count(kClear), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachWayThere, SigmaClearing, testing::ValuesIn(kClearingCases),
                         [](const testing::TestParamInfo<ClearingCase>& clearing) {
                             return std::string(clearing.param.name);
                         });

// A file not kept stays offered under its handle while a listing leaves it out: when the listing
// names it again it is not offered a second time, and that handle still reads it.
struct ListingGapCase {
    const char* name;
    // Covers a file that has been read already, which the driver might otherwise take as done when
    // it is missing from the listing.
    bool readFirst;  // read whole, not kept, before it leaves the listing
    // How many listings in a row leave the file out before it is back.
    int listingsWithout;
};

class SigmaListingGap : public SigmaDriver, public testing::WithParamInterface<ListingGapCase> {};

const ListingGapCase kListingGapCases[] = {
    {"OneListingWithoutIt", false, 1},
    {"ThreeListingsWithoutIt", false, 3},
    {"ReadThenOneListingWithoutIt", true, 1},
};

TEST_P(SigmaListingGap, AFileThatLeavesTheListingAndComesBackIsOfferedOnce) {
    const ListingGapCase& c = GetParam();
    start();
    body.queueShot({{fileOf(0x100000, "P0012.JPG", "JPG", 100)}});
    device->capture(1);
    for (int poll = 0; poll < 3; ++poll)  // 1, 2, then 5: staged for the PC
        tickAfter(50ms);
    ASSERT_EQ(added.size(), 1u);
    const uint32_t handle = added[0].handle;
    if (c.readFirst) {
        ASSERT_TRUE(device->downloadObject(handle)) << "read, not kept";
    }

    // Taken before the empty answers are queued, so that the check below counts the listings from
    // here on.
    const size_t listings = count(kPictFileInfo2);
    body.answerWith(kPictFileInfo2, test::sigmaPictFileInfo2({}, false), c.listingsWithout);
    // Two polls more than there are empty listings, so the file is back in the listing twice and
    // could be offered again if the driver had forgotten it.
    for (int poll = 0; poll < c.listingsWithout + 2; ++poll)
        tickAfter(50ms);
    // Shows that each poll did list the files. Without this the test could pass because no empty
    // listing was ever read.
    ASSERT_EQ(count(kPictFileInfo2), listings + size_t(c.listingsWithout) + 2) << "listed without it, then with it";
    EXPECT_EQ(added.size(), 1u) << "offered once";
    EXPECT_TRUE(body.clearedImageIds().empty());

    // The handle from before the gap must work, since no other was announced.
    const std::optional<PtpDownloadedObject> kept = fetch(handle);
    ASSERT_TRUE(kept) << "its handle still reads it";
    EXPECT_EQ(kept->data.size(), 100u);
    for (int poll = 0; poll < 3; ++poll)
        tickAfter(50ms);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{0});
    EXPECT_EQ(added.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachGap, SigmaListingGap, testing::ValuesIn(kListingGapCases),
                         [](const testing::TestParamInfo<ListingGapCase>& gap) { return std::string(gap.param.name); });

TEST_F(SigmaDriver, HostileBlocksAreRefusedAndPollingGoesOn) {
    start();
    // A data group with a bad checksum keeps the cached value.
    body.corruptChecksum(kGetGroup1);
    // Reading the setting uses up the spoiled answer. The value 32 comes from the last good read,
    // so one bad block does not make a setting disappear.
    EXPECT_EQ(currentOf(CameraProperty::Aperture), "32");
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: "));

    // Garbage CamStatus2: the summary is unreadable, the poll goes on.
    body.answerWith(kCamStatus2, {0x01, 0x02, 0x03});
    tickAfter(0ms);
    EXPECT_TRUE(log.contains("[DEBUG] ptp/sigma: GetCamStatus2 unreadable"));
    tickAfter(1000ms);
    EXPECT_TRUE(log.contains("[DEBUG] ptp/sigma: GetCamStatus2 CameraStatus 0x0000"));

    // A file list claiming more files than its bytes hold announces nothing.
    body.setImageDb(0, 1);
    body.setCaptStatus(0, 5, 2);
    body.queueChanges({}, {0});
    // The count field claims 0xFFFF files in a block of 12 bytes. It has to be checked against the
    // bytes that came before any record is read.
    body.answerWith(kPictFileInfo2, {0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    tickAfter(1000ms);
    // The image is staged and named, so the driver did ask for its files. The bad list counts as a
    // failed listing and offers nothing.
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: PictFileInfo2 claims 65535 files in 12 bytes"));
    EXPECT_TRUE(log.contains("[WARNING] ptp/sigma: GetPictFileInfo2 failed"));
}

}  // namespace
}  // namespace qz
