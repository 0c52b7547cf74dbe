// What the import figures card says: before a run, what an import would bring; during and after
// one, how far it came, how fast, and what is left (what a folder kept out is left, not copied).
// Rate and time left wait for the first byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/import_plan.h"

namespace tambri {

struct ImportFigures {
    std::string title;     // "Import", "Importing", "Imported"
    std::string headline;  // "3 photos selected", "2 of 10 photos", ...
    int64_t value = 0;     // the bar: value out of `of`, never out of 0
    int64_t of = 1;
    std::vector<std::pair<std::string, std::string>> figures;  // caption and value, in order
    std::string why;  // after a run a folder stopped short: "The import stopped: the data folder is full."
    bool operator==(const ImportFigures&) const = default;
};

// The figures of the plan at `now` (the end of a run under way), or, before any run is shown,
// of an import of `count` objects of `bytes` (`selecting`: the count is the selection's).
// `folderNow`: the core's last word of the folder that stopped the run (none: not said): once it is
// not what stopped the run, why is told as past with that word ("; it takes files again").
// `again`: the objects counted are those that failed before, to be imported again.
ImportFigures importFigures(const ImportPlan& plan, int64_t count, int64_t bytes, bool selecting, ImportPlan::Time now,
                            std::optional<PhotoFolderState::Problem> folderNow = std::nullopt, bool again = false);

}  // namespace tambri
