// Sigma APEX stops: the four tables and their singled-out rows, lookups by signed code, field
// conversions, and the expansion of camera ranges, hostile ones included.
#include <gtest/gtest.h>

#include <limits>

#include "ptp/qzptp_sigma_apex.h"

namespace qz {
namespace {

using Kind = PtpSigmaApexKind;

// Keeps order and duplicates, so comparing two code lists also catches a stop that is missing,
// repeated or out of place.
std::vector<int16_t> codesOf(const std::vector<PtpSigmaApexStop>& stops) {
    std::vector<int16_t> codes;
    for (const PtpSigmaApexStop& s : stops)
        codes.push_back(s.code);
    return codes;
}

// The sizes catch a lost or added row and the strict less-than catches a repeated or misplaced
// one; the singled-out rows then check labels and values that neither would notice. A kind cast
// from 4, outside the four named ones, has to give an empty table.
TEST(PtpSigmaApex, TablesHoldTheirRowsInAscendingCodeOrder) {
    const std::pair<Kind, size_t> sizes[] = {
        {Kind::ShutterSpeed, 73}, {Kind::Aperture, 69}, {Kind::Iso, 43}, {Kind::Compensation, 45}};
    for (const auto& [kind, rows] : sizes) {
        const std::span<const PtpSigmaApexStop> table = ptpSigmaApexTable(kind);
        EXPECT_EQ(table.size(), rows) << int(kind);
        for (size_t i = 1; i < table.size(); ++i)
            EXPECT_LT(table[i - 1].code, table[i].code) << int(kind) << " row " << i;
    }
    EXPECT_TRUE(ptpSigmaApexTable(Kind(4)).empty());

    struct Row {
        Kind kind;
        int16_t code;
        PtpSigmaApexStop stop;
    };
    // A stop's middle number has its own unit per kind: 1/10000 s for shutter, hundredths for
    // aperture, the plain number for ISO, thousandths of a stop for compensation. Fractions are
    // cut, so 1/160 s (62.5) is 62 and 1/8000 s (1.25) is 1. Codes count eighths of a stop, with
    // thirds rounded: +1/3 stop is 2.67 eighths and has code 3.
    const Row rows[] = {
        {Kind::ShutterSpeed, 16, {"30\"", 300000, 16}},
        {Kind::ShutterSpeed, 56, {"1\"", 10000, 56}},
        {Kind::ShutterSpeed, 68, {"0.3\"", 3000, 68}},
        {Kind::ShutterSpeed, 72, {"1/4", 2500, 72}},
        {Kind::ShutterSpeed, 115, {"1/160", 62, 115}},
        {Kind::ShutterSpeed, 120, {"1/250", 40, 120}},
        {Kind::ShutterSpeed, 133, {"1/800", 12, 133}},
        {Kind::ShutterSpeed, 152, {"1/4000", 2, 152}},
        {Kind::ShutterSpeed, 160, {"1/8000", 1, 160}},
        {Kind::Aperture, 8, {"f/1.0", 100, 8}},
        {Kind::Aperture, 32, {"f/2.8", 280, 32}},
        {Kind::Aperture, 61, {"f/10", 1000, 61}},
        {Kind::Aperture, 144, {"f/362", 36200, 144}},
        {Kind::Iso, 0, {"6", 6, 0}},
        {Kind::Iso, 48, {"400", 400, 48}},
        {Kind::Iso, 112, {"102400", 102400, 112}},
        {Kind::Compensation, -51, {"-6.3", -6333, -51}},
        {Kind::Compensation, -4, {"-0.5", -500, -4}},
        {Kind::Compensation, 0, {"0.0", 0, 0}},
        {Kind::Compensation, 3, {"+0.3", 333, 3}},
        {Kind::Compensation, 51, {"+6.3", 6333, 51}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ptpSigmaApexStop(r.kind, r.code), r.stop) << int(r.kind) << " " << r.code;
}

// The field byte 0xCD means 205 for the unsigned kinds but 205 - 256 = -51 for compensation.
// Lookups take the converted code, so the raw 205 finds no compensation row while -51 does.
TEST(PtpSigmaApex, LookupsAndFieldsUseTheSignedCodeForCompensationOnly) {
    EXPECT_FALSE(ptpSigmaApexStop(Kind::Compensation, 205));
    EXPECT_TRUE(ptpSigmaApexStop(Kind::Compensation, -51));
    EXPECT_FALSE(ptpSigmaApexStop(Kind::Compensation, 28));  // ±3.5 has no row
    // Lookups match exactly and do not round to a neighbour: 17 is one above the 30 s row, yet it
    // finds nothing.
    EXPECT_FALSE(ptpSigmaApexStop(Kind::ShutterSpeed, 17));
    EXPECT_FALSE(ptpSigmaApexStop(Kind(7), 16));

    EXPECT_EQ(ptpSigmaApexCode(Kind::Compensation, 0xCD), -51);
    EXPECT_EQ(ptpSigmaApexCode(Kind::ShutterSpeed, 0xCD), 205);
    EXPECT_EQ(ptpSigmaApexCode(Kind::Aperture, 0xCD), 205);
    EXPECT_EQ(ptpSigmaApexCode(Kind::Iso, 0xCD), 205);
    EXPECT_EQ(ptpSigmaApexCode(Kind::Compensation, 0x1203), 3);  // only the low byte counts
    EXPECT_EQ(ptpSigmaApexField(-51), 205);
    EXPECT_EQ(ptpSigmaApexCode(Kind::Compensation, ptpSigmaApexField(-51)), -51);
    EXPECT_EQ(ptpSigmaApexField(160), 160);
}

TEST(PtpSigmaApex, RangesExpandToTheStopsTheyAllow) {
    // A range is minimum, maximum and step in 1/256 stop. Here -1280 is -5 stops, 40 codes below
    // the 1 s code 56, which gives 16; 3328 is +13 stops, which gives 56 + 104 = 160. The step 85
    // stands for a third, so 18 stops hold 54 thirds plus the starting position: 55.
    const std::vector<PtpSigmaApexStop> shutter = ptpSigmaApexRange(Kind::ShutterSpeed, std::vector<int64_t>{-1280, 3328, 85});
    ASSERT_EQ(shutter.size(), 55u);
    EXPECT_EQ(shutter.front().label, "30\"");
    EXPECT_EQ(shutter.back().label, "1/8000");
    EXPECT_EQ(shutter.back().code, 160);

    // From -5 to +5 there are 21 half-stop positions. The four at ±3.5 and ±4.5 (codes ±28 and
    // ±36) have no row and are left out rather than replaced by a neighbour, so 17 remain.
    const std::vector<PtpSigmaApexStop> compensation =
        ptpSigmaApexRange(Kind::Compensation, std::vector<int64_t>{-1280, 1280, 128});
    ASSERT_EQ(compensation.size(), 17u);
    EXPECT_EQ(codesOf(compensation), (std::vector<int16_t>{-40, -32, -24, -20, -16, -12, -8, -4, 0, 4, 8, 12, 16, 20,
                                                           24, 32, 40}));

    struct RangeCase {
        const char* name;
        Kind kind;
        std::vector<int64_t> range;
        std::vector<int16_t> codes;
    };
    // ISO positions 1280 to 1536 are one stop, codes 32 to 40; thirds add 3, 5 and 8 to the first
    // code. With steps 256, 85 and -1 the walk uses 85, since the negative one does not count.
    // Compensation 896 is 3.5 stops, code 28, which has no row.
    const RangeCase cases[] = {
        {"two elements", Kind::ShutterSpeed, {0, 256}, {}},
        {"no positive step", Kind::ShutterSpeed, {0, 256, 0, -85}, {}},
        {"smallest positive step counts", Kind::Iso, {1280, 1536, 256, 85, -1}, {32, 35, 37, 40}},
        {"step 512 walks whole stops", Kind::Aperture, {0, 768, 512}, {8, 16, 24, 32}},
        {"step 513 gives nothing", Kind::Aperture, {0, 768, 513}, {}},
        {"step 73 gives nothing", Kind::Aperture, {0, 768, 73}, {}},
        {"minimum above maximum", Kind::Iso, {1536, 1280, 85}, {}},
        {"minimum equal to maximum", Kind::Iso, {1536, 1536, 85}, {40}},
        {"single position without a row", Kind::Compensation, {896, 896, 128}, {}},
        {"positions past the table", Kind::ShutterSpeed, {3328, 3584, 85}, {160}},
        {"unknown kind", Kind(9), {0, 256, 85}, {}},
    };
    for (const RangeCase& c : cases)
        EXPECT_EQ(codesOf(ptpSigmaApexRange(c.kind, c.range)), c.codes) << c.name;
}

// A range of ±2^31 (or the whole 64-bit span) is clamped to the positions whose codes can lie in
// the table: the result is the table's stops in thirds, no code wrapped onto a real row.
TEST(PtpSigmaApex, HostileRangesGiveTheTableBoundedListWithoutWrappedCodes) {
    // At 32 units per code, position 2^31 is 2^26 codes from zero. Cut to 16 bits that distance
    // becomes 0, so an unclamped shutter position would pass for code 56, the 1 s row. The full
    // 64-bit span adds another trap: maximum minus minimum does not fit int64_t.
    const int64_t big = int64_t(1) << 31;
    const int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
    const Kind kinds[] = {Kind::ShutterSpeed, Kind::Aperture, Kind::Iso, Kind::Compensation};
    for (Kind kind : kinds) {
        // What a sane range that covers the whole table in thirds gives.
        const std::vector<PtpSigmaApexStop> sane = ptpSigmaApexRange(kind, std::vector<int64_t>{-4096, 8192, 85});
        // Without this an expansion that returned nothing for both ranges would pass the
        // comparison below.
        ASSERT_FALSE(sane.empty());
        for (const std::vector<int64_t>& range :
             {std::vector<int64_t>{-big, big, 85}, std::vector<int64_t>{lowest, highest, 85},
              std::vector<int64_t>{-big, big, 1}}) {
            const std::vector<PtpSigmaApexStop> stops = ptpSigmaApexRange(kind, range);
            if (range[2] == 1) {
                EXPECT_TRUE(stops.empty());  // a step of 1/256 stop is finer than thirds
                continue;
            }
            EXPECT_EQ(codesOf(stops), codesOf(sane)) << int(kind);
            EXPECT_LE(stops.size(), ptpSigmaApexTable(kind).size());
        }
    }
    // Thirds cover every row but the half steps.
    EXPECT_EQ(ptpSigmaApexRange(Kind::ShutterSpeed, std::vector<int64_t>{-big, big, 85}).size(), 55u);
    // Thirds run from -19 to +19, up to ±6 1/3 stops, which makes 39 of the 45 rows. The half
    // steps below meet the 13 whole stops from -6 to +6 and the six rows at ±0.5, ±1.5 and ±2.5,
    // hence 19.
    EXPECT_EQ(ptpSigmaApexRange(Kind::Compensation, std::vector<int64_t>{-big, big, 85}).size(), 39u);
    // Half steps of a huge range: only positions whose codes can be rows are walked.
    EXPECT_EQ(ptpSigmaApexRange(Kind::Compensation, std::vector<int64_t>{-big, big, 128}).size(), 19u);
}

}  // namespace
}  // namespace qz
