// The Sigma operations against the simulated Sigma body over the fake USB bus: each operation's
// code, parameters and data direction; the result shapes of OK, a refusal and no answer; the
// records read back from the body's blocks; file lists with either offset base; files read in
// chunks; and the body's hostile knobs (corrupt checksum, cut block, DeviceBusy).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ptp/qzptp_sigma_apex.h"
#include "ptp/qzptp_sigma_operations.h"
#include "support/log_capture.h"
#include "support/sigma_body.h"
#include "support/usb_rig.h"

namespace qz {
namespace {

using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;
using test::SigmaBodyFile;
using test::SigmaWireFile;

// An answered operation's outcome is its PTP response code plus 0x10000: DeviceBusy 0x2019 becomes
// 0x12019, as OK 0x2001 becomes 0x12001. That leaves plain 0 free to mean that no answer came.
constexpr uint32_t BUSY = 0x12019;

// Calls the operations straight on a PtpSession, with no device or driver between, so each test
// sees one operation's own result. The session holds the executor, so it is declared last and
// destroyed first.
class SigmaOverUsb : public testing::Test {
protected:
    void SetUp() override {
        // The body has to be on the bus before openFirst looks for a device there.
        body.plug(rig.bus);
        executor = rig.openFirst();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // session without checking it.
        ASSERT_TRUE(executor);
        session = std::make_unique<PtpSession>(*executor);
        ASSERT_TRUE(session->openSession());
    }

    // The last command of the code the body was given.
    test::FakeCommand last(uint16_t code) const {
        const auto commands = body.commandsOf(code);
        // A code that was never sent gives an empty command, so a comparison fails with a message
        // instead of calling back() on an empty vector.
        return commands.empty() ? test::FakeCommand{} : commands.back();
    }

    test::LogCapture log;
    test::UsbRig rig;
    test::SigmaBody body;
    std::unique_ptr<IccExecutor> executor;
    std::unique_ptr<PtpSession> session;
};

// The Sigma WARNING lines logged from line `from` on.
std::vector<std::string> warnings(const test::LogCapture& log, size_t from = 0) {
    // Level and text are separate fields of a logged line, so the texts compared here carry no
    // "[WARNING]" prefix. The rfind call with position 0 tests how the text starts, which leaves
    // out warnings of other sources.
    std::vector<std::string> texts;
    const std::vector<test::LoggedLine> lines = log.lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].level == QZ_LOG_WARNING && lines[i].text.rfind("ptp/sigma: ", 0) == 0)
            texts.push_back(lines[i].text);
    return texts;
}

// One write operation with the exact bytes it must send. An empty params list means that the
// command carries no parameters.
struct WriteCase {
    const char* name;
    uint16_t code;
    std::function<uint32_t(PtpSession&)> run;
    Params params;
    Payload dataOut;
};

// The optionals of the read operations differ in type, so each run reduces its result to whether
// there was a value. The contents are compared in the round-trip tests.
struct ReadCase {
    const char* name;
    uint16_t code;
    std::function<bool(PtpSession&)> run;  // whether a value came
    Params params;
};

// Bit i of the mask marks values[i] as present, so 0x0201 goes with values 0 and 9. The two are
// given apart and nothing here checks that they agree.
PtpSigmaDataGroup groupOf(uint16_t mask, std::initializer_list<std::pair<int, uint64_t>> values) {
    PtpSigmaDataGroup group;
    group.fieldsPresent = mask;
    for (const auto& [i, v] : values)
        group.values[size_t(i)] = v;
    return group;
}

std::vector<WriteCase> writes() {
    const PtpSigmaDataGroup g1 = groupOf(0x0201, {{0, 5}, {9, 0x1234}});
    // A framed block is a length, the payload and a checksum that sums all the bytes before it.
    // SetDataGroup1 has the mask 0x0201 low byte first, one byte for field 0 and two for field 9:
    // the length is 5, and 5+1+2+5+0x34+0x12 gives 0x53. CloseApplication has no payload, so both
    // its bytes are 0.
    return {
        {"CloseApplication", 0x902F, [](PtpSession& s) { return ptpSigmaCloseApplication(s); }, {}, {0x00, 0x00}},
        {"ClearImageDbSingle", 0x901C, [](PtpSession& s) { return ptpSigmaClearImageDbSingle(s, 7); }, {7}, {0x07}},
        {"SnapCommand", 0x901B, [](PtpSession& s) { return ptpSigmaSnapCommand(s, 1); }, {}, {0x02, 0x01, 0x01, 0x04}},
        {"SetDataGroup1", 0x9016, [g1](PtpSession& s) { return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group1, g1); },
         {}, {0x05, 0x01, 0x02, 0x05, 0x34, 0x12, 0x53}},
        {"SetDataGroup2", 0x9017,
         [](PtpSession& s) { return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group2, groupOf(0x8000, {{15, 9}})); },
         {}, {0x03, 0x00, 0x80, 0x09, 0x8C}},
        {"SetDataGroup3", 0x9018,
         [](PtpSession& s) { return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group3, groupOf(0x0040, {{6, 0x0102}})); },
         {}, {0x04, 0x40, 0x00, 0x02, 0x01, 0x47}},
        {"SetDataGroup4", 0x9024,
         [](PtpSession& s) {
             // Field 11 of group 4 is six bytes wide and goes out low byte first, so
             // 0x060504030201 is sent as 1 to 6. The length is 8: two mask bytes and six of value.
             return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group4, groupOf(0x0800, {{11, 0x060504030201}}));
         },
         {}, {0x08, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x25}},
        {"SetDataGroup5", 0x9028,
         [](PtpSession& s) { return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group5, groupOf(0x4000, {{14, 0x030201}})); },
         {}, {0x05, 0x00, 0x40, 0x01, 0x02, 0x03, 0x4B}},
        {"SetDataGroupFocus", 0x9032,
         [](PtpSession& s) { return ptpSigmaSetDataGroupFocus(s, {{{1, 0}, 1, 3, PtpSigmaIfdType::SHORT}}); }, {},
         {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0, 0x03, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x1D}},
        {"SetDataGroupMovie", 0x9034,
         [](PtpSession& s) {
             // Five bytes do not fit an entry's four-byte value slot, so the slot holds the offset
             // 0x18 and the bytes follow the 24 bytes of header, entry and closing zeros. The
             // length 0x19 counts what lies between the length itself and the checksum. The SHORT
             // of the focus case fits and stays in its slot.
             return ptpSigmaSetDataGroupMovie(s, {{{9, 8, 7, 6, 5}, 5, 2, PtpSigmaIfdType::UNDEFINED}});
         },
         {}, {0x19, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0x07, 0, 0x05, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6, 5, 0x63}},
        {"SetOpPermission", 0x903A, [](PtpSession& s) { return ptpSigmaSetOpPermission(s, 2); }, {},
         {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0x01, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x1A}},
    };
}

std::vector<ReadCase> reads() {
    // Builds the read for one group. The inner lambda captures the id by value, since it is called
    // long after this one has returned.
    const auto group = [](PtpSigmaDataGroupId id) {
        return [id](PtpSession& s) { return ptpSigmaGetDataGroup(s, id).has_value(); };
    };
    // An id outside the five groups is sent with the code of group 1, 0x9012, and still gives a
    // value.
    return {
        {"ConfigApi", 0x9035, [](PtpSession& s) { return ptpSigmaConfigApi(s).has_value(); }, {0}},
        {"GetCamStatus", 0x902C, [](PtpSession& s) { return ptpSigmaGetCamStatus(s).has_value(); }, {0, 0, 0}},
        {"GetCaptStatus", 0x9015, [](PtpSession& s) { return ptpSigmaGetCaptStatus(s, 7).has_value(); }, {7}},
        {"GetDataGroup1", 0x9012, group(PtpSigmaDataGroupId::Group1), {}},
        {"GetDataGroup2", 0x9013, group(PtpSigmaDataGroupId::Group2), {}},
        {"GetDataGroup3", 0x9014, group(PtpSigmaDataGroupId::Group3), {}},
        {"GetDataGroup4", 0x9023, group(PtpSigmaDataGroupId::Group4), {}},
        {"GetDataGroup5", 0x9027, group(PtpSigmaDataGroupId::Group5), {}},
        {"GetDataGroup of an unknown id", 0x9012, group(PtpSigmaDataGroupId(17)), {}},
        {"GetCanSetInfo", 0x9030, [](PtpSession& s) { return ptpSigmaGetCanSetInfo(s).has_value(); }, {}},
        {"GetDataGroupFocus", 0x9031, [](PtpSession& s) { return ptpSigmaGetDataGroupFocus(s).has_value(); }, {}},
        {"GetDataGroupMovie", 0x9033, [](PtpSession& s) { return ptpSigmaGetDataGroupMovie(s).has_value(); }, {}},
        {"GetOpPermission", 0x9039, [](PtpSession& s) { return ptpSigmaGetOpPermission(s).has_value(); }, {}},
        {"GetPictFileInfo", 0x902D, [](PtpSession& s) { return ptpSigmaGetPictFileInfo(s).has_value(); }, {}},
    };
}

// OK gives the outcome 0x12001 or a value; DeviceBusy gives 0x12019 or no value; no answer at all
// gives 0 or no value. Writes send exactly their block, reads send nothing.
TEST_F(SigmaOverUsb, EachOperationSendsItsCodeParametersAndDataAndReturnsTheResultShapes) {
    // Each case runs its operation three times: answered OK, answered busy, and not answered. Both
    // knobs are set for the case's own code, so one case leaves nothing behind for the next.
    for (const WriteCase& c : writes()) {
        EXPECT_EQ(c.run(*session), PTP_OUTCOME_OK) << c.name;
        EXPECT_EQ(last(c.code).params, c.params) << c.name;
        EXPECT_EQ(last(c.code).dataOut, c.dataOut) << c.name;
        // A single busy answer is enough to get BUSY back, which shows that these operations do
        // not retry by themselves. Repeating is left to the caller.
        body.answerBusy(c.code, 1);
        EXPECT_EQ(c.run(*session), BUSY) << c.name;
        body.camera().silenceOn(c.code);
        EXPECT_EQ(c.run(*session), 0u) << c.name;
    }
    // The reads get a fourth run after the silence, to show that an unanswered command leaves the
    // session usable.
    for (const ReadCase& c : reads()) {
        EXPECT_TRUE(c.run(*session)) << c.name;
        EXPECT_EQ(last(c.code).params, c.params) << c.name;
        EXPECT_TRUE(last(c.code).dataOut.empty()) << c.name;
        body.answerBusy(c.code, 1);
        EXPECT_FALSE(c.run(*session)) << c.name;
        body.camera().silenceOn(c.code);
        EXPECT_FALSE(c.run(*session)) << c.name;
        EXPECT_TRUE(c.run(*session)) << c.name << " after the silence";
    }
}

TEST_F(SigmaOverUsb, RecordsReadBackWhatTheBodyHolds) {
    body.setConfig("fp L", "93929001", "2.01", 1.5f);
    EXPECT_EQ(ptpSigmaConfigApi(*session), (PtpSigmaApiConfig{"fp L", "93929001", "2.01", 1.5f}));

    body.setCameraStatus(0x0102);
    // Queued changes are handed out by one GetCamStatus. The second read below finds both lists
    // empty, while the camera status 0x0102 is still reported.
    body.queueChanges({0x9012, 0x9027}, {5});
    EXPECT_EQ(ptpSigmaGetCamStatus(*session), (PtpSigmaCamStatus{{0x9012, 0x9027}, {5}, 0x0102}));
    EXPECT_EQ(ptpSigmaGetCamStatus(*session), (PtpSigmaCamStatus{{}, {}, 0x0102}));

    // The ring: each ImageID's own status, with the database's head and tail.
    body.setImageDb(9, 254);
    // Two neighbouring ImageIDs get different states and destinations, so a reply that mixed them
    // up would show.
    body.setCaptStatus(254, 0x8002, 2);
    body.setCaptStatus(255, 0x0005, 1);
    EXPECT_EQ(ptpSigmaGetCaptStatus(*session, 254), (PtpSigmaCaptStatus{0x8002, 254, 9, 254, 2}));
    EXPECT_EQ(ptpSigmaGetCaptStatus(*session, 255), (PtpSigmaCaptStatus{0x0005, 255, 9, 254, 1}));
    EXPECT_EQ(ptpSigmaClearImageDbSingle(*session, 254), PTP_OUTCOME_OK);
    EXPECT_EQ(body.clearedImageIds(), std::vector<uint8_t>{254});
    // Once ImageID 254 is cleared, its state and destination read 0 and the reported 254 has moved
    // on to 255, while 9 stays where it was.
    EXPECT_EQ(ptpSigmaGetCaptStatus(*session, 254), (PtpSigmaCaptStatus{0, 254, 9, 255, 0}));

    body.setOpPermission(1);
    EXPECT_EQ(ptpSigmaGetOpPermission(*session), PtpSigmaOpPermission(1));
    EXPECT_EQ(ptpSigmaSetOpPermission(*session, 2), PTP_OUTCOME_OK);
    // The body's own value is checked before the read back, so a write and a read that were wrong
    // in the same way could not hide each other.
    EXPECT_EQ(body.opPermission(), 2);
    EXPECT_EQ(ptpSigmaGetOpPermission(*session), PtpSigmaOpPermission(2));

    // A shutter range in CanSetInfo expands to the stops it allows.
    body.setCanSetInfo({{1, 9, 3, test::sigmaBytes32({uint32_t(-1280), 3328, 85})}});
    const std::optional<PtpSigmaIfd> canSet = ptpSigmaGetCanSetInfo(*session);
    ASSERT_TRUE(canSet);
    const std::vector<int64_t> range = ptpSigmaIfdIntegers(*ptpSigmaIfdFind(*canSet, 1));
    // The range is given as low end, high end and step. From -1280 to 3328 is 4608, which holds 54
    // whole steps of 85; with the starting stop that agrees with 55.
    EXPECT_EQ(ptpSigmaApexRange(PtpSigmaApexKind::ShutterSpeed, range).size(), 55u);

    body.setFocusGroup({{1, 3, 1, test::sigmaBytes16({2})}, test::sigmaText(2, "AF-S single")});
    body.setMovieGroup({});
    // The text comes back with its closing NUL counted: "AF-S single" has 11 characters and the
    // entry's count is 12. An IFD without entries, as the movie group is here, reads as an empty
    // value and not as a refusal.
    EXPECT_EQ(ptpSigmaGetDataGroupFocus(*session),
              (PtpSigmaIfd{{{2, 0}, 1, 1, PtpSigmaIfdType::SHORT},
                           {{'A', 'F', '-', 'S', ' ', 's', 'i', 'n', 'g', 'l', 'e', 0}, 12, 2, PtpSigmaIfdType::ASCII}}));
    EXPECT_EQ(ptpSigmaGetDataGroupMovie(*session), PtpSigmaIfd{});
    // None of the blocks above may be taken with a complaint, so the readers must have accepted
    // each checksum and length.
    EXPECT_TRUE(warnings(log).empty());
}

// What the core writes, the body reads with its own widths; what the body reports, the core reads
// back with the id's layout.
TEST_F(SigmaOverUsb, DataGroupsRoundTripThroughTheBody) {
    const PtpSigmaDataGroupId ids[] = {PtpSigmaDataGroupId::Group1, PtpSigmaDataGroupId::Group2,
                                       PtpSigmaDataGroupId::Group3, PtpSigmaDataGroupId::Group4,
                                       PtpSigmaDataGroupId::Group5};
    for (PtpSigmaDataGroupId id : ids) {
        // The layout gives the width in bytes of each of the sixteen fields of this group.
        const PtpSigmaLayout& layout = ptpSigmaDataGroupLayout(id);
        PtpSigmaDataGroup group;
        // With all sixteen bits set every field goes on the wire, so a single wrong width would
        // shift each field after it and break the comparison.
        group.fieldsPresent = 0xFFFF;
        // Each value is cut to its field's width, because wider bits could not come back. For
        // field 0, a one-byte width keeps 0x08 and a two-byte width keeps 0x0708; adding i makes
        // neighbouring fields differ. The shift holds for widths of up to seven bytes.
        for (size_t i = 0; i < 16; ++i)
            group.values[i] = (0x0102030405060708ull + i) & ((uint64_t(1) << (8 * layout[i])) - 1);
        ASSERT_EQ(ptpSigmaSetDataGroup(*session, id, group), PTP_OUTCOME_OK) << int(id);
        // The ids count from 0, while the body numbers its groups from 1.
        EXPECT_EQ(body.dataGroupValues(int(id) + 1), group.values) << int(id);
        EXPECT_EQ(ptpSigmaGetDataGroup(*session, id), group) << int(id);
    }
}

TEST_F(SigmaOverUsb, PictureFilesAreListedWithEitherOffsetBaseAndReadInChunks) {
    const Payload jpeg = test::fakeObjectBytes(0x100, 1000);
    const Payload raw = test::fakeObjectBytes(0x101, 64);
    // The record is given with size 0. The expected list below has 1000 and 64, the lengths of the
    // contents.
    body.addFile({{0x1000, 0, "JPG", "DCIM", "SDIM0001.JPG", 6000, 4000}, jpeg});
    body.addFile({{0x2000, 0, "X3F", "DCIM", "SDIM0001.X3F", 6000, 4000}, raw});
    const std::vector<PtpSigmaPictFile> expected = {
        {"JPG", "DCIM", "SDIM0001.JPG", 0x1000, 1000, 6000, 4000},
        {"X3F", "DCIM", "SDIM0001.X3F", 0x2000, 64, 6000, 4000},
    };
    // The same list must come out whichever base the body counts its text offsets from, since
    // nothing tells the reader beforehand which one is in use.
    for (bool fromRecord : {false, true}) {
        body.countOffsetsFromRecord(fromRecord);
        EXPECT_EQ(ptpSigmaGetPictFileInfo(*session), expected) << fromRecord;
    }

    // Either status byte may tell that more follows; padding after them is skipped.
    for (int moreByte : {0, 1}) {
        // Selects which of the two status bytes says that more follows, and puts three or four
        // bytes of padding after them. Padding taken for data would spoil the comparison with the
        // JPEG.
        body.setChunkHabits(moreByte, uint8_t(3 + moreByte));
        Payload read;
        uint32_t offset = 0;
        // The bound ends the loop if "more" were reported for ever. 1000 bytes in pieces of 300
        // take four reads: 300, 300, 300 and 100.
        for (int chunks = 0; chunks < 10; ++chunks) {
            const std::optional<PtpSigmaPartialResult> part = ptpSigmaGetBigPartialPictFile(
                *session, 0x1000, offset, 300,
                [&](std::span<const uint8_t> bytes) { read.insert(read.end(), bytes.begin(), bytes.end()); });
            ASSERT_TRUE(part);
            EXPECT_EQ(part->responseCode, 0x2001);
            // The full 300 are asked for each time, the last piece included. The offset moves by
            // the length that came, not by the length asked.
            EXPECT_EQ(last(0x9022).params, (Params{0x1000, offset, 300}));
            offset += part->length;
            if (!part->more)
                break;
        }
        EXPECT_EQ(read, jpeg) << moreByte;
        // The command log is not emptied between the two passes, so it holds 4 reads after the
        // first and 8 after the second.
        EXPECT_EQ(body.commandsOf(0x9022).size(), 4u * (size_t(moreByte) + 1));
    }
}

TEST_F(SigmaOverUsb, PictFileInfo2TiesCountFromThePayloadAndTextsFollowTheCStringRules) {
    // No name ends in its extension: a tie, so offsets meant from the record are read from the
    // payload and find nothing printable.
    body.addFile({{0x10, 0, "JPG", "T", "NOEXT", 1, 1}, Payload(8, 1)});
    body.countOffsetsFromRecord(true);
    // The listing still succeeds: a text that cannot be read becomes an empty string and does not
    // cost the whole list.
    const auto tie = ptpSigmaGetPictFileInfo(*session);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->at(0).fileName, "");
    body.countOffsetsFromRecord(false);
    EXPECT_EQ(ptpSigmaGetPictFileInfo(*session)->at(0).fileName, "NOEXT");

    body.addFile({{0x20, 0, "JPEG", "T", "B.JPEG", 1, 1}, Payload(8, 2)});
    body.addFile({{0x30, 0, "JPG", "T", "C\x7F.JPG", 1, 1}, Payload(8, 3)});
    // These two records each have one text that breaks the rules. The fault must stay in that
    // text, with the rest of the record and the other files read as usual.
    const auto files = ptpSigmaGetPictFileInfo(*session);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ(files->at(1).extension, "");  // four characters and no NUL
    EXPECT_EQ(files->at(1).fileName, "B.JPEG");
    EXPECT_EQ(files->at(2).extension, "JPG");
    EXPECT_EQ(files->at(2).fileName, "");  // holds 0x7F
}

TEST_F(SigmaOverUsb, AnsweredBusyTheChunkReadGivesTheCodeAndNoLength) {
    body.addFile({{0x1000, 0, "JPG", "DCIM", "SDIM0001.JPG", 1, 1}, Payload(10, 7)});
    int calls = 0;
    const auto count = [&](std::span<const uint8_t>) { ++calls; };
    // The chunk read differs from the other reads: a refusal still gives a value, holding the
    // response code and length 0, so that a caller can tell busy from other refusals. No value is
    // left for a missing or unparsable answer.
    body.answerBusy(0x9022, 1);
    EXPECT_EQ(ptpSigmaGetBigPartialPictFile(*session, 0x1000, 0, 100, count), (PtpSigmaPartialResult{0, 0x2019, false}));
    // No file has the address 0x9999. The body answers 0x2009, PTP's code for an invalid object
    // handle.
    EXPECT_EQ(ptpSigmaGetBigPartialPictFile(*session, 0x9999, 0, 100, count), (PtpSigmaPartialResult{0, 0x2009, false}));
    body.camera().silenceOn(0x9022);
    EXPECT_FALSE(ptpSigmaGetBigPartialPictFile(*session, 0x1000, 0, 100, count));
    body.answerWith(0x9022, Payload(7, 0));  // OK, but a chunk too short to parse
    EXPECT_FALSE(ptpSigmaGetBigPartialPictFile(*session, 0x1000, 0, 100, count));
    // In none of the four cases above may the callback have run, or a caller would have stored
    // bytes of a failed read.
    EXPECT_EQ(calls, 0);
    // Asking for 100 bytes of a 10-byte file is no error: the length tells what came, and nothing
    // more follows.
    EXPECT_EQ(ptpSigmaGetBigPartialPictFile(*session, 0x1000, 0, 100, count), (PtpSigmaPartialResult{10, 0x2001, false}));
    EXPECT_EQ(calls, 1);
}

TEST_F(SigmaOverUsb, CorruptCutAndBusyAnswersAreRefused) {
    // The knob is set by arrange and must spoil the next read. The warnings listed are all that
    // the read may log.
    struct KnobCase {
        const char* name;
        std::function<void()> arrange;
        std::function<bool()> read;
        std::vector<std::string> warnings;
    };
    // ConfigApi, CanSetInfo and OpPermission are all IFD blocks, so their warnings speak of the
    // IFD and not of the operation. In the last case the second call runs because the first gave
    // no value, so one read uses up both busy answers, and being busy is not worth a warning.
    const std::vector<KnobCase> cases = {
        {"CaptStatus checksum", [&] { body.corruptChecksum(0x9015); },
         [&] { return ptpSigmaGetCaptStatus(*session, 1).has_value(); }, {"ptp/sigma: CaptStatus checksum mismatch"}},
        {"CaptStatus cut", [&] { body.cutDataPhase(0x9015, 4); },
         [&] { return ptpSigmaGetCaptStatus(*session, 1).has_value(); },
         {"ptp/sigma: CaptStatus block of 4 bytes is shorter than its length"}},
        {"DataGroup checksum", [&] { body.corruptChecksum(0x9014); },
         [&] { return ptpSigmaGetDataGroup(*session, PtpSigmaDataGroupId::Group3).has_value(); },
         {"ptp/sigma: DataGroup checksum mismatch"}},
        {"CamStatus2 checksum", [&] { body.corruptChecksum(0x902C); },
         [&] { return ptpSigmaGetCamStatus(*session).has_value(); }, {"ptp/sigma: CamStatus2 checksum mismatch"}},
        {"ConfigApi checksum", [&] { body.corruptChecksum(0x9035); },
         [&] { return ptpSigmaConfigApi(*session).has_value(); }, {"ptp/sigma: IFD checksum mismatch"}},
        {"CanSetInfo cut", [&] { body.cutDataPhase(0x9030, 12); },
         [&] { return ptpSigmaGetCanSetInfo(*session).has_value(); }, {"ptp/sigma: IFD block of 12 bytes is too short"}},
        {"OpPermission checksum", [&] { body.corruptChecksum(0x9039); },
         [&] { return ptpSigmaGetOpPermission(*session).has_value(); }, {"ptp/sigma: IFD checksum mismatch"}},
        {"busy twice", [&] { body.answerBusy(0x9015, 2); },
         [&] { return ptpSigmaGetCaptStatus(*session, 1).has_value() || ptpSigmaGetCaptStatus(*session, 1).has_value(); },
         {}},
    };
    for (const KnobCase& c : cases) {
        // Taken before the knob is set, so that warnings of the earlier cases are not counted for
        // this one.
        const size_t from = log.lines().size();
        c.arrange();
        EXPECT_FALSE(c.read()) << c.name;
        // Comparing the whole list also catches an extra warning, not just a missing one.
        EXPECT_EQ(warnings(log, from), c.warnings) << c.name;
        EXPECT_TRUE(c.read()) << c.name << ": the knob acts once";
    }
}

}  // namespace
}  // namespace qz
