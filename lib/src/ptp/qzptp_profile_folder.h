// Finding the profile folder and reading every profile file in it. A folder qualifies when it holds
// a regular file "standard.toml"; files that cannot be read or are refused are logged one by one
// and never stop the load.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "ptp/qzptp_profile.h"

namespace qz {

struct PtpProfileLayers {
    PtpProfileLayer standard;              // the layer named "standard"; empty when none was read
    std::vector<PtpProfileLayer> layers;  // every other layer, in the order the walk met their files
};

// $QZ_PTP_DATA, else "lib/data/ptp" in the current folder, else the folder fixed at build time;
// the first that qualifies. No value, with a WARNING, when none does.
std::optional<std::filesystem::path> ptpFindProfileFolder();

// Every ".toml" file below the folder, subfolders included (links to folders are not followed),
// in the order the file system lists them. Ends with an INFO line counting the non-standard layers.
PtpProfileLayers ptpLoadProfileFolder(const std::filesystem::path& folder);

}  // namespace qz
