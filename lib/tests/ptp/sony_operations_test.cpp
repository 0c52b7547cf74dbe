// The Sony and Umc operations against a scripted camera: the code, parameters and data each sends,
// what each result shape makes of OK, a refusal and a missing answer, and the three extension
// dataset parsers at their edges (huge counts, records cut short, unknown data types).
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_sony_operations.h"
#include "ptp/qzptp_thin_drivers.h"
#include "support/ptp_wire.h"
#include "support/scripted_executor.h"
#include "support/scripted_session.h"

namespace qz {
namespace {

using test::ScriptedStep;
using test::WireBytes;
using Params = std::vector<uint32_t>;
using Bytes8 = std::vector<uint8_t>;

// A response code comes back from the wrappers with bit 16 set, so 0x2001 from the camera reads as
// 0x12001 here. That keeps any answered call apart from 0, which the tests expect when no response
// arrives.
constexpr uint32_t OK = 0x12001;

// Each test queues its answers with answer() first and makes the call afterwards, because the
// scripted camera can only reply from steps already appended. The camera and the session come from
// the base fixture.
class PtpSonyOperations : public test::ScriptedSessionTest {
protected:
    void TearDown() override {
        // A step left over means a call the test counted on never reached the camera. The check
        // comes before the base teardown, while the script is still as the test left it.
        EXPECT_EQ(camera.stepsLeft(), 0u);
        ScriptedSessionTest::TearDown();
    }

    // The next answer: a response (none: the transport fails) and an optional data phase.
    void answer(uint16_t code, std::optional<uint16_t> response = 0x2001, std::optional<Bytes8> data = std::nullopt) {
        // The payload is moved into the step, so a case that needs the same bytes twice has to
        // build them again. No data and an empty vector are different answers: the first has no
        // data phase at all.
        camera.append({{code, std::nullopt, response, {}, std::move(data)}});
    }
    // This is the newest transaction, so it must be read before the next call is made. OpenSession
    // is already in the list when a test body starts, which is why the size check further down
    // expects 1.
    const test::SentTransaction& last() const { return camera.sent().back(); }
};

PtpBuffer bufferWith(const Bytes8& bytes) {
    // The bytes go in one at a time without a length in front, so what a wrapper sends can be
    // compared directly with the vector the buffer was built from.
    PtpBuffer buffer;
    PtpBuffer::Writer writer(buffer);
    for (uint8_t byte : bytes)
        writer.writeUint8(byte);
    return buffer;
}

// One property record: UINT8 values, an enumeration of both lists.
WireBytes& propRecord(WireBytes& bytes, uint16_t code, uint8_t current, const Bytes8& first, const Bytes8& second) {
    // In order: code, data type, get/set byte, enabled byte, a zero value, the current value, form
    // flag 2 for an enumeration, then the first list's 16-bit count. With UINT8 values that makes
    // 11 bytes before the first list.
    bytes.u16(code).u16(0x0002).u8(1).u8(1).u8(0).u8(current).u8(2).u16(uint16_t(first.size()));
    for (uint8_t value : first)
        bytes.u8(value);
    // The second count is written even for an empty list, since a record that stops before it does
    // not parse. A record with two empty lists is therefore 13 bytes long.
    bytes.u16(uint16_t(second.size()));
    for (uint8_t value : second)
        bytes.u8(value);
    // Records are appended to what is already there, so a caller can write a list count first and
    // then add several records behind it.
    return bytes;
}

// One row describes a wrapper that reports just an outcome code. The test runs each row three
// times, so run must be repeatable and must not use up its input.
struct OutcomeCase {
    const char* name;
    std::function<uint32_t(PtpSession&)> run;
    uint16_t code;
    Params params;
    // Empty optional means no data phase went out; an empty vector would mean a phase with no
    // bytes, and the comparison tells them apart.
    std::optional<Bytes8> sent;  // the data phase out, when there is one
};

TEST_F(PtpSonyOperations, OutcomeWrappersSendTheirCodeParametersAndData) {
    const Bytes8 out = {9, 8, 7};
    const PtpBuffer buffer = bufferWith(out);
    // The expected bytes are little-endian at the width of the data type: 16 as type 0x0006
    // becomes 16, 0, 0, 0, and -2 as type 0x0003 becomes 0xFE, 0xFF. Some wrappers add parameters
    // of their own: Connect appends two zeros and UmcConnect appends 0xDA01 twice. The capturing
    // lambdas refer to the local buffer, so the table must not outlive this test.
    const std::vector<OutcomeCase> cases = {
        {"Connect", [](PtpSession& s) { return ptpSonyConnect(s, 2); }, 0x9201, {2, 0, 0}, std::nullopt},
        {"SetDevicePropValueEx", [](PtpSession& s) { return ptpSonySetDevicePropValueEx(s, 0xD222, PtpValue{uint64_t(16), 0x0006}); },
         0x9205, {0xD222}, Bytes8{16, 0, 0, 0}},
        {"ControlDevice", [](PtpSession& s) { return ptpSonyControlDevice(s, 0xD2C2, 2); }, 0x9207, {0xD2C2},
         Bytes8{2, 0, 0, 0}},
        {"SetFtpSettingFilePassword", [&](PtpSession& s) { return ptpSonySetFtpSettingFilePassword(s, buffer); }, 0x920F, {}, out},
        {"OpenSession", [](PtpSession& s) { return ptpSonyOpenSession(s, 7); }, 0x9210, {7}, std::nullopt},
        {"SetContentsTransferMode", [](PtpSession& s) { return ptpSonySetContentsTransferMode(s, 3); }, 0x9212, {3}, std::nullopt},
        {"ControlFtpJobList", [](PtpSession& s) { return ptpSonyControlFtpJobList(s, 1, 0xFFFFFFFF); }, 0x9218,
         {1, 0xFFFFFFFF}, std::nullopt},
        {"UploadData", [&](PtpSession& s) { return ptpSonyUploadData(s, buffer); }, 0x921A, {}, out},
        {"ControlUploadData", [](PtpSession& s) { return ptpSonyControlUploadData(s, 4); }, 0x921B, {4}, std::nullopt},
        {"SetFtpSettingList", [&](PtpSession& s) { return ptpSonySetFtpSettingList(s, buffer); }, 0x9220, {}, out},
        {"ControlGeneralSettingFile", [&](PtpSession& s) { return ptpSonyControlGeneralSettingFile(s, 5, buffer); }, 0x9221, {5}, out},
        {"RequestFirmwareUpdateCheck", [](PtpSession& s) { return ptpSonyRequestFirmwareUpdateCheck(s); }, 0x9227, {}, std::nullopt},
        {"SetFirmwareUpdateMode", [](PtpSession& s) { return ptpSonySetFirmwareUpdateMode(s, 1); }, 0x9228, {1}, std::nullopt},
        {"UploadPartialData", [&](PtpSession& s) { return ptpSonyUploadPartialData(s, 6, buffer); }, 0x9229, {6}, out},
        {"ExecuteEFraming", [](PtpSession& s) { return ptpSonyExecuteEFraming(s); }, 0x922A, {}, std::nullopt},
        {"SetStreamSettingList", [&](PtpSession& s) { return ptpSonySetStreamSettingList(s, buffer); }, 0x9242, {}, out},
        {"ControlPtzf", [&](PtpSession& s) { return ptpSonyControlPtzf(s, buffer); }, 0x9245, {}, out},
        {"SetPresetPtzf", [&](PtpSession& s) { return ptpSonySetPresetPtzf(s, 8, buffer); }, 0x9246, {8}, out},
        {"SetAreaTimeZoneSetting", [&](PtpSession& s) { return ptpSonySetAreaTimeZoneSetting(s, buffer); }, 0x9249, {}, out},
        {"DeleteContent", [](PtpSession& s) { return ptpSonyDeleteContent(s, 0x42); }, 0x9250, {0x42}, std::nullopt},
        {"UmcConnect", [](PtpSession& s) { return ptpUmcConnect(s, 3); }, 0x96FE, {3, 0xDA01, 0xDA01}, std::nullopt},
        {"UmcGetExtDeviceInfo", [](PtpSession& s) { return ptpUmcGetExtDeviceInfo(s, 200); }, 0x96FD, {200}, std::nullopt},
        {"UmcSetExtDevicePropValue", [](PtpSession& s) { return ptpUmcSetExtDevicePropValue(s, 0xD6A2, PtpValue{int64_t(-2), 0x0003}); },
         0x96FA, {0xD6A2}, Bytes8{0xFE, 0xFF}},
        {"UmcExtDeviceDeleteObject", [](PtpSession& s) { return ptpUmcExtDeviceDeleteObject(s, 0x1234); }, 0x96F1, {0x1234}, std::nullopt},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.code);
        EXPECT_EQ(c.run(session), OK);
        EXPECT_EQ(last().code, c.code);
        EXPECT_EQ(last().params, c.params);
        EXPECT_EQ(last().dataOut, c.sent);
        // A refusal must reach the caller with its own code, so 0x2019 becomes 0x12019 instead of
        // collapsing into a general failure.
        answer(c.code, 0x2019);
        EXPECT_EQ(c.run(session), 0x12019u);
        // With no response there is no code to pass on, and the result is plain 0.
        answer(c.code, std::nullopt);
        EXPECT_EQ(c.run(session), 0u);
    }
}

TEST_F(PtpSonyOperations, ValuesThatDoNotFitTheirTypeSendNothing) {
    // The value 1 would fit a UINT32, but it is held as a signed integer while type 0x0006 is
    // unsigned, and that mismatch alone is refused. No answer is queued because the call has to
    // fail before anything is sent.
    EXPECT_EQ(ptpSonySetDevicePropValueEx(session, 0xD222, PtpValue{int64_t(1), 0x0006}), 0u);
    // Type 0x0000 is the undefined type, so there is no width to encode the value with.
    EXPECT_EQ(ptpUmcSetExtDevicePropValue(session, 0xD222, PtpValue{uint64_t(1), 0x0000}), 0u);
    EXPECT_EQ(camera.sent().size(), 1u);  // OpenSession only
}

// A row for wrappers that return the payload itself. An empty optional is their one failure
// result, so refusal, missing data and a lost transport look alike to the caller.
struct RawCase {
    const char* name;
    std::function<std::optional<Bytes>(PtpSession&)> run;
    uint16_t code;
    Params params;
};

TEST_F(PtpSonyOperations, RawWrappersKeepThePayloadOfAnOkAnswerOnly) {
    // Wrappers taking just the session are stored directly; those with an extra argument need a
    // lambda to fix it, and that argument must come back as the single parameter.
    const std::vector<RawCase> cases = {
        {"GetDisplayStringList", ptpSonyGetDisplayStringList, 0x9215, {}},
        {"GetVendorCodeVersion", ptpSonyGetVendorCodeVersion, 0x9216, {}},
        {"GetFtpJobList", ptpSonyGetFtpJobList, 0x9217, {}},
        {"DownloadData", ptpSonyDownloadData, 0x921D, {}},
        {"GetFtpSettingList", ptpSonyGetFtpSettingList, 0x921F, {}},
        {"GetControlGeneralSettingResultFile", ptpSonyGetControlGeneralSettingResultFile, 0x9222, {}},
        {"GetLensInformation", ptpSonyGetLensInformation, 0x9223, {}},
        {"OperationResultsSupported", ptpSonyOperationResultsSupported, 0x922F, {}},
        {"GetPresetInfoList", ptpSonyGetPresetInfoList, 0x9231, {}},
        {"GetDisplayFtpResult", ptpSonyGetDisplayFtpResult, 0x9233, {}},
        {"GetRestrictionInfo", ptpSonyGetRestrictionInfo, 0x9239, {}},
        {"GetDeviceDescriptionFile", ptpSonyGetDeviceDescriptionFile, 0x923A, {}},
        {"GetCapturedDateList", ptpSonyGetCapturedDateList, 0x923B, {}},
        {"GetContentInfoList", ptpSonyGetContentInfoList, 0x923C, {}},
        {"GetContentData", [](PtpSession& s) { return ptpSonyGetContentData(s, 11); }, 0x923D, {11}},
        {"GetContentCompressedData", [](PtpSession& s) { return ptpSonyGetContentCompressedData(s, 12); }, 0x923E, {12}},
        {"GetStreamSettingList", ptpSonyGetStreamSettingList, 0x9241, {}},
        {"GetFirmwareUpdateInfo", ptpSonyGetFirmwareUpdateInfo, 0x9247, {}},
        {"GetAreaTimeZoneSetting", ptpSonyGetAreaTimeZoneSetting, 0x9248, {}},
        {"GetLicenseInfoList", ptpSonyGetLicenseInfoList, 0x924D, {}},
        {"GetExtDeviceProp", [](PtpSession& s) { return ptpSonyGetExtDeviceProp(s, 0xD215); }, 0x9251, {0xD215}},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.code, 0x2001, Bytes8{1, 2, 3});
        const std::optional<Bytes> bytes = c.run(session);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Bytes8(bytes->span().begin(), bytes->span().end()), (Bytes8{1, 2, 3}));
        EXPECT_EQ(last().code, c.code);
        EXPECT_EQ(last().params, c.params);
        EXPECT_TRUE(last().dataIn);
        answer(c.code);  // OK without a data phase
        EXPECT_FALSE(c.run(session));
        // The refusal carries a byte on purpose: data that arrives with a response other than OK
        // must be dropped, not returned.
        answer(c.code, 0x2002, Bytes8{1});
        EXPECT_FALSE(c.run(session));
        answer(c.code, std::nullopt);
        EXPECT_FALSE(c.run(session));
    }
}

TEST_F(PtpSonyOperations, SinksRunOnceOnlyOnOkWithData) {
    int calls = 0;
    Bytes8 got;
    // The sink copies the bytes so they can be compared after the operation has returned, and
    // counts its runs so a second or unwanted call shows up.
    const PtpDataCallback sink = [&](std::span<const uint8_t> bytes) {
        ++calls;
        got.assign(bytes.begin(), bytes.end());
    };
    answer(0x9211, 0x2001, Bytes8{5, 6});
    // The 64-bit offset is split into two parameters, low word first: 0x0000000300000002 is sent
    // as 2, then 3. The size follows as the fourth parameter.
    EXPECT_EQ(ptpSonyGetPartialLargeObject(session, 0x10, 0x0000000300000002ull, 4096, sink), OK);
    EXPECT_EQ(last().params, (Params{0x10, 2, 3, 4096}));
    EXPECT_EQ(got, (Bytes8{5, 6}));
    answer(0x9238, 0x2001, Bytes8{7});
    EXPECT_EQ(ptpSonyGetOsdImage(session, sink), OK);
    EXPECT_EQ(calls, 2);
    // OK without data is still success here, unlike in the raw wrappers, but the sink must stay
    // untouched.
    answer(0x9238);
    EXPECT_EQ(ptpSonyGetOsdImage(session, sink), OK);
    // The byte sent with this refusal must not reach the sink, so the count checked below is still
    // 2.
    answer(0x9211, 0x2002, Bytes8{1});
    EXPECT_EQ(ptpSonyGetPartialLargeObject(session, 0x10, 0, 1, sink), 0x12002u);
    EXPECT_EQ(calls, 2);
}

TEST_F(PtpSonyOperations, ExtDeviceInfoWithoutDataIsVersionZero) {
    // An OK without a data phase yields a default-constructed info, not an empty optional, so
    // callers can't take a present result as proof that the camera listed any codes.
    answer(0x9202);
    std::optional<PtpSonyExtDeviceInfo> info = ptpSonyGetExtDeviceInfo(session, 300);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, PtpSonyExtDeviceInfo{});
    EXPECT_EQ(last().params, Params{300});
    // The dataset is a 16-bit version followed by two lists, each with a 32-bit count before its
    // 16-bit codes.
    answer(0x9202, 0x2001, WireBytes().u16(301).u32(2).u16(0x9201).u16(0x9207).u32(1).u16(0xD215));
    info = ptpSonyGetExtDeviceInfo(session, 300);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 301);
    EXPECT_EQ(info->codesA, (std::vector<uint16_t>{0x9201, 0x9207}));
    EXPECT_EQ(info->codesB, (std::vector<uint16_t>{0xD215}));
    answer(0x9202, 0x2005, Bytes8{1, 0});
    EXPECT_FALSE(ptpSonyGetExtDeviceInfo(session, 300));
}

TEST_F(PtpSonyOperations, PropertyReadsParseTheirDataset) {
    WireBytes record;
    answer(0x9203, 0x2001, propRecord(record, 0xD215, 1, {}, {}));
    std::optional<PtpSonyExtDeviceProp> prop = ptpSonyGetDevicePropDescEx(session, 0xD215);
    ASSERT_TRUE(prop);
    EXPECT_EQ(last().params, Params{0xD215});
    EXPECT_EQ(prop->current, (PtpValue{uint64_t(1), 0x0002}));
    // The payload holds no type, so the caller's 0x0004 decides how it is read: 0x34, 0x12 becomes
    // 0x1234.
    answer(0x9204, 0x2001, Bytes8{0x34, 0x12});
    EXPECT_EQ(ptpSonyGetDevicePropValueEx(session, 0xD203, 0x0004), (PtpValue{uint64_t(0x1234), 0x0004}));
    EXPECT_EQ(last().params, Params{0xD203});
    WireBytes list;
    // The list opens with a 64-bit count. The first record fills both of its enumeration lists, so
    // the second is found at the right place only if every value before it was consumed.
    list.u64(2);
    propRecord(list, 0xD253, 2, {1, 2}, {2});
    propRecord(list, 0xD222, 16, {1, 16}, {});
    answer(0x9209, 0x2001, list);
    std::optional<PtpSonyAllExtDevicePropInfo> all = ptpSonyGetAllExtDevicePropInfo(session);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->props.size(), 2u);
    EXPECT_EQ(all->props[1].code, 0xD222);
    answer(0x96F6, 0x2001, list);
    all = ptpUmcGetAllExtDevicePropInfo(session);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->props.size(), 2u);
    // Here OK without data gives no result, in contrast to the extension device info.
    answer(0x96F6);
    EXPECT_FALSE(ptpUmcGetAllExtDevicePropInfo(session));
}

TEST_F(PtpSonyOperations, UmcControlValuesTakeTheWidthTheirCodeGives) {
    // Every code of the two width rows, and codes beside them that send nothing.
    std::vector<std::pair<uint32_t, Bytes8>> cases = {{0xD600, {}}, {0xD60E, {}}, {0xD6A0, {}}, {0xD6A5, {}},
                                                      {0xD6C4, {}}, {0xD6F3, {}}};
    // These codes send two bytes, so 255 goes out as 0xFF, 0x00. The value was picked because it
    // fits one byte yet still shows the width.
    for (const uint32_t code : {0xD60F, 0xD613, 0xD614, 0xD617, 0xD61D, 0xD630, 0xD637, 0xD63C, 0xD63E, 0xD6A1,
                                0xD6A2, 0xD6A3, 0xD6A4})
        cases.push_back({code, {0xFF, 0x00}});
    for (const uint32_t code : {0xD6C3, 0xD6C5, 0xD6EA, 0xD6F2})
        cases.push_back({code, {0xFF}});
    for (const auto& [code, sent] : cases) {
        SCOPED_TRACE(code);
        answer(0x96F8);
        EXPECT_EQ(ptpUmcControlDevice(session, code, 255), OK);
        EXPECT_EQ(last().params, Params{code});
        // The fallback 0xEE matches no row, so a missing data phase fails every case. Rows with an
        // empty vector thus require a data phase that is present and holds zero bytes.
        EXPECT_EQ(last().dataOut.value_or(Bytes8{0xEE}), sent);
    }
}

// The bytes are often a temporary converted from WireBytes and gone by the time a test looks at
// the result, so the parsed property must hold its own values.
std::optional<PtpSonyExtDeviceProp> parseProp(const Bytes8& bytes) {
    PtpBuffer::Reader reader(bytes);
    return ptpParseSonyExtDeviceProp(reader);
}

TEST(PtpSonyParsers, PropertyRecordsAtTheirEdges) {
    WireBytes empty;
    const std::optional<PtpSonyExtDeviceProp> onlyFirst = parseProp(propRecord(empty, 0xD253, 2, {1, 2, 3}, {}));
    ASSERT_TRUE(onlyFirst);
    const auto& enumeration = std::get<PtpSonyExtDevicePropEnumeration>(onlyFirst->form);
    EXPECT_EQ(enumeration.firstValues.size(), 3u);
    EXPECT_TRUE(enumeration.secondValues.empty());
    EXPECT_TRUE(onlyFirst->getSet);
    EXPECT_TRUE(onlyFirst->enabled);

    // Keep the row order: the checks after the loop pick the unknown form flag by its index, 4. A
    // range needs three values after its flag, so the short row with 0 and 9 lacks the last one.
    const struct {
        const char* name;
        Bytes8 bytes;
        bool parses;
    } cases[] = {
        {"five bytes", WireBytes().u16(0xD215).u16(2).u8(0), false},
        {"ends before its form flag", WireBytes().u16(0xD215).u16(2).u8(0).u8(1).u8(0).u8(1), false},
        {"unknown data type", WireBytes().u16(0xD215).u16(0x0077).u8(0).u8(1).u8(0).u8(1).u8(0), false},
        {"no form", WireBytes().u16(0xD215).u16(2).u8(0).u8(3).u8(0).u8(1).u8(0), true},
        {"unknown form flag", WireBytes().u16(0xD215).u16(2).u8(2).u8(0).u8(0).u8(1).u8(9), true},
        {"range", WireBytes().u16(0xD215).u16(2).u8(1).u8(1).u8(0).u8(1).u8(1).u8(0).u8(9).u8(1), true},
        {"range cut short", WireBytes().u16(0xD215).u16(2).u8(1).u8(1).u8(0).u8(1).u8(1).u8(0).u8(9), false},
        {"enumeration without its second count", WireBytes().u16(0xD215).u16(2).u8(1).u8(1).u8(0).u8(1).u8(2).u16(1).u8(1),
         false},
        {"enumeration counting past its values", WireBytes().u16(0xD215).u16(2).u8(1).u8(1).u8(0).u8(1).u8(2).u16(3).u8(1),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseProp(c.bytes).has_value(), c.parses) << c.name;
    const std::optional<PtpSonyExtDeviceProp> flagTwo = parseProp(cases[4].bytes);
    EXPECT_FALSE(flagTwo->getSet) << "only the byte 1 means writable";
    // Flag 9 does not reject the record; it parses with no form attached, so code that reads the
    // form has to expect the empty alternative.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(flagTwo->form));
}

// The get/set byte comes before the enabled byte; only 1 means writable, any non-zero enabled.
TEST(PtpSonyParsers, GetSetAndEnabledAreReadFromTheirOwnBytes) {
    // The rows 0, 1 and 1, 0 would fail if the two bytes were swapped, and 2 and 3 separate
    // "equals 1" from "not zero".
    const struct {
        uint8_t getSet;
        uint8_t enabled;
        bool writable;
        bool usable;
    } cases[] = {{1, 1, true, true}, {0, 1, false, true}, {1, 0, true, false}, {2, 0, false, false}, {0, 3, false, true}};
    for (const auto& c : cases) {
        // The casts make the trace print numbers, because a uint8_t is streamed as a character.
        SCOPED_TRACE(testing::Message() << int(c.getSet) << " " << int(c.enabled));
        const std::optional<PtpSonyExtDeviceProp> prop =
            parseProp(WireBytes().u16(0xD222).u16(2).u8(c.getSet).u8(c.enabled).u8(1).u8(1).u8(0));
        ASSERT_TRUE(prop);
        EXPECT_EQ(prop->getSet, c.writable);
        EXPECT_EQ(prop->enabled, c.usable);
    }
}

TEST(PtpSonyParsers, AHugeCountReservesNoMoreThanTheBytesHold) {
    WireBytes bytes;
    // The count claims 2^63 - 1 records. Passing it straight to reserve would throw, so the parser
    // has to limit it by the bytes that remain.
    bytes.u64(uint64_t(std::numeric_limits<int64_t>::max()));
    propRecord(bytes, 0xD222, 1, {1}, {});
    propRecord(bytes, 0xD253, 2, {2}, {2});
    Bytes8 payload = bytes;
    payload.resize(100, 0xFF);  // garbage after two good records
    PtpBuffer::Reader reader(payload);
    const std::optional<PtpSonyAllExtDevicePropInfo> info = ptpParseSonyAllExtDevicePropInfo(reader);
    ASSERT_TRUE(info);
    // After the 8-byte count 92 bytes are left, and a UINT8 record without a form takes 9, so
    // about ten could fit; 16 leaves some room. The size check below asks for at least two records
    // and leaves open what the garbage yields.
    EXPECT_LE(info->props.capacity(), 16u);
    ASSERT_GE(info->props.size(), 2u);
    EXPECT_EQ(info->props[0].code, 0xD222);
    EXPECT_EQ(info->props[1].code, 0xD253);
}

TEST(PtpSonyParsers, ListsKeepTheRecordsBeforeABadOne) {
    WireBytes bytes;
    // The count promises three records, but parsing stops at the second. The width of an unknown
    // type can't be known, so the start of the third can't be found, and that good record is lost
    // too.
    bytes.u64(3);
    propRecord(bytes, 0xD222, 1, {1}, {});
    bytes.u16(0xD253).u16(0x0077).u8(1).u8(1).u8(0).u8(0).u8(0);  // an unknown data type
    propRecord(bytes, 0xD203, 1, {1}, {});
    Bytes8 payload = bytes;
    PtpBuffer::Reader reader(payload);
    std::optional<PtpSonyAllExtDevicePropInfo> info = ptpParseSonyAllExtDevicePropInfo(reader);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->props.size(), 1u);
    EXPECT_EQ(info->props[0].code, 0xD222);

    // Seven bytes can't hold the 64-bit count, and this fails the whole parse, whereas a count of
    // zero is a valid, empty list.
    const Bytes8 seven(7, 0);
    PtpBuffer::Reader shortReader(seven);
    EXPECT_FALSE(ptpParseSonyAllExtDevicePropInfo(shortReader));
    const Bytes8 none = WireBytes().u64(0);
    PtpBuffer::Reader noneReader(none);
    info = ptpParseSonyAllExtDevicePropInfo(noneReader);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->props.empty());
}

TEST(PtpSonyParsers, ExtDeviceInfoListsThatOverrunAreEmpty) {
    // The first count claims 1000 codes with two bytes left. Both lists come back empty, yet the
    // version read before them is kept and the parse succeeds.
    const Bytes8 bytes = WireBytes().u16(300).u32(1000).u16(1);
    PtpBuffer::Reader reader(bytes);
    const std::optional<PtpSonyExtDeviceInfo> info = ptpParseSonyExtDeviceInfo(reader);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, 300);
    EXPECT_TRUE(info->codesA.empty());
    EXPECT_TRUE(info->codesB.empty());
    // One byte is too short for the 16-bit version, the one field this parser can't do without.
    const Bytes8 one = {1};
    PtpBuffer::Reader oneReader(one);
    EXPECT_FALSE(ptpParseSonyExtDeviceInfo(oneReader));
}

}  // namespace
}  // namespace qz
