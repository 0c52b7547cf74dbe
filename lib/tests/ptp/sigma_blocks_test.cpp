// Sigma blocks and records: every refusal with its exact WARNING line, encoders that write what the
// hand-laid blocks hold, round trips over the five layouts and over IFDs with inline, out-of-line
// and boundary values, and the entry accessors.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ptp/qzptp_sigma_blocks.h"
#include "ptp/qzptp_sigma_operations.h"
#include "support/log_capture.h"
#include "support/ptp_wire.h"
#include "support/sigma_wire.h"

namespace qz {
namespace {

using test::SigmaWireEntry;
using test::WireBytes;
using Bytes8 = std::vector<uint8_t>;

// Copies the payload without the buffer's header, so the result stays valid and unchanged when the
// buffer is encoded into again.
Bytes8 payloadOf(const PtpBuffer& buffer) { return {buffer.payload().begin(), buffer.payload().end()}; }

// The block with its last byte made the checksum of everything before it again.
Bytes8 resealed(Bytes8 block) {
    // The block must not be empty and must end in its checksum, with nothing after it. Parsers
    // test the checksum before the entries, so a block patched inside has to be resealed to reach
    // the check that the patch is aimed at.
    block.back() = test::sigmaSum(std::span<const uint8_t>(block).first(block.size() - 1));
    return block;
}

// Writes the value with its low byte first, so 29 becomes 1D 00 00 00. The four bytes from `at`
// must lie inside the block. The checksum is left as it was, and since the block is taken by value
// the caller's original can be patched again for the next case.
Bytes8 patched32(Bytes8 bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
    return bytes;
}

// Keeps the order of logging and drops lines of other levels, so a parser may log at those levels
// without failing a test that expects one warning or none.
std::vector<std::string> warnings(const test::LogCapture& log) {
    std::vector<std::string> texts;
    for (const test::LoggedLine& line : log.lines())
        if (line.level == QZ_LOG_WARNING)
            texts.push_back(line.text);
    return texts;
}

using Parser = std::function<bool(std::span<const uint8_t>)>;

// One refusal: the parser to run, the bytes to give it and the full text of the single warning it
// has to log.
struct HostileBlock {
    const char* name;
    Parser parse;
    Bytes8 bytes;
    std::string warning;
};

const Parser captStatus = [](std::span<const uint8_t> b) { return ptpParseSigmaCaptStatus(b).has_value(); };
const Parser camStatus = [](std::span<const uint8_t> b) { return ptpParseSigmaCamStatus(b).has_value(); };
const Parser pictFiles = [](std::span<const uint8_t> b) { return ptpParseSigmaPictFileInfo(b).has_value(); };
const Parser chunk = [](std::span<const uint8_t> b) { return ptpParseSigmaPictFileChunk(b).has_value(); };
const Parser ifdBlock = [](std::span<const uint8_t> b) { return ptpParseSigmaIfd(b).has_value(); };
const Parser apiConfig = [](std::span<const uint8_t> b) { return ptpParseSigmaApiConfig(b).has_value(); };
// The returned parser holds a reference to the layout, not a copy, so the layout must outlive it.
// The table below passes the named layout constants; a temporary would dangle.
Parser dataGroup(const PtpSigmaLayout& layout) {
    return [&layout](std::span<const uint8_t> b) { return ptpParseSigmaDataGroup(b, layout).has_value(); };
}

// The exact warning matters as much as the refusal, because it proves that the intended check
// fired and not an earlier one. A case therefore needs bytes that pass the checks ahead of its
// own, and changing the order of checks in a parser can change which line is expected here.
TEST(PtpSigmaBlocks, EveryHostileBlockIsRefusedWithItsOneWarning) {
    // Offsets patched below: length at 0, entry count at 4, then the one entry from 8 on with its
    // count at 12 and its value offset at 16. The length leaves out its own four bytes, so 28
    // describes the region of 32 and the checksum is the 33rd byte; a length of 29 would need 34.
    const Bytes8 oneLong = test::sigmaIfdBlock({{7, 1, 8, Bytes8(8, 0xAB)}});  // region 32, value at 24
    // A CamStatus2 is a bare region without the IFD block's closing checksum. Its first entry, tag
    // 1, holds the offset of the checksum byte, and that value sits at 16, where a case below
    // overwrites it with the size, one past the last valid offset.
    const Bytes8 status = test::sigmaCamStatus2(0x0003, {0x9012}, {4});
    // Many cases sit one step past a limit. Mask 0x0201 needs 2 + 1 + 2 = 5 bytes and gets 4; mask
    // 0x0001 accounts for 3 of 4. A value of 8 bytes at 25 ends at 33, past region 32. A 24-byte
    // file record at 12 needs 36 bytes and gets 35. Counts near 2^32 check that sizes are not
    // computed in a type that wraps: offset 0xFFFFFFF0 plus 8 still fits 32 bits, but offset
    // 0xFFFFFFFF plus 24 would come out as 23.
    const std::vector<HostileBlock> cases = {
        {"empty fixed block", captStatus, {}, "ptp/sigma: CaptStatus block of 0 bytes is shorter than its length"},
        {"one byte fixed block", captStatus, {0x00}, "ptp/sigma: CaptStatus block of 1 bytes is shorter than its length"},
        {"fixed block cut", captStatus, {0x06, 1, 2, 3}, "ptp/sigma: CaptStatus block of 4 bytes is shorter than its length"},
        {"fixed block checksum", captStatus, {0x06, 1, 2, 3, 4, 5, 6, 0x16}, "ptp/sigma: CaptStatus checksum mismatch"},
        {"CaptStatus of 5 bytes", captStatus, test::sigmaFixedBlock({1, 2, 3, 4, 5}),
         "ptp/sigma: CaptStatus payload of 5 bytes, expected 6"},
        {"DataGroup checksum", dataGroup(SIGMA_DATA_GROUP1_LAYOUT), {0x02, 0x00, 0x00, 0x03},
         "ptp/sigma: DataGroup checksum mismatch"},
        {"DataGroup cut", dataGroup(SIGMA_DATA_GROUP1_LAYOUT), {0x05, 0x01},
         "ptp/sigma: DataGroup block of 2 bytes is shorter than its length"},
        {"DataGroup without mask", dataGroup(SIGMA_DATA_GROUP1_LAYOUT), test::sigmaFixedBlock({0x01}),
         "ptp/sigma: DataGroup of 1 bytes has no FieldsPresent"},
        {"DataGroup mask needs a 6-byte field", dataGroup(SIGMA_DATA_GROUP4_LAYOUT),
         test::sigmaFixedBlock({0x00, 0x08, 1, 2, 3, 4, 5}),
         "ptp/sigma: DataGroup FieldsPresent 0x0800 needs more than its 7 bytes"},
        {"DataGroup mask needs a second field", dataGroup(SIGMA_DATA_GROUP1_LAYOUT),
         test::sigmaFixedBlock({0x01, 0x02, 0x05, 0x34}),
         "ptp/sigma: DataGroup FieldsPresent 0x0201 needs more than its 4 bytes"},
        {"DataGroup bytes left over", dataGroup(SIGMA_DATA_GROUP1_LAYOUT), test::sigmaFixedBlock({0x01, 0x00, 7, 8}),
         "ptp/sigma: DataGroup FieldsPresent 0x0001 accounts for 3 of its 4 bytes"},
        {"IFD of 12 bytes", ifdBlock, Bytes8(12, 0), "ptp/sigma: IFD block of 12 bytes is too short"},
        {"IFD length past the block", ifdBlock, patched32(oneLong, 0, 29), "ptp/sigma: IFD length 29 exceeds its 33 bytes"},
        {"IFD length of 2^32 - 1", ifdBlock, patched32(oneLong, 0, 0xFFFFFFFF),
         "ptp/sigma: IFD length 4294967295 exceeds its 33 bytes"},
        {"IFD checksum", ifdBlock, [&] { Bytes8 b = oneLong; b.back() ^= 1; return b; }(), "ptp/sigma: IFD checksum mismatch"},
        {"IFD region below 12", ifdBlock, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0}, "ptp/sigma: IFD region of 11 bytes is too short"},
        {"IFD entry count", ifdBlock, resealed(patched32(test::sigmaIfdBlock({{1, 1, 1, {2}}}), 4, 2)),
         "ptp/sigma: IFD claims 2 entries in 24 bytes"},
        {"IFD entry count of 2^32 - 1", ifdBlock, resealed(patched32(oneLong, 4, 0xFFFFFFFF)),
         "ptp/sigma: IFD claims 4294967295 entries in 32 bytes"},
        {"IFD value running past", ifdBlock, resealed(patched32(oneLong, 16, 25)),
         "ptp/sigma: IFD tag 0x0007 value of 8 bytes at 25 runs past 32"},
        {"IFD value offset beyond", ifdBlock, resealed(patched32(oneLong, 16, 0xFFFFFFF0)),
         "ptp/sigma: IFD tag 0x0007 value of 8 bytes at 4294967280 runs past 32"},
        {"IFD count of 2^32 - 1 LONGs", ifdBlock, resealed(patched32(oneLong, 12, 0xFFFFFFFF)),
         "ptp/sigma: IFD tag 0x0007 value of 4294967295 bytes at 24 runs past 32"},
        {"ConfigApi over a bad IFD", apiConfig, Bytes8(5, 0), "ptp/sigma: IFD block of 5 bytes is too short"},
        {"CamStatus2 of 11 bytes", camStatus, Bytes8(11, 0), "ptp/sigma: IFD region of 11 bytes is too short"},
        {"CamStatus2 checksum offset at the end", camStatus,
         [&] { Bytes8 b = status; return patched32(b, 16, uint32_t(b.size())); }(),
         "ptp/sigma: CamStatus2 checksum offset lies outside its " + std::to_string(status.size()) + " bytes"},
        {"CamStatus2 checksum offset of two values", camStatus,
         test::sigmaIfdRegion({{1, 3, 2, test::sigmaBytes16({1, 2})}, {2, 3, 1, test::sigmaBytes16({3})}}),
         "ptp/sigma: CamStatus2 checksum offset lies outside its 36 bytes"},
        {"CamStatus2 checksum offset of text", camStatus, test::sigmaIfdRegion({test::sigmaText(1, "ab")}),
         "ptp/sigma: CamStatus2 checksum offset lies outside its 24 bytes"},
        {"CamStatus2 checksum", camStatus, [&] { Bytes8 b = status; b.back() ^= 0x80; return b; }(),
         "ptp/sigma: CamStatus2 checksum mismatch"},
        {"CamStatus2 without tag 2", camStatus, test::sigmaIfdRegion({{4, 3, 1, test::sigmaBytes16({0x9012})}}),
         "ptp/sigma: CamStatus2 carries no CameraStatus"},
        {"CamStatus2 with tag 2 of text", camStatus, test::sigmaIfdRegion({test::sigmaText(2, "ok")}),
         "ptp/sigma: CamStatus2 carries no CameraStatus"},
        {"PictFileInfo2 of 7 bytes", pictFiles, Bytes8(7, 0), "ptp/sigma: PictFileInfo2 of 7 bytes is too short"},
        {"PictFileInfo2 claiming a file in 8 bytes", pictFiles, WireBytes().u32(0).u32(1),
         "ptp/sigma: PictFileInfo2 claims 1 files in 8 bytes"},
        {"PictFileInfo2 claiming 2^32 - 1 files", pictFiles, WireBytes().u32(0).u32(0xFFFFFFFF).u32(12),
         "ptp/sigma: PictFileInfo2 claims 4294967295 files in 12 bytes"},
        {"PictFileInfo2 record of 23 bytes", pictFiles, WireBytes().u32(0).u32(1).u32(12).raw(Bytes8(23, 0)),
         "ptp/sigma: PictFileInfo2 record 0 at 12 runs past its 35 bytes"},
        {"PictFileInfo2 record beyond", pictFiles, WireBytes().u32(0).u32(1).u32(0xFFFFFFFF).raw(Bytes8(24, 0)),
         "ptp/sigma: PictFileInfo2 record 0 at 4294967295 runs past its 36 bytes"},
        {"chunk of 7 bytes", chunk, Bytes8(7, 0), "ptp/sigma: picture chunk of 7 bytes is too short"},
        {"chunk length past its bytes", chunk, WireBytes().u32(5).raw(Bytes8(8, 0)),
         "ptp/sigma: picture chunk length 5 exceeds its 12 bytes"},
        {"chunk length of 2^32 - 1", chunk, WireBytes().u32(0xFFFFFFFF).raw(Bytes8(8, 0)),
         "ptp/sigma: picture chunk length 4294967295 exceeds its 12 bytes"},
        {"chunk padding past its bytes", chunk, test::sigmaChunk({1, 2}, 0, 0, 3, 0),
         "ptp/sigma: picture chunk padding runs past its 12 bytes"},
        {"chunk padding count of 255", chunk,
         [] {
             // Four length bytes, two data bytes and two status bytes put the padding count at
             // index 8. The helper writes a well-formed count first, then 255 replaces it, far
             // more than the 13 bytes can hold.
             Bytes8 b = test::sigmaChunk({1, 2}, 0, 1, 0, 4);
             b[8] = 0xFF;
             return b;
         }(),
         "ptp/sigma: picture chunk padding runs past its 13 bytes"},
    };
    for (const HostileBlock& c : cases) {
        // A new capture per case keeps an earlier case's warning out of this one. It has to exist
        // before the parser runs, or the line would be missed.
        test::LogCapture log;
        const Bytes8 copy = c.bytes;  // a private copy, so a read past it lands outside
        EXPECT_FALSE(c.parse(copy)) << c.name;
        // Comparing with a list of one also fails when a parser goes on after its first refusal
        // and logs a second line.
        EXPECT_EQ(warnings(log), std::vector<std::string>{c.warning}) << c.name;
    }
}

// The length byte counts the payload alone, without itself or the checksum, so 255 is the largest
// payload and an empty one encodes as 00 00. Parsing needs at least the announced bytes and
// tolerates more.
TEST(PtpSigmaBlocks, FixedBlocksEncodeUpTo255BytesAndParseIgnoringWhatFollows) {
    PtpBuffer buffer;
    EXPECT_TRUE(ptpSigmaEncodeFixed({}, buffer));
    EXPECT_EQ(payloadOf(buffer), (Bytes8{0x00, 0x00}));
    const Bytes8 big(255, 0xEE);
    ASSERT_TRUE(ptpSigmaEncodeFixed(big, buffer));
    EXPECT_EQ(payloadOf(buffer), test::sigmaFixedBlock(big));
    // Kept in a named vector because fixedPayload returns a span, which owns no bytes; the block
    // has to live until the comparison below has read it.
    const Bytes8 encoded = payloadOf(buffer);
    const std::optional<std::span<const uint8_t>> back = sigma_internal::fixedPayload(encoded, "Test");
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes8(back->begin(), back->end()), big);

    // 256 does not fit the length byte. The refusal also clears the 255-byte payload encoded just
    // before, unlike a refused IFD, which leaves the buffer's content in place.
    EXPECT_FALSE(ptpSigmaEncodeFixed(Bytes8(256, 0xEE), buffer));
    EXPECT_EQ(buffer.size(), PtpBuffer::HEADER_BYTES);  // left reset

    test::LogCapture log;
    // The temporary block is gone after this statement, so the returned span may be asked for its
    // size but its bytes must not be read.
    const std::optional<std::span<const uint8_t>> empty = sigma_internal::fixedPayload(Bytes8{0x00, 0x00}, "Test");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    Bytes8 followed = test::sigmaFixedBlock({1, 2, 3, 4, 5, 6, 7});
    followed.insert(followed.end(), {0xFF, 0xFF, 0xFF});
    // The payload bytes 4 and 5 form the 16-bit value 0x0504, low byte first. The struct lists
    // that value first although it comes fourth in the block.
    const std::optional<PtpSigmaCaptStatus> parsed = ptpParseSigmaCaptStatus(followed);
    ASSERT_TRUE(parsed);  // the seventh byte and what follows the block are ignored
    EXPECT_EQ(*parsed, (PtpSigmaCaptStatus{0x0504, 1, 2, 3, 6}));
    EXPECT_TRUE(warnings(log).empty());
}

// Traced by hand: length 5 covers the mask 01 02, the one-byte field 0 (05) and the two-byte field
// 9 (34 12). The checksum is the low byte of the sum of everything before it: 05 + 01 + 02 + 05 +
// 34 + 12 = 53 in hex.
TEST(PtpSigmaBlocks, DataGroupOneWithMask0201IsWrittenAndReadBack) {
    PtpSigmaDataGroup group;
    group.fieldsPresent = 0x0201;
    group.values[0] = 5;
    group.values[9] = 0x1234;
    PtpBuffer buffer;
    ptpSigmaEncodeDataGroup(group, SIGMA_DATA_GROUP1_LAYOUT, buffer);
    EXPECT_EQ(payloadOf(buffer), (Bytes8{0x05, 0x01, 0x02, 0x05, 0x34, 0x12, 0x53}));
    EXPECT_EQ(ptpParseSigmaDataGroup(payloadOf(buffer), SIGMA_DATA_GROUP1_LAYOUT), group);

    // An empty mask is a valid group, not a refusal. It equals a default group, so fields that are
    // not present must be left at zero.
    const std::optional<PtpSigmaDataGroup> none = ptpParseSigmaDataGroup(Bytes8{0x02, 0x00, 0x00, 0x02}, SIGMA_DATA_GROUP1_LAYOUT);
    EXPECT_EQ(none, PtpSigmaDataGroup{});

    std::array<uint64_t, 16> values{};
    // Bit 11 of this layout is a six-byte field, so the value has to be gathered in 64 bits; a
    // 32-bit step on the way would lose 0x6655.
    values[11] = 0x665544332211;
    EXPECT_EQ(ptpParseSigmaDataGroup(test::sigmaDataGroupBlock(0x0800, values, SIGMA_DATA_GROUP4_LAYOUT),
                                     SIGMA_DATA_GROUP4_LAYOUT)->values[11],
              0x665544332211u);
}

// Every field of every layout with seeded values cut to the field's width: the encoder writes what
// the hand-laid block holds, and the parser gives back the group.
TEST(PtpSigmaBlocks, DataGroupsRoundTripOverAllFiveLayouts) {
    // The fixed seed makes a failure repeatable. The generator is shared by the masks and the
    // values of the loops below, so adding a mask or a layout changes the numbers drawn after it.
    std::mt19937_64 random(59);
    const PtpSigmaDataGroupId ids[] = {PtpSigmaDataGroupId::Group1, PtpSigmaDataGroupId::Group2,
                                       PtpSigmaDataGroupId::Group3, PtpSigmaDataGroupId::Group4,
                                       PtpSigmaDataGroupId::Group5};
    for (PtpSigmaDataGroupId id : ids) {
        const PtpSigmaLayout& layout = ptpSigmaDataGroupLayout(id);
        // No field, every field, the first and last, bit 11 alone, a mixed pattern and one drawn
        // mask, which differs from layout to layout because it is drawn inside the outer loop.
        for (uint32_t mask : {0x0000u, 0xFFFFu, 0x8001u, 0x0800u, 0x5A5Au, uint32_t(random() & 0xFFFF)}) {
            PtpSigmaDataGroup group;
            group.fieldsPresent = uint16_t(mask);
            // Widths are in bytes: a width of 2 keeps the low 16 bits. Width 8 is taken apart
            // because shifting a 64-bit one by 64 is undefined. Values must be cut, since bits
            // beyond the width are not written and the group would not compare equal afterwards;
            // fields outside the mask stay zero for the same reason.
            for (int i = 0; i < 16; ++i)
                if (mask & (1u << i))
                    group.values[i] = layout[i] == 8 ? random() : random() & ((uint64_t(1) << (8 * layout[i])) - 1);
            PtpBuffer buffer;
            ptpSigmaEncodeDataGroup(group, layout, buffer);
            EXPECT_EQ(payloadOf(buffer), test::sigmaDataGroupBlock(group.fieldsPresent, group.values, layout))
                << int(id) << " " << mask;
            EXPECT_EQ(ptpParseSigmaDataGroup(payloadOf(buffer), layout), group) << int(id) << " " << mask;
        }
    }
    // An unknown id falls back to the layout of group 1. Comparing addresses shows that the very
    // same object is returned, not a copy or another layout with equal widths.
    EXPECT_EQ(&ptpSigmaDataGroupLayout(PtpSigmaDataGroupId(9)), &SIGMA_DATA_GROUP1_LAYOUT);
}

TEST(PtpSigmaBlocks, IfdsRoundTripWithInlineOutOfLineAndBoundaryValues) {
    // Four bytes fit in the entry itself and five do not, so these cases put values on both sides
    // of that limit. They also hold an entry of count 0 with no data, repeated tags and tag 9
    // ahead of tag 1: entries have to come back in the order given, neither sorted nor merged.
    const PtpSigmaIfd cases[] = {
        {},
        {{{2}, 1, 1, PtpSigmaIfdType::BYTE}},
        {{{1, 2, 3, 4}, 1, 2, PtpSigmaIfdType::LONG}, {{1, 2, 3, 4, 5}, 5, 3, PtpSigmaIfdType::BYTE}},
        {{{}, 0, 9, PtpSigmaIfdType::SHORT}, {{'A', 'B', 'C', 0, 0}, 5, 1, PtpSigmaIfdType::ASCII}},
        {{Bytes8(8, 0x11), 1, 1, PtpSigmaIfdType::DOUBLE}, {Bytes8(8, 0x22), 1, 1, PtpSigmaIfdType::RATIONAL},
         {{0xFF, 0xFF}, 1, 1, PtpSigmaIfdType::SSHORT}, {Bytes8(12, 0x33), 3, 1, PtpSigmaIfdType::SLONG}},
        {{{0, 0, 0x80, 0x3F}, 1, 5, PtpSigmaIfdType::FLOAT}, {{1, 2, 3}, 3, 5, PtpSigmaIfdType::UNDEFINED},
         {{0x80}, 1, 5, PtpSigmaIfdType::SBYTE}, {Bytes8(16, 0x44), 2, 5, PtpSigmaIfdType::SRATIONAL}},
    };
    for (const PtpSigmaIfd& ifd : cases) {
        PtpBuffer buffer;
        ASSERT_TRUE(ptpSigmaEncodeIfd(ifd, buffer));
        // The expected block comes from the test's own wire helper, so an encoder and a parser
        // that share the same mistake cannot agree their way through. The helper's entry takes
        // tag, type, count and data, a different order from PtpSigmaIfdEntry.
        std::vector<SigmaWireEntry> wire;
        for (const PtpSigmaIfdEntry& e : ifd)
            wire.push_back({e.tag, e.type, e.count, e.data});
        EXPECT_EQ(payloadOf(buffer), test::sigmaIfdBlock(wire));
        EXPECT_EQ(ptpParseSigmaIfd(payloadOf(buffer)), ifd);
    }
}

TEST(PtpSigmaBlocks, IfdEntriesAreReadAsTheirTypeSays) {
    // A 4-byte value is inline, a 5-byte one out of line and may end exactly at the region's end;
    // an entry of type 13 is dropped while its neighbours remain.
    const Bytes8 block = test::sigmaIfdBlock({{1, 4, 1, {1, 0, 0, 0}}, {2, 13, 1, {9}}, {3, 1, 5, {1, 2, 3, 4, 5}}});
    const std::optional<PtpSigmaIfd> parsed = ptpParseSigmaIfd(block);
    ASSERT_TRUE(parsed);
    // Must hold before the entries are read below. Parsing drops the entry of type 13 and goes on,
    // whereas encoding an entry of that type is refused.
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ(parsed->at(0), (PtpSigmaIfdEntry{{1, 0, 0, 0}, 1, 1, PtpSigmaIfdType::LONG}));
    EXPECT_EQ(parsed->at(1), (PtpSigmaIfdEntry{{1, 2, 3, 4, 5}, 5, 3, PtpSigmaIfdType::BYTE}));
    EXPECT_EQ(block.size(), 8 + 3 * 12 + 4 + 5 + 1u);  // the 5 bytes end where the checksum starts

    // With a repeated tag the first entry wins. The result is a pointer into the vector itself, so
    // it lasts no longer than the vector and its elements do.
    const PtpSigmaIfd duplicated = {{{1}, 1, 7, PtpSigmaIfdType::BYTE}, {{2}, 1, 7, PtpSigmaIfdType::BYTE}};
    EXPECT_EQ(ptpSigmaIfdFind(duplicated, 7), &duplicated[0]);
    EXPECT_EQ(ptpSigmaIfdFind(duplicated, 8), nullptr);

    struct IntegerCase {
        PtpSigmaIfdEntry entry;
        std::vector<int64_t> values;
    };
    // The type decides the width and the sign: FF FF is -1 as SSHORT and 65535 as SHORT, and a
    // LONG of four FF bytes stays positive because the results are 64-bit. The count decides how
    // much is read, so the third byte of a one-value SHORT is ignored. FLOAT and ASCII entries
    // give an empty list.
    const IntegerCase integers[] = {
        {{{0xFF, 0xFF}, 1, 1, PtpSigmaIfdType::SSHORT}, {-1}},
        {{{0xFF, 0xFF}, 1, 1, PtpSigmaIfdType::SHORT}, {65535}},
        {{{0x01, 0x02, 0x03}, 1, 1, PtpSigmaIfdType::SHORT}, {0x0201}},
        {{{0xFF, 0x7F}, 2, 1, PtpSigmaIfdType::SBYTE}, {-1, 127}},
        {{{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 2, 1, PtpSigmaIfdType::SLONG}, {-1, 1}},
        {{{0xFF, 0xFF, 0xFF, 0xFF}, 1, 1, PtpSigmaIfdType::LONG}, {4294967295}},
        {{{0xFF}, 1, 1, PtpSigmaIfdType::BYTE}, {255}},
        {{{0, 0, 0x80, 0x3F}, 1, 1, PtpSigmaIfdType::FLOAT}, {}},
        {{{'1', 0}, 2, 1, PtpSigmaIfdType::ASCII}, {}},
    };
    for (const IntegerCase& c : integers)
        EXPECT_EQ(ptpSigmaIfdIntegers(c.entry), c.values) << c.entry.type;

    // The text ends at the first NUL, or at the end of the data when there is none. An entry of
    // another type reads as an empty string even if its bytes would be printable.
    EXPECT_EQ(ptpSigmaIfdString({{0x41, 0x42, 0x43, 0, 0}, 5, 1, PtpSigmaIfdType::ASCII}), "ABC");
    EXPECT_EQ(ptpSigmaIfdString({{0x41, 0x42, 0x43}, 3, 1, PtpSigmaIfdType::ASCII}), "ABC");
    EXPECT_EQ(ptpSigmaIfdString({{0x41, 0x42, 0x43, 0}, 4, 1, PtpSigmaIfdType::BYTE}), "");
}

TEST(PtpSigmaBlocks, AnIfdEntryWhoseDataDisagreesWithItsCountIsRefusedAndTheBufferKept) {
    PtpBuffer buffer;
    // The buffer is filled first so that a kept buffer can be told from one that was reset or half
    // written.
    ASSERT_TRUE(ptpSigmaEncodeFixed(Bytes8{1, 2, 3}, buffer));
    const Bytes8 before = payloadOf(buffer);
    // Two SHORTs need 4 bytes and get 3, one DOUBLE needs 8 and gets 4, and types 13 and 0 have no
    // size. In the second and third case a good entry comes first, so an encoder that wrote while
    // still checking would change the buffer before it reached the bad one.
    const PtpSigmaIfd malformed[] = {
        {{{1, 2, 3}, 2, 1, PtpSigmaIfdType::SHORT}},
        {{{2}, 1, 1, PtpSigmaIfdType::BYTE}, {{1}, 1, 2, 13}},
        {{{2}, 1, 1, PtpSigmaIfdType::BYTE}, {{1, 2, 3, 4}, 1, 2, PtpSigmaIfdType::DOUBLE}},
        {{{}, 1, 1, 0}},
    };
    for (const PtpSigmaIfd& ifd : malformed) {
        EXPECT_FALSE(ptpSigmaEncodeIfd(ifd, buffer));
        EXPECT_EQ(payloadOf(buffer), before);
    }
}

// CaptStatus, CamStatus2 and ConfigApi read from blocks laid out by hand.
TEST(PtpSigmaRecords, StatusAndConfigurationRecordsAreRead) {
    test::LogCapture log;
    // Bytes 02 80 are the 16-bit value 0x8002, which the struct holds in front of the single bytes
    // 9, 3, 10 and 1.
    EXPECT_EQ(ptpParseSigmaCaptStatus(test::sigmaFixedBlock({9, 3, 10, 0x02, 0x80, 1})),
              (PtpSigmaCaptStatus{0x8002, 9, 3, 10, 1}));

    EXPECT_EQ(ptpParseSigmaCamStatus(test::sigmaCamStatus2(0x0102, {0x9012, 0x9027}, {5, 6})),
              (PtpSigmaCamStatus{{0x9012, 0x9027}, {5, 6}, 0x0102}));
    // Without tag 1 there is no checksum test; tag 1 of count 0 is the same; lists may be missing.
    EXPECT_EQ(ptpParseSigmaCamStatus(test::sigmaCamStatus2(7, {}, {}, false)), (PtpSigmaCamStatus{{}, {}, 7}));
    // The status is a LONG of 0x10009 here and is cut to its low 16 bits, which gives 9.
    EXPECT_EQ(ptpParseSigmaCamStatus(test::sigmaIfdRegion({{1, 4, 0, {}}, {2, 4, 1, test::sigmaBytes32({0x10009})}})),
              (PtpSigmaCamStatus{{}, {}, 9}));

    // Type 11 is FLOAT, and 00 00 80 3F with the low byte first is 0x3F800000, the bit pattern of
    // 1.0. The next block carries the same four bytes as a LONG, which must not be taken for a
    // version.
    const Bytes8 config = test::sigmaIfdBlock({test::sigmaText(1, "fp L"), test::sigmaText(2, "93929000"),
                                               test::sigmaText(3, "2.01"), {5, 11, 1, {0, 0, 0x80, 0x3F}}});
    EXPECT_EQ(ptpParseSigmaApiConfig(config), (PtpSigmaApiConfig{"fp L", "93929000", "2.01", 1.0f}));
    // A version of another type and texts of another type read as nothing; the record still comes.
    const Bytes8 odd = test::sigmaIfdBlock({{1, 1, 3, {'f', 'p', 0}}, {5, 4, 1, {0, 0, 0x80, 0x3F}}});
    EXPECT_EQ(ptpParseSigmaApiConfig(odd), PtpSigmaApiConfig{});
    // Checked at this point so that it covers the accepted records above and leaves out whatever
    // the refused permissions below may log.
    EXPECT_TRUE(warnings(log).empty());

    EXPECT_EQ(ptpParseSigmaOpPermission(test::sigmaIfdBlock({{1, 1, 1, {2}}})), PtpSigmaOpPermission(2));
    // The permission may come as a SHORT, of which the low byte counts: 0x0301 gives 1. Two values
    // under tag 1, or no tag 1 at all, give no permission.
    EXPECT_EQ(ptpParseSigmaOpPermission(test::sigmaIfdBlock({{1, 3, 1, {0x01, 0x03}}})), PtpSigmaOpPermission(1));
    EXPECT_FALSE(ptpParseSigmaOpPermission(test::sigmaIfdBlock({{1, 1, 2, {2, 3}}})));
    EXPECT_FALSE(ptpParseSigmaOpPermission(test::sigmaIfdBlock({{2, 1, 1, {2}}})));
}

TEST(PtpSigmaRecords, PictureChunksTellWhetherMoreFollows) {
    struct ChunkCase {
        Bytes8 bytes;
        uint8_t status1, status2, padding;
        bool more;
    };
    // Either status being 1 means that more follows, even when the chunk carries no data. Padding
    // has no say in it: five padding bytes with both statuses at zero still end the transfer, and
    // they must not show up in the returned bytes.
    const ChunkCase cases[] = {
        {{1, 2, 3}, 0, 0, 0, false},
        {{1, 2, 3}, 1, 0, 2, true},
        {{1, 2, 3}, 0, 1, 0, true},
        {{}, 0, 1, 0, true},
        {{}, 0, 0, 5, false},
    };
    for (const ChunkCase& c : cases) {
        const Bytes8 payload = test::sigmaChunk(c.bytes, c.status1, c.status2, c.padding);
        const std::optional<PtpSigmaPictFileChunk> parsed = ptpParseSigmaPictFileChunk(payload);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(Bytes8(parsed->bytes.begin(), parsed->bytes.end()), c.bytes);
        EXPECT_EQ(parsed->more, c.more);
    }
}

TEST(PtpSigmaRecords, PictFileInfo2ReadsTextsFromTheBaseMoreNamesAgreeWith) {
    // A name agrees when it ends in the record's extension, which is how the parser tells the two
    // possible offset bases apart. The lower-case x3f next to a name in capitals also shows that
    // the extension is returned as it was stored.
    const std::vector<test::SigmaWireFile> files = {
        {0x1000, 5000, "JPG", "DCIM", "SDIM0001.JPG", 6000, 4000},
        {0x2000, 9000, "x3f", "DCIM", "SDIM0002.X3F", 6000, 4000},
    };
    // The same files are laid out with text offsets counted from the record and then from the
    // payload's start. Nothing in the call tells the parser which it is, and both must give equal
    // results.
    for (bool fromRecord : {true, false}) {
        const auto parsed = ptpParseSigmaPictFileInfo(test::sigmaPictFileInfo2(files, fromRecord));
        ASSERT_TRUE(parsed) << fromRecord;
        ASSERT_EQ(parsed->size(), 2u);
        EXPECT_EQ(parsed->at(0), (PtpSigmaPictFile{"JPG", "DCIM", "SDIM0001.JPG", 0x1000, 5000, 6000, 4000}));
        EXPECT_EQ(parsed->at(1), (PtpSigmaPictFile{"x3f", "DCIM", "SDIM0002.X3F", 0x2000, 9000, 6000, 4000}));
    }

    // No name agrees either way: a tie, read from the payload's start (where these offsets, meant
    // from the record, land inside the records and read as nothing printable).
    const std::vector<test::SigmaWireFile> unnamed = {{1, 2, "JPG", "A", "NOEXT", 3, 4}};
    const auto tie = ptpParseSigmaPictFileInfo(test::sigmaPictFileInfo2(unnamed, true));
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->at(0).fileName, "");
    const auto tieFromPayload = ptpParseSigmaPictFileInfo(test::sigmaPictFileInfo2(unnamed, false));
    EXPECT_EQ(tieFromPayload->at(0).fileName, "NOEXT");

    // A count of zero in the smallest accepted payload is an empty list, which callers can tell
    // from the missing value of a refusal.
    EXPECT_EQ(ptpParseSigmaPictFileInfo(Bytes8(WireBytes().u32(0).u32(0))), std::vector<PtpSigmaPictFile>{});
}

TEST(PtpSigmaRecords, PictFileInfo2TextsFollowTheCStringRules) {
    struct TextCase {
        const char* name;
        test::SigmaWireFile file;
        PtpSigmaPictFile expected;
    };
    // A text that breaks the rules becomes empty by itself while the rest of its record is still
    // read. JPEG fills the extension without leaving room for an end, 0x7F and 0x1F are not
    // printable, and an empty text stays empty. The name .JPG is kept as it is.
    const TextCase cases[] = {
        {"four-character extension", {1, 2, "JPEG", "T", "A.JPEG", 3, 4}, {"", "T", "A.JPEG", 1, 2, 3, 4}},
        {"0x7F in the name", {1, 2, "JPG", "T", "A\x7F.JPG", 3, 4}, {"JPG", "T", "", 1, 2, 3, 4}},
        {"control byte in the first text", {1, 2, "JPG", "\x1F", "B.JPG", 3, 4}, {"JPG", "", "B.JPG", 1, 2, 3, 4}},
        {"empty first text", {1, 2, "JPG", "", "B.JPG", 3, 4}, {"JPG", "", "B.JPG", 1, 2, 3, 4}},
        {"name no longer than its extension", {1, 2, "JPG", "T", ".JPG", 3, 4}, {"JPG", "T", ".JPG", 1, 2, 3, 4}},
    };
    for (const TextCase& c : cases) {
        // The offsets count from the payload's start because that base wins a tie. Some of these
        // files have no usable name or extension, so no name can vote and record-based offsets
        // would be misread.
        const auto parsed = ptpParseSigmaPictFileInfo(test::sigmaPictFileInfo2({c.file}, false));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->at(0), c.expected) << c.name;
    }
    // A text that runs to the end of the payload without a NUL is none.
    Bytes8 cut = test::sigmaPictFileInfo2({{1, 2, "JPG", "T", "C.JPG", 3, 4}}, false);
    // The file name is the last text in the payload, so dropping one byte removes its NUL. The
    // parser must stop at the end and return an empty name, not the part it has seen.
    cut.pop_back();
    EXPECT_EQ(ptpParseSigmaPictFileInfo(cut)->at(0).fileName, "");
}

}  // namespace
}  // namespace qz
