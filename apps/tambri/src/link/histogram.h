// A photo's tone histogram as the library stores it: the pixel count and 256 counts per level for
// red, green, blue and luma. The strip plots it scaled to its peak and notes clipped channels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "link/row_columns.h"

namespace tambri {

struct Histogram {
    using Counts = std::array<int64_t, 256>;

    int64_t total = 0;
    std::array<Counts, 3> channels{};  // red, green, blue
    Counts luma{};

    // Column 0 the pixel count as text, column 1 exactly 4096 bytes of 1024 little-endian unsigned
    // 32-bit counts; none for a row that is not of that form.
    static std::optional<Histogram> fromRow(const DataRow& row);
    // The tallest count between levels 1 and 254 of any list, else the tallest anywhere; at least 1.
    int64_t peak() const;
    // The colour channels (0 red, 1 green, 2 blue) whose count at the level exceeds a thousandth
    // of the total. The level lies within 0 to 255.
    std::vector<int> clipped(int level) const;
    bool operator==(const Histogram&) const = default;
};

}  // namespace tambri
