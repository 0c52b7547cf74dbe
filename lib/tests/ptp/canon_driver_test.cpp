// The Canon driver on a PTP device over the USB layer, talking to the simulated Canon body, with
// the ticks given their time: the handshake and its failures, the drain's limit, phased buffered
// downloads, stale transfers cancelled one per tick, capture groups and their names, what a
// disconnect cancels, the records that set the driver's view of the body, the two properties, and
// downloads that come short. The USB layer wakes the body with a throwaway connection first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "ptp/qzptp_canon_driver.h"
#include "ptp/qzptp_device.h"
#include "support/canon_body.h"
#include "support/device_events.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/ptp_wire.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::CanonBody;
using test::CanonBodyOutput;
using test::FakeCommand;
using test::WireBytes;
using Payload = std::vector<uint8_t>;

// The standard PTP operation that comes first in a read from the card. The phased reads of a
// buffered transfer never send it, so its presence shows which path a download took.
constexpr uint16_t kGetObjectInfo = 0x1008;

// Reads the layer from the folder the build names in QZ_SHIPPED_PROFILE_DIR, so the tests run on
// the shipped file itself and a renamed code in canon.toml breaks the expectations on names.
std::string shippedCanonLayer() {
    return test::readFile(std::filesystem::path(QZ_SHIPPED_PROFILE_DIR) / "canon.toml");
}

// Keeps the order of arrival and every repeat, since the tests compare whole command sequences and
// not just sets of codes.
std::vector<uint16_t> codesOf(const std::vector<FakeCommand>& commands) {
    std::vector<uint16_t> codes;
    for (const FakeCommand& command : commands)
        codes.push_back(command.code);
    return codes;
}

// One body on the bus, woken by the USB layer, and a device over its kept executor.
struct CanonRig {
    // The defaults give a body that lists raw format 0xB103 and a profile with both the shipped
    // layer and the simulated body's own values. `arrange` is for state the body must already have
    // when the USB layer first opens it.
    explicit CanonRig(uint16_t rawFormat = 0xB103, bool listRawFormat = true,
                      std::vector<std::string> layers = {shippedCanonLayer(), test::canonBodyProfileLayer()},
                      const std::function<void(CanonBody&)>& arrange = {})
        : profiles(layers), body(rawFormat, listRawFormat) {
        // The order matters: the body is on the bus and arranged before openFirst, because the
        // wake-up connection made there already talks to it. Anything arranged later would be
        // missed by that connection.
        camera = body.plug(rig.bus);
        if (arrange)
            arrange(body);
        executor = rig.openFirst();
        device = std::make_unique<PtpDevice>(*executor);
    }

    // Commands the body received from `mark` on.
    std::vector<FakeCommand> since(size_t mark) const {
        // Held in a local so that both iterators below come from one vector. A mark past the end
        // is clamped to the size and gives an empty list.
        const std::vector<FakeCommand> all = body.commands();
        return std::vector<FakeCommand>(all.begin() + ptrdiff_t(std::min(mark, all.size())), all.end());
    }
    size_t mark() const { return body.commands().size(); }
    PtpCanonDriver& driver() const { return *static_cast<PtpCanonDriver*>(device->driver()); }

    // The objects a tick at `at` announces.
    std::vector<PtpDeviceEvent> announced(std::chrono::steady_clock::time_point at) {
        // Runs one real tick and drops its other events, so a request that finishes in this same
        // tick can't be looked up afterwards with `finished`.
        std::vector<PtpDeviceEvent> objects;
        for (PtpDeviceEvent& event : device->tick(at))
            if (event.kind == PtpDeviceEvent::ObjectAdded)
                objects.push_back(std::move(event));
        return objects;
    }
    // The status the request finished with in a tick at `at`; none when it did not finish.
    std::optional<PtpDeviceStatus> finished(uint64_t requestId, std::chrono::steady_clock::time_point at) {
        // Also spends a tick: object announcements that arrive in it are lost to the test.
        return test::finishedStatus(device->tick(at), requestId);
    }

    // The order of these members is a rule. The profile folder and the bus exist before the body
    // is plugged in, and destruction runs backwards, so the device goes before the executor it was
    // built on.
    test::ProfileFolder profiles;
    test::UsbRig rig;
    CanonBody body;
    std::shared_ptr<test::FakeCamera> camera;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpDevice> device;
};

// gtest builds a fresh fixture for each test, so handles, request ids, queued records and log
// lines never carry over from one test to the next.
class CanonDriverOverUsb : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(rig.executor, nullptr); }
    // Returns void because gtest allows its fatal assertions only in void functions; a failure
    // ends this helper, not the test that called it.
    void connect() {
        ASSERT_TRUE(rig.device->connect());
        // A successful connect alone would not show which driver was picked; the cast fails if the
        // device chose another one for this body.
        ASSERT_NE(dynamic_cast<PtpCanonDriver*>(rig.device->driver()), nullptr);
    }

    // Declared before the rig, so that it already listens while the wake-up connection runs inside
    // the rig's constructor.
    test::LogCapture log;
    CanonRig rig;
    // Fixed once per test and handed to the ticks, so time moves for the driver's tick only when a
    // test adds to it.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// The two closing 0x9116 polls are the drain: the first brings what the body queued during the
// handshake, the second finds the queue empty and ends it. The serial checked below has arrived by
// then.
TEST_F(CanonDriverOverUsb, TheHandshakeEntersRemoteAndEventModeSetsTheHostDestinationAndReadsTheSerial) {
    const size_t mark = rig.mark();
    connect();
    // The USB layer opened the session already.
    EXPECT_EQ(codesOf(rig.since(mark)), (std::vector<uint16_t>{0x1001, 0x9108, 0x9114, 0x9115, 0x9127, 0x9114, 0x9115,
                                                               0x911A, 0x9110, 0x9127, 0x9116, 0x9116}));
    EXPECT_EQ(rig.body.vendorMode(), 1u);
    EXPECT_EQ(rig.body.eventMode(), 1u);
    EXPECT_EQ(rig.body.destination(), test::kCanonBodyHost);
    EXPECT_EQ(rig.device->serialNumber(), String("083021001234"));
    EXPECT_EQ(rig.body.sessionsOpened(), 2);  // the wake-up connection's, then this one
    // The shipped Canon layer names the Canon codes for the log.
    const PtpProfile& profile = rig.device->profile();
    // A code the profile doesn't know gives null, so this must stop the test before the name is
    // read through the pointer.
    ASSERT_NE(profile.operation(0x9116), nullptr);
    EXPECT_EQ(profile.operation(0x9116)->name, String("GetEvent"));
    EXPECT_EQ(profile.formatName(0xB103), String("CR2"));
    EXPECT_EQ(profile.eventName(0xC1A9), String("RequestObjectTransfer"));
}

// The two commands are 0x9114 and the refused 0x9115. The device information reads before them are
// not part of the vendor handshake.
TEST_F(CanonDriverOverUsb, ARefusedEventModeFailsTheHandshakeAfterTwoCommands) {
    rig.body.answerBusy(test::kCanonSetEventMode, 1);
    const size_t mark = rig.mark();
    EXPECT_TRUE(rig.device->connect());  // the camera stays connected
    // The list ends at the refused command: no destination is written and no event is polled once
    // event mode has been turned down.
    EXPECT_EQ(codesOf(rig.since(mark)), (std::vector<uint16_t>{0x1001, 0x9108, 0x9114, 0x9115}));
    EXPECT_TRUE(log.contains("[WARNING] ptp: vendor connect handshake failed"));
}

// The body answers 0x2001, the PTP code for OK, but sends no payload. The response code is
// therefore not enough: a poll must also bring data, even if that is only an empty record list.
TEST_F(CanonDriverOverUsb, AGetEventWithoutDataFailsTheHandshake) {
    rig.body.on(test::kCanonGetEvent,
                [](const FakeCommand&) { return test::FakeAnswer{0x2001, {}, std::nullopt, {}}; });
    rig.device->connect();
    EXPECT_TRUE(log.contains("[WARNING] ptp: vendor connect handshake failed"));
}

// Normally the drain ends at the first empty poll. This body never gives one, so only the limit
// ends the loop, and reaching the limit counts as a normal connect.
TEST_F(CanonDriverOverUsb, AnEndlessQueueIsPolledSixteenTimesAtConnect) {
    rig.body.endlessEvents(true);
    const size_t mark = rig.mark();
    connect();
    const std::vector<uint16_t> codes = codesOf(rig.since(mark));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonGetEvent), 16);
    EXPECT_FALSE(log.contains("handshake failed"));
}

// The transfer is completed only once the engine says the file is kept: a frame read whole but not
// yet on disk is read again from the body's memory.
TEST_F(CanonDriverOverUsb, ABufferedPictureIsReadInPhasedChunksThenCompletedOnceKept) {
    // The length is chosen to need three chunks with a short last one: 600000 = 2 x 262144 +
    // 75712.
    const Payload picture = test::fakeObjectBytes(3, 600000);
    rig.body.setPictures(picture, picture);
    rig.body.setImageFormat({{6, 0, 4}});
    connect();
    rig.device->capture(1);
    const std::vector<PtpDeviceEvent> objects = rig.announced(now);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].source, PtpObjectSource::Buffer);
    EXPECT_TRUE(objects[0].fetchNow);
    const uint32_t handle = objects[0].handle;

    const size_t mark = rig.mark();
    const std::optional<PtpDownloadedObject> object = rig.device->downloadObject(handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(std::vector<uint8_t>(object->data.data(), object->data.data() + object->data.size()), picture);
    // A buffered picture comes without a name, so the name is made from the handle in upper-case
    // hex, with the extension taken from the format.
    EXPECT_EQ(object->filename, format("IMG_{:04X}.cr2", handle));
    EXPECT_EQ(rig.body.pendingTransfers().size(), 1u) << "not completed before it is kept";
    ASSERT_TRUE(rig.device->downloadObject(handle)) << "read again from the body's memory";
    rig.device->objectKept(handle);
    // Eight commands: three chunks, the same three again for the second read, then the completion
    // and the capacity report that follows it.
    std::vector<FakeCommand> sent = rig.since(mark);
    ASSERT_EQ(sent.size(), 8u);
    // Drops indices 3 to 5, which leaves the first read at 0 to 2, the completion at 3 and the
    // capacity report at 4.
    sent.erase(sent.begin() + 3, sent.begin() + 6);  // the second read
    // The parameters are handle, offset, length and phase. The phase is 1 for the first chunk, 2
    // for one in the middle and 3 for the last, and the last length is what remains: 600000 -
    // 524288 = 75712.
    EXPECT_EQ(sent[0].params, (std::vector<uint32_t>{handle, 0, 262144, 1}));
    EXPECT_EQ(sent[1].params, (std::vector<uint32_t>{handle, 262144, 262144, 2}));
    EXPECT_EQ(sent[2].params, (std::vector<uint32_t>{handle, 524288, 75712, 3}));
    EXPECT_EQ(sent[3].code, test::kCanonTransferComplete);
    // The capacity report goes out because no transfer is outstanding any more. While another one
    // is still pending it is held back, as the stale transfer test shows.
    EXPECT_EQ(sent[4].code, test::kCanonPCHDDCapacity);
    EXPECT_EQ(sent[4].params, (std::vector<uint32_t>{0x4FFFFFFF, 0x1000, 1}));
    EXPECT_TRUE(rig.body.pendingTransfers().empty());

    // Acknowledged, the handle is read from the card like any other object.
    const size_t after = rig.mark();
    // Completing the transfer made the body drop it, so the handle is no longer known as a
    // buffered one and the card read finds nothing behind it.
    EXPECT_FALSE(rig.device->downloadObject(handle));
    EXPECT_EQ(rig.since(after).front().code, kGetObjectInfo);
}

// Each record code a body may report a picture with: a transfer request is fetched from its memory
// and completed; an ObjectAdded record (with or without its extra word) is a card picture.
TEST_F(CanonDriverOverUsb, EveryPictureRecordCodeAnnouncesItsPicture) {
    // The two codes of a row are set on the body together; which one it uses for a shot depends on
    // the destination in force at that moment.
    struct Case {
        uint32_t transferCode;
        uint32_t objectAddedCode;
    };
    const std::vector<Case> cases = {{0xC186, 0xC181}, {0xC1A9, 0xC1A7}, {0xC1B8, 0xC1B6}};
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    uint64_t requestId = 0;
    for (const Case& c : cases) {
        const std::string name = fmt::format("0x{:04x}/0x{:04x}", c.transferCode, c.objectAddedCode);
        rig.body.reportWith(c.transferCode, c.objectAddedCode);

        // Needed on every pass, because the second half of the pass before left the body writing
        // to its card.
        rig.body.setDestination(test::kCanonBodyHost);
        rig.device->capture(++requestId);
        std::vector<PtpDeviceEvent> objects = rig.announced(now);
        ASSERT_EQ(objects.size(), 1u) << name;
        EXPECT_EQ(objects[0].source, PtpObjectSource::Buffer) << name;
        EXPECT_TRUE(objects[0].fetchNow) << name;
        // Taken after the announcement, so the count below covers only the fetch and the
        // completion of this picture.
        const size_t mark = rig.mark();
        const std::optional<PtpDownloadedObject> fetched = rig.device->downloadObject(objects[0].handle);
        ASSERT_TRUE(fetched) << name;
        // 8335 bytes is the size of the JPEG the simulated body makes for this image format; the
        // card read below expects the same.
        EXPECT_EQ(fetched->data.size(), 8335u) << name;
        rig.device->objectKept(objects[0].handle);
        const std::vector<uint16_t> codes = codesOf(rig.since(mark));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonTransferComplete), 1) << name;

        rig.body.setDestination(test::kCanonBodyCard);
        rig.device->capture(++requestId);
        objects = rig.announced(now);
        ASSERT_EQ(objects.size(), 1u) << name;
        EXPECT_EQ(objects[0].source, PtpObjectSource::Card) << name;
        // A card picture stays on the card after the shot, so it doesn't have to be fetched at
        // once as one in the body's memory does.
        EXPECT_FALSE(objects[0].fetchNow) << name;
        // The card's own name is used here, numbered in decimal from the shot count, unlike the
        // hex handle in the name of a buffered picture.
        EXPECT_EQ(objects[0].filename, String(fmt::format("IMG_{:04d}.JPG", rig.body.shots()))) << name;
        const std::optional<PtpDownloadedObject> read = rig.device->downloadObject(objects[0].handle);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->data.size(), 8335u) << name;
    }
    EXPECT_TRUE(rig.body.pendingTransfers().empty());
    EXPECT_FALSE(log.contains("short ObjectAdded event"));
}

// Each state record code is what a refused full press reports as the last state event.
TEST_F(CanonDriverOverUsb, EveryStateRecordCodeIsTheLastStateEvent) {
    connect();
    uint64_t requestId = 0;
    for (const uint32_t code : {0xC18Bu, 0xC18Du, 0xC18Eu}) {
        // The value is the low byte of the code, which gives each row its own log line: 0xC18B
        // carries 0x8B and is logged as value 139.
        rig.body.queueRecord(code, WireBytes().u32(code & 0xFF));
        // The record has to be polled before the press; the refusal only reports what the driver
        // already remembers.
        rig.device->tick(now);
        // 0x2019 is the PTP code for a busy device. The refusal is what makes the driver write the
        // line with the last state event.
        rig.body.refuseFullPress(0x2019);
        rig.device->capture(++requestId);
        EXPECT_EQ(log.count(fmt::format("last state event 0x{:04x} value {}", code, code & 0xFF)), 1u)
            << fmt::format("0x{:04x}", code);
    }
}

TEST_F(CanonDriverOverUsb, StaleTransfersAreCancelledOnePerTickAfterThirtySeconds) {
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    // The transfers are stamped when announced, somewhere between these two moments.
    const auto before = std::chrono::steady_clock::now();
    rig.device->capture(1);
    rig.device->capture(2);
    ASSERT_EQ(rig.announced(now).size(), 2u);
    const auto after = std::chrono::steady_clock::now();
    const std::vector<uint32_t> handles = rig.body.pendingTransfers();
    ASSERT_EQ(handles.size(), 2u);

    size_t mark = rig.mark();
    // At most 29.999 s past the stamp, however early the stamp was taken, so neither transfer may
    // be cancelled yet.
    rig.device->tick(before + 30s - 1ms);
    EXPECT_TRUE(rig.body.commandsOf(test::kCanonCancelTransfer).empty()) << "not stale just before 30 s";
    // At least 30 s past both stamps, so both transfers are stale here, yet only the older one
    // goes in this tick.
    rig.device->tick(after + 30s);
    // The first 0x9116 belongs to the tick just before 30 s. The second tick polls, then cancels
    // one transfer, and sends no 0x911A because another is still outstanding.
    EXPECT_EQ(codesOf(rig.since(mark)), (std::vector<uint16_t>{0x9116, 0x9116, 0x9118}));
    EXPECT_EQ(rig.body.pendingTransfers(), std::vector<uint32_t>{handles[1]});
    mark = rig.mark();
    // A millisecond later is enough: the second transfer was stale already and only waited for its
    // turn. With nothing left outstanding, 0x911A follows its cancel.
    rig.device->tick(after + 30s + 1ms);
    EXPECT_EQ(codesOf(rig.since(mark)), (std::vector<uint16_t>{0x9116, 0x9118, 0x911A}));
    EXPECT_EQ(log.count(fmt::format("[WARNING] canon: transfer 0x{:08x} was never fetched - cancelling", handles[0])),
              1u);
    EXPECT_TRUE(rig.body.pendingTransfers().empty());
}

// A transfer the engine took (to read later, its photo folder full, say) is the body's only copy:
// the stale rule passes it by and a disconnect leaves it outstanding, however long it waits, and
// it is completed once kept. Only a transfer nobody took is cancelled.
TEST_F(CanonDriverOverUsb, ATransferTheEngineHoldsIsNeverCancelledAndIsCompletedOnceKept) {
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    rig.device->capture(1);
    rig.device->capture(2);
    ASSERT_EQ(rig.announced(now).size(), 2u);
    const std::vector<uint32_t> handles = rig.body.pendingTransfers();
    ASSERT_EQ(handles.size(), 2u);
    // Taking the first transfer is the only difference between the two, so whatever happens
    // differently below comes from this call.
    rig.device->objectHeld(handles[0]);

    // Counted from `now`, which is a little earlier than the stamps; 31 s leaves a second for the
    // setup, and the later ticks show that the held transfer never becomes due.
    for (const auto later : {31s, 60s, 600s})
        rig.device->tick(now + later);
    EXPECT_EQ(rig.body.pendingTransfers(), std::vector<uint32_t>{handles[0]}) << "only the one nobody took goes";
    EXPECT_EQ(rig.body.commandsOf(test::kCanonCancelTransfer).size(), 1u);

    // Keeping the object completes the transfer at once, without a tick, and the number of cancels
    // stays at the one from the loop.
    rig.device->objectKept(handles[0]);
    EXPECT_TRUE(rig.body.pendingTransfers().empty());
    EXPECT_EQ(rig.body.commandsOf(test::kCanonTransferComplete).size(), 1u);
    EXPECT_EQ(rig.body.commandsOf(test::kCanonCancelTransfer).size(), 1u);
}

TEST_F(CanonDriverOverUsb, ADisconnectLeavesAHeldTransferOutstandingForTheNextSession) {
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    rig.device->capture(1);
    ASSERT_EQ(rig.announced(now).size(), 1u);
    const std::vector<uint32_t> handles = rig.body.pendingTransfers();
    ASSERT_EQ(handles.size(), 1u);
    rig.device->objectHeld(handles[0]);
    // The counterpart is the recovery test, where release cancels transfers that were announced
    // but that nobody took.
    rig.device->release();
    EXPECT_EQ(rig.body.pendingTransfers(), handles);
    EXPECT_TRUE(rig.body.commandsOf(test::kCanonCancelTransfer).empty());
}

// The JPEG's group name is its own stem with the raw's extension. That extension comes from the
// raw format the body lists, or from a raw already seen; with neither, as when an unlisted raw
// comes second, it is cr3.
TEST(CanonDriverGroups, TheFilesOfOneShotShareAGroupNamedAfterTheRawTheBodyWrites) {
    struct Case {
        const char* name;
        uint16_t rawFormat;
        bool listRawFormat;
        std::vector<CanonBodyOutput> outputs;
        bool onCard;
        std::string rawExtension;  // of the JPEG's group name
    };
    const std::vector<Case> cases = {
        {"CR2 body, raw first", 0xB103, true, {{6, 0, 4}, {1, 0, 3}}, false, "cr2"},
        {"CR2 body, JPEG first", 0xB103, true, {{1, 0, 3}, {6, 0, 4}}, false, "cr2"},
        {"CR3 body, JPEG first", 0xB108, true, {{1, 0, 3}, {6, 0, 4}}, false, "cr3"},
        {"CR2 body listing no raw, raw first", 0xB103, false, {{6, 0, 4}, {1, 0, 3}}, false, "cr2"},
        {"CR2 body listing no raw, JPEG first", 0xB103, false, {{1, 0, 3}, {6, 0, 4}}, false, "cr3"},
        {"CR2 body on the card", 0xB103, true, {{1, 0, 3}, {6, 0, 4}}, true, "CR2"},
    };
    // Each case needs its own body, since the raw format and its listing are fixed when the rig is
    // built. That is why this is a plain TEST with a local log, declared before the rig.
    for (const Case& c : cases) {
        test::LogCapture log;
        CanonRig rig(c.rawFormat, c.listRawFormat);
        rig.body.setImageFormat(c.outputs);
        ASSERT_TRUE(rig.device->connect()) << c.name;
        // Must come after connect, because the handshake sets the destination to the host and
        // would undo it.
        if (c.onCard)
            rig.body.setDestination(test::kCanonBodyCard);
        rig.device->capture(1);
        const std::vector<PtpDeviceEvent> objects = rig.announced(std::chrono::steady_clock::now());
        ASSERT_EQ(objects.size(), 2u) << c.name;
        const PtpDeviceEvent& first = objects[0];
        const PtpDeviceEvent& second = objects[1];
        // Sorting the two by groupPrimary makes the checks independent of the order of the
        // outputs. The checks on both flags below then fail if both files, or neither, claim to be
        // primary.
        const PtpDeviceEvent& raw = first.groupPrimary ? first : second;
        const PtpDeviceEvent& jpeg = first.groupPrimary ? second : first;
        EXPECT_NE(first.groupId, 0u) << c.name;
        EXPECT_EQ(first.groupId, second.groupId) << c.name;
        EXPECT_EQ(first.groupCount, 2) << c.name;
        EXPECT_EQ(second.groupCount, 2) << c.name;
        EXPECT_TRUE(raw.groupPrimary) << c.name;
        EXPECT_FALSE(jpeg.groupPrimary) << c.name;
        // Only the secondary file points at a name; the primary is the one the group is named
        // after.
        EXPECT_EQ(raw.groupName, String()) << c.name;
        // 0x3800 is the PTP code for an image of undefined format, so the raw is announced with it
        // even when the body lists a vendor code.
        EXPECT_EQ(raw.format, 0x3800) << c.name;
        const std::string name(jpeg.filename.view());
        // Keeps the dot, so "IMG_0101.jpg" gives "IMG_0101." and the extension can be appended
        // directly. Without a dot the stem is empty, since npos + 1 wraps to 0.
        const std::string stem = name.substr(0, name.rfind('.') + 1);
        EXPECT_EQ(jpeg.groupName, String(stem + c.rawExtension)) << c.name;
        EXPECT_EQ(jpeg.source, c.onCard ? PtpObjectSource::Card : PtpObjectSource::Buffer) << c.name;
        EXPECT_EQ(jpeg.fetchNow, !c.onCard) << c.name;
    }
}

// Both pictures arrive in one tick, so this also shows that arriving together doesn't make a
// group. Group id 0 means no group, and a picture on its own is its own primary.
TEST_F(CanonDriverOverUsb, EachPictureOfAJpegOnlyBodyStandsAlone) {
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    rig.device->capture(1);
    rig.device->capture(2);
    const std::vector<PtpDeviceEvent> objects = rig.announced(now);
    ASSERT_EQ(objects.size(), 2u);
    for (const PtpDeviceEvent& object : objects) {
        EXPECT_EQ(object.groupId, 0u);
        EXPECT_EQ(object.groupCount, 1);
        EXPECT_TRUE(object.groupPrimary);
        EXPECT_EQ(object.format, 0x3801);
    }
}

TEST(CanonDriverRecovery, TransfersFoundAtConnectStayOnTheBodyWhileAnnouncedOnesAreCancelledAtDisconnect) {
    test::LogCapture log;
    // The transfers are added before the body is first opened, as if an earlier session had left
    // them behind.
    CanonRig rig(0xB103, true, {shippedCanonLayer(), test::canonBodyProfileLayer()}, [](CanonBody& body) {
        body.addTransfer({.name = "", .bytes = test::fakeObjectBytes(1, 5000), .objectFormat = 0x3801});
        body.addTransfer({.name = "", .bytes = test::fakeObjectBytes(2, 5000), .objectFormat = 0x3801});
    });
    // The wake-up connection heard of both and left them on the body.
    EXPECT_EQ(log.count("[INFO] canon: leaving 2 transfer(s) outstanding for the next session"), 1u);
    EXPECT_TRUE(rig.body.commandsOf(test::kCanonCancelTransfer).empty());
    ASSERT_TRUE(rig.device->connect());
    EXPECT_EQ(rig.body.pendingTransfers().size(), 2u);
    // The line is expected twice for the same handle, since the wake-up connection and this one
    // each found the transfer outstanding.
    EXPECT_EQ(log.count("[INFO] canon: transfer 0x00000100 was already outstanding at connect - recovering it"), 2u);

    // The first tick announces them, each on its own; a disconnect then cancels what this
    // connection announced.
    const std::vector<PtpDeviceEvent> objects = rig.announced(std::chrono::steady_clock::now());
    ASSERT_EQ(objects.size(), 2u);
    // Two recovered transfers in one tick are not taken for one shot: nothing tells which pictures
    // belonged together.
    EXPECT_EQ(objects[0].groupCount, 1);
    EXPECT_EQ(objects[0].filename, String("IMG_0100.jpg"));
    EXPECT_TRUE(log.contains("[INFO] canon: recovering 2 transfer(s) left outstanding by a previous session"));
    const size_t mark = rig.mark();
    rig.device->release();
    // The cancels go out before the modes are left at the end, and 0x911A follows once the last
    // transfer is gone.
    EXPECT_EQ(codesOf(rig.since(mark)),
              (std::vector<uint16_t>{0x9118, 0x9118, 0x911A, 0x9129, 0x9129, 0x9114, 0x9115}));
    // Index 5 is the 0x9114 that the handshake sent to enter remote mode; the 0 here leaves it
    // again.
    EXPECT_EQ(rig.since(mark)[5].params, std::vector<uint32_t>{0});
    EXPECT_TRUE(rig.body.pendingTransfers().empty());
}

// The rows share one connection and build on each other: a row that is refused must leave the
// serial of the row before, so their order can't be changed freely.
TEST_F(CanonDriverOverUsb, PropertyRecordsSetTheSerialAndHostileOnesChangeNothingElse) {
    connect();
    // Built with a count because a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        Payload payload;  // of a 0xC189 record
        const char* serial;
    };
    const auto serialRecord = [](const std::string& text) {
        return WireBytes().u32(0xD1AF).raw(Payload(text.begin(), text.end())).bytes();
    };
    // The text ends at the first NUL, so "zz" is dropped, or at the end of the record when there
    // is none. An empty text, or one with a control byte, is ignored whole. The literal with \x07
    // is split because the 4 would otherwise be read as part of the hex escape.
    const std::vector<Case> cases = {
        {"printable with a NUL", serialRecord("AB12" + nul + "zz"), "AB12"},
        {"a control byte", serialRecord("CD\x07" "4" + nul), "AB12"},
        {"empty", serialRecord(nul), "AB12"},
        {"without a NUL", serialRecord("EF56"), "EF56"},
        {"cut before the code", Payload{0xAF, 0xD1}, "EF56"},
    };
    for (const Case& c : cases) {
        rig.body.queueRecord(0xC189, c.payload);
        rig.device->tick(now);
        EXPECT_EQ(rig.device->serialNumber(), String(c.serial)) << c.name;
    }
}

TEST_F(CanonDriverOverUsb, ARecordRunningPastThePayloadEndsTheWalkAfterTheRecordsBefore) {
    connect();
    const std::string serial = std::string("XY99") + '\0';
    Payload payload = test::canonRecord(0xC189, WireBytes().u32(0xD1AF).raw(Payload(serial.begin(), serial.end())));
    // This record claims 400 bytes but has only 16. Its contents would switch the destination to
    // the card, so a walk that read it anyway would show up in the storage mode below.
    const Payload past = WireBytes().u32(400).u32(0xC189).u32(0xD11C).u32(test::kCanonBodyCard);
    payload.insert(payload.end(), past.begin(), past.end());
    // The payload stands in for the body's answer to the poll, which allows a malformed list that
    // queueRecord would not build.
    rig.body.answerWith(test::kCanonGetEvent, payload);
    rig.device->tick(now);
    EXPECT_EQ(rig.device->serialNumber(), String("XY99"));
    EXPECT_EQ(rig.device->readProperties().front().current, String("host"));  // the cut record was not read
}

TEST_F(CanonDriverOverUsb, AnImageFormatOfThreeOutputsTakesImageQualityAwayAndAnEmptyAllowedListIsIgnored) {
    // A repeated format must not be offered twice, hence two choices from three entries.
    rig.body.setAllowedFormats({{{1, 0, 3}}, {{6, 0, 4}, {1, 1, 3}}, {{1, 0, 3}}});  // the third repeats the first
    connect();
    std::vector<CameraPropertyInfo> properties = rig.device->readProperties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[1].choices.size(), 2u);

    // A record for the allowed formats of property 0xD120 whose last word, the count, is 0.
    rig.body.queueRecord(0xC18A, WireBytes().u32(0xD120).u32(0).u32(0));
    rig.device->tick(now);
    properties = rig.device->readProperties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[1].choices.size(), 2u);  // count 0 left the list as it was

    // No quality id describes three outputs, so the property is withdrawn altogether and not shown
    // with a stale value; storage mode is unaffected.
    rig.body.queueRecord(0xC189, WireBytes().u32(0xD120).raw(test::canonImageFormatBytes(
                                     {{6, 0, 4}, {1, 0, 3}, {8, 0, 3}}, 3)));
    rig.device->tick(now);
    properties = rig.device->readProperties();
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].property, CameraProperty::StorageMode);
}

TEST_F(CanonDriverOverUsb, ImageQualityReadsFromTheReportedOutputs) {
    connect();
    struct Case {
        std::vector<CanonBodyOutput> outputs;
        const char* id;  // empty: not offered
    };
    // In each output the first number is the kind (6 raw, 1 JPEG, 8 HEIF), the second the size (0
    // large, 1 medium, 14 small), and the third tells raw (4) from craw (3). The order of a pair
    // doesn't matter. Two raws, a JPEG with a HEIF, an unknown kind or no output at all match no
    // id.
    const std::vector<Case> cases = {
        {{{6, 0, 4}, {1, 0, 3}}, "raw-jpeg-large"}, {{{1, 0, 3}, {6, 0, 4}}, "raw-jpeg-large"},
        {{{8, 1, 3}}, "heif-422-medium"},           {{{6, 0, 3}}, "craw"},
        {{{6, 0, 3}, {1, 14, 3}}, "craw-jpeg-small"}, {{{6, 0, 4}, {6, 0, 3}}, ""},
        {{{1, 0, 3}, {8, 0, 3}}, ""},               {{{7, 0, 3}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        rig.body.setImageFormat(c.outputs);
        // The changed format reaches the driver as a record in this poll; readProperties answers
        // from what the driver has heard so far.
        rig.device->tick(now);
        const std::vector<CameraPropertyInfo> properties = rig.device->readProperties();
        ASSERT_FALSE(properties.empty());
        // Only storage mode remains when the outputs have no id.
        if (*c.id == 0) {
            EXPECT_EQ(properties.size(), 1u) << "not offered for " << c.outputs.size() << " outputs";
            continue;
        }
        ASSERT_EQ(properties.size(), 2u) << c.id;
        EXPECT_EQ(properties[1].current, String(c.id));
        EXPECT_TRUE(properties[1].writable);
        // Without an allowed list the five defaults are offered.
        std::vector<std::string> choices;
        for (const CameraPropertyValue& choice : properties[1].choices)
            choices.emplace_back(choice.id.view());
        // The defaults don't depend on the current value, which may be missing from them:
        // "heif-422-medium" is reported as current but is not one of the five.
        EXPECT_EQ(choices,
                  (std::vector<std::string>{"raw", "craw", "raw-jpeg-large", "craw-jpeg-large", "jpeg-large"}));
    }
}

// The ids come from the profile's values and the labels go with them; the order checked here is
// the order the user is offered.
TEST_F(CanonDriverOverUsb, StorageModeOffersTheProfileValuesWithTheirLabels) {
    connect();
    const std::vector<CameraPropertyInfo> properties = rig.device->readProperties();
    ASSERT_FALSE(properties.empty());
    const CameraPropertyInfo& storage = properties[0];
    EXPECT_EQ(storage.property, CameraProperty::StorageMode);
    EXPECT_EQ(storage.current, String("host"));
    ASSERT_EQ(storage.choices.size(), 3u);
    EXPECT_EQ(storage.choices[0].label, String("Card"));
    EXPECT_EQ(storage.choices[1].label, String("Host (computer)"));
    EXPECT_EQ(storage.choices[2].label, String("Card + Host"));
}

TEST_F(CanonDriverOverUsb, WritesSendTheirValuesAndRefuseWhatTheyCannotServeWithoutTraffic) {
    connect();
    struct Case {
        // `status` is what the next tick reports for the request. A value the driver can't serve
        // must still finish its request with a status.
        CameraProperty property;
        std::optional<std::string> value;
        PtpDeviceStatus status;
        std::optional<Payload> sent;  // the SetDevicePropValueEx data; none: nothing sent
    };
    const auto imageFormat = [](std::vector<CanonBodyOutput> outputs) {
        // The length counts itself: 4 bytes for the length, 4 for the property code, 4 for the
        // count and 16 per output, so 28 for one output and 44 for two.
        Payload bytes = WireBytes().u32(uint32_t(8 + 4 + 16 * outputs.size())).u32(0xD120);
        const Payload value = test::canonImageFormatBytes(outputs, uint32_t(outputs.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return bytes;
    };
    // Both HEIF ids send the same bytes, so a 420 choice reads back as 422. "RAW + JPEG" is
    // refused because it is not an id. An unknown storage value ends as FAILED, but a missing
    // value or a property the driver doesn't have ends as UNSUPPORTED.
    const std::vector<Case> cases = {
        {CameraProperty::ImageQuality, "raw-jpeg-medium", PtpDeviceStatus::OK, imageFormat({{6, 0, 4}, {1, 1, 3}})},
        {CameraProperty::ImageQuality, "heif-422-small", PtpDeviceStatus::OK, imageFormat({{8, 14, 3}})},
        {CameraProperty::ImageQuality, "heif-420-small", PtpDeviceStatus::OK, imageFormat({{8, 14, 3}})},
        {CameraProperty::ImageQuality, "craw-jpeg-large", PtpDeviceStatus::OK, imageFormat({{6, 0, 3}, {1, 0, 3}})},
        {CameraProperty::ImageQuality, "RAW + JPEG", PtpDeviceStatus::UNSUPPORTED, std::nullopt},
        {CameraProperty::StorageMode, "card", PtpDeviceStatus::OK, WireBytes().u32(12).u32(0xD11C).u32(0x10)},
        {CameraProperty::StorageMode, "cloud", PtpDeviceStatus::FAILED, std::nullopt},
        {CameraProperty::StorageMode, std::nullopt, PtpDeviceStatus::UNSUPPORTED, std::nullopt},
        {CameraProperty::Aperture, "5.6", PtpDeviceStatus::UNSUPPORTED, std::nullopt},
    };
    uint64_t requestId = 10;
    for (const Case& c : cases) {
        const size_t mark = rig.mark();
        CameraPropertyTarget target;
        // Without a value the target stays empty, which is the case of a request that names only
        // the property.
        if (c.value)
            target.value = String(*c.value);
        rig.device->setProperty(++requestId, c.property, target);
        // Read before the tick below, whose own poll would otherwise count as traffic for the
        // refused writes.
        const std::vector<FakeCommand> sent = rig.since(mark);
        // For a refused write the expected side is none, which matches only if no command at all
        // was sent; otherwise the data of the last command is compared.
        EXPECT_EQ(sent.empty() ? std::nullopt : std::optional(sent.back().dataOut), c.sent) << c.value.value_or("-");
        EXPECT_EQ(rig.finished(requestId, now), c.status) << c.value.value_or("-");
    }
    // The refused writes that came after it left the accepted format in place.
    EXPECT_EQ(rig.body.imageFormat().size(), 2u);  // craw-jpeg-large, the last one accepted
}

TEST(CanonDriverProfile, WithoutProfileValuesTheBodyKeepsItsDestinationAndStorageModeCannotBeSet) {
    test::LogCapture log;
    // Leaves out the layer with the body's own values, so the profile has no wire value for any
    // destination.
    CanonRig rig(0xB103, true, {shippedCanonLayer()});
    ASSERT_TRUE(rig.device->connect());
    // The card is the body's setting from before the connect; with the values in the profile the
    // handshake would have changed it to the host.
    EXPECT_EQ(rig.body.destination(), test::kCanonBodyCard);
    EXPECT_TRUE(rig.body.commandsOf(test::kCanonSetPropEx).empty());
    EXPECT_TRUE(
        log.contains("[INFO] canon: no CaptureDestination wire for 'host' - leaving the body's own setting alone"));
    // Storage mode is still listed, as the body reports it; only writing it needs a value from the
    // profile.
    EXPECT_EQ(rig.device->readProperties().size(), 2u);
    const size_t mark = rig.mark();
    rig.device->setProperty(1, CameraProperty::StorageMode, CameraPropertyTarget{String("both"), std::nullopt});
    EXPECT_TRUE(rig.since(mark).empty());
    EXPECT_EQ(rig.finished(1, std::chrono::steady_clock::now()), PtpDeviceStatus::FAILED);
}

TEST(CanonDriverProfile, NothingIsOfferedBeforeTheBodyReportsItsDestination) {
    test::LogCapture log;
    CanonRig rig;
    // A record of 8 bytes with code 0 ends a list. On its own it is a valid poll with no events,
    // so the handshake succeeds.
    const Payload terminator = WireBytes().u32(8).u32(0);
    // The drain hears nothing, and the first tick only the image format.
    rig.body.answerWith(test::kCanonGetEvent, terminator);
    ASSERT_TRUE(rig.device->connect());
    Payload formatOnly =
        test::canonRecord(0xC189, WireBytes().u32(0xD120).raw(test::canonImageFormatBytes({{1, 0, 3}}, 1)));
    formatOnly.insert(formatOnly.end(), terminator.begin(), terminator.end());
    // Holds back the destination for one more poll while the driver already knows an image format,
    // which shows that the format alone is not enough to offer anything.
    rig.body.answerWith(test::kCanonGetEvent, formatOnly);
    const auto now = std::chrono::steady_clock::now();
    rig.device->tick(now);
    EXPECT_TRUE(rig.device->readProperties().empty());
    rig.device->tick(now);  // what the body queued at connect arrives now
    const std::vector<CameraPropertyInfo> properties = rig.device->readProperties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].current, String("host"));
    // The body's real format replaces the single JPEG of the prepared answer: the latest record
    // counts.
    EXPECT_EQ(properties[1].current, String("raw-jpeg-large"));
}

TEST_F(CanonDriverOverUsb, UnnamedPicturesAreNamedByFormatOrByTheirBytes) {
    connect();
    const Payload jpeg = test::fakeObjectBytes(4, 3000);
    // A copy that begins with FF D8 FF, the start of a JPEG file, while its declared format says
    // nothing about the contents.
    Payload sniffed = jpeg;
    sniffed[0] = 0xFF, sniffed[1] = 0xD8, sniffed[2] = 0xFF;
    const uint32_t heif = rig.body.addTransfer({.name = "", .bytes = jpeg, .objectFormat = 0xB10B});
    const uint32_t other = rig.body.addTransfer({.name = "", .bytes = sniffed, .objectFormat = 0x3000});
    const std::vector<PtpDeviceEvent> objects = rig.announced(now);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].filename, String(fmt::format("IMG_{:04X}.hif", heif)));
    // At announcement only the format is known, so the name ends in .bin. After the download the
    // bytes show a JPEG and the object gets .jpg, so the two names differ for the same handle.
    EXPECT_EQ(objects[1].filename, String(fmt::format("IMG_{:04X}.bin", other)));
    const std::optional<PtpDownloadedObject> object = rig.device->downloadObject(other);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->filename, String(fmt::format("IMG_{:04X}.jpg", other)));
    EXPECT_EQ(log.count("[WARNING] canon: object format 0x3000 is not in the extension map - named '.jpg' from its "
                        "container instead"),
              1u);
}

// A download that comes short keeps nothing; a transfer in the body's memory stays outstanding
// (neither completed nor cancelled), so the next attempt reads it whole and only then completes it.
TEST_F(CanonDriverOverUsb, DownloadsThatComeShortOrEmptyKeepNothingAndAreReadAgainWhole) {
    // `cutTo` is where the body ends the object's data, and `line` is the end of the warning the
    // driver must log, which differs between a transfer and a card object.
    struct Case {
        const char* name;
        bool onCard;
        size_t cutTo;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"empty transfer", false, 0, "stopped at 0 of 8335 bytes - left on the body"},
        {"short transfer", false, 100, "stopped at 100 of 8335 bytes - left on the body"},
        {"empty card read", true, 0, "came short (0 of 8335 bytes) - not kept"},
        {"short card read", true, 100, "came short (100 of 8335 bytes) - not kept"},
    };
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    for (const Case& c : cases) {
        rig.body.setDestination(c.onCard ? test::kCanonBodyCard : test::kCanonBodyHost);
        rig.device->capture(1);
        const std::vector<PtpDeviceEvent> objects = rig.announced(now);
        ASSERT_EQ(objects.size(), 1u) << c.name;
        const uint32_t handle = objects[0].handle;
        // The cut applies to the first attempt only and is lifted before the second, so the same
        // handle is first read short and then whole.
        rig.body.endObjectsAt(c.cutTo);
        const size_t mark = rig.mark();
        EXPECT_FALSE(rig.device->downloadObject(handle)) << c.name;
        rig.body.endObjectsAt(std::nullopt);
        EXPECT_EQ(log.count(fmt::format("[WARNING] canon: {} 0x{:08x} {}", c.onCard ? "object" : "transfer", handle,
                                   c.line)),
                  1u)
            << c.name;
        std::vector<uint16_t> codes = codesOf(rig.since(mark));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonTransferComplete), 0) << c.name;
        EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonCancelTransfer), 0) << c.name;
        // A card picture is never a pending transfer, so there is nothing outstanding to count for
        // it.
        EXPECT_EQ(rig.body.pendingTransfers().size(), c.onCard ? 0u : 1u) << c.name;

        const std::optional<PtpDownloadedObject> again = rig.device->downloadObject(handle);
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->data.size(), 8335u) << c.name;
        // Called for card pictures too, where it must send no completion.
        rig.device->objectKept(handle);
        // Still counted from the mark before the first attempt, so the single completion covers
        // both reads together.
        codes = codesOf(rig.since(mark));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonTransferComplete), c.onCard ? 0 : 1) << c.name;
        EXPECT_EQ(std::count(codes.begin(), codes.end(), test::kCanonCancelTransfer), 0) << c.name;
    }
    EXPECT_TRUE(rig.body.pendingTransfers().empty());
}

TEST_F(CanonDriverOverUsb, ACardPictureIsReadWholeInChunks) {
    rig.body.setImageFormat({{1, 0, 3}});
    connect();
    // Set after connect, because the handshake has just pointed the body at the host.
    rig.body.setDestination(test::kCanonBodyCard);
    rig.device->capture(1);
    const std::vector<PtpDeviceEvent> objects = rig.announced(now);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].filename, String("IMG_0001.JPG"));
    EXPECT_FALSE(objects[0].fetchNow);
    const std::optional<PtpDownloadedObject> object = rig.device->downloadObject(objects[0].handle);
    ASSERT_TRUE(object);
    // The name on the card is kept through the download and not replaced by one made from the
    // handle.
    EXPECT_EQ(object->filename, String("IMG_0001.JPG"));
    EXPECT_EQ(object->data.size(), rig.body.object(objects[0].handle)->bytes.size());
}

}  // namespace
}  // namespace qz
