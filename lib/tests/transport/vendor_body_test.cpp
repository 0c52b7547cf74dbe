// A simulated vendor body over the USB layer: its handlers answer made-up vendor codes with data
// both ways, and every hostile knob acts on such a code through a session over the USB executor:
// garbage and a cut data phase arrive as the body sent them, busy answers come the given number of
// times, and a stall, silence or a camera vanishing mid-data give no response with the USB
// layer's line, never a hang.
#include <gtest/gtest.h>

#include <functional>

#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/usb_rig.h"
#include "support/vendor_body.h"

namespace qz {
namespace {

using test::FakeAnswer;
using test::FakeCommand;
using test::VendorBody;
using Bytes8 = std::vector<uint8_t>;

constexpr uint16_t kVendorRead = 0x9A01;   // answers kPayloadBytes of pattern
constexpr uint16_t kVendorWrite = 0x9A02;  // takes a data phase, answers its length
constexpr uint16_t kVendorEvent = 0xCA01;
constexpr uint16_t kDeviceBusy = 0x2019;
constexpr size_t kPayloadBytes = 3000;
constexpr size_t kLargePayloadBytes = 4 << 20;

// A made-up maker's body with one reading and one writing vendor operation.
class MadeUpBody : public VendorBody {
public:
    MadeUpBody() : VendorBody(setupOf()) {
        on(kVendorRead, [this](const FakeCommand& command) {
            return ok(test::fakeObjectBytes(command.param(0), payloadBytes));
        });
        on(kVendorWrite, [](const FakeCommand& command) {
            return ok(std::nullopt, {uint32_t(command.dataOut.size())});
        });
    }
    size_t payloadBytes = kPayloadBytes;

private:
    static test::FakeCameraSetup setupOf() {
        test::FakeCameraSetup setup;
        setup.vendorId = 0x1234;
        setup.manufacturer = "Made Up";
        setup.vendorExtensionId = 0x77;
        setup.vendorExtensionVersion = 110;
        setup.extraEvents = {kVendorEvent};
        return setup;
    }
};

class VendorBodyOverUsb : public testing::Test {
protected:
    void SetUp() override {
        camera = body.plug(rig.bus);
        executor = rig.openFirst();
        ASSERT_NE(executor, nullptr);
        session = std::make_unique<PtpSession>(*executor);
        ASSERT_TRUE(session->openSession());
    }

    // The outcome of the vendor read and the payload that came with it.
    std::pair<uint32_t, Bytes8> vendorRead(uint32_t seed = 1) {
        const auto response = session->txnDataIn(kVendorRead, {seed});
        Bytes8 payload;
        if (response && response->data)
            payload.assign(response->data->payload().begin(), response->data->payload().end());
        return {ptpOutcome(response), payload};
    }

    test::LogCapture log;
    test::UsbRig rig;
    MadeUpBody body;
    std::shared_ptr<test::FakeCamera> camera;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpSession> session;
};

TEST_F(VendorBodyOverUsb, DeviceInfoNamesTheMakerAndListsTheBodysCodes) {
    const auto info = ptpGetDeviceInfo(*session);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->manufacturer, "Made Up");
    EXPECT_EQ(info->vendorExtensionId, 0x77u);
    EXPECT_EQ(info->vendorExtensionVersion, 110);
    for (uint16_t code : {kVendorRead, kVendorWrite, PtpOperation::GET_OBJECT})
        EXPECT_NE(std::find(info->operations.begin(), info->operations.end(), code), info->operations.end()) << code;
    EXPECT_NE(std::find(info->events.begin(), info->events.end(), kVendorEvent), info->events.end());
}

TEST_F(VendorBodyOverUsb, HandlersAnswerVendorCodesWithDataBothWays) {
    EXPECT_EQ(vendorRead(5), std::pair(PTP_OUTCOME_OK, test::fakeObjectBytes(5, kPayloadBytes)));

    // A data phase out of every awkward length reaches the handler whole (512-byte packets).
    for (size_t size : {size_t(0), size_t(1), size_t(500), size_t(512 - 12), size_t(512), size_t(70000)}) {
        PtpBuffer out;
        PtpBuffer::Writer writer(out);
        const Bytes8 bytes = test::fakeObjectBytes(9, size);
        for (uint8_t byte : bytes)
            writer.writeUint8(byte);
        const auto response = session->txnDataOut(kVendorWrite, out, {});
        ASSERT_TRUE(response) << size;
        EXPECT_EQ(response->code, PTP_RESPONSE_OK);
        EXPECT_EQ(response->params[0], size);
        EXPECT_EQ(body.commandsOf(kVendorWrite).back().dataOut, bytes) << size;
    }
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(VendorBodyOverUsb, GarbageAndACutDataPhaseArriveExactlyAsSentAndOnlyOnce) {
    const Bytes8 garbage = {0xDE, 0xAD, 0x01};
    body.answerWith(kVendorRead, garbage);
    EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, garbage));
    body.cutDataPhase(kVendorRead, 7, 2);
    const Bytes8 whole = test::fakeObjectBytes(1, kPayloadBytes);
    const Bytes8 cut(whole.begin(), whole.begin() + 7);
    EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, cut));
    EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, cut));
    EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, whole));
    EXPECT_EQ(camera->protocolErrors(), 0);
}

TEST_F(VendorBodyOverUsb, BusyComesTheGivenNumberOfTimesThenTheAnswer) {
    body.answerBusy(kVendorRead, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vendorRead(), std::pair(uint32_t(PTP_OUTCOME_RESPONDED | kDeviceBusy), Bytes8()));
    EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, test::fakeObjectBytes(1, kPayloadBytes)));
    EXPECT_EQ(body.commandsOf(kVendorRead).size(), 4u);
}

// The camera-side knobs on a vendor code: what the host gets, and the USB layer's line.
struct TransportKnob {
    const char* name;
    std::function<void(MadeUpBody&, test::FakeCamera&)> arrange;
    uint32_t outcome;
    const char* line;
    bool recovers;  // the next transaction is answered
};

void PrintTo(const TransportKnob& knob, std::ostream* out) { *out << knob.name; }

class VendorKnob : public VendorBodyOverUsb, public testing::WithParamInterface<TransportKnob> {};

TEST_P(VendorKnob, GivesTheExpectedOutcomeAndTheUsbLayersLine) {
    const TransportKnob& knob = GetParam();
    knob.arrange(body, *camera);
    EXPECT_EQ(vendorRead().first, knob.outcome);
    EXPECT_TRUE(log.contains(knob.line)) << knob.line;
    if (knob.recovers)
        EXPECT_EQ(vendorRead(), std::pair(PTP_OUTCOME_OK, test::fakeObjectBytes(1, kPayloadBytes)));
    else
        EXPECT_EQ(vendorRead().first, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    OnAVendorCode, VendorKnob,
    testing::Values(
        TransportKnob{"Fail", [](MadeUpBody&, test::FakeCamera& camera) { camera.failOn(kVendorRead); },
                      PTP_OUTCOME_RESPONDED | 0x2002, "", true},
        TransportKnob{"Stall", [](MadeUpBody&, test::FakeCamera& camera) { camera.stallOn(kVendorRead); }, 0,
                      "failed (endpoint stalled) - resetting the camera", true},
        TransportKnob{"Silence", [](MadeUpBody&, test::FakeCamera& camera) { camera.silenceOn(kVendorRead); }, 0,
                      "failed (timed out) - cancelling it", true},
        TransportKnob{"VanishMidData",
                      [](MadeUpBody& body, test::FakeCamera& camera) {
                          body.payloadBytes = kLargePayloadBytes;
                          camera.unplugAfterBytesIn((1 << 20) + 100);
                      },
                      0, "[INFO] usb: camera 1234:32f4 at usb 1-4 is gone", false}),
    [](const testing::TestParamInfo<TransportKnob>& param) { return std::string(param.param.name); });

TEST_F(VendorBodyOverUsb, ANewSessionEndsTheVendorModeAndEventsReachTheInterruptPipe) {
    body.setVendorMode(2);
    EXPECT_EQ(body.vendorMode(), 2u);
    camera->stallOn(kVendorRead);  // the USB layer resets the camera and opens a new session
    EXPECT_EQ(vendorRead().first, 0u);
    EXPECT_EQ(body.vendorMode(), 0u);
    EXPECT_EQ(body.sessionsOpened(), 2);

    body.queueEvent(kVendorEvent, {0x11, 0x22});
    const auto event = executor->pollEvent(std::chrono::steady_clock::now());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, kVendorEvent);
    ASSERT_EQ(event->paramCount, 2u);
    EXPECT_EQ(event->params[1], 0x22u);
}

}  // namespace
}  // namespace qz
