/*
 * Turns the argument list into one role and carries that role out. decide() looks only at the
 * strings, so main() can install, print or check and return before TambriApp::run is reached. Only
 * the application role leaves the switch, and it passes through resumeAtStart before the
 * application runs.
 */
#include "shell/entry.h"

#include <algorithm>
#include <cstdio>

#include "shell/installing_window.h"
#include "shell/tambri_app.h"
#include "update/update_installer.h"

namespace tambri {

const std::string& appVersion() {
    static const std::string version = TAMBRI_VERSION_NAME;
    return version;
}

namespace Entry {

namespace {

constexpr const char* kUsage =
    "\n\nUsage: Tambri [options] [photo ...]\n\n"
    "  --virtual-camera  Run with a virtual camera, and not the ones\n"
    "                    plugged in. Each photo named is handed to it\n"
    "                    as though it had just been taken.\n"
    "  --version         Print the version and exit.\n"
    "  --help            Print this and exit.";

// The search starts after the program's path, so a path that equals an option does not count. The
// size test keeps begin() + 1 within an empty list.
bool anyAfterPath(const std::vector<std::string>& arguments, const std::string& option) {
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), option) != arguments.end();
}

}  // namespace

Decision decide(const std::vector<std::string>& arguments) {
    // Counts only as the first argument, and then everything after it belongs to the installer:
    // {"tambri", "--install-update", "--version"} installs with {"--version"} and prints nothing.
    if (arguments.size() >= 2 && arguments[1] == "--install-update")
        return {Role::installer, std::vector<std::string>(arguments.begin() + 2, arguments.end())};
    if (anyAfterPath(arguments, "--version"))
        return {Role::version, {}};
    if (anyAfterPath(arguments, "--help"))
        return {Role::help, {}};
    if (anyAfterPath(arguments, "--self-check"))
        return {Role::selfCheck, {}};
    // Photos and unknown options end here too; main() hands the application the untouched argc and
    // argv.
    return {Role::application, {}};
}

std::string helpText() { return "Tambri " + appVersion() + kUsage; }

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const Decision decision = decide(arguments);
    switch (decision.role) {
    case Role::installer: {
        UpdateInstaller::Setup setup = UpdateInstaller::productSetup();
        // A lambda, since shownWhile has a second, defaulted parameter that a function pointer
        // could not leave out.
        setup.shownWhile = [](const std::function<bool()>& work) { return InstallingWindow::shownWhile(work); };
        return UpdateInstaller::run(decision.installerArguments, setup);
    }
    case Role::version: std::printf("%s\n", appVersion().c_str()); return 0;
    case Role::help: std::printf("%s\n", helpText().c_str()); return 0;
    case Role::selfCheck: return TambriApp::selfCheck(argc, argv);
    case Role::application: break;
    }
    UpdateInstaller::resumeAtStart(argv);
    return TambriApp::run(argc, argv);
}

}  // namespace Entry

}  // namespace tambri
