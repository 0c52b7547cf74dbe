// Display (1620) and thumbnail (320) copies of a 24-megapixel JPEG made here (6000 x 4000,
// TurboJPEG quality 90, textured like a photograph): our render on one thread, in this process and
// as a process of its own, next to vipsthumbnail run as a process on the same file
// (VIPS_CONCURRENCY=1), in the same run; the time ratio compares the two processes, and the peak
// memory of each is its process's. Stage benchmarks (decode, shrink, encode) follow.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_render.h"
#include "camera/qzimage_scale.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kDisplaySide = 1620;
constexpr uint32_t kThumbnailSide = 320;
constexpr int kQuality = 85;
constexpr const char* kRenderOnceFlag = "--render-once";

// A lattice of random values, read back smoothly (bilinear, smoothstep-eased).
double latticeNoise(uint32_t seed, double x, double y) {
    const auto at = [seed](int64_t i, int64_t j) {
        uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull ^ uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ seed;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return double(h & 0xFFFF) / 65535.0;
    };
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const int64_t i = int64_t(fx), j = int64_t(fy);
    const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * sx;
    const double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Detail at every scale, from broad shapes down to single pixels (octaves of lattice noise in the
// light), a slow colour cast and a little sensor grain: at quality 90 it codes to about 7 MB, as a
// camera's 24-megapixel JPEG does.
std::vector<uint8_t> photographLikePixels() {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    uint32_t grain = 12345;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            double light = 0, amplitude = 0.5;
            for (double period = 600; period >= 1.5; period /= 2, amplitude *= 0.9)
                light += amplitude * (latticeNoise(uint32_t(period), x / period, y / period) - 0.5);
            uint8_t* p = pixels.data() + (size_t(y) * kWidth + x) * 3;
            for (uint32_t channel = 0; channel < 3; ++channel) {
                const double cast = latticeNoise(100 + channel, x / 300.0, y / 300.0) - 0.5;
                grain = grain * 1664525 + 1013904223;
                p[channel] = uint8_t(std::clamp(int(128 + light * 220 + cast * 120) + int(grain >> 29) - 4, 0, 255));
            }
        }
    return pixels;
}

const qz::Bytes& source() {
    static const qz::Bytes jpeg = qz::jpegEncodeRgb(photographLikePixels(), kWidth, kHeight, 90);
    return jpeg;
}

// The source written once to a folder of its own, removed at exit.
struct SourceFile {
    fs::path folder;
    fs::path jpeg;
    SourceFile() {
        char pattern[] = "/tmp/tambri-bench-jpeg-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        jpeg = folder / "source.jpg";
        std::ofstream(jpeg, std::ios::binary)
            .write(reinterpret_cast<const char*>(source().data()), std::streamsize(source().size()));
    }
    ~SourceFile() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

const SourceFile& sourceFile() {
    static const SourceFile file;
    return file;
}

struct ProcessRun {
    bool ok = false;
    double milliseconds = 0;
    double peakMegabytes = 0;
};

constexpr const char* kMeasureFlag = "--measure";

// Runs a program to its end and answers its wall time and peak resident memory. Linux keeps a
// process's peak across exec, and a child spawned from this large process would inherit ours, so
// the program is started by a small helper (this program again, run with kMeasureFlag before it
// allocates anything) that forks it and reports its rusage.
ProcessRun runProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<std::string> helper = {"/proc/self/exe", kMeasureFlag};
    helper.insert(helper.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : helper) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int report[2];
    if (pipe(report) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    char text[128] = {};
    const ssize_t length = spawned ? read(report[0], text, sizeof text - 1) : -1;
    close(report[0]);
    int status = 0;
    if (!spawned || waitpid(child, &status, 0) != child || length <= 0) return {};
    ProcessRun run;
    int exitCode = -1;
    long peakKilobytes = 0;
    if (std::sscanf(text, "%lf %ld %d", &run.milliseconds, &peakKilobytes, &exitCode) != 3) return {};
    run.peakMegabytes = double(peakKilobytes) / 1024.0;
    run.ok = exitCode == 0;
    return run;
}

// The helper of runProcess: forks and runs the program (its output thrown away), then prints its
// wall time in milliseconds, its peak resident kilobytes and its exit code.
int measure(char** program) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execvp(program[0], program);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%f %ld %d\n", milliseconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

// Our render in a process of its own (this program again), for its peak memory.
ProcessRun runOursOnce(uint32_t side) {
    return runProcess({"/proc/self/exe", kRenderOnceFlag, sourceFile().jpeg.string(), std::to_string(side)}, {});
}

ProcessRun runVipsOnce(uint32_t side) {
    const std::string output = (sourceFile().folder / "vips.jpg").string() + "[Q=" + std::to_string(kQuality) + "]";
    return runProcess({"vipsthumbnail", sourceFile().jpeg.string(), "--size", std::to_string(side), "-o", output},
                      {"VIPS_CONCURRENCY=1"});
}

void BM_Ours(benchmark::State& state) {
    const uint32_t side = uint32_t(state.range(0));
    const qz::Bytes& jpeg = source();
    for (auto _ : state) {
        const auto rendered = qz::imageRenderJpegScaled(jpeg.span(), side, kQuality);
        if (!rendered) {
            state.SkipWithError("the render failed");
            return;
        }
        benchmark::DoNotOptimize(rendered);
    }
    // As a process of its own, as vipsthumbnail runs: the mean of five.
    double total = 0, peak = 0;
    for (int i = 0; i < 5; ++i) {
        const ProcessRun alone = runOursOnce(side);
        total += alone.milliseconds;
        peak = std::max(peak, alone.peakMegabytes);
    }
    state.counters["peak_MB"] = peak;
    state.counters["process_ms"] = total / 5;
    state.SetLabel(std::to_string(jpeg.size() / 1000) + " kB source");
}

void BM_Vipsthumbnail(benchmark::State& state) {
    const uint32_t side = uint32_t(state.range(0));
    double peak = 0;
    for (auto _ : state) {
        const ProcessRun run = runVipsOnce(side);
        if (!run.ok) {
            state.SkipWithError("vipsthumbnail did not run (scripts/install-deps bench installs it)");
            return;
        }
        state.SetIterationTime(run.milliseconds / 1000.0);
        peak = std::max(peak, run.peakMegabytes);
    }
    state.counters["peak_MB"] = peak;
}

void BM_Decode(benchmark::State& state) {
    const qz::Bytes& jpeg = source();  // made before the timing starts
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegDecodeRgb(jpeg.span()));
}

void BM_ShrinkToDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(source().span());
    for (auto _ : state)
        benchmark::DoNotOptimize(qz::shrinkRgb(decoded->pixels.span(), kWidth, kHeight, kDisplaySide, 1080));
}

void BM_EncodeDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(source().span());
    const std::vector<uint8_t> shrunk = qz::shrinkRgb(decoded->pixels.span(), kWidth, kHeight, kDisplaySide, 1080);
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegEncodeRgb(shrunk, kDisplaySide, 1080, kQuality));
}

// Prints the runs as usual and keeps each one's mean real time and peak memory for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double milliseconds = 0;
        double processMilliseconds = 0;  // ours as a process of its own
        double peakMegabytes = 0;
    };
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Result& result = results[run.run_name.function_name + "/" + run.run_name.args];
            result.milliseconds = run.GetAdjustedRealTime();
            if (const auto peak = run.counters.find("peak_MB"); peak != run.counters.end())
                result.peakMegabytes = peak->second.value;
            if (const auto process = run.counters.find("process_ms"); process != run.counters.end())
                result.processMilliseconds = process->second.value;
        }
    }

    void printRatios() const {
        std::printf("\n%-6s %14s %16s %16s %10s %14s %14s\n", "copy", "ours in-proc ms", "ours process ms",
                    "vips process ms", "vips/ours", "ours peak MB", "vips peak MB");
        for (const uint32_t side : {kDisplaySide, kThumbnailSide}) {
            const auto ours = results.find("BM_Ours/" + std::to_string(side));
            const auto vips = results.find("BM_Vipsthumbnail/" + std::to_string(side));
            if (ours == results.end() || vips == results.end()) continue;
            std::printf("%-6u %14.1f %16.1f %16.1f %9.2fx %14.1f %14.1f\n", side, ours->second.milliseconds,
                        ours->second.processMilliseconds, vips->second.milliseconds,
                        vips->second.milliseconds / ours->second.processMilliseconds, ours->second.peakMegabytes,
                        vips->second.peakMegabytes);
        }
    }
};

// The child of runOursOnce: reads the file, renders it once, and exits 0 when that worked.
int renderOnce(const char* path, const char* side) {
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return qz::imageRenderJpegScaled(bytes, uint32_t(std::stoul(side)), kQuality) ? 0 : 1;
}

}  // namespace

BENCHMARK(BM_Ours)->Arg(kDisplaySide)->Arg(kThumbnailSide)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Vipsthumbnail)
    ->Arg(kDisplaySide)
    ->Arg(kThumbnailSide)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ShrinkToDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDisplay)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kMeasureFlag) == 0) return measure(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], kRenderOnceFlag) == 0) return renderOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    sourceFile();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
