// What the main window's start task takes from the command line: the virtual camera switch and the
// photos to hand it, every argument that names an existing file or folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tambri {

struct StartArguments {
    bool virtualCamera = false;
    std::vector<std::string> photos;  // absolute, in command-line order
};

// From the whole argument list (the program's path first); relative paths are taken against cwd.
StartArguments startArguments(const std::vector<std::string>& arguments, const std::filesystem::path& cwd);

}  // namespace tambri
