// PTP date-time texts (YYYYMMDD[Thhmmss][.fraction][Z|+hhmm|-hhmm]) and times in microseconds since
// the Unix epoch. A text without a zone is the camera's wall clock, which photographers set to
// local time: it is read in this computer's local time zone, and an explicit zone wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/qzcore_string.h"

namespace qz {

// No value for a malformed text or a field out of range (month 13, February 30, hour 24...).
std::optional<int64_t> ptpDecodeDateTime(std::string_view text);

// "YYYYMMDDThhmmss" in local wall-clock time, whole seconds, no zone: the form a camera takes and
// ptpDecodeDateTime reads back to the same second. Clamped to years 0000 to 9999.
String ptpEncodeDateTime(int64_t microseconds);

}  // namespace qz
