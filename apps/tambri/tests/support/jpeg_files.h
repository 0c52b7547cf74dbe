// Small JPEG files for the tests, made with TurboJPEG: a gradient of the given size, optionally with
// an EXIF orientation as a camera held on its side writes it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tambri::test {

// Writes a width x height JPEG to path (making its folders); false when it could not. An orientation
// of 2 to 8 is recorded in an EXIF block (the stored pixels stay width x height); 1 writes none.
bool writeJpeg(const std::filesystem::path& path, uint32_t width = 64, uint32_t height = 48, uint16_t orientation = 1);

}  // namespace tambri::test
