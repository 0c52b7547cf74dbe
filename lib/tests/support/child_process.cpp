// Programs the tests run as child processes, through posix_spawn.
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qz::test {

namespace {

// The texts as the null-ended array of pointers exec takes; they must outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    // Taken by reference: pointers into a loop copy would dangle.
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& output, OutputFile mode,
                   const std::vector<std::string>& environment) {
    if (argv.empty())
        return -1;
    // Copies, because exec's array wants pointers to non-const characters.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = environment;
    const std::vector<char*> argumentPointers = pointersTo(arguments);
    const std::vector<char*> variablePointers = pointersTo(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | (mode == OutputFile::append ? O_APPEND : O_TRUNC), 0644);
    // Actions run in the child in the order added. Standard output must already be the file when
    // it is duplicated, or errors would go to the parent's output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                                     environment.empty() ? environ : variablePointers.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

int waitForProgram(pid_t child) {
    int status = 0;
    // The check keeps a failed start's -1 from waitpid, which would take it as any child. The
    // result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
    return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace qz::test
