#include "shell/start_task.h"

#include <system_error>

namespace tambri {

namespace fs = std::filesystem;

StartArguments startArguments(const std::vector<std::string>& arguments, const fs::path& cwd) {
    StartArguments start;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--virtual-camera")
            start.virtualCamera = true;
        // The switches drop out by the same test: no item has their name.
        const fs::path path = fs::path(arguments[i]).is_absolute() ? fs::path(arguments[i]) : cwd / arguments[i];
        std::error_code error;
        if (!arguments[i].empty() && fs::exists(path, error))
            start.photos.push_back(path.lexically_normal().string());
    }
    return start;
}

}  // namespace tambri
