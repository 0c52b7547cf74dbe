#include "shell/update_installer.h"

#include <cstdio>

namespace tambri::UpdateInstaller {

int run(const std::vector<std::string>&) {
    // Installing a release comes with self-update; until then this build says so and fails.
    std::fprintf(stderr, "Tambri: this build cannot install updates.\n");
    return 1;
}

}  // namespace tambri::UpdateInstaller
