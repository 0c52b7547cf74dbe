// The Sigma operations against a scripted camera: the exact bytes each write sends, and an IFD
// that cannot be encoded sending nothing.
#include <gtest/gtest.h>

#include <functional>

#include "ptp/qzptp_operations.h"
#include "ptp/qzptp_sigma_operations.h"
#include "support/scripted_executor.h"
#include "support/scripted_session.h"

namespace qz {
namespace {

using Params = std::vector<uint32_t>;
using Payload = std::vector<uint8_t>;

// Each test scripts an answer through camera, runs an operation on session, then reads what was
// sent back from camera.sent(). The expected payloads are written out by hand, so a change in a
// length, an offset or a checksum shows up as a byte difference.
class PtpSigmaOperations : public test::ScriptedSessionTest {};

// One row of the table: the call to make, then the operation code, parameters and data phase it
// must produce. name appears just in failure messages.
struct WriteCase {
    const char* name;
    std::function<uint32_t(PtpSession&)> run;
    uint16_t code;
    Params params;
    Payload dataOut;
};

TEST_F(PtpSigmaOperations, WritesSendTheirBlocksByteForByte) {
    // Bits 0 and 9 of 0x0201 match the two indexes filled in below. The mask goes out low byte
    // first as 01 02, then 5 as one byte and 0x1234 as 34 12.
    PtpSigmaDataGroup group1;
    group1.fieldsPresent = 0x0201;
    group1.values[0] = 5;
    group1.values[9] = 0x1234;
    // The last byte of a block is the low byte of the sum of the bytes before it:
    // 05+01+02+05+34+12 gives 0x53 for group 1. Its first byte, 5, counts the bytes between itself
    // and that sum.
    const std::vector<WriteCase> cases = {
        {"SnapCommand", [](PtpSession& s) { return ptpSigmaSnapCommand(s, 1); }, 0x901B, {}, {0x02, 0x01, 0x01, 0x04}},
        {"CloseApplication", [](PtpSession& s) { return ptpSigmaCloseApplication(s); }, 0x902F, {}, {0x00, 0x00}},
        {"ClearImageDbSingle", [](PtpSession& s) { return ptpSigmaClearImageDbSingle(s, 7); }, 0x901C, {7}, {0x07}},
        {"SetOpPermission", [](PtpSession& s) { return ptpSigmaSetOpPermission(s, 2); }, 0x903A, {},
         {0x14, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A}},
        {"SetDataGroup1", [&](PtpSession& s) { return ptpSigmaSetDataGroup(s, PtpSigmaDataGroupId::Group1, group1); },
         0x9016, {}, {0x05, 0x01, 0x02, 0x05, 0x34, 0x12, 0x53}},
        {"SetDataGroupFocus", [](PtpSession& s) {
             // Two bytes fit the four-byte value field, so they sit inside the entry. The leading
             // 0x14 counts the 20 bytes after the length field, without the checksum.
             return ptpSigmaSetDataGroupFocus(s, {{{1, 0}, 1, 3, PtpSigmaIfdType::SHORT}});
         },
         0x9032, {}, {0x14, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0, 0x03, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x1D}},
        {"SetDataGroupMovie", [](PtpSession& s) {
             // Five bytes do not fit the value field, so it holds 0x18, the offset of the data
             // from the start of the block: 4 length, 4 count, 12 entry and 4 zero bytes. The
             // length grows to 20 + 5 = 0x19.
             return ptpSigmaSetDataGroupMovie(s, {{{9, 8, 7, 6, 5}, 5, 2, PtpSigmaIfdType::UNDEFINED}});
         },
         0x9034, {},
         {0x19, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0x07, 0, 0x05, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6, 5,
          0x63}},
    };
    for (const WriteCase& c : cases) {
        // The answer has to be scripted before the call runs; 0x2001 is the PTP response code for
        // OK.
        camera.append({{c.code, c.params, 0x2001}});
        EXPECT_EQ(c.run(session), PTP_OUTCOME_OK) << c.name;
        const test::SentTransaction& sent = camera.sent().back();
        EXPECT_EQ(sent.code, c.code) << c.name;
        EXPECT_EQ(sent.params, c.params) << c.name;
        EXPECT_FALSE(sent.dataIn) << c.name;
        EXPECT_EQ(sent.dataOut, c.dataOut) << c.name;
    }
}

TEST_F(PtpSigmaOperations, AnIfdThatCannotBeEncodedSendsNothing) {
    const size_t before = camera.sent().size();
    // Two SHORT values need four bytes and three are given, so count and data disagree.
    const PtpSigmaIfd malformed = {{{1, 2, 3}, 2, 1, PtpSigmaIfdType::SHORT}};
    // The result is 0, which is not a PTP response code, because no transaction took place.
    EXPECT_EQ(ptpSigmaSetDataGroupFocus(session, malformed), 0u);
    EXPECT_EQ(ptpSigmaSetDataGroupMovie(session, malformed), 0u);
    EXPECT_EQ(camera.sent().size(), before);
}

}  // namespace
}  // namespace qz
