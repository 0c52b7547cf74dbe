// Writing the photo folder's files: the bytes go to a temporary name beside the target and are
// renamed into place only once written and closed without error, so a full disk or an interrupted
// write never leaves a partial file under the final name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace qz {

// Creates missing parent folders and writes all bytes to the path; false, with the path left as it
// was and no temporary file behind, when any step failed.
bool cameraWriteFileWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace qz
