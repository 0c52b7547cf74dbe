// PTP sessions over a scripted camera: opening with its recovery roads, transaction numbering,
// data phases in both directions, busy and closed-session answers, and a failing transport.
#include <gtest/gtest.h>

#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_session.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"
#include "support/scripted_executor.h"

namespace qz {
namespace {

using test::ScriptedExecutor;
using test::ScriptedStep;
using IdAndCode = std::pair<uint32_t, uint16_t>;

constexpr uint16_t OPEN = PtpOperation::OPEN_SESSION;
constexpr uint16_t CLOSE = PtpOperation::CLOSE_SESSION;
// These are the raw 16-bit response codes as a camera sends them; the scripts below write success
// as 0x2001.
constexpr uint16_t GENERAL_ERROR = 0x2002;
constexpr uint16_t DEVICE_BUSY = 0x2019;
constexpr uint16_t SESSION_NOT_OPEN = 0x2003;

// The one parameter is session id 1. A response of nullopt scripts a transport failure, where no
// answer arrives, as opposed to a camera that answers with an error code.
ScriptedStep openAnswer(std::optional<uint16_t> response) { return {OPEN, std::vector<uint32_t>{1}, response}; }

// OpenSession itself travels with transaction id 0, and the count then starts at 1. CloseSession
// takes an ordinary id, here 3 after two captures.
TEST(PtpSession, OpensWithSessionIdOneAndNumbersTransactionsFromOne) {
    ScriptedExecutor camera({openAnswer(0x2001), {PtpOperation::INITIATE_CAPTURE}, {PtpOperation::INITIATE_CAPTURE},
                             {CLOSE}});
    // The camera is declared before the session here and in the other tests, because the session's
    // destructor may still send CloseSession through it.
    PtpSession session(camera);
    EXPECT_EQ(session.nextTransactionId(), 0u);  // closed: nothing to hand out
    ASSERT_TRUE(session.openSession());
    EXPECT_TRUE(session.openSession());  // already open: nothing sent
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), PTP_OUTCOME_OK);
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), PTP_OUTCOME_OK);
    session.closeSession();
    session.closeSession();  // already closed: nothing sent
    EXPECT_EQ(camera.sentIdsAndCodes(),
              (std::vector<IdAndCode>{{0, OPEN}, {1, PtpOperation::INITIATE_CAPTURE},
                                      {2, PtpOperation::INITIATE_CAPTURE}, {3, CLOSE}}));
}

// 0x201E means the camera still holds a session. The close goes out with id 1, as a command within
// that old session, and the reopening starts again at 0. GetStorageIds then gets id 1, which shows
// that the numbering restarted.
TEST(PtpSession, SessionAlreadyOpenIsClosedWithinThatSessionAndReopened) {
    test::LogCapture log;
    ScriptedExecutor camera(
        {openAnswer(0x201E), {CLOSE}, openAnswer(0x2001), {PtpOperation::GET_STORAGE_IDS}, {CLOSE}});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    ptpGetStorageIds(session);
    // The final scripted close is not in this list because the session is still alive here; its
    // destructor uses that step later.
    EXPECT_EQ(camera.sentIdsAndCodes(),
              (std::vector<IdAndCode>{{0, OPEN}, {1, CLOSE}, {0, OPEN}, {1, PtpOperation::GET_STORAGE_IDS}}));
    EXPECT_EQ(log.count("ptp: OpenSession returned SessionAlreadyOpen - issuing CloseSession and retrying"), 1u);
    EXPECT_EQ(camera.resetCount(), 0);
}

// Recovery is bounded: one failure leads to one reset and one more attempt, and a second failure
// is final. The script has no close step, since no session was ever opened.
TEST(PtpSession, AFailedOpenResetsTheDeviceOnceAndTriesALastTime) {
    test::LogCapture log;
    ScriptedExecutor camera({openAnswer(GENERAL_ERROR), openAnswer(GENERAL_ERROR)});
    PtpSession session(camera);
    EXPECT_FALSE(session.openSession());
    EXPECT_EQ(camera.resetCount(), 1);
    EXPECT_EQ(camera.sentIdsAndCodes(), (std::vector<IdAndCode>{{0, OPEN}, {0, OPEN}}));
    EXPECT_EQ(log.count("ptp: OpenSession failed - resetting device and retrying"), 1u);
    EXPECT_FALSE(session.isOpen());
}

// A missing answer takes the same road as an error response: one reset, then a second OpenSession,
// which succeeds here.
TEST(PtpSession, ATransportFailureOnOpenIsRecoveredByTheReset) {
    ScriptedExecutor camera({openAnswer(std::nullopt), openAnswer(0x2001), {CLOSE}});
    PtpSession session(camera);
    EXPECT_TRUE(session.openSession());
    EXPECT_EQ(camera.resetCount(), 1);
}

TEST(PtpSession, AResetThatGivesUpEndsTheOpen) {
    ScriptedExecutor camera({openAnswer(GENERAL_ERROR)});
    // The queued false makes the reset itself report failure. The second OpenSession is then
    // skipped, so only one command is recorded.
    camera.queueResetResults({false});
    PtpSession session(camera);
    EXPECT_FALSE(session.openSession());
    EXPECT_EQ(camera.sent().size(), 1u);
}

TEST(PtpSession, ATransportThatManagesTheSessionGetsNoOpenOrClose) {
    // The true trait says the transport handles sessions itself. Opening then succeeds without
    // sending anything, and the first operation still gets id 1.
    ScriptedExecutor camera({{PtpOperation::INITIATE_CAPTURE}}, PtpExecutorTraits{true});
    {
        // The inner scope runs the destructor before the check, so a close sent from there would
        // show up in the list as well.
        PtpSession session(camera);
        ASSERT_TRUE(session.openSession());
        ptpInitiateCapture(session, 0, 0);
        session.closeSession();
    }
    EXPECT_EQ(camera.sentIdsAndCodes(), (std::vector<IdAndCode>{{1, PtpOperation::INITIATE_CAPTURE}}));
}

// The refusal happens before the executor is called. The caller sees an empty result or outcome 0,
// and each attempt logs one error naming its operation code.
TEST(PtpSession, OperationsOutsideAnOpenSessionAreRefusedBeforeTheTransport) {
    test::LogCapture log;
    ScriptedExecutor camera;
    PtpSession session(camera);
    EXPECT_FALSE(ptpGetDeviceInfo(session));
    EXPECT_EQ(ptpPowerDown(session), 0u);
    EXPECT_TRUE(camera.sent().empty());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].level, QZ_LOG_ERROR);
    EXPECT_EQ(log.lines()[0].text, "ptp: op 0x1001 attempted outside an open session - rejected");
    EXPECT_EQ(log.lines()[1].text, "ptp: op 0x1013 attempted outside an open session - rejected");
}

TEST(PtpSession, CommandsCarryAtMostFiveParameters) {
    ScriptedExecutor camera({openAnswer(0x2001), {0x9999, std::vector<uint32_t>{1, 2, 3, 4, 5}}, {CLOSE}});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    // Seven values go in and the script lists five: 6 and 7 are dropped, and the command still
    // succeeds instead of being refused.
    const uint32_t seven[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ptpOutcome(session.txnCommand(0x9999, seven)), PTP_OUTCOME_OK);
}

TEST(PtpSession, ADataInPhaseIsParsedFromTheExecutorsBuffer) {
    PtpDeviceInfo info;
    info.manufacturer = "Sigma";
    info.operations = {0x1001, 0x1002};
    // The payload is written from the same info the result is compared with, so the check covers a
    // full round trip through the wire format.
    const std::vector<uint8_t> payload = test::written([&](PtpBuffer::Writer& w) { test::writeDeviceInfo(info, w); });
    ScriptedExecutor camera({openAnswer(0x2001), {PtpOperation::GET_DEVICE_INFO, std::vector<uint32_t>{}, 0x2001, {},
                                                  payload},
                             {CLOSE}});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    EXPECT_EQ(session.getDeviceInfo(), info);
    // Index 0 is OpenSession, so the operation under test is at index 1.
    EXPECT_TRUE(camera.sent()[1].dataIn);
}

// The property code travels as a command parameter, and only the value goes into the data phase.
// As a UINT16, 0x8001 is sent low byte first, as 01 80.
TEST(PtpSession, ADataOutPhaseSendsTheBuffersPayload) {
    ScriptedExecutor camera({openAnswer(0x2001),
                             {PtpOperation::SET_DEVICE_PROP_VALUE, std::vector<uint32_t>{0x5005}},
                             {CLOSE}});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    EXPECT_EQ(ptpSetDevicePropValue(session, 0x5005, PtpValue{uint64_t{0x8001}, PtpDataType::UINT16}),
              PTP_OUTCOME_OK);
    ASSERT_TRUE(camera.sent()[1].dataOut);
    EXPECT_EQ(*camera.sent()[1].dataOut, (std::vector<uint8_t>{0x01, 0x80}));
    EXPECT_FALSE(camera.sent()[1].dataIn);
}

// An outcome keeps a camera's answer apart from silence. Response 0x2019 reads as 0x10000 + 0x2019
// = 0x12019, while a transport failure reads as 0. None of these ends the session on this side,
// not even SessionNotOpen, so the fourth capture is still sent.
TEST(PtpSession, OtherResponsesAndATransportFailureReadAsOutcomes) {
    ScriptedExecutor camera({openAnswer(0x2001),
                             {PtpOperation::INITIATE_CAPTURE, std::nullopt, DEVICE_BUSY},
                             {PtpOperation::INITIATE_CAPTURE, std::nullopt, SESSION_NOT_OPEN},
                             {PtpOperation::INITIATE_CAPTURE, std::nullopt, std::nullopt},
                             {PtpOperation::INITIATE_CAPTURE},
                             {CLOSE}});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), 0x12019u);
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), 0x12003u);
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), 0u);
    EXPECT_EQ(ptpInitiateCapture(session, 0, 0), PTP_OUTCOME_OK);
    // Failed transactions still used their ids.
    EXPECT_EQ(camera.sent()[4].transactionId, 4u);
}

// The first call gets a busy answer, resets and succeeds on its second try. The second call fails
// in transport and its reset fails too, so it returns empty after one try.
TEST(PtpSession, DeviceInfoIsRetriedOnceAfterAReset) {
    test::LogCapture log;
    const std::vector<uint8_t> payload =
        test::written([](PtpBuffer::Writer& w) { test::writeDeviceInfo(PtpDeviceInfo{}, w); });
    // No OpenSession is scripted between the reset and the retry: GetDeviceInfo is simply sent
    // again in the same session.
    ScriptedExecutor camera({openAnswer(0x2001),
                             {PtpOperation::GET_DEVICE_INFO, std::nullopt, DEVICE_BUSY},
                             {PtpOperation::GET_DEVICE_INFO, std::nullopt, 0x2001, {}, payload},
                             {PtpOperation::GET_DEVICE_INFO, std::nullopt, std::nullopt},
                             {CLOSE}});
    camera.queueResetResults({true, false});
    PtpSession session(camera);
    ASSERT_TRUE(session.openSession());
    EXPECT_TRUE(session.getDeviceInfo());
    EXPECT_FALSE(session.getDeviceInfo());  // the reset gives up: no second try
    EXPECT_EQ(camera.resetCount(), 2);
    // The message is logged before the reset is attempted, so the reset that gives up counts too.
    EXPECT_EQ(log.count("ptp: GetDeviceInfo failed - resetting device and retrying"), 2u);
}

TEST(PtpSession, EventsComeFromTheExecutor) {
    ScriptedExecutor camera;
    PtpContainer event;
    event.type = PtpContainerType::EVENT;
    event.code = 0x4002;
    event.params = {5, 0, 0, 0, 0};
    // The parameter array has five slots, and the count says that only the first, 5, carries data.
    event.paramCount = 1;
    camera.queueEvent(event);
    // The session is never opened: polling for events does not depend on it. The deadline is
    // already due, so the second poll returns empty instead of waiting.
    PtpSession session(camera);
    const auto deadline = std::chrono::steady_clock::now();
    EXPECT_EQ(session.pollEvent(deadline), event);
    EXPECT_FALSE(session.pollEvent(deadline));
}

TEST(PtpSession, DestructionClosesAnOpenSession) {
    // The close is answered with an error on purpose. A destructor has no way to report it, so the
    // session just ends, with the close sent once and not retried.
    ScriptedExecutor camera({openAnswer(0x2001), {CLOSE, std::nullopt, GENERAL_ERROR}});
    {
        PtpSession session(camera);
        ASSERT_TRUE(session.openSession());
    }
    EXPECT_EQ(camera.sentIdsAndCodes(), (std::vector<IdAndCode>{{0, OPEN}, {1, CLOSE}}));
}

}  // namespace
}  // namespace qz
