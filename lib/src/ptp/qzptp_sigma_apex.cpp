// The Sigma stop tables and their conversions. The tables are exactly the bodies' rows, in
// ascending code order; codes not in a table do not exist for that kind. A range's positions are
// clamped to those whose codes can lie in the table before they are walked, so a hostile range
// costs no more than a sane one and no code wraps onto a real row.
#include "ptp/qzptp_sigma_apex.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// Each row holds the label, the exposure time in 1/10000 s rounded to a whole number, and the
// code. Labels and times repeat (20" has codes 20 and 21, and 1/4000 to 1/6400 all round to 2), so
// only the code identifies a row. Codes rise as times get shorter.
constexpr PtpSigmaApexStop SHUTTER_SPEED_STOPS[] = {
    {"30\"", 300000, 16},
    {"25\"", 250000, 19},
    {"20\"", 200000, 20},
    {"20\"", 200000, 21},
    {"15\"", 150000, 24},
    {"13\"", 130000, 27},
    {"10\"", 100000, 28},
    {"10\"", 100000, 29},
    {"8\"", 80000, 32},
    {"6\"", 60000, 35},
    {"6\"", 60000, 36},
    {"5\"", 50000, 37},
    {"4\"", 40000, 40},
    {"3.2\"", 32000, 43},
    {"3\"", 30000, 44},
    {"2.5\"", 25000, 45},
    {"2\"", 20000, 48},
    {"1.6\"", 16000, 51},
    {"1.5\"", 15000, 52},
    {"1.3\"", 13000, 53},
    {"1\"", 10000, 56},
    {"0.8\"", 8000, 59},
    {"0.7\"", 7000, 60},
    {"0.6\"", 6000, 61},
    {"0.5\"", 5000, 64},
    {"0.4\"", 4000, 67},
    {"0.3\"", 3000, 68},
    {"0.3\"", 3000, 69},
    {"1/4", 2500, 72},
    {"1/5", 2000, 75},
    {"1/6", 1667, 76},
    {"1/6", 1667, 77},
    {"1/8", 1250, 80},
    {"1/10", 1000, 83},
    {"1/10", 1000, 84},
    {"1/13", 769, 85},
    {"1/15", 667, 88},
    {"1/20", 500, 91},
    {"1/20", 500, 92},
    {"1/25", 400, 93},
    {"1/30", 333, 96},
    {"1/40", 250, 99},
    {"1/45", 222, 100},
    {"1/50", 200, 101},
    {"1/60", 167, 104},
    {"1/80", 125, 107},
    {"1/90", 111, 108},
    {"1/100", 100, 109},
    {"1/125", 80, 112},
    {"1/160", 62, 115},
    {"1/180", 56, 116},
    {"1/200", 50, 117},
    {"1/250", 40, 120},
    {"1/320", 31, 123},
    {"1/350", 29, 124},
    {"1/400", 25, 125},
    {"1/500", 20, 128},
    {"1/640", 16, 131},
    {"1/750", 13, 132},
    {"1/800", 12, 133},
    {"1/1000", 10, 136},
    {"1/1250", 8, 139},
    {"1/1500", 7, 140},
    {"1/1600", 6, 141},
    {"1/2000", 5, 144},
    {"1/2500", 4, 147},
    {"1/3000", 3, 148},
    {"1/3200", 3, 149},
    {"1/4000", 2, 152},
    {"1/5000", 2, 155},
    {"1/6000", 2, 156},
    {"1/6400", 2, 157},
    {"1/8000", 1, 160},
};

// The middle number is the f-number times 100. Codes 12 and 13 are both f/1.2: the first is the
// half-stop row, the second the two-thirds row.
constexpr PtpSigmaApexStop APERTURE_STOPS[] = {
    {"f/1.0", 100, 8},
    {"f/1.1", 110, 11},
    {"f/1.2", 120, 12},
    {"f/1.2", 120, 13},
    {"f/1.4", 140, 16},
    {"f/1.6", 160, 19},
    {"f/1.7", 170, 20},
    {"f/1.8", 180, 21},
    {"f/2.0", 200, 24},
    {"f/2.2", 220, 27},
    {"f/2.4", 240, 28},
    {"f/2.5", 250, 29},
    {"f/2.8", 280, 32},
    {"f/3.2", 320, 35},
    {"f/3.3", 330, 36},
    {"f/3.5", 350, 37},
    {"f/4.0", 400, 40},
    {"f/4.5", 450, 43},
    {"f/4.8", 480, 44},
    {"f/5.0", 500, 45},
    {"f/5.6", 560, 48},
    {"f/6.3", 630, 51},
    {"f/6.7", 670, 52},
    {"f/7.1", 710, 53},
    {"f/8.0", 800, 56},
    {"f/9.0", 900, 59},
    {"f/9.5", 950, 60},
    {"f/10", 1000, 61},
    {"f/11", 1100, 64},
    {"f/13", 1300, 67},
    {"f/13", 1300, 68},
    {"f/14", 1400, 69},
    {"f/16", 1600, 72},
    {"f/18", 1800, 75},
    {"f/19", 1900, 76},
    {"f/20", 2000, 77},
    {"f/22", 2200, 80},
    {"f/25", 2500, 83},
    {"f/27", 2700, 84},
    {"f/29", 2900, 85},
    {"f/32", 3200, 88},
    {"f/36", 3600, 91},
    {"f/38", 3800, 92},
    {"f/40", 4000, 93},
    {"f/45", 4500, 96},
    {"f/51", 5100, 99},
    {"f/54", 5400, 100},
    {"f/57", 5700, 101},
    {"f/64", 6400, 104},
    {"f/72", 7200, 107},
    {"f/76", 7600, 108},
    {"f/81", 8100, 109},
    {"f/91", 9100, 112},
    {"f/102", 10200, 115},
    {"f/108", 10800, 116},
    {"f/114", 11400, 117},
    {"f/128", 12800, 120},
    {"f/144", 14400, 123},
    {"f/152", 15200, 124},
    {"f/161", 16100, 125},
    {"f/181", 18100, 128},
    {"f/203", 20300, 131},
    {"f/215", 21500, 132},
    {"f/228", 22800, 133},
    {"f/256", 25600, 136},
    {"f/287", 28700, 139},
    {"f/304", 30400, 140},
    {"f/323", 32300, 141},
    {"f/362", 36200, 144},
};

// The middle number is the ISO speed itself. Codes here leave only 0, 3 or 5 when divided by 8, so
// there are no half-stop rows and a half-stop range finds whole stops only.
constexpr PtpSigmaApexStop ISO_STOPS[] = {
    {"6", 6, 0},
    {"8", 8, 3},
    {"10", 10, 5},
    {"12", 12, 8},
    {"16", 16, 11},
    {"20", 20, 13},
    {"25", 25, 16},
    {"32", 32, 19},
    {"40", 40, 21},
    {"50", 50, 24},
    {"64", 64, 27},
    {"80", 80, 29},
    {"100", 100, 32},
    {"125", 125, 35},
    {"160", 160, 37},
    {"200", 200, 40},
    {"250", 250, 43},
    {"320", 320, 45},
    {"400", 400, 48},
    {"500", 500, 51},
    {"640", 640, 53},
    {"800", 800, 56},
    {"1000", 1000, 59},
    {"1250", 1250, 61},
    {"1600", 1600, 64},
    {"2000", 2000, 67},
    {"2500", 2500, 69},
    {"3200", 3200, 72},
    {"4000", 4000, 75},
    {"5000", 5000, 77},
    {"6400", 6400, 80},
    {"8000", 8000, 83},
    {"10000", 10000, 85},
    {"12800", 12800, 88},
    {"16000", 16000, 91},
    {"20000", 20000, 93},
    {"25600", 25600, 96},
    {"32000", 32000, 99},
    {"40000", 40000, 101},
    {"51200", 51200, 104},
    {"64000", 64000, 107},
    {"80000", 80000, 109},
    {"102400", 102400, 112},
};

// The middle number is the compensation in thousandths of a stop. This is the one table with
// negative codes, and its half-stop rows end at -2.5 and +2.5.
constexpr PtpSigmaApexStop COMPENSATION_STOPS[] = {
    {"-6.3", -6333, -51},
    {"-6.0", -6000, -48},
    {"-5.7", -5667, -45},
    {"-5.3", -5333, -43},
    {"-5.0", -5000, -40},
    {"-4.7", -4667, -37},
    {"-4.3", -4333, -35},
    {"-4.0", -4000, -32},
    {"-3.7", -3667, -29},
    {"-3.3", -3333, -27},
    {"-3.0", -3000, -24},
    {"-2.7", -2667, -21},
    {"-2.5", -2500, -20},
    {"-2.3", -2333, -19},
    {"-2.0", -2000, -16},
    {"-1.7", -1667, -13},
    {"-1.5", -1500, -12},
    {"-1.3", -1333, -11},
    {"-1.0", -1000, -8},
    {"-0.7", -667, -5},
    {"-0.5", -500, -4},
    {"-0.3", -333, -3},
    {"0.0", 0, 0},
    {"+0.3", 333, 3},
    {"+0.5", 500, 4},
    {"+0.7", 667, 5},
    {"+1.0", 1000, 8},
    {"+1.3", 1333, 11},
    {"+1.5", 1500, 12},
    {"+1.7", 1667, 13},
    {"+2.0", 2000, 16},
    {"+2.3", 2333, 19},
    {"+2.5", 2500, 20},
    {"+2.7", 2667, 21},
    {"+3.0", 3000, 24},
    {"+3.3", 3333, 27},
    {"+3.7", 3667, 29},
    {"+4.0", 4000, 32},
    {"+4.3", 4333, 35},
    {"+4.7", 4667, 37},
    {"+5.0", 5000, 40},
    {"+5.3", 5333, 43},
    {"+5.7", 5667, 45},
    {"+6.0", 6000, 48},
    {"+6.3", 6333, 51},
};

// Guards the row counts only. The ascending order is not checked, yet ptpSigmaApexRange relies on
// the first and last rows holding the lowest and highest codes.
static_assert(std::size(SHUTTER_SPEED_STOPS) == 73 && std::size(APERTURE_STOPS) == 69 && std::size(ISO_STOPS) == 43 &&
              std::size(COMPENSATION_STOPS) == 45);

// The whole-step offset of each kind in code = (whole stops + offset) × 8 + eighths.
int kindOffset(PtpSigmaApexKind kind) {
    // The offsets line whole stop 0 up with the tables: 1 second is 7 × 8 = 56 and f/1.0 is 1 × 8
    // = 8. ISO 100 is whole stop 5, so (5 - 1) × 8 = 32.
    switch (kind) {
    case PtpSigmaApexKind::ShutterSpeed:
        return 7;
    case PtpSigmaApexKind::Aperture:
        return 1;
    case PtpSigmaApexKind::Iso:
        return -1;
    default:
        return 0;
    }
}

// Rounds down where C++ division rounds toward zero: -51 / 8 gives -6, this gives -7, leaving an
// eighths part of 5 instead of -3. The divisor must not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// The span views a constant table, so it stays valid for the whole run; an unknown kind gives an
// empty one.
std::span<const PtpSigmaApexStop> ptpSigmaApexTable(PtpSigmaApexKind kind) {
    switch (kind) {
    case PtpSigmaApexKind::ShutterSpeed:
        return SHUTTER_SPEED_STOPS;
    case PtpSigmaApexKind::Aperture:
        return APERTURE_STOPS;
    case PtpSigmaApexKind::Iso:
        return ISO_STOPS;
    case PtpSigmaApexKind::Compensation:
        return COMPENSATION_STOPS;
    default:
        return {};
    }
}

// Exact match only, with no nearest row: aperture code 22 gives no value.
std::optional<PtpSigmaApexStop> ptpSigmaApexStop(PtpSigmaApexKind kind, int16_t code) {
    for (const PtpSigmaApexStop& stop : ptpSigmaApexTable(kind))
        if (stop.code == code)
            return stop;
    return std::nullopt;
}

// The range holds the lowest value, the highest value and then one or more step sizes, in 1/256 of
// a stop. The result is in ascending code order, and empty when the range is too short, reversed
// or has no usable step.
std::vector<PtpSigmaApexStop> ptpSigmaApexRange(PtpSigmaApexKind kind, std::span<const int64_t> range) {
    const std::span<const PtpSigmaApexStop> table = ptpSigmaApexTable(kind);
    if (range.size() < 3 || table.empty())
        return {};
    // The smallest positive step wins, since it gives the finest grid; zero and negative steps are
    // passed over.
    int64_t step = 0;
    for (int64_t s : range.subspan(2))
        if (s > 0 && (step == 0 || s < step))
            step = s;
    if (step == 0)
        return {};
    // d is the number of positions per stop: step 256 gives 1, 128 gives 2 and 85 gives 3 (3.01
    // rounded). Step 64 would give 4 and is refused, as the codes built below know only whole,
    // half and third stops.
    const int64_t d = std::llround(256.0 / double(step));
    if (d < 1 || d > 3)
        return {};
    // |d × x / 256| stays below 2^57 for any 64-bit x, so the rounding cannot overflow.
    int64_t first = std::llround(double(d) * double(range[0]) / 256.0);
    // Both ends become position numbers on that grid: with d = 3, -768 to 768 (three stops either
    // way) becomes -9 to 9.
    int64_t last = std::llround(double(d) * double(range[1]) / 256.0);
    if (first > last)
        return {};
    // Only positions whose whole stop puts the code within the table's codes can find a row.
    const int offset = kindOffset(kind);
    const int64_t lowestWhole = floorDiv(table.front().code, 8) - offset;
    const int64_t highestWhole = floorDiv(table.back().code, 8) - offset;
    // The upper limit adds d - 1 to keep the fractions of the top stop. For compensation with d =
    // 3 the limits are -21 and 20; without the addition the end would be 18 and +6.3 at position
    // 19 would be lost.
    first = std::max(first, lowestWhole * d);
    last = std::min(last, highestWhole * d + d - 1);

    std::vector<PtpSigmaApexStop> stops;
    for (int64_t i = first; i <= last && stops.size() < table.size(); ++i) {
        // Sixths of a stop hold halves and thirds alike as whole numbers. As d is 1, 2 or 3, the
        // division is exact and r comes out as 0, 2, 3 or 4.
        const int64_t sixths = (6 / d) * i;
        const int64_t whole = floorDiv(sixths, 6);
        const int64_t r = sixths - 6 * whole;
        // Eighths cannot express a third exactly, so the codes use 3/8 for one third and 5/8 for
        // two thirds; one half is 4/8.
        int eighths = 0;
        if (r == 2)
            eighths = 3;
        else if (r == 3)
            eighths = 4;
        else if (r == 4)
            eighths = 5;
        else if (r != 0)
            continue;
        // Compensation position -1 with d = 3 is -2 sixths: whole -1, r 4, eighths 5, code -8 + 5
        // = -3, the row "-0.3". The clamping above keeps the code well within 16 bits.
        const int16_t code = int16_t((whole + offset) * 8 + eighths);
        // A position without a row is skipped, so the list may have gaps.
        if (const std::optional<PtpSigmaApexStop> stop = ptpSigmaApexStop(kind, code))
            stops.push_back(*stop);
    }
    return stops;
}

// Only the low byte counts. It is signed for compensation alone, where 0xFD reads as -3; shutter
// codes go up to 160 and would turn negative if read that way.
int ptpSigmaApexCode(PtpSigmaApexKind kind, uint16_t field) {
    const uint8_t low = uint8_t(field & 0xFF);
    return kind == PtpSigmaApexKind::Compensation ? int(int8_t(low)) : int(low);
}

// The inverse of ptpSigmaApexCode for codes in the tables: -3 becomes 0xFFFD and then 0x00FD, with
// the high byte always 0.
uint16_t ptpSigmaApexField(int16_t code) { return uint16_t(uint16_t(code) & 0xFF); }

}  // namespace qz
