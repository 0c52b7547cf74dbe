// Ages by whole units, truncated; counts grouped with ","; clock times and dates in local time.
#include "model/formats.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace tambri::Formats {

std::string ago(int64_t micros, int64_t nowMicros) {
    // The header's "0 is none" is kept here: without this, an unset time would read as an age of
    // some twenty thousand days.
    if (micros < 1)
        return {};
    const double seconds = (static_cast<double>(nowMicros) - static_cast<double>(micros)) / 1'000'000.0;
    const double truncated = std::trunc(seconds);
    // Casting a double beyond int64_t's range is undefined, so a value from 9.2e18, just under
    // 2^63, is pinned to the maximum before the cast.
    const int64_t n = truncated >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(truncated);
    // A time ahead of nowMicros gives a negative n and also lands here.
    if (n < 2)
        return "just now";
    if (n < 60)
        return std::to_string(n) + "s ago";
    if (n < 3600)
        return std::to_string(n / 60) + "m ago";
    // Hours run up to two days: 172,799 s reads "47h ago" and 172,800 s "2d ago", so "1d ago" is
    // never written.
    if (n < 172800)
        return std::to_string(n / 3600) + "h ago";
    return std::to_string(n / 86400) + "d ago";
}

std::string grouped(int64_t number) {
    QLocale locale;  // the default: the system's, unless the program set another
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    QString text = locale.toString(static_cast<qlonglong>(number));
    if (locale.groupSeparator() != ",")
        text.replace(locale.groupSeparator(), ",");
    // A locale that writes nothing gets the plain digits.
    return text.isEmpty() ? std::to_string(number) : text.toStdString();
}

std::string bytes(int64_t count) {
    if (count < 1000)
        return std::to_string(std::max<int64_t>(count, 0)) + (count == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr Unit kUnits[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}};
    size_t unit = 0;
    // The unit whose rounded value stays below 1,000 (999,999 bytes is 1 MB, not 1,000 KB).
    while (unit + 1 < std::size(kUnits)) {
        // Rounds just as the number is later printed. 999,960,000 bytes is 999.96 MB, which rounds
        // to 1000.0 at one decimal, so the loop moves on and the text is "1 GB".
        const double scale = std::pow(10.0, kUnits[unit].decimals);
        if (std::round(double(count) / kUnits[unit].size * scale) / scale < 1000)
            break;
        ++unit;
    }
    QString number = QString::number(double(count) / kUnits[unit].size, 'f', kUnits[unit].decimals);
    // Zeros go only after a decimal point; without this test "100" KB would shrink to "1".
    if (number.contains('.')) {
        while (number.endsWith('0'))
            number.chop(1);
        if (number.endsWith('.'))
            number.chop(1);
    }
    const qsizetype point = number.indexOf('.');
    const QString whole = point < 0 ? number : number.left(point);
    // The loop ends at the last unit, so TB alone can reach four digits before the point; grouping
    // the whole part alone leaves the decimals as they are.
    const QString grouping = QString::fromStdString(grouped(whole.toLongLong()));
    return (grouping + (point < 0 ? QString() : number.mid(point))).toStdString() + " " + kUnits[unit].name;
}

namespace {

std::string local(int64_t micros, const char* pattern) {
    if (micros < 1)
        return {};
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    return at.toString(pattern).toStdString();
}

}  // namespace

std::string clock(int64_t micros) { return local(micros, "HH:mm:ss"); }

std::string exact(int64_t micros) { return local(micros, "yyyy-MM-dd HH:mm:ss"); }

std::string duration(double seconds) {
    const double truncated = std::trunc(seconds);
    // Written as !(x > 0) so that NaN, which fails every comparison, becomes 0 too. 125.9 is cut
    // to 125 and reads "2:05".
    const int64_t n = !(truncated > 0) ? 0
                      : truncated >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                            : static_cast<int64_t>(truncated);
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, n / 60, n % 60);
    return text;
}

}  // namespace tambri::Formats
