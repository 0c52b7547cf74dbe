// The program's entry: one executable in four roles, chosen from the arguments before any
// application object exists: the installer of a downloaded release, the two switches that print
// and quit, the start check of a newly installed copy, and the application itself.
#pragma once

#include <string>
#include <vector>

namespace tambri {

// The version name this build carries; "" when the build gave none.
const std::string& appVersion();

namespace Entry {

enum class Role { installer, version, help, selfCheck, application };

struct Decision {
    Role role = Role::application;
    std::vector<std::string> installerArguments;  // what followed "--install-update"
};

// The role by the whole argument list (the program's path first).
Decision decide(const std::vector<std::string>& arguments);
// "Tambri <version>" and the usage text, without the final line feed.
std::string helpText();
// Decides, prints or installs, or runs the application; the process's exit status.
int main(int argc, char** argv);

}  // namespace Entry

}  // namespace tambri
