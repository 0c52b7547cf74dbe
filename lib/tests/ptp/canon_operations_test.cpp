// The Canon operations against a scripted camera: every wrapper's code, parameters (a 64-bit
// offset as two, low half first), data direction and result kind in one table, then the edge cases
// of the GetEvent walk, the trimmed buffered read, the release status word, the property writes
// and the record parsers, each as a table where it has several cases.
#include <gtest/gtest.h>

#include <functional>

#include "ptp/qzptp_canon_operations.h"
#include "ptp/qzptp_operations.h"
#include "support/ptp_wire.h"
#include "support/scripted_executor.h"
#include "support/scripted_session.h"

namespace qz {
namespace {

using test::WireBytes;
using Params = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

// Steers the table test twice: In gives the scripted step a payload to answer with, and Out makes
// the sent data be compared with kOut. None must show no data phase in either direction.
enum class Direction { None, In, Out };
// Takes no part in the checks. The loop only prints it as a number in the failure message, counted
// from Code as 0 to Records as 6, so the real check of each result sits in the row's run lambda.
enum class Kind { Code, Payload, Callback, List, Parsed, Text, Records };

// The base class supplies the scripted camera and the session that talks to it. A test first
// queues the step it expects, then calls the wrapper, then looks at what was sent.
class PtpCanonOperations : public test::ScriptedSessionTest {
protected:
    // The records a GetEvent answer of these bytes delivers, as (code, payload size).
    std::vector<std::pair<uint32_t, size_t>> walk(const Bytes& payload, uint16_t response = 0x2001,
                                                  uint32_t* outcome = nullptr) {
        // The step holds the code, the parameters, the response code, the response parameters and
        // the payload. It has to be queued before ptpCanonGetEvent runs, because the call takes
        // its answer from the script. An empty payload here is still a data phase, unlike a step
        // without one.
        camera.append({{0x9116, Params{}, response, {}, payload}});
        std::vector<std::pair<uint32_t, size_t>> records;
        // Only the code and the payload size are kept, so the expected lists stay short. For a
        // record of size 12 the pair holds 4, the bytes left after the 8-byte head.
        const uint32_t result = ptpCanonGetEvent(
            session, [&](const PtpCanonEvent& record) { records.emplace_back(record.code, record.payload.size()); });
        // The outcome is optional, so a caller that cares only about the records can leave the
        // pointer null.
        if (outcome)
            *outcome = result;
        return records;
    }
};

// One wrapper call together with the transaction it must produce. The params are those seen on the
// wire, which can differ from the arguments: one 64-bit offset becomes two entries.
struct OperationRow {
    const char* name;
    uint16_t code;
    Params params;
    Direction direction;
    Kind kind;
    // Makes the call and returns true if its result is right. The loop calls it after queueing the
    // matching step, and it checks only the returned value and delivered bytes; the sent
    // transaction is compared separately.
    std::function<bool(PtpSession&)> run;
};

TEST_F(PtpCanonOperations, EveryOperationSendsItsCodeParametersAndDataAndReadsItsResultKind) {
    // One 16-byte answer serves every In row, so it has to make sense to each reader. As a list it
    // is a count of 3 and then 1, 2, 3; as a MAC address its first six bytes are 03 00 00 00 01
    // 00. As events its first size, 3, is below 8, so the walk ends with no record. As an extended
    // object list its first record size, 1, is below 56, so the list is empty. Changing a word
    // here changes the expectations of several rows.
    const Bytes kData = WireBytes().u32(3).u32(1).u32(2).u32(3);
    const Bytes kOut = {0xAA, 0xBB};
    PtpBuffer out;
    // The writer stores the low byte first, so 0xBBAA goes out as AA BB, the same bytes as kOut.
    PtpBuffer::Writer(out).writeUint16(0xBBAA);
    Bytes taken;
    // Replaces the earlier bytes instead of adding to them. A row that compares taken with kData
    // therefore passes only if the last call to the callback carried the whole payload.
    const PtpDataCallback take = [&](std::span<const uint8_t> bytes) { taken.assign(bytes.begin(), bytes.end()); };
    size_t records = 0;
    // Used by the GetEvent row alone, which expects the count to stay 0. The counter is not reset
    // between rows, so a second row using it would have to allow for that.
    const PtpCanonEventCallback onRecord = [&](const PtpCanonEvent&) { ++records; };
    // The lambdas capture the locals above by reference and must not outlive this test body. Some
    // rows pin down a conversion: DriveLens passes -2 and expects its two's complement 0xFFFFFFFE,
    // and RemoteReleaseOn turns Full and true into 2 and 1. The property write 0x9110 is absent
    // because it has a test of its own below.
    const std::vector<OperationRow> rows = {
        {"GetMACAddress", 0x9033, {}, Direction::In, Kind::Text,
         [&](PtpSession& s) { return ptpCanonGetMACAddress(s) == String("03:00:00:00:01:00"); }},
        {"GetWebServiceSpec", 0x9068, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetWebServiceSpec(s); return r && r->size() == kData.size(); }},
        {"GetWebServiceData", 0x9069, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetWebServiceData(s); return r && r->size() == kData.size(); }},
        {"SetWebServiceData", 0x906B, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetWebServiceData(s, out) == PTP_OUTCOME_OK; }},
        {"GetRootCertificateSpec", 0x906C, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) {
             // Payload rows compare only the size, 16 bytes here. The content is compared in the
             // callback rows, through taken.
             const auto r = ptpCanonGetRootCertificateSpec(s);
             return r && r->size() == kData.size();
         }},
        {"GetRootCertificateData", 0x906D, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) {
             const auto r = ptpCanonGetRootCertificateData(s);
             return r && r->size() == kData.size();
         }},
        {"SetRootCertificateData", 0x906F, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetRootCertificateData(s, out) == PTP_OUTCOME_OK; }},
        {"GetStorageIDs", 0x9101, {}, Direction::In, Kind::List,
         [&](PtpSession& s) { return ptpCanonGetStorageIDs(s) == std::vector<uint32_t>{1, 2, 3}; }},
        {"GetStorageInfo", 0x9102, {9}, Direction::In, Kind::Parsed,
         [&](PtpSession& s) { return !ptpCanonGetStorageInfo(s, 9); }},
        {"GetObjectInfo", 0x9103, {9}, Direction::In, Kind::Parsed,
         [&](PtpSession& s) { return !ptpCanonGetObjectInfo(s, 9); }},
        {"GetObject", 0x9104, {9}, Direction::In, Kind::Callback,
         [&](PtpSession& s) { return ptpCanonGetObject(s, 9, take) == PTP_OUTCOME_OK && taken == kData; }},
        {"DeleteObject", 0x9105, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonDeleteObject(s, 9) == PTP_OUTCOME_OK; }},
        {"FormatStore", 0x9106, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonFormatStore(s, 9) == PTP_OUTCOME_OK; }},
        {"GetPartialObject", 0x9107, {9, 1, 2}, Direction::In, Kind::Callback,
         [&](PtpSession& s) { return ptpCanonGetPartialObject(s, 9, 1, 2, take) == PTP_OUTCOME_OK && taken == kData; }},
        {"GetDeviceInfoEx", 0x9108, {}, Direction::In, Kind::Parsed,
         [&](PtpSession& s) {
             // The header is 3, and the first array has a count of 1 and the entry 2. The next
             // word, 3, is then the count of the second array, with no entries behind it. The
             // result must still come back with the first array filled, so a later array that is
             // cut short does not discard what was read before it.
             const auto r = ptpCanonGetDeviceInfoEx(s);
             return r && r->header == 3 && r->firstCodes == std::vector<uint32_t>{2};
         }},
        {"GetObjectInfoEx", 0x9109, {9, 1, 2}, Direction::In, Kind::Parsed,
         [&](PtpSession& s) { return ptpCanonGetObjectInfoEx(s, 9, 1, 2).empty(); }},
        {"GetThumbEx", 0x910A, {9}, Direction::In, Kind::Callback,
         [&](PtpSession& s) { return ptpCanonGetThumbEx(s, 9, take) == PTP_OUTCOME_OK && taken == kData; }},
        {"SendPartialObject", 0x910B, {9, 1, 2}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSendPartialObject(s, 9, 1, 2, out) == PTP_OUTCOME_OK; }},
        {"SetObjectAttributes", 0x910C, {9, 1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetObjectAttributes(s, 9, 1) == PTP_OUTCOME_OK; }},
        {"SetObjectTime", 0x910E, {9}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetObjectTime(s, 9, out) == PTP_OUTCOME_OK; }},
        {"RemoteRelease", 0x910F, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRemoteRelease(s) == PTP_OUTCOME_OK; }},
        {"GetRemoteMode", 0x9113, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonGetRemoteMode(s) == PTP_OUTCOME_OK; }},
        {"SetRemoteMode", 0x9114, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetRemoteMode(s, 1) == PTP_OUTCOME_OK; }},
        {"SetEventMode", 0x9115, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetEventMode(s, 1) == PTP_OUTCOME_OK; }},
        {"TransferComplete", 0x9117, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonTransferComplete(s, 9) == PTP_OUTCOME_OK; }},
        {"CancelTransfer", 0x9118, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonCancelTransfer(s, 9) == PTP_OUTCOME_OK; }},
        {"PCHDDCapacity", 0x911A, {0x4FFFFFFF, 0x1000, 1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonPCHDDCapacity(s, 0x4FFFFFFF, 0x1000, 1) == PTP_OUTCOME_OK; }},
        {"SetUILock", 0x911B, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetUILock(s) == PTP_OUTCOME_OK; }},
        {"ResetUILock", 0x911C, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonResetUILock(s) == PTP_OUTCOME_OK; }},
        {"KeepDeviceOn", 0x911D, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonKeepDeviceOn(s) == PTP_OUTCOME_OK; }},
        {"SetNullPacketMode", 0x911E, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetNullPacketMode(s, 1) == PTP_OUTCOME_OK; }},
        {"UpdateFirmware", 0x911F, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonUpdateFirmware(s, out) == PTP_OUTCOME_OK; }},
        {"TransferCompleteDT", 0x9120, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonTransferCompleteDT(s, 9) == PTP_OUTCOME_OK; }},
        {"CancelTransferDT", 0x9121, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonCancelTransferDT(s, 9) == PTP_OUTCOME_OK; }},
        {"SetWftProfile", 0x9122, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetWftProfile(s, out) == PTP_OUTCOME_OK; }},
        {"GetWftProfile", 0x9123, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetWftProfile(s); return r && r->size() == kData.size(); }},
        {"SetProfileToWft", 0x9124, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetProfileToWft(s) == PTP_OUTCOME_OK; }},
        {"BulbStart", 0x9125, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonBulbStart(s) == PTP_OUTCOME_OK; }},
        {"BulbEnd", 0x9126, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonBulbEnd(s) == PTP_OUTCOME_OK; }},
        {"RequestDevicePropValue", 0x9127, {0xD1AF}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRequestDevicePropValue(s, 0xD1AF) == PTP_OUTCOME_OK; }},
        {"RemoteReleaseOn", 0x9128, {2, 1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRemoteReleaseOn(s, CanonShutterButton::Full, true) == PTP_OUTCOME_OK; }},
        {"RemoteReleaseOff", 0x9129, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRemoteReleaseOff(s, CanonShutterButton::Half) == PTP_OUTCOME_OK; }},
        {"ChangePhotoStudioMode", 0x912B, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonChangePhotoStudioMode(s, 1) == PTP_OUTCOME_OK; }},
        {"GetPartialObjectEx", 0x912C, {9, 2, 1, 7}, Direction::In, Kind::Callback,
         [&](PtpSession& s) {
             // The offset 0x100000002 has the low half 2 and the high half 1, which gives the
             // parameters 9, 2, 1, 7. Different halves make a swapped order visible.
             return ptpCanonGetPartialObjectEx(s, 9, 0x100000002, 7, take) == PTP_OUTCOME_OK && taken == kData;
         }},
        {"ResetMirrorLockupState", 0x9130, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonResetMirrorLockupState(s) == PTP_OUTCOME_OK; }},
        {"PopupBuiltinFlash", 0x9131, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonPopupBuiltinFlash(s) == PTP_OUTCOME_OK; }},
        {"EndGetPartialObjectEx", 0x9132, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonEndGetPartialObjectEx(s, 9) == PTP_OUTCOME_OK; }},
        {"MovieSelectSWOn", 0x9133, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonMovieSelectSWOn(s) == PTP_OUTCOME_OK; }},
        {"MovieSelectSWOff", 0x9134, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonMovieSelectSWOff(s) == PTP_OUTCOME_OK; }},
        {"GetCTGInfo", 0x9135, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetCTGInfo(s); return r && r->size() == kData.size(); }},
        {"GetLensAdjust", 0x9136, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetLensAdjust(s); return r && r->size() == kData.size(); }},
        {"SetLensAdjust", 0x9137, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetLensAdjust(s, out) == PTP_OUTCOME_OK; }},
        {"GetMusicInfo", 0x9138, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetMusicInfo(s); return r && r->size() == kData.size(); }},
        {"CreateHandle", 0x9139, {1, 2, 3}, Direction::In, Kind::Payload,
         [&](PtpSession& s) {
             const auto r = ptpCanonCreateHandle(s, 1, 2, 3);
             return r && r->size() == kData.size();
         }},
        {"SendPartialObjectEx", 0x913A, {9, 2, 1, 7}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSendPartialObjectEx(s, 9, 0x100000002, 7, out) == PTP_OUTCOME_OK; }},
        {"EndSendPartialObjectEx", 0x913B, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonEndSendPartialObjectEx(s, 9) == PTP_OUTCOME_OK; }},
        {"SetCTGInfo", 0x913C, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetCTGInfo(s, out) == PTP_OUTCOME_OK; }},
        {"SetRequestOLCInfoGroup", 0x913D, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetRequestOLCInfoGroup(s, 1) == PTP_OUTCOME_OK; }},
        {"SetRequestRollingPitchingLevel", 0x913E, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetRequestRollingPitchingLevel(s, 1) == PTP_OUTCOME_OK; }},
        {"GetCameraSupport", 0x913F, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonGetCameraSupport(s); return r && r->size() == kData.size(); }},
        {"SetRating", 0x9140, {9, 5}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetRating(s, 9, 5) == PTP_OUTCOME_OK; }},
        {"RequestInnerDevelopStart", 0x9141, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRequestInnerDevelopStart(s, 9) == PTP_OUTCOME_OK; }},
        {"RequestInnerDevelopParamChange", 0x9142, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRequestInnerDevelopParamChange(s, out) == PTP_OUTCOME_OK; }},
        {"RequestInnerDevelopEnd", 0x9143, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonRequestInnerDevelopEnd(s) == PTP_OUTCOME_OK; }},
        {"GpsLoggingDataMode", 0x9144, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonGpsLoggingDataMode(s, 1) == PTP_OUTCOME_OK; }},
        {"GetGpsLogCurrentHandle", 0x9145, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) {
             const auto r = ptpCanonGetGpsLogCurrentHandle(s);
             return r && r->size() == kData.size();
         }},
        {"GetViewFinderData", 0x9153, {1}, Direction::In, Kind::Callback,
         [&](PtpSession& s) { return ptpCanonGetViewFinderData(s, 1, take) == PTP_OUTCOME_OK && taken == kData; }},
        {"DoAf", 0x9154, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonDoAf(s) == PTP_OUTCOME_OK; }},
        {"DriveLens", 0x9155, {0xFFFFFFFE}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonDriveLens(s, -2) == PTP_OUTCOME_OK; }},
        {"ClickWB", 0x9157, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonClickWB(s) == PTP_OUTCOME_OK; }},
        {"Zoom", 0x9158, {5}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonZoom(s, 5) == PTP_OUTCOME_OK; }},
        {"ZoomPosition", 0x9159, {3, 4}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonZoomPosition(s, 3, 4) == PTP_OUTCOME_OK; }},
        {"SetLiveAfFrame", 0x915A, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetLiveAfFrame(s, out) == PTP_OUTCOME_OK; }},
        {"TouchAfPosition", 0x915B, {3, 4}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonTouchAfPosition(s, 3, 4) == PTP_OUTCOME_OK; }},
        {"SetLvPcFlavoreditMode", 0x915C, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetLvPcFlavoreditMode(s, 1) == PTP_OUTCOME_OK; }},
        {"SetLvPcFlavoreditParam", 0x915D, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonSetLvPcFlavoreditParam(s, out) == PTP_OUTCOME_OK; }},
        {"AfCancel", 0x9160, {}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonAfCancel(s) == PTP_OUTCOME_OK; }},
        {"NotifyNetworkError", 0x91E8, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonNotifyNetworkError(s, 1) == PTP_OUTCOME_OK; }},
        {"AdapterTransferProgress", 0x91E9, {1}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonAdapterTransferProgress(s, 1) == PTP_OUTCOME_OK; }},
        {"TransferComplete2", 0x91F0, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonTransferComplete2(s, 9) == PTP_OUTCOME_OK; }},
        {"CancelTransfer2", 0x91F1, {9}, Direction::None, Kind::Code,
         [&](PtpSession& s) { return ptpCanonCancelTransfer2(s, 9) == PTP_OUTCOME_OK; }},
        {"FAPIMessageTx", 0x91FE, {}, Direction::Out, Kind::Code,
         [&](PtpSession& s) { return ptpCanonFAPIMessageTx(s, out) == PTP_OUTCOME_OK; }},
        {"FAPIMessageRx", 0x91FF, {}, Direction::In, Kind::Payload,
         [&](PtpSession& s) { const auto r = ptpCanonFAPIMessageRx(s); return r && r->size() == kData.size(); }},
        {"GetBufferedObject", 0x101B, {9, 0, 16, 3}, Direction::In, Kind::Callback,
         [&](PtpSession& s) {
             // Last travels as 3 in the fourth parameter. The buffered read test below covers
             // First as 1 and Middle as 2. The scripted response has no parameters, so no count is
             // reported and the payload arrives uncut.
             return ptpCanonGetBufferedObject(s, 9, 0, 16, CanonTransferPhase::Last, take) == PTP_OUTCOME_OK
                    && taken == kData;
         }},
        {"GetEvent", 0x9116, {}, Direction::In, Kind::Records,
         [&](PtpSession& s) { return ptpCanonGetEvent(s, onRecord) == PTP_OUTCOME_OK && records == 0; }},
    };
    // Catches a row lost or added by accident. Whoever adds a wrapper to the table has to raise
    // this number as well.
    EXPECT_EQ(rows.size(), 85u);
    for (const OperationRow& row : rows) {
        // All callback rows expect the same bytes, so without this a wrapper that never called
        // back would pass on what the row before it had left.
        taken.clear();
        // Left unset, the step has no data phase at all, which is different from a data phase with
        // zero bytes.
        std::optional<Bytes> dataIn;
        if (row.direction == Direction::In)
            dataIn = kData;
        // Exactly one step per row, with 0x2001, the PTP response code for OK, and no response
        // parameters.
        camera.append({{row.code, row.params, 0x2001, {}, dataIn}});
        EXPECT_TRUE(row.run(session)) << row.name << " (result kind " << int(row.kind) << ")";
        // The latest transaction is the one this row just made. The codes in the table all differ,
        // so an entry left over from the previous row would fail the code comparison.
        const test::SentTransaction& sent = camera.sent().back();
        EXPECT_EQ(sent.code, row.code) << row.name;
        EXPECT_EQ(sent.params, row.params) << row.name;
        EXPECT_EQ(sent.dataIn, row.direction == Direction::In) << row.name;
        // Rows that are not Out expect no value here, so a wrapper that opened an outgoing data
        // phase with nothing in it would fail too.
        EXPECT_EQ(sent.dataOut, row.direction == Direction::Out ? std::optional(kOut) : std::nullopt) << row.name;
    }
    // A step left over would mean that some wrapper returned without using its scripted answer.
    EXPECT_EQ(camera.stepsLeft(), 0u);
}

// Each record starts with two words, its size and its code, and the size counts those 8 bytes.
// Whatever ends the walk, the records before that point have been delivered and the outcome stays
// OK; only the refused case differs.
TEST_F(PtpCanonOperations, GetEventWalksRecordsUntilTheTerminatorOrARecordRunningPastThePayload) {
    struct Case {
        const char* name;
        Bytes payload;
        uint16_t response;
        uint32_t outcome;
        std::vector<std::pair<uint32_t, size_t>> records;
    };
    // In the case with two records, size 12 leaves 4 payload bytes and size 8 leaves none. The
    // record 0xC18E is as short as the terminator, so it is the code 0 that ends the list and not
    // the size 8. In the overrun case the second record claims 40 bytes while 12 are left, and it
    // is dropped whole. A size of 4 could not even cover its own head. The refused case carries a
    // well-formed record that must not be delivered, and its outcome is 0.
    const std::vector<Case> cases = {
        {"terminator only", WireBytes().u32(8).u32(0), 0x2001, PTP_OUTCOME_OK, {}},
        {"empty payload", {}, 0x2001, PTP_OUTCOME_OK, {}},
        {"refused", WireBytes().u32(12).u32(0xC18B).u32(1), 0x2019, 0, {}},
        {"two records then the terminator",
         WireBytes().u32(12).u32(0xC18B).u32(1).u32(8).u32(0xC18E).u32(8).u32(0), 0x2001, PTP_OUTCOME_OK,
         {{0xC18B, 4}, {0xC18E, 0}}},
        {"a record running past the payload", WireBytes().u32(12).u32(0xC18B).u32(1).u32(40).u32(0xC189).u32(0xD11C),
         0x2001, PTP_OUTCOME_OK, {{0xC18B, 4}}},
        {"a size below 8", WireBytes().u32(12).u32(0xC18B).u32(1).u32(4).u32(0xC189), 0x2001, PTP_OUTCOME_OK,
         {{0xC18B, 4}}},
        {"fewer than 8 bytes left", WireBytes().u32(12).u32(0xC18B).u32(1).u32(12), 0x2001, PTP_OUTCOME_OK,
         {{0xC18B, 4}}},
    };
    for (const Case& c : cases) {
        // Starts at a value other than 0, so the 0 expected for the refused case has to come from
        // the call and cannot be left over from here.
        uint32_t outcome = 1;
        // walk queues its own step on each call, so the cases do not share any scripted answer.
        EXPECT_EQ(walk(c.payload, c.response, &outcome), c.records) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

TEST_F(PtpCanonOperations, GetEventWithoutADataPhaseReadsAsNoAnswer) {
    // With no payload member the step has no data phase, although the response is 0x2001. The
    // empty payload case above has a data phase of zero bytes and reads as OK; this one must give
    // 0.
    camera.append({{0x9116, Params{}, 0x2001}});
    EXPECT_EQ(ptpCanonGetEvent(session, [](const PtpCanonEvent&) { ADD_FAILURE() << "no record expected"; }), 0u);
}

// The first response parameter is the number of valid bytes, and the callback must see no more of
// the payload than that.
TEST_F(PtpCanonOperations, GetBufferedObjectCutsThePayloadToTheReportedCount) {
    struct Case {
        std::vector<uint32_t> responseParams;
        size_t delivered;
    };
    const Bytes payload(150, 0x5A);
    // The payload is 150 bytes. A reported 100 cuts it to 100; a reported 200 is more than
    // arrived, so it stays at 150 and nothing past the end is read; with no count reported all 150
    // are delivered.
    for (const Case& c : std::vector<Case>{{{100}, 100}, {{200}, 150}, {{}, 150}}) {
        camera.append({{0x101B, Params{7, 0, 150, 1}, 0x2001, c.responseParams, payload}});
        // Set on each call and not summed, so the expected number must arrive in a single piece at
        // the end.
        size_t delivered = 0;
        EXPECT_EQ(ptpCanonGetBufferedObject(session, 7, 0, 150, CanonTransferPhase::First,
                                            [&](std::span<const uint8_t> bytes) { delivered = bytes.size(); }),
                  PTP_OUTCOME_OK);
        EXPECT_EQ(delivered, c.delivered);
    }
    // A refusal with response 0x2019 and no data. The outcome 0x12019 is that response code with
    // bit 16 set, which keeps it apart from 0, the outcome when no answer came.
    camera.append({{0x101B, Params{7, 0, 150, 2}, 0x2019}});
    EXPECT_EQ(ptpCanonGetBufferedObject(session, 7, 0, 150, CanonTransferPhase::Middle,
                                        [](std::span<const uint8_t>) { ADD_FAILURE() << "refused: no data"; }),
              0x12019u);
}

// The status pointer is optional: the row in the operations table calls the same wrapper without
// it.
TEST_F(PtpCanonOperations, RemoteReleaseOnHandsBackItsStatusWordOnlyWhenAnAnswerCame) {
    struct Case {
        // No value means that the camera does not answer this step at all.
        std::optional<uint16_t> response;
        std::vector<uint32_t> responseParams;
        uint32_t outcome;
        uint32_t status;
    };
    // A successful answer with the parameter 3 hands back 3, and one without parameters writes 0.
    // A refusal still hands back its word, 5, next to the outcome 0x12019. Without an answer the
    // outcome is 0 and the caller's variable keeps its 77.
    for (const Case& c : std::vector<Case>{{0x2001, {3}, PTP_OUTCOME_OK, 3},
                                           {0x2001, {}, PTP_OUTCOME_OK, 0},
                                           {0x2019, {5}, 0x12019, 5},
                                           {std::nullopt, {}, 0, 77}}) {
        camera.append({{0x9128, Params{1, 1}, c.response, c.responseParams}});
        // 77 is not a status in any of the answers, so it shows whether the wrapper wrote to the
        // variable: it must survive only in the case without an answer.
        uint32_t status = 77;
        EXPECT_EQ(ptpCanonRemoteReleaseOn(session, CanonShutterButton::Half, true, &status), c.outcome);
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(PtpCanonOperations, SetDevicePropValueExLaysOutSizeCodeAndValue) {
    // Two steps for the two writes below. The third call further down gets none, because it must
    // not reach the camera.
    camera.append({{0x9110, Params{}}, {0x9110, Params{}}});
    // The size word counts itself, the code and the value, so a 32-bit value gives 4 + 4 + 4 = 12.
    EXPECT_EQ(ptpCanonSetDevicePropValueEx(session, 0xD11C, PtpValue{uint64_t(4), PtpDataType::UINT32}),
              PTP_OUTCOME_OK);
    EXPECT_EQ(camera.sent().back().dataOut, std::optional<Bytes>(WireBytes().u32(12).u32(0xD11C).u32(4)));
    // The raw form takes the value bytes as they are. Two bytes give a size of 10, and they are
    // not padded to a full word.
    EXPECT_EQ(ptpCanonSetDevicePropValueExRaw(session, 0xD120, Bytes{1, 2}), PTP_OUTCOME_OK);
    EXPECT_EQ(camera.sent().back().dataOut, std::optional<Bytes>(WireBytes().u32(10).u32(0xD120).u8(1).u8(2)));

    const size_t before = camera.sent().size();
    // The number 4 would fit into 32 bits. What does not match is that it is held as a signed
    // integer under an unsigned type, where the accepted write above holds uint64_t. The result is
    // 0, the same as when no answer came.
    EXPECT_EQ(ptpCanonSetDevicePropValueEx(session, 0xD11C, PtpValue{int64_t(4), PtpDataType::UINT32}), 0u);
    EXPECT_EQ(camera.sent().size(), before);  // a value that does not fit its type sends nothing
}

TEST_F(PtpCanonOperations, TheMacAddressNeedsSixBytes) {
    // Seven bytes, then five: the seventh is ignored, and five are too few for an address, so the
    // second call returns nothing. The byte 0x09 also shows that a leading zero is kept, and 0xB2
    // that the hex digits are lower case.
    camera.append({{0x9033, Params{}, 0x2001, {}, Bytes{0x00, 0x1A, 0xB2, 0xFF, 0x09, 0x10, 0x77}},
                   {0x9033, Params{}, 0x2001, {}, Bytes{1, 2, 3, 4, 5}}});
    EXPECT_EQ(ptpCanonGetMACAddress(session), String("00:1a:b2:ff:09:10"));
    EXPECT_FALSE(ptpCanonGetMACAddress(session));
}

TEST(PtpCanonParsers, ObjectAddedReadsOneMoreWordBeforeTheNameForEventC1A7) {
    // Builds one record, with or without the additional word. The parser is told separately which
    // layout to expect, so a case can pair a record with the wrong layout on purpose.
    const auto record = [](bool extra, const std::string& name) {
        WireBytes bytes;
        // The fixed part is 32 bytes: two words, two 16-bit values and five more words. The name
        // starts right after it, or 4 bytes later when the additional word is present.
        bytes.u32(0x101).u32(0x10001).u16(0xB103).u16(0).u32(0).u32(0).u32(4096).u32(0x90000000).u32(0);
        if (extra)
            bytes.u32(0x58585858);  // "XXXX"
        // No NUL is added here. Each case supplies its own, since a missing one is among the
        // things tested.
        return bytes.raw(Bytes(name.begin(), name.end()));
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool extraWord;
        std::optional<PtpCanonObjectEvent> event;
    };
    // The expected fields come out in a different order than on the wire: 0x90000000 is third here
    // but follows the size 4096 in the record. The final false sets this event apart from a
    // transfer request, which ends in true.
    const PtpCanonObjectEvent named{0x101, 0x10001, 0x90000000, 0xB103, 4096, String("IMG_0042.CR2"), false};
    PtpCanonObjectEvent unnamed = named;
    unnamed.name = String();
    PtpCanonObjectEvent misread = named;
    misread.name = String("XXXXIMG_0042.CR2");
    // Built from a count and a character, because a std::string made from the literal "\0" would
    // be empty.
    const std::string nul(1, '\0');
    // Bytes behind the NUL, such as the "xx", are ignored. Without a NUL the name is empty and not
    // taken as far as the bytes go, yet the event is still returned with its other fields. Only a
    // record below the 32 fixed bytes, here 31, gives no event.
    const std::vector<Case> cases = {
        {"C181", record(false, "IMG_0042.CR2" + nul + "xx"), false, named},
        {"C1A7", record(true, "IMG_0042.CR2" + nul), true, named},
        {"C1A7 read as C181 takes the extra word into the name", record(true, "IMG_0042.CR2" + nul), false, misread},
        {"no NUL", record(false, "IMG_0042.CR2"), false, unnamed},
        {"no name bytes", record(false, ""), false, unnamed},
        {"short", Bytes(31, 0), false, std::nullopt},
    };
    for (const Case& c : cases) {
        // A reader keeps its position, so each case needs a fresh one.
        PtpBuffer::Reader reader(c.bytes);
        EXPECT_EQ(ptpParseCanonObjectAdded(reader, c.extraWord), c.event) << c.name;
    }
}

TEST(PtpCanonParsers, ATransferRequestIsABufferedObjectWithoutAName) {
    // 16 bytes: the handle, a 16-bit format, two unused bytes, an unused word and the size 600000.
    const Bytes bytes = WireBytes().u32(0x102).u16(0x3801).u16(0).u32(0).u32(600000);
    PtpBuffer::Reader reader(bytes);
    // The fields that this shorter record does not carry stay 0, and the name stays empty.
    EXPECT_EQ(ptpParseCanonObjectTransfer(reader), (PtpCanonObjectEvent{0x102, 0, 0, 0x3801, 600000, String(), true}));
    // One byte short of the full record, which leaves the size incomplete, so no event may come
    // back.
    PtpBuffer::Reader shortReader(std::span<const uint8_t>(bytes).first(15));
    EXPECT_FALSE(ptpParseCanonObjectTransfer(shortReader));
}

TEST(PtpCanonParsers, ImageFormatValuesHoldAtMostTwoOutputs) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<CanonImageFormat> value;
    };
    // Each output is four words: its own length, 16, and then three values. A count of 0 is a
    // valid, empty format, while no bytes at all is no value. The case with count 3 has all its
    // bytes present, so it is refused for the count and not for running out of data. In the cut
    // case the third value is missing, and nothing is returned for it.
    const std::vector<Case> cases = {
        {"count 0", WireBytes().u32(0), CanonImageFormat{}},
        {"raw and JPEG", WireBytes().u32(2).u32(16).u32(6).u32(0).u32(4).u32(16).u32(1).u32(1).u32(3),
         CanonImageFormat{{{6, 0, 4}, {1, 1, 3}}}},
        {"count 3", WireBytes().u32(3).u32(16).u32(6).u32(0).u32(4).u32(16).u32(1).u32(1).u32(3).u32(16).u32(8)
                        .u32(0).u32(3),
         std::nullopt},
        {"an output cut short", WireBytes().u32(1).u32(16).u32(6).u32(0), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        PtpBuffer::Reader reader(c.bytes);
        EXPECT_EQ(canonDecodeImageFormat(reader), c.value) << c.name;
    }
    // Encoding has to give back the exact bytes of the second case, the length words included. It
    // is picked by index, so a case inserted before it would break this line.
    EXPECT_EQ(canonEncodeImageFormat(CanonImageFormat{{{6, 0, 4}, {1, 1, 3}}}), cases[1].bytes);
}

TEST(PtpCanonParsers, ObjectInfoExStopsAtARecordBelow56BytesKeepingThoseBefore) {
    // Lays out one record by padding to fixed offsets: flags at 20, object size at 24, the name
    // field from 36 to 52, and a last word at 52, which ends at 56.
    const auto record = [](uint32_t size, uint32_t handle, const std::string& name) {
        Bytes bytes = WireBytes().u32(size).u32(handle).u32(0x10001).u16(0x3801);
        bytes.resize(20, 0);
        bytes.push_back(0x21);  // flags
        bytes.resize(24, 0);
        Bytes tail = WireBytes().u32(1234);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        bytes.resize(36, 0);
        bytes.insert(bytes.end(), name.begin(), name.end());
        // Fills a short name with zeros up to its 16 bytes. A name of exactly 16 characters leaves
        // no room for a NUL.
        bytes.resize(52, 0);
        Bytes last = WireBytes().u32(0xCAFE);
        bytes.insert(bytes.end(), last.begin(), last.end());
        // Makes the real length agree with the stated size: 60 adds four zero bytes at the end,
        // and 55 cuts off the last byte of the final word.
        bytes.resize(size, 0);
        return bytes;
    };
    Bytes list = WireBytes().u32(3);
    // The list announces three records of 56, 60 and 55 bytes. The third is below the 56 bytes
    // that a record needs, so reading stops there and the first two are kept.
    for (const Bytes& r : {record(56, 1, "IMG_0001.JPG"), record(60, 2, "A_NAME_OF_16_CHR"), record(55, 3, "X")})
        list.insert(list.end(), r.begin(), r.end());
    PtpBuffer::Reader reader(list);
    const std::vector<PtpCanonObjectInfoEx> records = ptpParseCanonObjectInfoExList(reader);
    // An ASSERT, because the lines below index into the vector and must not run if it is shorter.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (PtpCanonObjectInfoEx{1, 0x10001, 0x3801, 0x21, 1234, String("IMG_0001.JPG"), 0xCAFE}));
    // This name fills its field with no NUL, so reading must stop at the field's end and not run
    // into the word 0xCAFE behind it.
    EXPECT_EQ(records[1].name, String("A_NAME_OF_16_CHR"));

    // The count claims 1000 records, but only a size word follows, and it promises 56 bytes where
    // 4 are left. The list must come back empty whatever the count says.
    const Bytes overrun = WireBytes().u32(1000).u32(56);
    PtpBuffer::Reader overrunReader(overrun);
    EXPECT_TRUE(ptpParseCanonObjectInfoExList(overrunReader).empty());
    // Three bytes cannot hold even the count word.
    const Bytes tiny = {1, 0, 0};
    PtpBuffer::Reader tinyReader(tiny);
    EXPECT_TRUE(ptpParseCanonObjectInfoExList(tinyReader).empty());
}

TEST(PtpCanonParsers, DeviceInfoExReadsItsThreeArraysAndNeedsAHeader) {
    // The header word, then three arrays, each a count followed by its entries: two, one and none.
    // The header is handed back as it is; its value 0x2C is 44 although the buffer holds 28 bytes.
    const Bytes bytes = WireBytes().u32(0x2C).u32(2).u32(0x9101).u32(0x9102).u32(1).u32(0xC189).u32(0);
    PtpBuffer::Reader reader(bytes);
    EXPECT_EQ(ptpParseCanonDeviceInfoEx(reader),
              (PtpCanonDeviceInfoEx{0x2C, {0x9101, 0x9102}, {0xC189}, {}}));
    // Too short for the header word, so there is no result. Past the header the parser is more
    // lenient, as the GetDeviceInfoEx row shows with its second array cut short.
    const Bytes tiny = {1, 2, 3};
    PtpBuffer::Reader tinyReader(tiny);
    EXPECT_FALSE(ptpParseCanonDeviceInfoEx(tinyReader));
}

TEST(PtpCanonParsers, TheSnifferNamesJpegCr3AndHeifContainers) {
    // Builds the start of an ISO media file in 12 bytes: a box size, the text "ftyp" and a
    // four-character brand. The size is big-endian there while u32 writes the low byte first, so
    // 0x18000000 comes out as 00 00 00 18.
    const auto ftyp = [](const std::string& brand) {
        Bytes bytes = WireBytes().u32(0x18000000);
        const std::string text = "ftyp" + brand;
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    struct Case {
        Bytes bytes;
        std::string_view extension;
    };
    // The brand must match in full: "msf1" is known, but "msf2" falls back to "bin", and "crx "
    // includes its trailing space. FF D8 alone is not enough for a JPEG. The short and empty
    // inputs check that the brand is not read from bytes that are not there; 11 bytes is one less
    // than a complete brand needs.
    const std::vector<Case> cases = {
        {ftyp("crx "), "cr3"}, {ftyp("msf1"), "hif"}, {ftyp("heic"), "hif"}, {ftyp("mif1"), "hif"},
        {ftyp("msf2"), "bin"}, {{0xFF, 0xD8, 0xFF, 0xE1}, "jpg"}, {{0xFF, 0xD8}, "bin"}, {{}, "bin"},
        {Bytes(11, 0), "bin"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ptpCanonSniffExtension(c.bytes), c.extension);
}

}  // namespace
}  // namespace qz
