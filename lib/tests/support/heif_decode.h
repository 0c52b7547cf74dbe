// Decodes the primary picture of a HEIF file with libheif, to check that files the image code
// writes or finds are what a real decoder reads.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qz::test {

// The width and height of the decoded primary picture; none when libheif cannot decode it.
std::optional<std::pair<int, int>> heifDecodedSize(const std::vector<uint8_t>& file);

}  // namespace qz::test
