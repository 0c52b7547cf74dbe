// Ages by whole units, truncated; counts grouped in threes with ",".
#include "model/formats.h"

#include <cmath>
#include <limits>

namespace tambri::Formats {

std::string ago(int64_t micros, int64_t nowMicros) {
    if (micros < 1)
        return {};
    const double seconds = (static_cast<double>(nowMicros) - static_cast<double>(micros)) / 1'000'000.0;
    const double truncated = std::trunc(seconds);
    const int64_t n = truncated >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(truncated);
    if (n < 2)
        return "just now";
    if (n < 60)
        return std::to_string(n) + "s ago";
    if (n < 3600)
        return std::to_string(n / 60) + "m ago";
    if (n < 172800)
        return std::to_string(n / 3600) + "h ago";
    return std::to_string(n / 86400) + "d ago";
}

std::string grouped(int64_t number) {
    const std::string digits = std::to_string(number);
    const size_t sign = digits[0] == '-' ? 1 : 0;
    std::string out = digits.substr(0, sign);
    const size_t count = digits.size() - sign;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0)
            out += ',';
        out += digits[sign + i];
    }
    return out;
}

}  // namespace tambri::Formats
