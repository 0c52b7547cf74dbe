// The installer mode of self-update: runs in place of the application when the program is started
// with "--install-update" first.
#pragma once

#include <string>
#include <vector>

namespace tambri::UpdateInstaller {

// The process's exit status: 0 done, 1 failed, 2 options it cannot use.
int run(const std::vector<std::string>& arguments);

}  // namespace tambri::UpdateInstaller
