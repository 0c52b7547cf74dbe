// Sigma APEX codes and the stops a photographer reads: four constant stop tables (shutter speed,
// aperture, ISO, exposure compensation), lookup by code, the expansion of a camera's CanSetInfo
// range into the stops it allows, and the one-byte data-group field form of a code. No state, no
// camera traffic; a range expansion walks at most the positions whose codes can lie in the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qz {

enum class PtpSigmaApexKind : uint8_t { ShutterSpeed = 0, Aperture = 1, Iso = 2, Compensation = 3 };

// One stop: its label ("1/250", "f/2.8", "400", "+0.3"), its value in the kind's unit (shutter
// 1/10000 s, aperture f-number × 100, ISO number, compensation EV × 1000) and its APEX code.
struct PtpSigmaApexStop {
    std::string_view label;
    int64_t value = 0;
    int16_t code = 0;
    bool operator==(const PtpSigmaApexStop&) const = default;
};

// The kind's table in ascending code order; empty for an unknown kind.
std::span<const PtpSigmaApexStop> ptpSigmaApexTable(PtpSigmaApexKind kind);

// The row whose code equals `code` (compared as 16-bit values); nothing for a code or kind without one.
std::optional<PtpSigmaApexStop> ptpSigmaApexStop(PtpSigmaApexKind kind, int16_t code);

// The stops a camera range {minimum, maximum, step, further steps...} (APEX × 256) allows, in
// ascending code order; empty for a range it cannot expand.
std::vector<PtpSigmaApexStop> ptpSigmaApexRange(PtpSigmaApexKind kind, std::span<const int64_t> range);

// The code a data-group field holds: the low byte, sign-extended for compensation.
int ptpSigmaApexCode(PtpSigmaApexKind kind, uint16_t field);

// The field value of a code: its low eight bits (-51 gives 205).
uint16_t ptpSigmaApexField(int16_t code);

}  // namespace qz
