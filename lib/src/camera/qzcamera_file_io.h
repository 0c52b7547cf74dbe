// Whole-file reads and writes of the camera component. Writes go to a temporary name beside the
// target and are renamed into place only once written and closed without error, so a full disk or
// an interrupted write never leaves a partial file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/qzcore_string.h"

namespace qz {

// The first `limit` bytes of the file, or all of it when limit is 0 or the file is shorter;
// nothing when it cannot be opened, sized or read in full.
std::optional<Bytes> cameraReadFile(const std::filesystem::path& path, uint64_t limit);

// Creates missing parent folders and writes all bytes to the path; false, with the path left as it
// was and no temporary file behind, when any step failed.
bool cameraWriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qz
