// The panel in which the user picks a folder (one to import from, or the photo folder): the shell's
// folder dialog in the program, a stand-in that answers at once in the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tambri {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Shows the panel, in the folder last chosen through it, else in `start` (none: wherever the
    // platform starts). chosen runs on the main thread with the folder's path once the user accepts
    // one; a cancelled panel never calls it.
    virtual void choose(const std::optional<std::string>& start, std::function<void(const std::string&)> chosen) = 0;
};

}  // namespace tambri
