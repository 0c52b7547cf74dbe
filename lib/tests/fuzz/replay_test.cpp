// The replay driver that `make test` runs the fuzz harnesses with: every input given runs once, a
// crashing input fails the run and is named last, and a run given nothing to replay fails.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

struct Replay {
    int status = -1;     // as waitpid gives it; -1 when it never ran
    std::string output;  // standard output and error together
};

Replay replay(const std::vector<std::string>& inputs, const test::TempDir& scratch) {
    std::vector<std::string> argv{QZ_REPLAY_CRASH};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    const fs::path log = scratch / "replay.log";
    Replay result;
    result.status = test::waitForProgram(test::startProgram(argv, log));
    result.output = test::readFile(log);
    return result;
}

bool exitedWith(const Replay& run, int code) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code; }

std::string lastLine(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // from the start when there is one line
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(FuzzReplay, EveryFileGivenAndUnderAFolderRunsOnce) {
    const test::TempDir scratch;
    test::writeFile(scratch / "seeds/a.bin", "abc");
    test::writeFile(scratch / "seeds/deeper/b.bin", "");
    test::writeFile(scratch / "single.bin", "12345678");

    const Replay run = replay({(scratch / "seeds").string(), (scratch / "single.bin").string()}, scratch);

    EXPECT_TRUE(exitedWith(run, 0)) << run.output;
    EXPECT_EQ(occurrences(run.output, "ran 3 bytes"), 1u);
    EXPECT_EQ(occurrences(run.output, "ran 0 bytes"), 1u);
    EXPECT_EQ(occurrences(run.output, "ran 8 bytes"), 1u);
    EXPECT_EQ(lastLine(run.output), "replay: 3 inputs ran clean");
}

TEST(FuzzReplay, ACrashingSeedFailsTheRunAndIsNamedLast) {
    const test::TempDir scratch;
    test::writeFile(scratch / "seeds/1-clean.bin", "fine");
    test::writeFile(scratch / "seeds/2-crash.bin", "crash here");
    test::writeFile(scratch / "seeds/3-never.bin", "not reached");

    const Replay run = replay({(scratch / "seeds").string()}, scratch);

    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
    EXPECT_EQ(occurrences(run.output, "ran 4 bytes"), 1u);
    EXPECT_EQ(occurrences(run.output, "ran 11 bytes"), 0u);  // the run stops at the crash
    EXPECT_EQ(lastLine(run.output), "replay: " + (scratch / "seeds/2-crash.bin").string() + " (10 bytes)");
}

TEST(FuzzReplay, NothingToReplayOrAMissingInputFails) {
    const test::TempDir scratch;
    fs::create_directories(scratch / "empty");

    for (const std::vector<std::string>& inputs :
         {std::vector<std::string>{}, {(scratch / "empty").string()}, {(scratch / "missing.bin").string()}}) {
        const Replay run = replay(inputs, scratch);
        EXPECT_TRUE(exitedWith(run, 1)) << run.output;
        EXPECT_EQ(occurrences(run.output, "ran "), 0u);
    }
}

}  // namespace
}  // namespace qz
