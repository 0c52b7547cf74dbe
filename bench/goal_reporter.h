// A Google Benchmark reporter for benches whose goals are read from their runs' counters: the table
// as the console prints it, then the goal lines the runs gave, after the table. Header-only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "goal_line.h"

namespace qz::bench {

// A counter of a run; 0 when it has none.
inline double runCounter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : double(found->second);
}

// Prints the table as the console does, then the goal lines its runs added, after the table.
class GoalLinesReporter : public benchmark::ConsoleReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const std::string& line : m_lines) std::printf("%s\n", line.c_str());
    }

protected:
    void addLine(std::string line) { m_lines.push_back(std::move(line)); }

private:
    std::vector<std::string> m_lines;
};

}  // namespace qz::bench
