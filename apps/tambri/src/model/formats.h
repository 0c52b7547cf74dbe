// How the pages write ages and counts. Times are microseconds since the Unix epoch; 0 is none.
#pragma once

#include <cstdint>
#include <string>

namespace tambri::Formats {

// "just now", "12s ago", "5m ago", "47h ago", "2d ago"; "" for a time of 0 or below.
std::string ago(int64_t micros, int64_t nowMicros);
// 1234567 as "1,234,567", whatever the locale's own separator.
std::string grouped(int64_t number);

}  // namespace tambri::Formats
