// Running the current test again in a child process, with one environment variable saying which
// part it plays there: inside a user and mount namespace of its own (`unshare --user
// --map-root-user --mount`), where it may mount a tmpfs for a small, full or read-only disk with no
// privilege where Debian allows unprivileged user namespaces (its default), or as it is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

// The runner that puts the child in a user and mount namespace of its own.
inline const std::vector<std::string> kOwnMountNamespace = {"unshare", "--user", "--map-root-user", "--mount"};

// True when this machine lets us make a user and mount namespace and mount a tmpfs in it.
bool mountNamespacesWork();

// Runs the current test again through the runner (empty: none) with `variable` set to `mode`;
// answers its exit status (-1 when it did not exit), with its output in `output`.
int runCurrentTestInChild(const std::vector<std::string>& runner, const std::string& variable,
                          const std::string& mode, const std::filesystem::path& output);

// The parent's whole part of a test that mounts disks of its own: skipped where no user and mount
// namespace can be made, else the test again in one (`variable` set to "tmpfs"), which must pass;
// its output, kept in `output`, is shown when it does not.
void runCurrentTestWithOwnDisks(const std::string& variable, const std::filesystem::path& output);

}  // namespace qz::test
