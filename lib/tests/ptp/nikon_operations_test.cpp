// The Nikon operations against a scripted camera: the code and parameters each sends, what each
// result kind makes of the answer, the event queues (records copied out before any callback runs),
// the envelope, and the dataset parsers at their edges.
#include <gtest/gtest.h>

#include <functional>

#include "ptp/qzptp_nikon_operations.h"
#include "ptp/qzptp_operations.h"
#include "support/log_capture.h"
#include "support/ptp_camera.h"
#include "support/ptp_wire.h"
#include "support/scripted_executor.h"
#include "support/scripted_session.h"

namespace qz {
namespace {

using test::ScriptedStep;
using test::WireBytes;
using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;

// An operation's result is the response code with bit 16 set, so 0x2001 comes back as 0x12001 and
// 0x2019 as 0x12019. That leaves 0 free to mean that no response code was obtained, as the cases
// with an absent response check below.
constexpr uint32_t OK = 0x12001;

// The fixture supplies `session`, which the operations run on, and `camera`, which holds the
// scripted answers and records what was sent. A step has to be appended before the operation that
// consumes it runs.
class PtpNikonOperations : public test::ScriptedSessionTest {
protected:
    // Scripts one answer without stating the expected parameters, so a test that cares about them
    // checks `last().params` afterwards. The two empty forms of `data` differ: `std::nullopt` is
    // an answer with no data phase, while an empty Payload is a data phase of zero bytes.
    void answer(uint16_t code, std::optional<Payload> data, uint16_t response = 0x2001) {
        camera.append({{code, std::nullopt, response, {}, std::move(data)}});
    }
    // Needs at least one transaction to have been sent. The tests call it afresh after each
    // operation rather than keep the reference while more transactions are recorded.
    const test::SentTransaction& last() const { return camera.sent().back(); }
};

PtpBuffer bufferWith(const Payload& bytes) {
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    for (uint8_t byte : bytes)
        writer.writeUint8(byte);
    return buffer;
}

// One row per operation: `run` hides the differing signatures behind a common call, and `params`
// is the exact sequence the camera should receive, including any value the wrapper adds itself.
struct CodeCase {
    const char* name;
    std::function<uint32_t(PtpSession&)> run;
    uint16_t code;
    Params params;
    // Rows leave this out unless the operation has a data-out phase, so a wrapper that starts
    // sending data by mistake fails on its existing row.
    bool sendsData = false;
};

TEST_F(PtpNikonOperations, OperationsWithoutResultDataSendTheirCodeAndParameters) {
    // The data-sending lambdas below capture this by reference, so it must be declared before the
    // table and outlive the loop that runs it.
    const PtpBuffer out = bufferWith({1, 2, 3});
    // Most rows pass their arguments straight through, but some pin a conversion. TestFlash is
    // called with 6 and must send {0, 6}, with a zero in front. ChangeMonitorOff turns true into
    // 1, and ChangeApplicationMode turns false into 0.
    const std::vector<CodeCase> cases = {
        {"InitiateCaptureRecInSdram", [](PtpSession& s) { return ptpNikonInitiateCaptureRecInSdram(s, 0xFFFFFFFF); }, 0x90C0, {0xFFFFFFFF}},
        {"AfDrive", [](PtpSession& s) { return ptpNikonAfDrive(s); }, 0x90C1, {}},
        {"ChangeCameraMode", [](PtpSession& s) { return ptpNikonChangeCameraMode(s, 0); }, 0x90C2, {0}},
        {"DeleteImagesInSdram", [](PtpSession& s) { return ptpNikonDeleteImagesInSdram(s, 0x42); }, 0x90C3, {0x42}},
        {"SetLUT", [&](PtpSession& s) { return ptpNikonSetLUT(s, 5, out); }, 0x90C6, {5}, true},
        {"DeviceReady", [](PtpSession& s) { return ptpNikonDeviceReady(s); }, 0x90C8, {}},
        {"SetPreWbData", [&](PtpSession& s) { return ptpNikonSetPreWbData(s, 1, 2, 3, out); }, 0x90C9, {1, 2, 3}, true},
        {"AfAndCaptureRecInSdram", [](PtpSession& s) { return ptpNikonAfAndCaptureRecInSdram(s); }, 0x90CB, {}},
        {"SetPicCtrlData", [&](PtpSession& s) { return ptpNikonSetPicCtrlData(s, 1, 2, out); }, 0x90CD, {1, 2}, true},
        {"DeleteCustomPicCtrl", [](PtpSession& s) { return ptpNikonDeleteCustomPicCtrl(s, 7); }, 0x90CE, {7}},
        {"StartLiveView", [](PtpSession& s) { return ptpNikonStartLiveView(s); }, 0x9201, {}},
        {"EndLiveView", [](PtpSession& s) { return ptpNikonEndLiveView(s); }, 0x9202, {}},
        {"MfDrive", [](PtpSession& s) { return ptpNikonMfDrive(s, 1, 200); }, 0x9204, {1, 200}},
        {"ChangeAfArea", [](PtpSession& s) { return ptpNikonChangeAfArea(s, 10, 20); }, 0x9205, {10, 20}},
        {"AfDriveCancel", [](PtpSession& s) { return ptpNikonAfDriveCancel(s); }, 0x9206, {}},
        {"InitiateCaptureRecInMedia", [](PtpSession& s) { return ptpNikonInitiateCaptureRecInMedia(s, 0xFFFFFFFE, 1); }, 0x9207, {0xFFFFFFFE, 1}},
        {"AfAndCaptureRecInStorage", [](PtpSession& s) { return ptpNikonAfAndCaptureRecInStorage(s); }, 0x9208, {}},
        {"StartMovieRecInCard", [](PtpSession& s) { return ptpNikonStartMovieRecInCard(s); }, 0x920A, {}},
        {"EndMovieRec", [](PtpSession& s) { return ptpNikonEndMovieRec(s); }, 0x920B, {}},
        {"TerminateCapture", [](PtpSession& s) { return ptpNikonTerminateCapture(s, 3, 4); }, 0x920C, {3, 4}},
        {"StartSpotWb", [](PtpSession& s) { return ptpNikonStartSpotWb(s); }, 0x9402, {}},
        {"EndSpotWb", [](PtpSession& s) { return ptpNikonEndSpotWb(s); }, 0x9403, {}},
        {"ChangeSpotWbArea", [](PtpSession& s) { return ptpNikonChangeSpotWbArea(s); }, 0x9404, {}},
        {"MeasureSpotWb", [](PtpSession& s) { return ptpNikonMeasureSpotWb(s); }, 0x9405, {}},
        {"EndSpotWbResultDisp", [](PtpSession& s) { return ptpNikonEndSpotWbResultDisp(s); }, 0x9406, {}},
        {"SetTransferListLock", [](PtpSession& s) { return ptpNikonSetTransferListLock(s); }, 0x9407, {}},
        {"NotifyFileAcquisitionStart", [](PtpSession& s) { return ptpNikonNotifyFileAcquisitionStart(s, 9); }, 0x9409, {9}},
        {"NotifyFileAcquisitionEnd", [](PtpSession& s) { return ptpNikonNotifyFileAcquisitionEnd(s, 9); }, 0x940A, {9}},
        {"CancelImagesInSdram", [](PtpSession& s) { return ptpNikonCancelImagesInSdram(s); }, 0x940C, {}},
        {"SetPicCtrlDataEx", [&](PtpSession& s) { return ptpNikonSetPicCtrlDataEx(s, out); }, 0x940E, {}, true},
        {"DeleteMovieCustomPicCtrl", [](PtpSession& s) { return ptpNikonDeleteMovieCustomPicCtrl(s, 2); }, 0x940F, {2}},
        {"SetIPTCPresetInfo", [&](PtpSession& s) { return ptpNikonSetIPTCPresetInfo(s, out); }, 0x9413, {}, true},
        {"SetSBAttrValue", [&](PtpSession& s) { return ptpNikonSetSBAttrValue(s, out); }, 0x9417, {}, true},
        {"SetSBGroupAttrValue", [&](PtpSession& s) { return ptpNikonSetSBGroupAttrValue(s, out); }, 0x941A, {}, true},
        {"TestFlash", [](PtpSession& s) { return ptpNikonTestFlash(s, 6); }, 0x941B, {0, 6}},
        {"MirrorUpCancel", [](PtpSession& s) { return ptpNikonMirrorUpCancel(s); }, 0x941D, {}},
        {"SaveCameraSetting", [](PtpSession& s) { return ptpNikonSaveCameraSetting(s); }, 0x9420, {}},
        {"ChangeMonitorOff", [](PtpSession& s) { return ptpNikonChangeMonitorOff(s, true); }, 0x9422, {1}},
        {"StartTracking", [](PtpSession& s) { return ptpNikonStartTracking(s, 5, 6); }, 0x9424, {5, 6}},
        {"EndTracking", [](PtpSession& s) { return ptpNikonEndTracking(s); }, 0x9425, {}},
        {"ChangeAELock", [](PtpSession& s) { return ptpNikonChangeAELock(s, 1, 2); }, 0x9426, {1, 2}},
        {"SetHLGQualityData", [&](PtpSession& s) { return ptpNikonSetHLGQualityData(s, out); }, 0x942F, {}, true},
        {"InitiatePixelMapping", [](PtpSession& s) { return ptpNikonInitiatePixelMapping(s); }, 0x9433, {}},
        {"ChangeApplicationMode", [](PtpSession& s) { return ptpNikonChangeApplicationMode(s, false); }, 0x9435, {0}},
        {"ResetMenu", [](PtpSession& s) { return ptpNikonResetMenu(s, 3, 4); }, 0x9436, {3, 4}},
        {"InitiateOpenCaptureV", [](PtpSession& s) { return ptpNikonInitiateOpenCaptureV(s, 8); }, 0x9445, {8}},
        {"TerminateOpenCaptureV", [](PtpSession& s) { return ptpNikonTerminateOpenCaptureV(s); }, 0x9446, {}},
        {"SetPicCtrlHlgData", [&](PtpSession& s) { return ptpNikonSetPicCtrlHlgData(s, 1, out); }, 0x944E, {1}, true},
        {"SetPortraitImpressionBalanceData", [&](PtpSession& s) { return ptpNikonSetPortraitImpressionBalanceData(s, 1, out); }, 0x9453, {1}, true},
        {"ChangeAutoCaptureMode", [](PtpSession& s) { return ptpNikonChangeAutoCaptureMode(s, 1); }, 0x945C, {1}},
        {"MeasureAutoCaptureFocus", [](PtpSession& s) { return ptpNikonMeasureAutoCaptureFocus(s); }, 0x945D, {}},
        {"SetCaptureArea", [&](PtpSession& s) { return ptpNikonSetCaptureArea(s, out); }, 0x9460, {}, true},
        {"ClearEvent", [](PtpSession& s) { return ptpNikonClearEvent(s); }, 0x9461, {}},
        {"SetFlickerReductionShutterSpeed", [](PtpSession& s) { return ptpNikonSetFlickerReductionShutterSpeed(s, 100); }, 0x9463, {100}},
        {"PowerZoomDrive", [](PtpSession& s) { return ptpNikonPowerZoomDrive(s, 1, 2); }, 0x9464, {1, 2}},
        {"SendCameraSettingData", [&](PtpSession& s) { return ptpNikonSendCameraSettingData(s, out); }, 0x946E, {}, true},
        {"SetAutoCaptureTimingOptions", [&](PtpSession& s) { return ptpNikonSetAutoCaptureTimingOptions(s, out); }, 0x9471, {}, true},
        {"SendPartialObjectInfo", [&](PtpSession& s) { return ptpNikonSendPartialObjectInfo(s, out); }, 0x9472, {}, true},
        {"SendPartialObject", [&](PtpSession& s) { return ptpNikonSendPartialObject(s, 4, out); }, 0x9473, {4}, true},
    };
    // Each row runs three times: answered OK, answered with another response code, and not
    // answered at all. The steps are appended just before each run, so a failure stays with the
    // row named by the trace.
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        camera.append({{c.code, c.params}});
        EXPECT_EQ(c.run(session), OK);
        // Comparing presence with the flag catches both mistakes: a data phase that is missing and
        // one that should not be there.
        EXPECT_EQ(last().dataOut.has_value(), c.sendsData);
        // The payload may be dereferenced only when the row expects one, since for the others the
        // optional is empty.
        if (c.sendsData) {
            EXPECT_EQ(*last().dataOut, (Payload{1, 2, 3}));
        }
        // A refusal by the camera must reach the caller with its own code, not be flattened into a
        // general failure. The parameters were checked by the first run, so they are left open
        // here.
        camera.append({{c.code, std::nullopt, 0x2019}});
        EXPECT_EQ(c.run(session), 0x12019u);
        // With no response there is no code to report, and the result is a plain 0 without bit 16.
        camera.append({{c.code, std::nullopt, std::nullopt}});
        EXPECT_EQ(c.run(session), 0u);
    }
}

// For these operations the answer is an optional, so the caller can tell "no payload" from "a
// payload of zero bytes" but does not see the response code.
struct PayloadCase {
    const char* name;
    std::function<std::optional<Bytes>(PtpSession&)> run;
    uint16_t code;
    Params params;
};

TEST_F(PtpNikonOperations, PayloadOperationsGiveTheDataOfAnOkAnswerOnly) {
    const std::vector<PayloadCase> cases = {
        {"GetIPTCInfo", [](PtpSession& s) { return ptpNikonGetIPTCInfo(s); }, 0x9401, {}},
        {"GetPicCtrlDataEx", [](PtpSession& s) { return ptpNikonGetPicCtrlDataEx(s, 1, 2); }, 0x940D, {1, 2}},
        {"GetMoviePicCtrlCapability", [](PtpSession& s) { return ptpNikonGetMoviePicCtrlCapability(s, 3); }, 0x9410, {3}},
        {"GetIPTCPresetInfo", [](PtpSession& s) { return ptpNikonGetIPTCPresetInfo(s); }, 0x9412, {}},
        {"GetSBAttrDesc", [](PtpSession& s) { return ptpNikonGetSBAttrDesc(s, 1, 2); }, 0x9415, {1, 2}},
        {"GetSBAttrValue", [](PtpSession& s) { return ptpNikonGetSBAttrValue(s, 1, 2); }, 0x9416, {1, 2}},
        {"GetSBGroupAttrDesc", [](PtpSession& s) { return ptpNikonGetSBGroupAttrDesc(s, 1, 2); }, 0x9418, {1, 2}},
        {"GetSBGroupAttrValue", [](PtpSession& s) { return ptpNikonGetSBGroupAttrValue(s, 1, 2); }, 0x9419, {1, 2}},
        {"GetHLGQualityData", [](PtpSession& s) { return ptpNikonGetHLGQualityData(s); }, 0x942E, {}},
        {"GetManualSettingLensData", [](PtpSession& s) { return ptpNikonGetManualSettingLensData(s); }, 0x9432, {}},
        {"GetPicCtrlDataList", [](PtpSession& s) { return ptpNikonGetPicCtrlDataList(s, 1, 2); }, 0x9443, {1, 2}},
        {"GetPicCtrlCapabilityList", [](PtpSession& s) { return ptpNikonGetPicCtrlCapabilityList(s, 1, 2); }, 0x9444, {1, 2}},
        {"GetOpenCaptureInfo", [](PtpSession& s) { return ptpNikonGetOpenCaptureInfo(s); }, 0x9447, {}},
        {"GetCommandFeature", [](PtpSession& s) { return ptpNikonGetCommandFeature(s, 1, 2); }, 0x944C, {1, 2}},
        {"GetPicCtrlHlgDataList", [](PtpSession& s) { return ptpNikonGetPicCtrlHlgDataList(s, 1); }, 0x944D, {1}},
        {"GetPicCtrlHlgCapabilityList", [](PtpSession& s) { return ptpNikonGetPicCtrlHlgCapabilityList(s, 1); }, 0x944F, {1}},
        {"GetPortraitImpressionBalanceDataList", [](PtpSession& s) { return ptpNikonGetPortraitImpressionBalanceDataList(s, 1, 2, 3); }, 0x9454, {1, 2, 3}},
        {"GetCaptureAreaDrawInfo", [](PtpSession& s) { return ptpNikonGetCaptureAreaDrawInfo(s); }, 0x945E, {}},
        {"GetCaptureArea", [](PtpSession& s) { return ptpNikonGetCaptureArea(s); }, 0x945F, {}},
        {"GetCameraSettingData", [](PtpSession& s) { return ptpNikonGetCameraSettingData(s); }, 0x946D, {}},
        {"GetManualSettingLensData2", [](PtpSession& s) { return ptpNikonGetManualSettingLensData2(s); }, 0x9470, {}},
        {"GetVideoCodec", [](PtpSession& s) { return ptpNikonGetVideoCodec(s); }, 0x9477, {}},
    };
    // Four answers per row mark out the rule: OK with bytes and OK with an empty data phase give a
    // value, while OK without a data phase and any bytes under a refusal give nullopt.
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        camera.append({{c.code, c.params, 0x2001, {}, Payload{9, 8, 7}}});
        std::optional<Bytes> bytes = c.run(session);
        ASSERT_TRUE(bytes);
        // The span is copied into a vector because spans have no equality operator.
        EXPECT_EQ(Payload(bytes->span().begin(), bytes->span().end()), (Payload{9, 8, 7}));
        EXPECT_TRUE(last().dataIn);
        camera.append({{c.code, std::nullopt, 0x2001, {}, Payload{}}});
        ASSERT_TRUE(c.run(session)) << "an empty data phase is still a payload";
        // A step that names just the code falls back on its defaults, which here means an OK
        // response with no data phase.
        camera.append({{c.code}});
        EXPECT_FALSE(c.run(session)) << "OK without a data phase";
        // A byte does arrive here, but the response that follows is not OK, so the data must be
        // thrown away rather than returned.
        camera.append({{c.code, std::nullopt, 0x2019, {}, Payload{1}}});
        EXPECT_FALSE(c.run(session));
    }
}

// Here the result travels by two routes: the response code is the return value and the bytes go to
// the callback, so both have to be checked after each run.
struct CallbackCase {
    const char* name;
    std::function<uint32_t(PtpSession&, const PtpDataCallback&)> run;
    uint16_t code;
    Params params;
};

TEST_F(PtpNikonOperations, CallbackOperationsHandOverTheWholePayloadOnceOnOk) {
    // GetPartialObjectEx pins how 64-bit arguments are split into 32-bit parameters, low word
    // first: 0x100000002 is sent as 2, 1 and 0x300000004 as 4, 3. OperationReceiveData puts the
    // inner operation code ahead of its own parameters, giving {0x1234, 1, 2}.
    const std::vector<CallbackCase> cases = {
        {"GetLargeThumb", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetLargeThumb(s, 5, f); }, 0x90C4, {5}},
        {"GetPreviewImage", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetPreviewImage(s, f); }, 0x9200, {}},
        {"GetLiveViewImage", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetLiveViewImage(s, f); }, 0x9203, {}},
        {"GetFhdPicture", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetFhdPicture(s, 5, f); }, 0x920F, {5}},
        {"GetPartialObjectHighSpeed", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetPartialObjectHighSpeed(s, 1, 2, 3, f); }, 0x9400, {1, 2, 3}},
        {"GetSpecificSizeObject", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetSpecificSizeObject(s, 1, 2, f); }, 0x940B, {1, 2}},
        {"GetLiveViewImageEx", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetLiveViewImageEx(s, f); }, 0x9428, {}},
        {"GetPartialObjectEx", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonGetPartialObjectEx(s, 7, 0x100000002ull, 0x300000004ull, f); }, 0x9431, {7, 2, 1, 4, 3}},
        {"OperationReceiveData", [](PtpSession& s, const PtpDataCallback& f) { return ptpNikonOperationReceiveData(s, 0x1234, Params{1, 2}, f); }, 0x9441, {0x1234, 1, 2}},
    };
    for (const CallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each row, with one entry per callback call, so the number of calls is
        // tested as well as the bytes.
        std::vector<Payload> calls;
        // The bytes are copied during the call, so the later comparison does not depend on how
        // long the memory behind the span lives.
        const PtpDataCallback collect = [&](std::span<const uint8_t> b) { calls.emplace_back(b.begin(), b.end()); };
        camera.append({{c.code, c.params, 0x2001, {}, Payload{4, 5}}});
        EXPECT_EQ(c.run(session, collect), OK);
        // One entry holding both bytes shows that the payload came in a single call; delivery in
        // pieces would give {{4}, {5}}.
        EXPECT_EQ(calls, (std::vector<Payload>{{4, 5}}));
        // Cleared once and not again, so the emptiness check at the end of the loop covers the
        // three runs that follow.
        calls.clear();
        camera.append({{c.code}});
        EXPECT_EQ(c.run(session, collect), OK) << "OK without data";
        // The answer carries data, yet the callback must stay silent because the response is not
        // OK. The code is still returned.
        camera.append({{c.code, std::nullopt, 0x2019, {}, Payload{4, 5}}});
        EXPECT_EQ(c.run(session, collect), 0x12019u);
        camera.append({{c.code, std::nullopt, std::nullopt}});
        EXPECT_EQ(c.run(session, collect), 0u);
        EXPECT_TRUE(calls.empty());
    }
}

// A list on the wire is a 32-bit element count followed by the elements, 16 or 32 bits wide
// depending on the operation. Failure and absence both read as an empty vector, so callers of
// these functions cannot tell a refusal from an empty list.
TEST_F(PtpNikonOperations, ListsAreReadAsPtpArraysAndEmptyOtherwise) {
    const Payload list16 = WireBytes().u32(2).u16(0xD10B).u16(0xD1F0);
    const Payload list32 = WireBytes().u32(2).u32(0x00010001).u32(0x00020001);
    answer(0x90CA, list16);
    EXPECT_EQ(ptpNikonGetVendorPropCodes(session), (std::vector<uint16_t>{0xD10B, 0xD1F0}));
    answer(0x9439, list16);
    EXPECT_EQ(ptpNikonGetVendorCodes(session, 1), (std::vector<uint16_t>{0xD10B, 0xD1F0}));
    EXPECT_EQ(last().params, Params{1});
    answer(0x9209, list32);
    EXPECT_EQ(ptpNikonGetVendorStorageIDs(session), (std::vector<uint32_t>{0x00010001, 0x00020001}));
    answer(0x9408, list32);
    EXPECT_EQ(ptpNikonGetTransferList(session).size(), 2u);
    // The list itself is well formed, so the empty result can come only from the response code.
    answer(0x9414, list32, 0x2002);
    EXPECT_TRUE(ptpNikonGetSBHandles(session, 3).empty());
    // OK with no data phase has no count to read and must also end as an empty list.
    answer(0x9414, std::nullopt);
    EXPECT_TRUE(ptpNikonGetSBHandles(session, 3).empty());
}

// The wrapped operation's code takes the first parameter, and a PTP operation carries at most
// five, which leaves four for the caller. Of {1, 2, 3, 4, 5, 6} the first four are sent, and 5 and
// 6 are dropped without an error.
TEST_F(PtpNikonOperations, TheEnvelopeSendsTheInnerCodeAndAtMostFourParameters) {
    const Params six = {1, 2, 3, 4, 5, 6};
    camera.append({{0x9440, Params{0xABCD, 1, 2, 3, 4}}});
    EXPECT_EQ(ptpNikonOperationDataNone(session, 0xABCD, six), OK);
    camera.append({{0x9440, Params{0xABCD}}});
    EXPECT_EQ(ptpNikonOperationDataNone(session, 0xABCD, {}), OK);
    camera.append({{0x9442, Params{0xABCD, 1, 2, 3, 4}}});
    EXPECT_EQ(ptpNikonOperationSendData(session, 0xABCD, six, Payload{7, 7}), OK);
    EXPECT_EQ(*last().dataOut, (Payload{7, 7}));
    camera.append({{0x9442, Params{0xABCD}}});
    EXPECT_EQ(ptpNikonOperationSendData(session, 0xABCD, {}, {}), OK);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(last().dataOut);
    EXPECT_TRUE(last().dataOut->empty()) << "an empty span still sends an empty data phase";
}

// Runs an event operation and returns its events as plain pairs that can be compared in one
// expression. The parameters are copied while the callback runs, so nothing refers to the event
// afterwards. The operation's return value goes to `outcome` when a test wants it.
std::vector<std::pair<uint16_t, Params>> collect(const std::function<uint32_t(const PtpNikonEventCallback&)>& run,
                                                 uint32_t* outcome = nullptr) {
    std::vector<std::pair<uint16_t, Params>> events;
    const uint32_t result =
        run([&](const PtpNikonEvent& e) { events.emplace_back(e.code, Params(e.params.begin(), e.params.end())); });
    if (outcome)
        *outcome = result;
    return events;
}

// The payload is a 16-bit count followed by 6-byte records, each a 16-bit code and one 32-bit
// parameter. A count larger than the bytes allow is cut down to the records that are whole.
TEST_F(PtpNikonOperations, GetEventReadsWholeRecordsOnly) {
    uint32_t outcome = 0;
    const auto getEvent = [&](const PtpNikonEventCallback& f) { return ptpNikonGetEvent(session, f); };

    // One byte cannot hold even the count. As the camera did answer OK, this reads as an empty
    // queue and not as a failure.
    answer(0x90C7, Payload{3});
    EXPECT_TRUE(collect(getEvent, &outcome).empty());
    EXPECT_EQ(outcome, OK) << "a 1-byte payload";

    // A count of 3, but 13 bytes after it: two whole records and one byte.
    answer(0x90C7, WireBytes().u16(3).u16(0xC101).u32(0x100).u16(0xC102).u32(0).u8(1));
    // The second record's parameter is 0 and is still reported as a parameter: {0}, not an empty
    // list.
    EXPECT_EQ(collect(getEvent, &outcome),
              (std::vector<std::pair<uint16_t, Params>>{{0xC101, {0x100}}, {0xC102, {0}}}));
    EXPECT_EQ(outcome, OK);

    // The record is intact, so its absence from the result is due to the response alone. Unlike
    // the operations tested above, this one returns 0 and not 0x12019.
    answer(0x90C7, WireBytes().u16(1).u16(0xC101).u32(1), 0x2019);
    EXPECT_TRUE(collect(getEvent, &outcome).empty());
    EXPECT_EQ(outcome, 0u) << "any answer but OK reads as none";
    // OK without a data phase also gives 0 here, whereas the callback operations above return OK
    // for it.
    answer(0x90C7, std::nullopt);
    EXPECT_TRUE(collect(getEvent, &outcome).empty());
    EXPECT_EQ(outcome, 0u);
}

// This form has a 32-bit count, and each record states its own size: a 16-bit code, a 16-bit
// parameter count, then that many 32-bit parameters. Since records vary in length, reading one
// wrongly would shift those behind it.
TEST_F(PtpNikonOperations, GetEventExDropsLongRecordsAndRefusesOverrunningCounts) {
    // Must exist before the operation runs, or the warning checked below would not be captured.
    test::LogCapture log;
    uint32_t outcome = 0;
    const auto getEventEx = [&](const PtpNikonEventCallback& f) { return ptpNikonGetEventEx(session, true, f); };
    WireBytes payload;
    // The first of three records has six parameters, one over the limit. Its 24 parameter bytes
    // must still be stepped over, or the next record would be read from the middle of them.
    payload.u32(3).u16(0xC101).u16(6);
    for (uint32_t i = 0; i < 6; ++i)
        payload.u32(i);
    // Five parameters is the largest number accepted, so this record must come through complete.
    payload.u16(0xC102).u16(5);
    for (uint32_t i = 0; i < 5; ++i)
        payload.u32(10 + i);
    // A record may have no parameters at all; it is 4 bytes long and is delivered with an empty
    // list.
    payload.u16(0x4006).u16(0);
    answer(0x941C, payload);
    EXPECT_EQ(collect(getEventEx, &outcome), (std::vector<std::pair<uint16_t, Params>>{
                                                 {0xC102, {10, 11, 12, 13, 14}}, {0x4006, {}}}));
    EXPECT_EQ(outcome, OK);
    // The boolean argument is sent as a number, true as 1.
    EXPECT_EQ(last().params, Params{1});
    // The text is matched literally, so rewording the warning in the operation means changing it
    // here too.
    EXPECT_TRUE(log.contains("[WARNING] nikon: GetEventEx event 0xC101 reports 6 params (max 5); dropping"));

    // The smallest record is 4 bytes, so three need 12. The count is refused as a whole, and even
    // the one complete record present is not delivered, unlike GetEvent, which keeps the whole
    // records it finds.
    answer(0x941C, WireBytes().u32(3).u16(0xC101).u16(0));
    EXPECT_TRUE(collect(getEventEx, &outcome).empty()) << "3 records cannot fit in 4 bytes";
    EXPECT_EQ(outcome, OK);

    // The count of 2 is plausible for the 16 bytes behind it, so reading starts. The second record
    // then claims 0xFFFF parameters with 4 bytes left, which ends the reading but keeps the first
    // event.
    answer(0x941C, WireBytes().u32(2).u16(0xC101).u16(1).u32(7).u16(0xC101).u16(0xFFFF).u32(1));
    EXPECT_EQ(collect(getEventEx), (std::vector<std::pair<uint16_t, Params>>{{0xC101, {7}}}))
        << "a parameter count beyond the bytes ends the reading";

    // Two bytes are fewer than the 32-bit count needs; the result is OK with no events.
    answer(0x941C, Payload{1, 0});
    EXPECT_TRUE(collect(getEventEx, &outcome).empty());
    EXPECT_EQ(outcome, OK);
}

// The callback runs its own transaction, whose answer outgrows the event payload: the records
// after it must still be the camera's.
TEST_F(PtpNikonOperations, EventCallbacksMayRunTransactionsOfTheirOwn) {
    // The script follows the nesting: the event answer first, then one object-info answer for each
    // of the two events, because each callback runs its transaction before the next event is
    // delivered.
    answer(0x90C7, WireBytes().u16(2).u16(0xC101).u32(0x101).u16(0xC101).u32(0x102));
    // The event payload is 14 bytes, and these answers are far larger and keep growing, so a
    // buffer shared between transactions would be overwritten or moved while events were still to
    // come. The fill bytes differ from the handles, which makes such damage show.
    answer(PtpOperation::GET_OBJECT_INFO, Payload(64 * 1024, 0xEE));
    answer(PtpOperation::GET_OBJECT_INFO, Payload(256 * 1024, 0xDD));
    std::vector<uint32_t> handles;
    ptpNikonGetEvent(session, [&](const PtpNikonEvent& e) {
        handles.push_back(e.params[0]);
        // The return value is ignored: the point is that a transaction runs here, not what the
        // filler bytes parse to.
        ptpGetObjectInfo(session, e.params[0]);
    });
    EXPECT_EQ(handles, (std::vector<uint32_t>{0x101, 0x102}));

    // The same check for the other record format. Its payload is 20 bytes, and the nested answers
    // are one much larger and one smaller than that.
    answer(0x941C, WireBytes().u32(2).u16(0xC101).u16(1).u32(0x201).u16(0xC101).u16(1).u32(0x202));
    answer(PtpOperation::GET_OBJECT_INFO, Payload(128 * 1024, 0xCC));
    answer(PtpOperation::GET_OBJECT_INFO, Payload(16, 0xCC));
    handles.clear();
    ptpNikonGetEventEx(session, false, [&](const PtpNikonEvent& e) {
        handles.push_back(e.params[0]);
        ptpGetObjectInfo(session, e.params[0]);
    });
    EXPECT_EQ(handles, (std::vector<uint32_t>{0x201, 0x202}));
}

// Builds one list entry: a 16-bit length, the descriptor, and `extra` filler bytes. The length
// counts its own two bytes and the filler, so a 20-byte body with 3 extra bytes is written as 25.
Payload propDescEntry(const PtpDevicePropDesc& desc, uint16_t extra) {
    const Payload body = test::propDescPayload(desc);
    WireBytes entry;
    entry.u16(uint16_t(2 + body.size() + extra)).raw(body);
    for (uint16_t i = 0; i < extra; ++i)
        entry.u8(0xAA);
    return entry;
}

// The stated length, not the end of the parsed descriptor, decides where the next entry starts. A
// bad entry ends the list but keeps what came before, while a bad count refuses the whole list.
TEST_F(PtpNikonOperations, DescriptorListsSkipEntryTailsAndStopAtBadLengths) {
    const PtpDevicePropDesc first = test::enumeratedDesc(0xD10B, {0, 1}, 0x0002);
    const PtpDevicePropDesc second = test::enumeratedDesc(0x5004, {1, 4, 7}, 0x0002);
    // The three filler bytes behind the first descriptor would be taken for the next entry's
    // length if they were not skipped. The third entry's length of 1 is impossible, as the length
    // field alone takes 2.
    answer(0x943E, WireBytes().u32(3).raw(propDescEntry(first, 3)).raw(propDescEntry(second, 0)).u16(1).u32(0));
    std::optional<std::vector<PtpDevicePropDesc>> list = ptpNikonGetDevicePropDescList(session, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<PtpDevicePropDesc>{first, second})) << "an entry of length 1 ends the list";

    // A hundred entries need at least 200 bytes for their lengths, and only 2 follow the count.
    answer(0x943E, WireBytes().u32(100).u16(2));
    EXPECT_FALSE(ptpNikonGetDevicePropDescList(session, 0)) << "a count that overruns";
    // Too short to hold the 32-bit count, which gives nullopt and not an empty list.
    answer(0x943E, Payload{1, 2});
    EXPECT_FALSE(ptpNikonGetDevicePropDescList(session, 0));
}

// Each record is a 32-bit property code, a 16-bit type and a value whose width follows from the
// type. A type that is not known leaves no way to find the next record, so the list has to stop
// there.
TEST_F(PtpNikonOperations, ValueListsEndAtTheFirstValueThatCannotBeRead) {
    // The values are one byte for type 0x0002, a string for 0xFFFF, and then the type 0x0BAD,
    // which cannot be read.
    answer(0x943F, WireBytes().u32(3).u32(0xD10B).u16(0x0002).u8(1).u32(0x5003).u16(0xFFFF).str(u"6048x4024")
                       .u32(0x5004).u16(0x0BAD).u32(0));
    std::optional<PtpNikonDevicePropValueList> list = ptpNikonGetDevicePropValueList(session, 0);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].value, (PtpValue{uint64_t(1), 0x0002}));
    EXPECT_EQ((*list)[1].value, (PtpValue{String("6048x4024"), 0xFFFF}));

    // Five records cannot fit in the 6 bytes after the count, so the result is nullopt rather than
    // a shortened list.
    answer(0x943F, WireBytes().u32(5).u32(0xD10B).u16(0x0002));
    EXPECT_FALSE(ptpNikonGetDevicePropValueList(session, 0));
}

// Unlike the lists above, these datasets are never returned in part. Each is tried at its exact
// length and one byte short of it; the metadata case instead checks its record count against the
// bytes present.
TEST_F(PtpNikonOperations, FixedDatasetsAreRefusedWholeWhenShort) {
    WireBytes pic;
    pic.u8(1).u8(1).u8(3);
    // Twenty letters fill the name field completely, with no terminator, so the parser must stop
    // at the field's width.
    for (char c : std::string("ABCDEFGHIJKLMNOPQRST"))
        pic.u8(uint8_t(c));
    // The values are picked to show signedness: 200 to 203 would turn negative as signed bytes,
    // while 0xFF and 0xFE must be read as -1 and -2.
    pic.u8(200).u8(201).u8(202).u8(203).u8(0xFF).u8(0xFE).u8(0x01).u8(9);
    for (int i = 0; i < 578; ++i)
        pic.u8(uint8_t(i));
    answer(0x90CC, pic);
    std::optional<PtpNikonPicCtrlData> data = ptpNikonGetPicCtrlData(session, 1, 2);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->name, String("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_TRUE(data->quadUnsigned);
    EXPECT_EQ(data->quad, (std::array<uint8_t, 4>{200, 201, 202, 203}));
    EXPECT_EQ(data->signedBytes, (std::array<int8_t, 3>{-1, -2, 1}));
    EXPECT_EQ(data->block.size(), 578u);

    // The full dataset is 3 + 20 + 8 + 578 = 609 bytes; with 608 it must be refused.
    Payload cut = pic;
    cut.pop_back();
    answer(0x90CC, cut);
    EXPECT_FALSE(ptpNikonGetPicCtrlData(session, 1, 2));

    answer(0x90C5, Payload(51, 3));
    ASSERT_TRUE(ptpNikonGetLUT(session, 0));
    answer(0x90C5, Payload(50, 3));
    EXPECT_FALSE(ptpNikonGetLUT(session, 0));

    // Filling all 48 bytes with 0x80 makes signedness visible in each field checked: the same byte
    // reads as -128 where signed and as 128 where unsigned.
    Payload capability(48, 0x80);
    answer(0x90CF, capability);
    std::optional<PtpNikonPicCtrlCapability> parsed = ptpNikonGetPicCtrlCapability(session, 0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->signedByte, -128);
    EXPECT_EQ(parsed->groups[4].first, 0x80);
    EXPECT_EQ(parsed->groups[4].rest[3], -128);
    answer(0x90CF, Payload(47, 0));
    EXPECT_FALSE(ptpNikonGetPicCtrlCapability(session, 0));

    // A record is 4 + 4 + 1 + 5 + 2 = 16 bytes. The 0xFF at offset 8 belongs to no parsed field,
    // and would appear first in `bytes` if it were not skipped.
    const Payload record = WireBytes().u32(1).u32(2).u8(0xFF).u8(1).u8(2).u8(3).u8(4).u8(5).u16(6);
    // The count of 1 comes after a separate leading value, and the spare byte at the end must not
    // cause a refusal.
    answer(0x9434, WireBytes().u32(0xAA).u32(1).raw(record).u8(0));
    std::optional<PtpNikonObjectsMetaData> meta = ptpNikonGetObjectsMetaData(session, 1, 2, 3);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->leading, 0xAAu);
    ASSERT_EQ(meta->objects.size(), 1u);
    EXPECT_EQ(meta->objects[0].bytes, (std::array<uint8_t, 5>{1, 2, 3, 4, 5})) << "byte 8 is skipped";
    EXPECT_EQ(meta->objects[0].last, 6);
    answer(0x9434, WireBytes().u32(0xAA).u32(2).raw(record));
    EXPECT_FALSE(ptpNikonGetObjectsMetaData(session, 1, 2, 3)) << "two records cannot fit in 16 bytes";
}

// The object size is 64 bits wide and the live view size 32, so the same 4-byte answer is too
// short for one and complete for the other.
TEST_F(PtpNikonOperations, SizesNeedTheirWholeWidth) {
    answer(0x9421, WireBytes().u32(5));
    EXPECT_FALSE(ptpNikonGetObjectSize(session, 1));
    // The smallest value that needs more than 32 bits; if it were cut to 32 it would read as 0.
    answer(0x9421, WireBytes().u64(0x100000000ull));
    EXPECT_EQ(ptpNikonGetObjectSize(session, 1), 0x100000000ull);
    answer(0x9423, WireBytes().u32(5));
    EXPECT_EQ(ptpNikonGetLiveViewCompressedSize(session), 5u);
    answer(0x9423, Payload{1, 2, 3});
    EXPECT_FALSE(ptpNikonGetLiveViewCompressedSize(session));
}

TEST_F(PtpNikonOperations, PropertyOperationsExSendTheCodeAndTheValue) {
    const PtpDevicePropDesc desc = test::enumeratedDesc(0xD10B, {0, 1}, 0x0002);
    camera.append({{0x943A, Params{0xD10B}, 0x2001, {}, test::propDescPayload(desc)}});
    EXPECT_EQ(ptpNikonGetDevicePropDescEx(session, 0xD10B), desc);
    // The answer is a bare byte with no type in it, so the caller has to pass the type, here
    // 0x0002, for it to be decoded.
    camera.append({{0x943B, Params{0xD10B}, 0x2001, {}, Payload{1}}});
    EXPECT_EQ(ptpNikonGetDevicePropValueEx(session, 0xD10B, 0x0002), (PtpValue{uint64_t(1), 0x0002}));
    camera.append({{0x943C, Params{0xD10B}}});
    EXPECT_EQ(ptpNikonSetDevicePropValueEx(session, 0xD10B, PtpValue{uint64_t(1), 0x0002}), OK);
    EXPECT_EQ(*last().dataOut, Payload{1});
    // Taken before the call so that the count afterwards can prove no transaction was started. No
    // step is scripted for that call either.
    const size_t sent = camera.sent().size();
    // The number 1 would fit in a byte, but it is held as a signed integer while type 0x0002 takes
    // an unsigned one. The mismatch is found before sending, and the result is 0, the same as for
    // no response.
    EXPECT_EQ(ptpNikonSetDevicePropValueEx(session, 0xD10B, PtpValue{int64_t(1), 0x0002}), 0u);
    EXPECT_EQ(camera.sent().size(), sent) << "a value that does not fit sends nothing";
    camera.append({{0x943D, Params{3}}});
    // The group number goes as the parameter and the property codes as data: a 32-bit count, then
    // 32 bits per code, so 8 bytes for one code.
    EXPECT_EQ(ptpNikonRegisterDevicePropGroup(session, 3, Params{0xD10B}), OK);
    EXPECT_EQ(*last().dataOut, Payload(WireBytes().u32(1).u32(0xD10B)));
}

}  // namespace
}  // namespace qz
