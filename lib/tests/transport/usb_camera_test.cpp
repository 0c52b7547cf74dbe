// PTP over the USB layer against a simulated still-image camera: sessions, device information,
// captures with their events, large objects in many packets, zero-length packets both ways, a
// stall cleared with the class reset, a silent transaction cancelled, and a camera unplugged in
// the middle of a transfer.
#include <gtest/gtest.h>

#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::fakeObjectBytes;

constexpr uint32_t kObject = 0x42;
constexpr uint16_t kNotCanon = 0x054C;  // Canon bodies get a waking session first

// Plugs a camera that is not a Canon body: those get a waking session first, tested on its own.
std::shared_ptr<test::FakeCamera> plugNotCanon(test::UsbRig& rig, test::FakeCameraSetup setup = {}) {
    setup.vendorId = kNotCanon;
    return rig.bus.plug(std::move(setup));
}

class UsbCamera : public testing::Test {
protected:
    void SetUp() override {
        camera = plugNotCanon(rig);
        executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        session = std::make_unique<PtpSession>(*executor);
        ASSERT_TRUE(session->openSession());
    }

    // The object's bytes as the host received them; empty when the transfer failed.
    std::vector<uint8_t> getObject(uint32_t handle) {
        std::vector<uint8_t> received;
        const uint32_t outcome = ptpGetObject(*session, handle, [&](std::span<const uint8_t> bytes) {
            received.assign(bytes.begin(), bytes.end());
        });
        return outcome == PTP_OUTCOME_OK ? received : std::vector<uint8_t>();
    }

    test::LogCapture log;
    test::UsbRig rig;
    std::shared_ptr<test::FakeCamera> camera;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpSession> session;
};

TEST_F(UsbCamera, FullSessionOpensReadsDeviceInfoAndCloses) {
    const auto info = ptpGetDeviceInfo(*session);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, "Test Camera");
    EXPECT_EQ(info->serialNumber, "SN0001");
    EXPECT_TRUE(camera->sessionOpen());
    session.reset();  // the transport manages the session: nothing is sent here
    executor.reset();

    // The listing's look, then our session: OpenSession as transaction 0, the session's own
    // transactions from 1, and CloseSession after them.
    using Op = std::vector<uint16_t>;
    EXPECT_EQ(camera->operations(), (Op{0x1001, 0x1002, 0x1001, 0x1003}));
    EXPECT_EQ(camera->transactionIds(), (std::vector<uint32_t>{0, 0, 1, 2}));
    EXPECT_FALSE(camera->sessionOpen());
    EXPECT_FALSE(camera->claimed());
    EXPECT_EQ(camera->openHandles(), 0);
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(UsbCamera, CaptureAnnouncesTheNewObjectOnTheInterruptPipe) {
    ASSERT_EQ(ptpInitiateCapture(*session, 0, 0), PTP_OUTCOME_OK);
    const auto added = executor->pollEvent(std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->type, PtpContainerType::EVENT);
    EXPECT_EQ(added->code, 0x4002);  // ObjectAdded
    ASSERT_EQ(added->paramCount, 1u);
    const auto complete = executor->pollEvent(std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->code, 0x400D);  // CaptureComplete, after it
    EXPECT_FALSE(executor->pollEvent(std::chrono::steady_clock::now()));

    EXPECT_EQ(getObject(added->params[0]), fakeObjectBytes(added->params[0], 4000));
}

TEST_F(UsbCamera, ThirtyMegabyteObjectEndingOnAPacketBoundary) {
    const size_t size = 30 * 1024 * 1024 - 12;  // with its header, a whole number of packets
    camera->addObject(kObject, size);
    const size_t packetsBefore = camera->packetsSent();
    const size_t readsBefore = camera->bulkInReads();
    EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, size));
    EXPECT_EQ(camera->packetsSent() - packetsBefore, 30u * 1024 * 1024 / 512 + 1);  // and the response
    EXPECT_LE(camera->bulkInReads() - readsBefore, 32u) << "read a mebibyte at a time";
    EXPECT_EQ(camera->zeroLengthPacketsSent(), 1u);
    EXPECT_EQ(camera->protocolErrors(), 0);
    EXPECT_TRUE(ptpGetDeviceInfo(*session));  // the next transaction is not thrown off
}

// Data phases from the camera of every length near the boundaries that matter: one packet, the
// first read, a read chunk.
TEST_F(UsbCamera, DataInOfEveryAwkwardLengthArrivesWhole) {
    const size_t sizes[] = {0,          1,          500,         501,         1012,           65524,
                            65536,      65537 - 12, 1048576 - 12, 1048576,    1048576 + 500};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        camera->addObject(kObject, size);
        EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, size));
        EXPECT_TRUE(ptpGetDeviceInfo(*session));
    }
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(UsbCamera, DataOutEndingOnAPacketBoundaryIsEndedByAZeroLengthPacket) {
    struct Case {
        size_t payload;
        size_t zeroLengthPackets;
    };
    const Case cases[] = {{4, 0}, {500, 1}, {501, 0}, {1024 * 1024 - 12, 1}, {3 * 1024 * 1024 + 88, 0}};
    size_t expectedPackets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::vector<uint8_t> value = fakeObjectBytes(7, c.payload);
        EXPECT_EQ(ptpSetDevicePropValue(*session, 0x5001, value), PTP_OUTCOME_OK);
        EXPECT_EQ(camera->propertyValue(), value);
        expectedPackets += c.zeroLengthPackets;
        EXPECT_EQ(camera->zeroLengthPacketsReceived(), expectedPackets);
    }
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(UsbCamera, StallIsClearedWithTheClassResetAndTheSessionGoesOn) {
    camera->addObject(kObject, 2000);
    camera->stallOn(PtpOperation::GET_OBJECT);
    EXPECT_TRUE(getObject(kObject).empty());

    // Reset, then status until ready, then both bulk pipes cleared, then the session reopened.
    EXPECT_EQ(camera->classRequests(), (std::vector<uint8_t>{0x66, 0x67}));
    EXPECT_EQ(camera->clearedHalts(), (std::vector<uint8_t>{test::kFakeBulkIn, test::kFakeBulkOut}));
    EXPECT_TRUE(camera->sessionOpen());
    EXPECT_TRUE(executor->isOpen());
    EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, 2000));
    EXPECT_TRUE(log.contains("[WARNING] usb: camera 054c:32f4 at usb 1-4: transaction"));
}

// The session a reset opened again numbers its transactions from 1, while the session above goes
// on counting; a second reset starts again from 1, and the cancel of a silent one names its id.
TEST_F(UsbCamera, EachSessionAResetOpensNumbersItsTransactionsFrom1) {
    camera->addObject(kObject, 2000);
    ASSERT_TRUE(ptpGetDeviceInfo(*session));
    camera->stallOn(PtpOperation::GET_OBJECT);
    EXPECT_TRUE(getObject(kObject).empty());
    ASSERT_TRUE(ptpGetDeviceInfo(*session));
    camera->stallOn(PtpOperation::GET_OBJECT);
    EXPECT_TRUE(getObject(kObject).empty());
    camera->silenceOn(PtpOperation::GET_OBJECT);
    EXPECT_TRUE(getObject(kObject).empty());
    EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, 2000));
    using Op = std::vector<uint16_t>;
    const Op operations = camera->operations();
    const std::vector<uint32_t> ids = camera->transactionIds();
    ASSERT_EQ(operations, (Op{0x1001, 0x1002, 0x1001, 0x1009, 0x1002, 0x1001, 0x1009, 0x1002, 0x1009, 0x1009}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(UsbCamera, TransactionWithoutAnAnswerIsCancelledAndTheNextOneWorks) {
    camera->addObject(kObject, 100);
    camera->silenceOn(PtpOperation::GET_OBJECT);
    EXPECT_TRUE(getObject(kObject).empty());
    EXPECT_EQ(camera->classRequests(), (std::vector<uint8_t>{0x64, 0x67}));  // cancel, then status
    EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, 100));
    EXPECT_EQ(camera->protocolErrors(), 0);  // the cancel named the transaction it ended
}

// A command's answer may come late: within the host's 20 s it is waited for; beyond, the
// transaction is cancelled, naming its id, and the next one works.
TEST_F(UsbCamera, AnAnswerIsWaitedForUpToTwentySeconds) {
    struct Case {
        unsigned lateMs;
        bool arrives;
    };
    const Case cases[] = {{3000, true}, {19999, true}, {20000, true}, {20001, false}, {45000, false}};
    camera->addObject(kObject, 3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateMs);
        const size_t cancels = std::ranges::count(camera->classRequests(), uint8_t(0x64));
        camera->answerLateOn(PtpOperation::GET_OBJECT, c.lateMs);
        EXPECT_EQ(getObject(kObject).size(), c.arrives ? 3000u : 0u);
        EXPECT_EQ(size_t(std::ranges::count(camera->classRequests(), uint8_t(0x64))), cancels + (c.arrives ? 0 : 1));
        EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, 3000));
    }
}

// After a reset the camera may stay busy for a while: the host asks for its status until it is
// ready (at most 20 times) before it opens the session again.
TEST_F(UsbCamera, AfterAResetTheHostWaitsWhileTheCameraIsBusy) {
    struct Case {
        int busyPolls;
        bool recovers;
    };
    const Case cases[] = {{1, true}, {5, true}, {19, true}, {25, false}};
    camera->addObject(kObject, 2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyPolls);
        if (!camera->sessionOpen()) {
            ASSERT_TRUE(session->openSession());
        }
        const size_t requests = camera->classRequests().size();
        camera->busyAfterReset(c.busyPolls);
        camera->stallOn(PtpOperation::GET_OBJECT);
        EXPECT_TRUE(getObject(kObject).empty());
        const std::vector<uint8_t> all = camera->classRequests();
        std::vector<uint8_t> expected{0x66};
        expected.insert(expected.end(), size_t(std::min(c.busyPolls + 1, 20)), 0x67);
        EXPECT_EQ(std::vector<uint8_t>(all.begin() + ptrdiff_t(requests), all.end()), expected);
        // A busy answer is followed by a pause of 50 ms before the next poll, not by a tight loop.
        const std::vector<std::chrono::steady_clock::time_point> times = camera->classRequestTimes();
        ASSERT_EQ(times.size(), all.size());
        for (size_t poll = requests + 2; poll < times.size(); ++poll)
            EXPECT_GE(times[poll] - times[poll - 1], std::chrono::milliseconds(50)) << "poll " << poll - requests - 1;
        EXPECT_EQ(camera->sessionOpen(), c.recovers);
        if (c.recovers) {
            EXPECT_EQ(getObject(kObject), fakeObjectBytes(kObject, 2000));
        }
    }
}

// The class requests that clear a stall are waited for up to 5 s each: a camera answering its
// reset that late is reset and goes on; one answering later is given up on, and counts no reset.
TEST(UsbRecovery, AResetIsWaitedForUpToFiveSeconds) {
    struct Case {
        unsigned lateMs;
        bool answered;
    };
    const Case cases[] = {{4999, true}, {5000, true}, {5001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lateMs);
        test::LogCapture log;
        test::UsbRig rig;
        const std::shared_ptr<test::FakeCamera> camera = plugNotCanon(rig);
        const std::unique_ptr<IccExecutor> executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        PtpSession session(*executor);
        ASSERT_TRUE(session.openSession());
        camera->addObject(kObject, 2000);
        camera->answerClassRequestsLate(c.lateMs);
        camera->stallOn(PtpOperation::GET_OBJECT);
        EXPECT_NE(ptpGetObject(session, kObject, [](std::span<const uint8_t>) {}), PTP_OUTCOME_OK);
        EXPECT_EQ(camera->classRequests().front(), 0x66);
        EXPECT_EQ(executor->resetsMade(), c.answered ? 1u : 0u);
        EXPECT_TRUE(camera->sessionOpen()) << "the session is open again after a reset, or was never ended";
    }
}

TEST_F(UsbCamera, UnpluggedMidTransferFailsAtOnceFromThenOn) {
    camera->addObject(kObject, 30 * 1024 * 1024);
    camera->unplugAfterBytesIn(3 * 1024 * 1024 + 700);
    EXPECT_TRUE(getObject(kObject).empty());
    EXPECT_FALSE(executor->isOpen());
    EXPECT_FALSE(ptpGetDeviceInfo(*session));
    EXPECT_FALSE(executor->pollEvent(std::chrono::steady_clock::now() + 1s));
    EXPECT_EQ(log.count("[INFO] usb: camera 054c:32f4 at usb 1-4 is gone"), 1u);
    EXPECT_TRUE(camera->classRequests().empty());  // nothing more is sent to a vanished camera
    session.reset();
    executor.reset();
    EXPECT_EQ(camera->openHandles(), 0);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// An event longer than one read comes in several and is put together again: three parameters
// (24 bytes) over 8-byte packets, and a maker's long event (100 bytes) over the host's 64-byte
// reads; the event after it arrives as it was sent.
TEST(UsbEvents, AnEventLongerThanAReadIsPutTogetherAcrossReads) {
    struct Case {
        uint16_t packetSize;
        size_t params;
    };
    const Case cases[] = {{8, 3}, {64, 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        test::LogCapture log;
        test::UsbRig rig;
        const std::shared_ptr<test::FakeCamera> camera = plugNotCanon(rig, {.interruptPacketSize = c.packetSize});
        const std::unique_ptr<IccExecutor> executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        std::vector<uint32_t> params(c.params);
        for (size_t i = 0; i < params.size(); ++i)
            params[i] = uint32_t(0x5005 + i);
        camera->queueEvent(test::fakeEventContainer(0xC1F0, 0, params));
        camera->queueEvent(test::fakeEventContainer(0x4002, 0, {0x42}));
        const auto first = executor->pollEvent(std::chrono::steady_clock::now() + 1s);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->code, 0xC1F0);
        EXPECT_EQ(first->length, 12 + 4 * c.params);
        ASSERT_EQ(first->paramCount, std::min<size_t>(c.params, PTP_MAX_PARAMS));
        EXPECT_EQ(first->params[0], 0x5005u);
        EXPECT_EQ(first->params[2], 0x5007u);
        const auto added = executor->pollEvent(std::chrono::steady_clock::now() + 1s);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->code, 0x4002);
        ASSERT_EQ(added->paramCount, 1u);
        EXPECT_EQ(added->params[0], 0x42u);
        EXPECT_EQ(camera->protocolErrors(), 0);
    }
}

TEST(UsbSession, SessionAnEarlierRunLeftOpenIsClosedAndOpenedAgain) {
    test::UsbRig rig;
    auto camera = plugNotCanon(rig, {.sessionLeftOpen = true});
    auto executor = rig.openFirst();
    ASSERT_NE(executor, nullptr);
    EXPECT_TRUE(executor->isOpen());
    EXPECT_EQ(camera->operations(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1003, 0x1002}));
    EXPECT_EQ(camera->transactionIds(), (std::vector<uint32_t>{0, 0, 1, 0}));
}

// OpenSession is waited for up to 15 s and CloseSession up to 3 s; a later answer is cancelled.
TEST(UsbSession, OpenAndCloseAreWaitedForByTheirOwnTimeOuts) {
    struct Case {
        uint16_t operation;
        unsigned lateMs;
        bool arrives;
    };
    const Case cases[] = {{0x1002, 14999, true}, {0x1002, 15000, true}, {0x1002, 15001, false},
                          {0x1003, 2999, true},  {0x1003, 3000, true},  {0x1003, 3001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.operation << std::dec << " late by " << c.lateMs);
        test::UsbRig rig;
        auto camera = plugNotCanon(rig);
        if (c.operation == 0x1002)
            camera->answerLateOn(c.operation, c.lateMs);
        auto executor = rig.openFirst();
        if (c.operation == 0x1002) {
            EXPECT_EQ(executor != nullptr, c.arrives) << "a camera whose session would not open is not used";
            EXPECT_EQ(camera->sessionOpen(), c.arrives);
        } else {
            ASSERT_NE(executor, nullptr);
            camera->answerLateOn(c.operation, c.lateMs);
            executor.reset();
            EXPECT_EQ(camera->sessionOpen(), !c.arrives) << "a close answered in time ends the session";
        }
        EXPECT_EQ(std::ranges::count(camera->classRequests(), uint8_t(0x64)), c.arrives ? 0 : 1);
    }
}

TEST(UsbSession, ColdCanonBodyIsWokenWithAThrowawaySessionFirst) {
    test::LogCapture log;
    test::UsbRig rig;
    auto camera = rig.bus.plug();  // vendor 0x04a9
    auto executor = rig.openFirst();
    ASSERT_NE(executor, nullptr);
    EXPECT_TRUE(executor->isOpen());
    // The listing's look; the waking session with its connection's GetDeviceInfo, closed; then the
    // session we keep.
    EXPECT_EQ(camera->operations(), (std::vector<uint16_t>{0x1001, 0x1002, 0x1001, 0x1003, 0x1002}));
    EXPECT_EQ(camera->transactionIds(), (std::vector<uint32_t>{0, 0, 1, 2, 0}));
    EXPECT_TRUE(log.contains("[INFO] transport: settled a cold Canon body in "));
    EXPECT_TRUE(log.contains("ms (connect ok)"));
}

}  // namespace
}  // namespace qz
