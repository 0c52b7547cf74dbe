// Small JPEG files for the tests, made with TurboJPEG: a gradient of the given size.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tambri::test {

// Writes a width x height JPEG to path (making its folders); false when it could not.
bool writeJpeg(const std::filesystem::path& path, uint32_t width = 64, uint32_t height = 48);

}  // namespace tambri::test
