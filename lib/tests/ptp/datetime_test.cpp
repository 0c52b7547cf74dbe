// PTP date-time texts: the accepted forms, range checks, and zone-less texts read as this
// computer's local wall-clock time (an explicit zone wins), checked in more than one time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ptp/qzptp_datetime.h"

namespace qz {
namespace {

// Compares ptpDecodeDateTime and ptpEncodeDateTime with fixed microsecond counts since 1970 UTC.
// The fixture switches the process-wide TZ variable, which both functions follow, so every test
// starts in UTC0 and the earlier setting comes back afterwards. Tests of local time call inZone
// again before they decode or encode, and the last one sends instants through both functions.
constexpr int64_t HOUR_MICROS = int64_t{3600} * 1000000;

// Runs the test in the given POSIX time zone and restores the one before.
class PtpDateTime : public testing::Test {
protected:
    void inZone(const char* zone) {
        // The 1 overwrites an existing TZ; tzset then makes the C library take up the new value,
        // which a changed variable alone does not guarantee.
        setenv("TZ", zone, 1);
        tzset();
    }
    void SetUp() override {
        const char* before = std::getenv("TZ");
        m_hadZone = before != nullptr;
        // Copied before inZone runs, because setenv may invalidate the pointer getenv returned.
        // m_hadZone keeps an unset TZ apart from one set to an empty text.
        if (before)
            m_zoneBefore = before;
        inZone("UTC0");
    }
    void TearDown() override {
        if (m_hadZone)
            setenv("TZ", m_zoneBefore.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_zoneBefore;
};

TEST_F(PtpDateTime, AcceptedFormsDecodeToInstants) {
    // Digits past the microsecond are cut, not rounded: .1234567 gives 123456. A fraction may also
    // follow a bare date, counted from midnight. An offset is subtracted, so 10:30 at -0230 is
    // 13:00 UTC, 9000 seconds later.
    const std::vector<std::pair<const char*, int64_t>> cases = {
        {"20240315T103000", 1710498600000000},
        {"20240315T103000.5+0100", 1710495000500000},
        {"20240315T103000Z", 1710498600000000},
        {"20240315t103000z", 1710498600000000},
        {"20240315T103000-0230", 1710498600000000 + 9000000000},
        {"20240315", 1710460800000000},
        {"20240315T103000.", 1710498600000000},
        {"20240315T103000.1234567", 1710498600123456},
        {"20240315.25", 1710460800250000},
        {"20240229T000000", 1709164800000000},
        {"20231231T235960", 1704067200000000},  // a leap second rolls into the next minute
        {"19700101T000000", 0},
        {"00000101T000000", -62167219200000000},
    };
    for (const auto& [text, micros] : cases)
        EXPECT_EQ(ptpDecodeDateTime(text), micros) << text;
}

TEST_F(PtpDateTime, MalformedOrOutOfRangeTextsGiveNoValue) {
    for (const char* text : {"", "2024031", "2024031X", "20240230T000000", "20230229T000000", "20240315T1030",
                             "20240315T103000+01", "20240315T103000Q", "20240315T103000+01000", "20241301",
                             "20240015", "20240100", "20240315T240000", "20240315T236000", "20240315T235961",
                             "20240315T10300a", "20240315 103000", "20240315T103000Z1", "20240315T103000+0a00"}) {
        EXPECT_FALSE(ptpDecodeDateTime(text)) << text;
    }
}

TEST_F(PtpDateTime, EncodingGivesWholeSecondsWithoutAZone) {
    EXPECT_EQ(ptpEncodeDateTime(0), "19700101T000000");
    // One microsecond before 1970 belongs to the second before it, so the division must round
    // down; rounding toward zero would give 19700101T000000.
    EXPECT_EQ(ptpEncodeDateTime(-1), "19691231T235959");
    EXPECT_EQ(ptpEncodeDateTime(1710498600999999), "20240315T103000");
    // Instants outside years 0 to 9999 are clamped, as the year has just four digits.
    EXPECT_EQ(ptpEncodeDateTime(INT64_MAX), "99991231T235959");
    EXPECT_EQ(ptpEncodeDateTime(INT64_MIN), "00000101T000000");
}

struct ZoneCase {
    const char* zone;
    int64_t offsetHours;  // east of UTC on the date of the test text
};

TEST_F(PtpDateTime, AZonelessTextIsTheComputersLocalWallClock) {
    const int64_t utcInstant = 1710498600000000;  // 2024-03-15 10:30:00 UTC
    // POSIX zone texts count west as positive, so JST-9 lies nine hours east. The New York rule is
    // already on summer time on 15 March, hence -4: 10:30 there is 14:30 UTC.
    for (const ZoneCase& c : std::vector<ZoneCase>{{"UTC0", 0}, {"JST-9", 9}, {"EST5EDT,M3.2.0,M11.1.0", -4}}) {
        inZone(c.zone);
        EXPECT_EQ(ptpDecodeDateTime("20240315T103000"), utcInstant - c.offsetHours * HOUR_MICROS) << c.zone;
        // An explicit zone or offset wins over the local one.
        EXPECT_EQ(ptpDecodeDateTime("20240315T103000Z"), utcInstant) << c.zone;
        EXPECT_EQ(ptpDecodeDateTime("20240315T113000+0100"), utcInstant) << c.zone;
    }
}

TEST_F(PtpDateTime, LocalTimesFollowDaylightSavingChanges) {
    inZone("EST5EDT,M3.2.0,M11.1.0");
    // 10 March 2024, 02:00 local, the clocks went forward to 03:00.
    EXPECT_EQ(ptpDecodeDateTime("20240310T013000"), ptpDecodeDateTime("20240310T063000Z"));
    // Two hours later on the wall clock than 01:30, yet one hour later in UTC, because the offset
    // changed from -5 to -4 between them.
    EXPECT_EQ(ptpDecodeDateTime("20240310T033000"), ptpDecodeDateTime("20240310T073000Z"));
    EXPECT_EQ(ptpDecodeDateTime("20240115T120000"), ptpDecodeDateTime("20240115T170000Z"));
    EXPECT_EQ(ptpDecodeDateTime("20240715T120000"), ptpDecodeDateTime("20240715T160000Z"));
}

TEST_F(PtpDateTime, EncodedTimesReadBackToTheSameSecondInEveryZone) {
    for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
        inZone(zone);
        // Whole seconds, since encoding drops the fraction, and none falls in the hour that
        // repeats in autumn, where a local text would be ambiguous.
        for (int64_t micros : {int64_t{0}, int64_t{1710498600000000}, int64_t{1720000000000000}}) {
            EXPECT_EQ(ptpDecodeDateTime(ptpEncodeDateTime(micros).view()), micros) << zone << " " << micros;
        }
    }
    inZone("JST-9");
    EXPECT_EQ(ptpEncodeDateTime(0), "19700101T090000");
}

}  // namespace
}  // namespace qz
