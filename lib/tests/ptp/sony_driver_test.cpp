// The Sony driver on a PtpDevice over the simulated Sony body and the fake USB bus, with tick times
// the test chooses (the hold of the release is measured in them, so nothing waits): the handshake,
// the held release with its progress, cancel and refusals, the host-transfer slot with pairs,
// lagging counters, failing and short downloads, and both properties with their writes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ptp/qzptp_device.h"
#include "ptp/qzptp_sony_driver.h"
#include "support/body_device.h"
#include "support/device_events.h"
#include "support/log_capture.h"
#include "support/sony_body.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::FakeCommand;
using test::SonyBody;
using test::SonyBodyOptions;
using Params = std::vector<uint32_t>;
using Clock = std::chrono::steady_clock;

// Codes from 0x9000 up are vendor operations, the 0x10xx ones are standard PTP. The tests count
// them in the body's command log to prove what was sent and what was not.
constexpr uint16_t kConnect = 0x9201, kGetExtDeviceInfo = 0x9202, kGetPropDescEx = 0x9203, kSetPropEx = 0x9205,
                   kControl = 0x9207, kGetAllProps = 0x9209, kGetObjectInfo = 0x1008, kGetObject = 0x1009;

// Joins the device, the simulated body and a clock the test moves by hand. A request made on the
// device is answered by events from a later tick, so a test calls the device, calls tickAfter,
// then looks at the sorted events and at the commands the body recorded.
class SonyDriver : public testing::Test {
protected:
    // May be called again within a test: it builds a fresh body, empties the three event lists and
    // points body and device at the new objects. The clock and the request counter run on. Without
    // explicit layers, the profile is given the same targeted-read setting as the body.
    void start(SonyBodyOptions options = {}, std::optional<std::vector<std::string>> layers = std::nullopt) {
        finished.clear();
        progress.clear();
        added.clear();
        // Read out first, because options is moved from in the call below.
        const bool targeted = options.targetedRead;
        ASSERT_TRUE(rigged.start(std::make_unique<SonyBody>(std::move(options)),
                               layers.value_or(test::sonyProfileLayers(targeted))));
        body = static_cast<SonyBody*>(rigged.body.get());
        device = rigged.device.get();
    }
    // The reference cast throws std::bad_cast if the profile led to another driver, so a wrong rig
    // fails here and not in a later check.
    PtpSonyDriver& driver() { return dynamic_cast<PtpSonyDriver&>(*device->driver()); }

    // Ticks `after` later; the announced objects are downloaded at once when `fetch` is set, as the
    // engine does.
    void tickAfter(Clock::duration after, bool fetch = true) {
        // Time moves by exactly this step, so a test can add up its steps to know the age of a
        // hold. A step of 0 ms collects pending events without ageing anything.
        now += after;
        for (PtpDeviceEvent& event : device->tick(now)) {
            // The handle has to be used before the event is moved into its list. Downloading here
            // means the result is known to the driver before its next tick, which decides whether
            // a shot is offered again.
            if (event.kind == PtpDeviceEvent::ObjectAdded && fetch)
                downloads.push_back(device->downloadObject(event.handle));
            (event.kind == PtpDeviceEvent::Finished   ? finished
             : event.kind == PtpDeviceEvent::Progress ? progress
                                                      : added)
                .push_back(std::move(event));
        }
    }
    // Empty while the request has no Finished event, which is how the tests tell a capture still
    // held from one that ended.
    std::optional<PtpDeviceStatus> statusOf(uint64_t requestId) const {
        return test::finishedStatus(finished, requestId);
    }
    size_t count(uint16_t code) const { return body->commandsOf(code).size(); }
    // Sends a named value and returns the status from a 0 ms tick. If no Finished event came for
    // the request, the result is status 9. Numeric targets do not go through here; a test that
    // needs one calls setProperty itself.
    PtpDeviceStatus set(CameraProperty property, const char* value) {
        device->setProperty(++lastRequest, property, CameraPropertyTarget{String(value), std::nullopt});
        tickAfter(0ms);
        return statusOf(lastRequest).value_or(PtpDeviceStatus(9));
    }
    // Reads the properties anew on each call and returns the requested one, or nothing if the
    // driver does not report it. The read has an effect: seeing a storage mode that includes the
    // host turns collection from the slot on.
    std::optional<CameraPropertyInfo> read(CameraProperty property) {
        for (CameraPropertyInfo& info : device->readProperties())
            if (info.property == property)
                return info;
        return std::nullopt;
    }
    // Keeps the order in which the driver lists the choices, so comparing the result also checks
    // that order.
    static std::vector<std::string> ids(const CameraPropertyInfo& info) {
        std::vector<std::string> values;
        for (const CameraPropertyValue& choice : info.choices)
            values.emplace_back(choice.id.view());
        return values;
    }
    // The let-go controls sent (0xD2C2 with value 1).
    size_t letGoes() const {
        // Counts what was sent, not what was accepted, so a refused let-go counts too. The value 1
        // travels as four bytes, low byte first.
        size_t n = 0;
        for (const FakeCommand& command : body->commandsOf(kControl))
            n += command.param(0) == 0xD2C2 && command.dataOut == std::vector<uint8_t>{1, 0, 0, 0};
        return n;
    }

    // Declared before rigged, so it is destroyed after it and still exists while the device shuts
    // down.
    test::LogCapture log;
    // An hour past the clock's epoch, so the test's time differs from a default time_point from
    // the first tick on.
    Clock::time_point now = Clock::time_point{} + 1h;
    // set() counts up from here, so its ids start at 101 and do not collide with the small ids the
    // tests pick by hand.
    uint64_t lastRequest = 100;
    test::BodyDevice rigged;
    // Borrowed from rigged and replaced by each start(); null before the first one.
    SonyBody* body = nullptr;
    PtpDevice* device = nullptr;
    // Events sorted by kind in arrival order. Whatever is neither Finished nor Progress lands in
    // added.
    std::vector<PtpDeviceEvent> finished, progress, added;
    // One entry for each announced object that was fetched, in order; an empty entry is a download
    // that failed. start() does not clear it.
    std::vector<std::optional<PtpDownloadedObject>> downloads;
};

TEST_F(SonyDriver, TheHandshakeRunsThreePhasesAroundTheExtensionInfo) {
    start();
    std::vector<std::pair<uint16_t, Params>> sent;
    // Leaves out the standard PTP commands, so that just the vendor part of connecting is
    // compared.
    for (const FakeCommand& command : body->commands())
        if (command.code >= 0x9000)
            sent.emplace_back(command.code, command.params);
    // The extension info is asked for between phases 2 and 3, with 300 as its parameter, the same
    // number the parsed version holds below.
    EXPECT_EQ(sent, (std::vector<std::pair<uint16_t, Params>>{
                        {kConnect, {1, 0, 0}}, {kConnect, {2, 0, 0}}, {kGetExtDeviceInfo, {300}}, {kConnect, {3, 0, 0}}}));
    ASSERT_TRUE(driver().extDeviceInfo());
    EXPECT_EQ(driver().extDeviceInfo()->version, 300);
    EXPECT_FALSE(driver().hostSave()) << "nothing is read at connect";
    EXPECT_FALSE(device->openCard());
}

// Two connects are phase 1 and the refused phase 2. Neither the extension info nor phase 3
// follows, yet start() still succeeds: a failed handshake leaves a device in place.
TEST_F(SonyDriver, ARefusedPhaseStopsTheHandshake) {
    start({.refusedPhase = 2});
    EXPECT_EQ(count(kConnect), 2u);
    EXPECT_EQ(count(kGetExtDeviceInfo), 0u);
    EXPECT_TRUE(log.contains("ptp: vendor connect handshake failed"));
}

// The hold is measured from the first tick after the press, not from the call to capture().
TEST_F(SonyDriver, TheReleaseIsHeldTwoSecondsOfTicksWithProgress) {
    start();
    device->capture(1);
    EXPECT_EQ(body->presses(), 1);
    // The second request is refused without a second press, and the first one's hold goes on
    // undisturbed.
    device->capture(2);  // while the first holds the button
    tickAfter(0ms);      // the hold counts from here
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::FAILED);
    // 19 ticks of 100 ms bring the hold to 1900 ms and the 99 ms step to 1999 ms. Each of these 20
    // ticks reports progress; the 0 ms tick that started the hold reports none.
    for (int i = 1; i < 20; ++i)
        tickAfter(100ms, false);
    tickAfter(99ms, false);
    EXPECT_FALSE(statusOf(1)) << "still held 1 ms before 2 s";
    ASSERT_EQ(progress.size(), 20u);
    EXPECT_EQ(progress.front().done, 100u);
    EXPECT_EQ(progress.back().done, 1999u);
    EXPECT_EQ(progress.back().total, 2000u);
    EXPECT_EQ(letGoes(), 0u);
    // Reaching exactly 2000 ms is enough to end the hold: the let-go is sent and the capture
    // finishes in the same tick.
    tickAfter(1ms, false);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    EXPECT_EQ(letGoes(), 1u);
    EXPECT_EQ(body->presses(), 1);
    // Well past the hold, to show that the let-go is not repeated.
    tickAfter(5s, false);
    EXPECT_EQ(letGoes(), 1u);
    EXPECT_FALSE(driver().capturing());
}

TEST_F(SonyDriver, CancelLetsGoOnlyForTheCaptureItNames) {
    start();
    device->capture(1);
    tickAfter(0ms);
    // An id that is not the running capture changes nothing and produces no Finished event of its
    // own, as the final count of one shows.
    device->cancel(7);
    tickAfter(500ms);
    EXPECT_FALSE(statusOf(1));
    EXPECT_EQ(letGoes(), 0u);
    device->cancel(1);
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::CANCELLED);
    EXPECT_EQ(letGoes(), 1u);
    // Passes the point where the hold would have ended by itself; a cancelled capture must not
    // finish a second time.
    tickAfter(3s);
    EXPECT_EQ(finished.size(), 1u);
}

TEST_F(SonyDriver, ARefusedLetGoStillFinishesTheCaptureOk) {
    start({.refuseLetGo = true});
    device->capture(1);
    // Starts the hold, so that the next step of 2 s ends it in one tick.
    tickAfter(0ms);
    tickAfter(2s);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::OK);
    // The one let-go counted here is the refused one. The driver drops the hold whatever the
    // answer, otherwise the later tick would send it again and the capture would stay open.
    EXPECT_EQ(letGoes(), 1u);
    EXPECT_FALSE(driver().capturing());
    tickAfter(1s);
    EXPECT_EQ(letGoes(), 1u) << "the let-go is not sent again";
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(log.count("[WARNING] qzsony: the body did not accept letting go of the shutter release (outcome "
                        "0x12002) - the capture ends OK"),
              1u);
}

TEST_F(SonyDriver, WithoutHostSaveTheSlotIsNeverPolled) {
    // The body already stores to the host, but the driver has neither read nor written that
    // property since connecting, so it does not know and leaves the waiting shot alone.
    start({.storage = test::kSonyStorageHost});
    body->shoot();
    for (int i = 0; i < 3; ++i)
        tickAfter(100ms);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(count(kGetObjectInfo), 0u);
}

// RAW + JPEG and RAW + HEIF: the raw file and its companion are one group of two, the raw primary.
class SonyRawPlus : public SonyDriver, public testing::WithParamInterface<std::tuple<int64_t, uint16_t, const char*>> {};

TEST_P(SonyRawPlus, ARawAndItsCompanionAreOneGroup) {
    const auto [format, companionFormat, companionName] = GetParam();
    // jpegObjectFormat concerns JPEG companions, so the HEIF row leaves it at 0x3801.
    start({.format = format, .jpegObjectFormat = companionFormat == 0xB110 ? uint16_t(0x3801) : companionFormat});
    // Writing the host mode through the driver turns collection on; without it no tick would look
    // at the slot.
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    EXPECT_EQ(body->current(test::kSonyStorageProp), test::kSonyStorageHost);
    EXPECT_EQ(body->shoot(), 2);
    // More ticks than the two files need, so an extra announcement would show in the count below.
    for (int i = 0; i < 4; ++i)
        tickAfter(100ms);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].handle, test::kSonySlot);
    EXPECT_EQ(added[0].source, PtpObjectSource::Buffer);
    EXPECT_TRUE(added[0].fetchNow);
    EXPECT_NE(added[0].groupId, 0u);
    EXPECT_EQ(added[0].groupId, added[1].groupId);
    EXPECT_EQ((std::tuple(added[0].groupCount, added[0].groupIndex, added[0].groupPrimary, added[0].format)),
              (std::tuple(uint8_t(2), uint8_t(0), true, test::kSonyFormatArw)));
    // The companion carries the raw format in format, as the group's common one, and its own type
    // in objectFormat.
    EXPECT_EQ((std::tuple(added[1].groupCount, added[1].groupIndex, added[1].groupPrimary, added[1].format)),
              (std::tuple(uint8_t(2), uint8_t(1), false, test::kSonyFormatArw)));
    EXPECT_EQ(added[1].objectFormat, companionFormat);
    ASSERT_EQ(downloads.size(), 2u);
    ASSERT_TRUE(downloads[0] && downloads[1]);
    EXPECT_EQ(downloads[0]->filename, "DSC00001.ARW");
    EXPECT_EQ(downloads[1]->filename, companionName);
    EXPECT_TRUE(body->slot().empty());
    // Choosing the card turns collection off again.
    ASSERT_EQ(set(CameraProperty::StorageMode, "card"), PtpDeviceStatus::OK);
    EXPECT_FALSE(driver().hostSave());
}

INSTANTIATE_TEST_SUITE_P(Formats, SonyRawPlus,
                         testing::Values(std::tuple(test::kSonyFormatRawJpeg, uint16_t(0x3801), "DSC00001.JPG"),
                                         std::tuple(test::kSonyFormatRawJpeg, uint16_t(0x3808), "DSC00001.JPG"),
                                         std::tuple(test::kSonyFormatRawHeif, uint16_t(0xB110), "DSC00001.HIF")),
                         [](const auto& instance) {
                             // The names must be unique within the suite. Two rows share the same
                             // file format setting, so the name is taken from the companion's
                             // object format.
                             switch (std::get<1>(instance.param)) {
                             case 0x3808: return "RawJfif";
                             case 0xB110: return "RawHeif";
                             default: return "RawJpeg";
                             }
                         });

TEST_F(SonyDriver, ACompanionWithNoPrimaryPendingGetsAGroupOfItsOwn) {
    start({.format = test::kSonyFormatJpeg});
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    body->shoot();
    // Changes the body directly, without a write by the driver, so the slot holds a lone JPEG
    // followed by a raw and JPEG pair.
    body->setCurrent(test::kSonyFormatProp, test::kSonyFormatRawJpeg);
    body->shoot();
    for (int i = 0; i < 5; ++i)
        tickAfter(100ms);
    ASSERT_EQ(added.size(), 3u);
    // A JPEG is treated as a companion even when shot alone: index 1 and not primary, in a group
    // of its own. It must not leave that group open, or the raw that follows would join it.
    EXPECT_FALSE(added[0].groupPrimary);
    EXPECT_EQ(added[0].groupIndex, 1);
    EXPECT_EQ(added[0].format, 0x3801) << "no raw format to carry";
    EXPECT_NE(added[1].groupId, added[0].groupId) << "nothing was left pending";
    EXPECT_TRUE(added[1].groupPrimary);
    EXPECT_EQ(added[2].groupId, added[1].groupId);
}

TEST_F(SonyDriver, ALaggingCounterAnnouncesEachShotOnce) {
    start({.format = test::kSonyFormatJpeg, .counterLag = 2});
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    body->shoot();
    // Six ticks leave room for a repeated announcement of the same shot to show up.
    for (int i = 0; i < 6; ++i)
        tickAfter(100ms);
    EXPECT_EQ(added.size(), 1u);
    body->shoot();
    for (int i = 0; i < 6; ++i)
        tickAfter(100ms);
    ASSERT_EQ(added.size(), 2u);
    // The second shot has to be seen as new and not as an echo of the first, hence the different
    // group.
    EXPECT_NE(added[0].groupId, added[1].groupId);
    EXPECT_EQ(downloads.size(), 2u);
}

TEST_F(SonyDriver, AShotThatWillNotDownloadIsOfferedUnderItsGroupAtMostThreeTimesMore) {
    start({.format = test::kSonyFormatJpeg});
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    body->shoot();
    // Each offer is fetched once here, so two failures use up two offers and the third succeeds.
    // The group id stays the same across them, which ties the repeated offers to one shot.
    body->failSlotDownloads(2);
    for (int i = 0; i < 4; ++i)
        tickAfter(100ms);
    ASSERT_EQ(added.size(), 3u) << "two failures, then the download that worked";
    EXPECT_EQ(added[0].groupId, added[2].groupId);
    EXPECT_TRUE(downloads.back());

    body->shoot();
    // More failures than offers: the first offer and three more make four, on top of the three
    // events from the first shot. The remaining ticks add nothing.
    body->failSlotDownloads(100);
    for (int i = 0; i < 10; ++i)
        tickAfter(100ms);
    EXPECT_EQ(added.size(), 3u + 4u);
    EXPECT_EQ(log.count("did not download after 4 offers"), 1u);
    // Downloads would work again now, but the shot given up on still lies in the slot, so the
    // driver stays quiet.
    body->failSlotDownloads(0);
    for (int i = 0; i < 3; ++i)
        tickAfter(100ms);
    EXPECT_EQ(added.size(), 7u) << "no offers until the slot is empty";
}

TEST_F(SonyDriver, EmptyOrShortPayloadsAreNoObject) {
    start({.format = test::kSonyFormatJpeg});
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    body->shoot();
    // Applies to one answer, the download made inside the next tick.
    body->answerWith(kGetObject, {}, 1);
    tickAfter(100ms);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_FALSE(downloads[0]);
    // The failed shot is still in the slot, so it can be asked for directly. This call bypasses
    // tickAfter and adds nothing to downloads.
    body->cutDataPhase(kGetObject, 10, 1);
    // Ten bytes arrive where the object is longer, and a partial payload is reported as no object
    // rather than handed on.
    EXPECT_FALSE(device->downloadObject(test::kSonySlot));
    EXPECT_TRUE(log.contains("qzsony: object 0xFFFFC001 came short (10 of"));
    EXPECT_TRUE(log.contains("qzsony: object 0xFFFFC001 came short (0 of"));
}

TEST_F(SonyDriver, ReadingAHostStorageModeTurnsCollectionOn) {
    start({.storage = test::kSonyStorageBoth, .format = test::kSonyFormatJpeg});
    const std::optional<CameraPropertyInfo> storage = read(CameraProperty::StorageMode);
    ASSERT_TRUE(storage);
    // Card plus host counts as a host mode for collection, just like host alone.
    EXPECT_EQ(storage->current, "both");
    EXPECT_TRUE(driver().hostSave());
    body->shoot();
    tickAfter(100ms);
    EXPECT_EQ(added.size(), 1u);
    // Collection was turned on by reading alone; the body's setting was not written.
    EXPECT_TRUE(body->writesOf(test::kSonyStorageProp).empty());
}

TEST_F(SonyDriver, TargetedReadsFollowTheTrait) {
    start();
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    // Counted after the write, because setting a property reads the full list as well. Just the
    // poll of the next tick is measured.
    const size_t lists = count(kGetAllProps), targeted = count(kGetPropDescEx);
    tickAfter(100ms);
    EXPECT_EQ(count(kGetPropDescEx), targeted + 1);
    EXPECT_EQ(count(kGetAllProps), lists);

    // Without the trait the same poll costs one full list. The new body starts with an empty
    // command log, so the targeted count can be compared with 0.
    start({.targetedRead = false});
    ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
    const size_t listReads = count(kGetAllProps);
    tickAfter(100ms);
    EXPECT_EQ(count(kGetPropDescEx), 0u);
    EXPECT_EQ(count(kGetAllProps), listReads + 1);
}

TEST_F(SonyDriver, StorageAndQualityComeFromTheBodysListsAndTheProfile) {
    // The body lists raw with HEIF alone, yet raw with JPEG is offered beside it. The compression
    // list admits just 420, so no 422 choice appears. Two kinds times two sizes give the four ids
    // below.
    start({.storage = test::kSonyStorageCard, .format = test::kSonyFormatRawHeif,
           .formatsEnabled = {test::kSonyFormatRawHeif}, .sizesEnabled = {test::kSonySizeLarge, test::kSonySizeSmall},
           .compressionsEnabled = {test::kSonyCompressionHeif420}});
    const std::optional<CameraPropertyInfo> storage = read(CameraProperty::StorageMode);
    ASSERT_TRUE(storage);
    EXPECT_EQ(ids(*storage), (std::vector<std::string>{"card", "host", "both"}));
    EXPECT_EQ(storage->choices[1].label, "Host (computer)");
    EXPECT_TRUE(storage->writable);
    const std::optional<CameraPropertyInfo> quality = read(CameraProperty::ImageQuality);
    ASSERT_TRUE(quality);
    EXPECT_EQ(ids(*quality), (std::vector<std::string>{"raw-jpeg-large", "raw-jpeg-small", "raw-heif-420-large",
                                                       "raw-heif-420-small"}));
    // The current value need not be one of the choices: with no chroma to name, the id leaves that
    // part out.
    EXPECT_EQ(quality->current, "raw-heif-large") << "the body's 0xD287 current is jpeg, no chroma";
    EXPECT_FALSE(quality->numeric);
}

// Whether a property may be written is its get/set byte alone: a read-only property the body
// enables is not writable, a writable one it disables for now still is.
TEST_F(SonyDriver, WritableComesFromTheGetSetByteNotTheEnabledOne) {
    // Image quality takes its writable flag from the file format property, storage mode from its
    // own. The last two rows both disable the file format; the added read-only mark is what turns
    // the flag.
    const struct {
        const char* name;
        SonyBodyOptions options;
        bool storageWritable;
        bool qualityWritable;
    } cases[] = {
        {"both writable and enabled", {}, true, true},
        {"storage mode read-only", {.readOnly = {test::kSonyStorageProp}}, false, true},
        {"file format disabled", {.disabled = {test::kSonyFormatProp}}, true, true},
        {"file format read-only and disabled",
         {.readOnly = {test::kSonyFormatProp}, .disabled = {test::kSonyFormatProp}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.options);
        const std::optional<CameraPropertyInfo> storage = read(CameraProperty::StorageMode);
        const std::optional<CameraPropertyInfo> quality = read(CameraProperty::ImageQuality);
        ASSERT_TRUE(storage && quality);
        EXPECT_EQ(storage->writable, c.storageWritable);
        EXPECT_EQ(quality->writable, c.qualityWritable);
    }
}

TEST_F(SonyDriver, WithoutSizesRawJpegIsOfferedOnce) {
    // The body allows every size; the profile names none of its numbers.
    std::vector<std::string> layers = test::sonyProfileLayers();
    // Appended to the profile's second layer. With 9 as the one size number it names, none of the
    // sizes the body reports can be given a name.
    layers[1] += "\n[[property]]\ncode = 0xD203\nname = \"ImageSize\"\ndataType = 0x0002\nvalues = [ { value = 9, size = \"large\" } ]\n";
    start({.formatsEnabled = {test::kSonyFormatRaw, test::kSonyFormatRawJpeg}}, layers);
    const std::optional<CameraPropertyInfo> quality = read(CameraProperty::ImageQuality);
    ASSERT_TRUE(quality);
    // Each kind with a picture appears once without a size suffix, instead of once per size with
    // the same id.
    EXPECT_EQ(ids(*quality), (std::vector<std::string>{"raw", "raw-jpeg", "raw-heif-422", "raw-heif-420"}));
}

TEST_F(SonyDriver, JpegLargeSwitchesToRawBeforeTheCompression) {
    start({.format = test::kSonyFormatHeif});
    // Starts from a HEIF format, a HEIF compression and a small size, so that each of the three
    // settings has to change.
    body->setCurrent(test::kSonyCompressionProp, test::kSonyCompressionHeif422);
    body->setCurrent(test::kSonySizeProp, test::kSonySizeSmall);
    const size_t before = body->commandsOf(kSetPropEx).size();
    ASSERT_EQ(set(CameraProperty::ImageQuality, "jpeg-large"), PtpDeviceStatus::OK);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    const auto commands = body->commandsOf(kSetPropEx);
    // Skips the writes sent before the request. What is left is raw, the JPEG compression, the
    // JPEG format and the size last: the compression is written while the body stands on raw.
    for (size_t i = before; i < commands.size(); ++i)
        writes.emplace_back(commands[i].param(0), commands[i].dataOut);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{
                          {0xD253, {1}}, {0xD287, {1}}, {0xD253, {3}}, {0xD203, {1}}}));
    EXPECT_EQ(read(CameraProperty::ImageQuality)->current, "jpeg-large");
    // Goes the other way, from JPEG back to HEIF, and checks by reading back that the format,
    // chroma and size all followed.
    ASSERT_EQ(set(CameraProperty::ImageQuality, "heif-420-medium"), PtpDeviceStatus::OK);
    EXPECT_EQ(read(CameraProperty::ImageQuality)->current, "heif-420-medium");
}

// Every value a user can choose on a body allowing them all: each leaves the body on the profile's
// numbers for its storage mode, or its file format, compression and size, and reads back as chosen.
TEST_F(SonyDriver, EveryChoiceLeavesTheBodyOnItsNumbersAndReadsBack) {
    start();
    // Card comes last, so collection is seen going on for the first two rows and off again for the
    // third.
    const struct {
        const char* id;
        int64_t storage;
        const char* label;
    } storageRows[] = {
        {"host", test::kSonyStorageHost, "Host (computer)"},
        {"both", test::kSonyStorageBoth, "Card + Host"},
        {"card", test::kSonyStorageCard, "Card"},
    };
    for (const auto& row : storageRows) {
        SCOPED_TRACE(row.id);
        ASSERT_EQ(set(CameraProperty::StorageMode, row.id), PtpDeviceStatus::OK);
        EXPECT_EQ(body->current(test::kSonyStorageProp), row.storage);
        const std::optional<CameraPropertyInfo> info = read(CameraProperty::StorageMode);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->current, String(row.id));
        // Finds the choice by id, since the label has to be right wherever it stands in the list.
        const auto choice = std::find_if(info->choices.begin(), info->choices.end(),
                                         [&](const CameraPropertyValue& value) { return value.id == String(row.id); });
        ASSERT_NE(choice, info->choices.end());
        EXPECT_EQ(choice->label, String(row.label));
        EXPECT_EQ(driver().hostSave(), row.storage != test::kSonyStorageCard);
    }
    const struct {
        const char* id;
        int64_t format;
        int64_t compression;  // 0: none is written
    } formatRows[] = {
        {"raw-jpeg", test::kSonyFormatRawJpeg, test::kSonyCompressionJpeg},
        {"raw-heif-422", test::kSonyFormatRawHeif, test::kSonyCompressionHeif422},
        {"raw-heif-420", test::kSonyFormatRawHeif, test::kSonyCompressionHeif420},
        {"jpeg", test::kSonyFormatJpeg, test::kSonyCompressionJpeg},
        {"heif-422", test::kSonyFormatHeif, test::kSonyCompressionHeif422},
        {"heif-420", test::kSonyFormatHeif, test::kSonyCompressionHeif420},
    };
    const std::pair<const char*, int64_t> sizeRows[] = {
        {"small", test::kSonySizeSmall}, {"large", test::kSonySizeLarge}, {"medium", test::kSonySizeMedium}};
    std::vector<std::string> chosen;
    // Six kinds times three sizes make 18 ids. Compression and size are checked on the body as
    // well as through read(), so a wrong number cannot hide behind a matching mistake in the
    // reading.
    for (const auto& row : formatRows)
        for (const auto& [size, sizeWire] : sizeRows) {
            const std::string id = fmt::format("{}-{}", row.id, size);
            SCOPED_TRACE(id);
            chosen.push_back(id);
            ASSERT_EQ(set(CameraProperty::ImageQuality, id.c_str()), PtpDeviceStatus::OK);
            EXPECT_EQ(body->current(test::kSonyFormatProp), row.format);
            EXPECT_EQ(body->current(test::kSonyCompressionProp), row.compression);
            EXPECT_EQ(body->current(test::kSonySizeProp), sizeWire);
            EXPECT_EQ(read(CameraProperty::ImageQuality)->current, String(id));
        }
    // Counted just before raw is chosen, which must leave the compression property unwritten.
    const size_t compressions = body->writesOf(test::kSonyCompressionProp).size();
    ASSERT_EQ(set(CameraProperty::ImageQuality, "raw"), PtpDeviceStatus::OK);
    EXPECT_EQ(body->current(test::kSonyFormatProp), test::kSonyFormatRaw);
    EXPECT_EQ(body->writesOf(test::kSonyCompressionProp).size(), compressions) << "raw carries no picture";
    EXPECT_EQ(read(CameraProperty::ImageQuality)->current, "raw");
    chosen.insert(chosen.begin(), "raw");
    std::vector<std::string> offered = ids(*read(CameraProperty::ImageQuality));
    // Both lists are sorted because the rows above follow another order than the driver. Comparing
    // whole lists catches a missing, an extra and a doubled choice; with raw there are 19.
    std::sort(offered.begin(), offered.end());
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(offered, chosen) << "every choice offered was chosen once";
}

TEST_F(SonyDriver, ABodyThatIgnoresWritesIsTriedEightTimes) {
    start({.ignoreWrites = true});
    const size_t writes = count(kSetPropEx), lists = count(kGetAllProps);
    // Raw needs the file format alone, so the eight writes are eight attempts at one property.
    EXPECT_EQ(set(CameraProperty::ImageQuality, "raw"), PtpDeviceStatus::FAILED);
    EXPECT_EQ(count(kSetPropEx) - writes, 8u);
    // One list is read before the first write and one after each attempt. These are full lists
    // even though this body supports targeted reads.
    EXPECT_EQ(count(kGetAllProps) - lists, 1u + 8u);
    EXPECT_TRUE(log.contains("[WARNING] qzsony: prop 0xD253 would not hold 1 after retries"));
}

TEST_F(SonyDriver, RequestsThatCannotBeServed) {
    start({.compression = false});
    // Storage mode is chosen by name; a numeric target is unsupported even though 16 is a number
    // the profile can use for the host.
    device->setProperty(1, CameraProperty::StorageMode, CameraPropertyTarget{std::nullopt, 16});
    device->setProperty(2, CameraProperty::Iso, CameraPropertyTarget{String("100"), std::nullopt});
    device->autofocus(3);
    // One tick answers the three requests.
    tickAfter(0ms);
    EXPECT_EQ(statusOf(1), PtpDeviceStatus::UNSUPPORTED);
    EXPECT_EQ(statusOf(2), PtpDeviceStatus::UNSUPPORTED);
    EXPECT_EQ(statusOf(3), PtpDeviceStatus::UNSUPPORTED);
    // From here on the property is supported but the value cannot be reached, so the status is
    // FAILED and not UNSUPPORTED.
    EXPECT_EQ(set(CameraProperty::ImageQuality, "heif-422-large"), PtpDeviceStatus::FAILED) << "no 0xD287";
    EXPECT_EQ(set(CameraProperty::ImageQuality, "craw"), PtpDeviceStatus::FAILED);
    EXPECT_EQ(set(CameraProperty::StorageMode, "nowhere"), PtpDeviceStatus::FAILED);
    // The missing compression property does not stand in the way of JPEG, which can still be set
    // by format and size.
    EXPECT_EQ(set(CameraProperty::ImageQuality, "jpeg-small"), PtpDeviceStatus::OK);
    EXPECT_EQ(body->current(test::kSonySizeProp), test::kSonySizeSmall);
}

TEST_F(SonyDriver, APreferredValueWinsElseTheLast) {
    for (const bool preferred : {false, true}) {
        std::vector<std::string> layers = test::sonyProfileLayers();
        // Two numbers carry the same storage mode name. Without a mark the later entry, 17, is
        // written; marking the first makes it 16, so the mark outweighs the order.
        layers[1] += std::string("\n[[property]]\ncode = 0xD222\nname = \"StorageMode\"\ndataType = 0x0006\nvalues = [\n") +
                     "  { value = 16, storageMode = \"host\"" + (preferred ? ", preferred = true" : "") + " },\n" +
                     "  { value = 17, storageMode = \"host\" },\n]\n";
        start({}, layers);
        ASSERT_EQ(set(CameraProperty::StorageMode, "host"), PtpDeviceStatus::OK);
        // Looks at the number sent to the body, because both entries read back under the same
        // name.
        EXPECT_EQ(body->writesOf(test::kSonyStorageProp).back(), preferred ? 16 : 17);
    }
}

}  // namespace
}  // namespace qz
