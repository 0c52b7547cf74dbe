// Decoding and encoding PTP date-time texts. Civil dates go to and from day counts in the proleptic
// Gregorian calendar (eras of 400 years); local wall-clock times become instants through the C
// library's zone rules, so daylight-saving changes are honoured.
#include "ptp/qzptp_datetime.h"

#include <algorithm>
#include <ctime>

#include "core/qzcore_format.h"

namespace qz {

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t MICROS_PER_SECOND = 1000000;
constexpr int64_t EARLIEST_SECONDS = -62167219200;  // 0000-01-01T00:00:00
constexpr int64_t LATEST_SECONDS = 253402300799;    // 9999-12-31T23:59:59

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Seconds east of UTC of the local time zone at an instant; 0 where the C library cannot tell.
int64_t localOffsetAt(int64_t seconds) {
    const time_t instant = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&instant, &local))
        return 0;
    return local.tm_gmtoff;
}

// The instant of a local wall-clock time given as seconds on a UTC-like scale. The offset is looked
// up at the instant it produces, so a time just after a daylight-saving change gets the new offset.
int64_t instantOfLocalWallClock(int64_t wallSeconds) {
    const int64_t firstOffset = localOffsetAt(wallSeconds);
    const int64_t instant = wallSeconds - firstOffset;
    const int64_t secondOffset = localOffsetAt(instant);
    return secondOffset == firstOffset ? instant : wallSeconds - secondOffset;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number in text[pos, pos + count) when all of it is digits.
std::optional<int64_t> digitsAt(std::string_view text, size_t pos, size_t count) {
    if (text.size() < pos + count)
        return std::nullopt;
    int64_t value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<int64_t> ptpDecodeDateTime(std::string_view text) {
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 4, 2);
    const auto day = digitsAt(text, 6, 2);
    if (!year || !month || !day)
        return std::nullopt;
    size_t pos = 8;
    int64_t hour = 0, minute = 0, second = 0;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't')) {
        const auto h = digitsAt(text, pos + 1, 2);
        const auto m = digitsAt(text, pos + 3, 2);
        const auto s = digitsAt(text, pos + 5, 2);
        if (!h || !m || !s)
            return std::nullopt;
        hour = *h, minute = *m, second = *s;
        pos += 7;
    }
    int64_t fractionMicros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int64_t scale = 100000;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            fractionMicros += (text[pos] - '0') * scale;
            scale /= 10;  // digits beyond the sixth add nothing
        }
    }
    std::optional<int64_t> zoneOffsetSeconds;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        zoneOffsetSeconds = 0;
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const auto hh = digitsAt(text, pos + 1, 2);
        const auto mm = digitsAt(text, pos + 3, 2);
        if (!hh || !mm)
            return std::nullopt;
        zoneOffsetSeconds = (*hh * 60 + *mm) * 60 * (text[pos] == '-' ? -1 : 1);
        pos += 5;
    }
    if (pos != text.size())
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, static_cast<unsigned>(*month)) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // A leap second 60 counts as one more second and rolls into the next minute.
    const int64_t wallSeconds = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
                                    SECONDS_PER_DAY +
                                hour * 3600 + minute * 60 + second;
    const int64_t instant =
        zoneOffsetSeconds ? wallSeconds - *zoneOffsetSeconds : instantOfLocalWallClock(wallSeconds);
    return instant * MICROS_PER_SECOND + fractionMicros;
}

String ptpEncodeDateTime(int64_t microseconds) {
    const int64_t seconds = floorDiv(microseconds, MICROS_PER_SECOND);
    const int64_t wallSeconds = std::clamp(seconds + localOffsetAt(seconds), EARLIEST_SECONDS, LATEST_SECONDS);
    const int64_t days = floorDiv(wallSeconds, SECONDS_PER_DAY);
    const int64_t secondOfDay = wallSeconds - days * SECONDS_PER_DAY;
    const CivilDate date = civilFromDays(days);
    return format("{:04}{:02}{:02}T{:02}{:02}{:02}", date.year, date.month, date.day, secondOfDay / 3600,
                  secondOfDay / 60 % 60, secondOfDay % 60);
}

}  // namespace qz
