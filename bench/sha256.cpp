// SHA-256 throughput on a 64 MiB buffer: ours (the photo hash of every imported file) next to
// OpenSSL's, in the same run, both reported as MB/s, then OpenSSL's speed over ours beside its goal.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/qzcore_sha256.h"
#include "goal_line.h"
#include "run_benchmarks.h"

namespace {

const std::vector<uint8_t>& buffer() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(64u << 20);
        std::mt19937_64 random(1);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

// MB/s of each side's run, for the ratio printed after the runs; 0 until it ran.
double g_oursMegabytesPerSecond = 0;
double g_openSslMegabytesPerSecond = 0;

// Runs the hash over the buffer once per iteration and reports plain megabytes (10^6) per second,
// which it also returns.
template <typename Hash>
double measure(benchmark::State& state, Hash&& hash) {
    const auto& data = buffer();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        hash(data);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["MB/s"] = static_cast<double>(state.iterations() * data.size()) / 1e6 / seconds;
    return state.counters["MB/s"];
}

void Sha256Ours(benchmark::State& state) {
    g_oursMegabytesPerSecond = measure(state, [](const auto& data) { benchmark::DoNotOptimize(qz::sha256Hex(data)); });
}

void Sha256OursPortable(benchmark::State& state) {
    measure(state, [](const auto& data) {
        uint32_t digestState[8] = {};
        qz::detail::sha256CompressPortable(digestState, data.data(), data.size() / 64);
        benchmark::DoNotOptimize(digestState);
    });
}

void Sha256OpenSsl(benchmark::State& state) {
    g_openSslMegabytesPerSecond = measure(state, [](const auto& data) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    });
}

}  // namespace

BENCHMARK(Sha256Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256OpenSsl)->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256OursPortable)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    if (g_oursMegabytesPerSecond > 0 && g_openSslMegabytesPerSecond > 0)
        qz::bench::printGoalLine("OpenSSL's speed over ours (lower is better):",
                                 g_openSslMegabytesPerSecond / g_oursMegabytesPerSecond, "x", 1.5, qz::bench::Goal::AtMost);
    return status;
}
