// Programs the tests run as child processes: started with their standard output and error going
// to one file, and waited for.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

enum class OutputFile { truncate, append };

// Starts argv[0] (looked up in PATH when it holds no slash) with the arguments after it, standard
// output and error both written to `output`, and the environment given as "NAME=value" texts (none
// given: this process's). The child's pid, or -1 when it could not be started.
pid_t startProgram(const std::vector<std::string>& argv, const std::filesystem::path& output,
                   OutputFile mode = OutputFile::truncate, const std::vector<std::string>& environment = {});

// Waits for the child to end: its status as waitpid gives it, or -1 when there is none.
int waitForProgram(pid_t child);

}  // namespace qz::test
