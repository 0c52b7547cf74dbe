/*
 * Starts the running gtest test again as a child process, filtered to that one test, and turns the
 * child's exit status and output into the parent's result. An environment variable tells the two
 * runs apart, so a test must check it before starting a child, or each child would start another.
 */
#include "support/test_in_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "support/child_process.h"

extern char** environ;

namespace qz::test {

bool mountNamespacesWork() {
    return std::system("unshare --user --map-root-user --mount sh -c 'd=$(mktemp -d) &&"
                       " mount -t tmpfs -o size=1m none \"$d\" && umount \"$d\"; r=$?; rmdir \"$d\"; exit $r'"
                       " >/dev/null 2>&1") == 0;
}

void runCurrentTestWithOwnDisks(const std::string& variable, const std::filesystem::path& output) {
    if (!mountNamespacesWork())
        GTEST_SKIP() << "no user and mount namespace can be made here, so no disk of the test's own";
    const int status = runCurrentTestInChild(kOwnMountNamespace, variable, "tmpfs", output);
    std::stringstream said;
    said << std::ifstream(output).rdbuf();
    EXPECT_EQ(status, 0) << said.str();
    // A child that skipped the test also exits with 0, so the status alone does not prove that it
    // ran and passed.
    EXPECT_NE(said.str().find("[  PASSED  ] 1 test"), std::string::npos) << said.str();
}

int runCurrentTestInChild(const std::vector<std::string>& runner, const std::string& variable,
                          const std::string& mode, const std::filesystem::path& output) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> arguments = runner;
    // The link is resolved here because in the child it would name the runner, such as unshare,
    // instead of the test program.
    arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    arguments.push_back("--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name());
    const std::string assignment = variable + "=";
    std::vector<std::string> environment{assignment + mode};
    // An inherited value is dropped so the variable appears once. The prefix includes the equals
    // sign, so replacing MODE leaves MODE_X alone.
    for (char** entry = environ; *entry; ++entry)
        if (std::string_view(*entry).substr(0, assignment.size()) != assignment)
            environment.emplace_back(*entry);
    const int status = waitForProgram(startProgram(arguments, output, OutputFile::truncate, environment));
    // A child ended by a signal has no exit status and gives -1, which cannot be mistaken for a
    // real one (0 to 255).
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qz::test
