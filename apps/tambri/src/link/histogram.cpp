// The stored histogram read byte by byte, so the counts come out the same on any host.
#include "link/histogram.h"

#include <algorithm>
#include <string>

namespace tambri {

namespace {

constexpr size_t kStoredBytes = 4096;
constexpr size_t kLevels = 256;

uint32_t littleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace

std::optional<Histogram> Histogram::fromRow(const DataRow& row) {
    if (row.size() < 2 || row[1].size() != kStoredBytes)
        return std::nullopt;
    Histogram histogram;
    const uint8_t* counts = row[1].data();
    for (size_t level = 0; level < kLevels; ++level) {
        for (size_t channel = 0; channel < 3; ++channel)
            histogram.channels[channel][level] = littleEndian32(counts + 4 * (channel * kLevels + level));
        histogram.luma[level] = littleEndian32(counts + 4 * (3 * kLevels + level));
    }
    // Bytes that are not UTF-8 could only fail the number rule, so they are read as they are.
    histogram.total = readNumber(std::string(row[0].begin(), row[0].end()));
    return histogram;
}

int64_t Histogram::peak() const {
    const std::array<const Counts*, 4> lists = {&channels[0], &channels[1], &channels[2], &luma};
    int64_t inner = 0;
    int64_t anywhere = 0;
    for (const Counts* counts : lists) {
        inner = std::max(inner, *std::max_element(counts->begin() + 1, counts->end() - 1));
        anywhere = std::max(anywhere, *std::max_element(counts->begin(), counts->end()));
    }
    const int64_t tallest = inner >= 1 ? inner : anywhere;
    return tallest < 2 ? 1 : tallest;
}

std::vector<int> Histogram::clipped(int level) const {
    std::vector<int> found;
    if (level < 0 || level >= static_cast<int>(kLevels))
        return found;
    const double threshold = static_cast<double>(total) * 0.001;
    for (int channel = 0; channel < 3; ++channel)
        if (static_cast<double>(channels[channel][level]) > threshold)
            found.push_back(channel);
    return found;
}

}  // namespace tambri
