// How a Google Benchmark bench runs its benchmarks so that a failed run fails the bench: every run
// is shown through the bench's reporter (the library's console one when it has none), and a run
// that ended in an error (SkipWithError, a wait that ran out) is named again at the end and makes
// the bench's exit status 1, so that `make bench` lists it. Header-only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qz::bench {

// Passes everything on to the reporter shown and keeps the runs that ended in an error.
class FailedRunsReporter : public benchmark::BenchmarkReporter {
public:
    explicit FailedRunsReporter(benchmark::BenchmarkReporter& shown) : m_shown(shown) {}
    bool ReportContext(const Context& context) override { return m_shown.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred)
                m_failed.push_back(run.benchmark_name() + ": " + run.error_message);
        m_shown.ReportRuns(runs);
    }
    void Finalize() override { m_shown.Finalize(); }
    const std::vector<std::string>& failed() const { return m_failed; }

private:
    benchmark::BenchmarkReporter& m_shown;
    std::vector<std::string> m_failed;
};

// Runs the benchmarks the command line selects through `shown` (the default console reporter when
// null); the bench's exit status: 1, with each failed run named on stderr, when one failed, else 0.
inline int runBenchmarks(benchmark::BenchmarkReporter* shown = nullptr) {
    FailedRunsReporter reporter(shown ? *shown : *benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::string& failed : reporter.failed())
        std::fprintf(stderr, "failed run: %s\n", failed.c_str());
    return reporter.failed().empty() ? 0 : 1;
}

}  // namespace qz::bench
