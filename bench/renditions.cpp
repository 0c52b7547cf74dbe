// Thumbnail (320) and display (1620) copies of 24-megapixel camera JPEGs made here (6000 x 4000,
// quality 90, textured like a photograph), through the call the rendition worker makes
// (imageRenderRendition): a file with an Exif thumbnail, one without, and one with a thumbnail and
// orientation 6 (both copies turned). Ours on one thread, in this process and as a process of its
// own, next to vipsthumbnail run as a process on the same file (VIPS_CONCURRENCY=1; it turns by the
// orientation too), in the same run; the time ratio compares the two processes, and the peak memory
// of each is its process's. The goal is at least vips' speed (vips/ours 1.00x or more) with a lower
// peak. Stage benchmarks (the worker's one decode for both copies, decode, the decode at an eighth
// against libjpeg's, shrink, encode) follow.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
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
#include "photo_pixels.h"
#include "run_benchmarks.h"
#include "support/libjpeg_eighth.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kDisplaySide = qz::kDisplayLongestSide;
constexpr uint32_t kThumbnailSide = qz::kThumbnailLongestSide;
constexpr int kQuality = 85;
constexpr const char* kRenderOnceFlag = "--render-once";

// The three originals, by their index in the benchmarks' arguments.
struct Original {
    const char* name;
    uint16_t orientation;
    bool thumbnail;
};
constexpr Original kOriginals[] = {{"thumbnail", 1, true}, {"no-thumbnail", 1, false}, {"orientation-6", 6, true}};
constexpr int kOriginalCount = int(std::size(kOriginals));

qz::EmbeddedImageKind kindFor(uint32_t side) {
    return side == kThumbnailSide ? qz::EmbeddedImageKind::Thumbnail : qz::EmbeddedImageKind::Display;
}

const std::vector<uint8_t>& pixels() {
    static const std::vector<uint8_t> made = qz::bench::photographLikePixels(kWidth, kHeight);
    return made;
}

// The originals written once to a folder of their own, removed at exit.
struct SourceFiles {
    fs::path folder;
    std::vector<qz::Bytes> bytes;
    std::vector<fs::path> paths;
    SourceFiles() {
        char pattern[] = "/tmp/tambri-bench-jpeg-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        for (const Original& original : kOriginals) {
            bytes.push_back(qz::bench::cameraLikeJpeg(pixels(), kWidth, kHeight, original.orientation, original.thumbnail));
            paths.push_back(folder / (std::string(original.name) + ".jpg"));
            std::ofstream(paths.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.back().data()), std::streamsize(bytes.back().size()));
        }
    }
    ~SourceFiles() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

const SourceFiles& sources() {
    static const SourceFiles files;
    return files;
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
ProcessRun runOursOnce(int original, uint32_t side) {
    return runProcess({"/proc/self/exe", kRenderOnceFlag, sources().paths[size_t(original)].string(),
                       std::to_string(side)},
                      {});
}

ProcessRun runVipsOnce(int original, uint32_t side) {
    const std::string output = (sources().folder / "vips.jpg").string() + "[Q=" + std::to_string(kQuality) + "]";
    return runProcess({"vipsthumbnail", sources().paths[size_t(original)].string(), "--size", std::to_string(side), "-o",
                       output},
                      {"VIPS_CONCURRENCY=1"});
}

void BM_Ours(benchmark::State& state) {
    const int original = int(state.range(0));
    const uint32_t side = uint32_t(state.range(1));
    const qz::Bytes& jpeg = sources().bytes[size_t(original)];
    for (auto _ : state) {
        const auto rendered = qz::imageRenderRendition(jpeg.span(), kindFor(side), kQuality);
        if (!rendered) {
            state.SkipWithError("the render failed");
            return;
        }
        benchmark::DoNotOptimize(rendered);
    }
    // As a process of its own, as vipsthumbnail runs: the mean of five.
    double total = 0, peak = 0;
    for (int i = 0; i < 5; ++i) {
        const ProcessRun alone = runOursOnce(original, side);
        total += alone.milliseconds;
        peak = std::max(peak, alone.peakMegabytes);
    }
    state.counters["peak_MB"] = peak;
    state.counters["process_ms"] = total / 5;
    state.SetLabel(std::string(kOriginals[original].name) + ", " + std::to_string(jpeg.size() / 1000) + " kB");
}

void BM_Vipsthumbnail(benchmark::State& state) {
    const int original = int(state.range(0));
    const uint32_t side = uint32_t(state.range(1));
    double peak = 0;
    for (auto _ : state) {
        const ProcessRun run = runVipsOnce(original, side);
        if (!run.ok) {
            state.SkipWithError("vipsthumbnail did not run (scripts/install-deps bench installs it)");
            return;
        }
        state.SetIterationTime(run.milliseconds / 1000.0);
        peak = std::max(peak, run.peakMegabytes);
    }
    state.counters["peak_MB"] = peak;
    state.SetLabel(kOriginals[original].name);
}

// Both copies of a queued JPEG original from one decode, as the worker makes them when it has both.
void BM_BothFromOneDecode(benchmark::State& state) {
    const qz::Bytes& jpeg = sources().bytes[size_t(state.range(0))];
    for (auto _ : state) {
        const auto upright = qz::imageDecodeUpright(jpeg.span(), kDisplaySide);
        if (!upright) {
            state.SkipWithError("the decode failed");
            return;
        }
        benchmark::DoNotOptimize(qz::imageEncodeFitted(*upright, kThumbnailSide, kQuality));
        benchmark::DoNotOptimize(qz::imageEncodeFitted(*upright, kDisplaySide, kQuality));
    }
    state.SetLabel(kOriginals[state.range(0)].name);
}

const qz::Bytes& withoutThumbnail() { return sources().bytes[1]; }

void BM_Decode(benchmark::State& state) {
    const qz::Bytes& jpeg = withoutThumbnail();  // made before the timing starts
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegDecodeRgb(jpeg.span()));
}

void BM_ShrinkToDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(withoutThumbnail().span());
    for (auto _ : state)
        benchmark::DoNotOptimize(qz::shrinkRgb(decoded->pixels.span(), kWidth, kHeight, kDisplaySide, 1080));
}

void BM_EncodeDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(withoutThumbnail().span());
    const std::vector<uint8_t> shrunk = qz::shrinkRgb(decoded->pixels.span(), kWidth, kHeight, kDisplaySide, 1080);
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegEncodeRgb(shrunk, kDisplaySide, 1080, kQuality));
}

// libjpeg-turbo's own decode at an eighth of the size into RGB, which jpegDecodeEighth stands in for.
std::vector<uint8_t> libjpegEighth(const qz::Bytes& jpeg) {
    return qz::test::libjpegEighth(jpeg.span()).value_or(std::vector<uint8_t>());
}

// The no-thumbnail original at an eighth of its size, ours (jpegDecodeEighth) and libjpeg's one
// after the other in each iteration, so that both meet the same machine: the time is ours, the
// counters each one's mean. Ours must be libjpeg's picture byte for byte; the goal is libjpeg/ours
// 1.6x or more.
void BM_DecodeEighth(benchmark::State& state) {
    const qz::Bytes& jpeg = withoutThumbnail();
    const auto decoded = qz::jpegDecodeEighth(jpeg.span());
    const std::vector<uint8_t> expected = libjpegEighth(jpeg);
    if (!decoded || !std::equal(expected.begin(), expected.end(), decoded->pixels.data(),
                                decoded->pixels.data() + decoded->pixels.size())) {
        state.SkipWithError("not libjpeg's picture");
        return;
    }
    double oursSeconds = 0, libjpegSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(qz::jpegDecodeEighth(jpeg.span()));
        const auto between = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(libjpegEighth(jpeg));
        const auto end = std::chrono::steady_clock::now();
        const double ours = std::chrono::duration<double>(between - start).count();
        oursSeconds += ours;
        libjpegSeconds += std::chrono::duration<double>(end - between).count();
        state.SetIterationTime(ours);
    }
    state.counters["ours_ms"] = oursSeconds * 1000 / double(state.iterations());
    state.counters["libjpeg_ms"] = libjpegSeconds * 1000 / double(state.iterations());
}

// Prints the runs as usual and keeps each one's mean real time and peak memory for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double milliseconds = 0;
        double processMilliseconds = 0;  // ours as a process of its own
        double peakMegabytes = 0;
        double libjpegMilliseconds = 0;  // of the eighth decode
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
            if (const auto libjpeg = run.counters.find("libjpeg_ms"); libjpeg != run.counters.end())
                result.libjpegMilliseconds = libjpeg->second.value;
        }
    }

    void printRatios() const {
        std::printf("\n%-14s %-5s %9s %11s %11s %10s %6s %9s %9s %s\n", "original", "copy", "ours ms", "ours proc ms",
                    "vips proc ms", "vips/ours", "goal", "ours MB", "vips MB", "goal");
        for (int original = 0; original < kOriginalCount; ++original)
            for (const uint32_t side : {kThumbnailSide, kDisplaySide}) {
                const std::string args = std::to_string(original) + "/" + std::to_string(side);
                const auto ours = results.find("BM_Ours/" + args);
                const auto vips = results.find("BM_Vipsthumbnail/" + args);
                if (ours == results.end() || vips == results.end()) continue;
                std::printf("%-14s %-5u %9.1f %12.1f %12.1f %9.2fx %6s %9.1f %9.1f %s\n", kOriginals[original].name, side,
                            ours->second.milliseconds, ours->second.processMilliseconds, vips->second.milliseconds,
                            vips->second.milliseconds / ours->second.processMilliseconds, ">=1x",
                            ours->second.peakMegabytes, vips->second.peakMegabytes, "ours below vips");
            }
        if (const auto eighth = results.find("BM_DecodeEighth/"); eighth != results.end())
            std::printf("\n1/8 decode: ours %.1f ms, libjpeg %.1f ms, libjpeg/ours %.2fx (goal >= 1.6x)\n",
                        eighth->second.milliseconds, eighth->second.libjpegMilliseconds,
                        eighth->second.libjpegMilliseconds / eighth->second.milliseconds);
    }
};

// The child of runOursOnce: reads the file, renders it once, and exits 0 when that worked.
int renderOnce(const char* path, const char* side) {
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return qz::imageRenderRendition(bytes, kindFor(uint32_t(std::stoul(side))), kQuality) ? 0 : 1;
}

// Every original with each copy: {original, side}.
void everyCopy(benchmark::internal::Benchmark* benchmark) {
    for (int original = 0; original < kOriginalCount; ++original)
        for (const uint32_t side : {kThumbnailSide, kDisplaySide}) benchmark->Args({original, side});
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(everyCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Vipsthumbnail)->Apply(everyCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_BothFromOneDecode)->DenseRange(0, kOriginalCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeEighth)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_ShrinkToDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDisplay)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], kMeasureFlag) == 0) return measure(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], kRenderOnceFlag) == 0) return renderOnce(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    sources();
    const int status = qz::bench::runBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return status;
}
