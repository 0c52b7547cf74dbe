// A 24 MP JPEG shown at 360 and at 2048 pixels: through the pictures' scaled reader (the JPEG
// decoder scales while it decodes), side by side with decoding it whole and scaling the image
// after; and a cache hit. Prints the ratios.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

#include "run_benchmarks.h"
#include "shell/pictures.h"

namespace {

// Times two ways of shrinking one generated JPEG, plus a repeat request served from the picture
// cache. main writes the file and sets this path before anything is timed, because every timed
// function reads it. The registered benchmarks run first; main then times both ways again with
// medianMillis, and the printed ratios come from that second pass.
QString photo;  // written once in main

void ScaledReader(benchmark::State& state) {
    const int pixels = int(state.range(0));
    for (auto _ : state) {
        // Without this, every iteration after the first could be answered from the cache instead
        // of decoding. The clearing is inside the timed loop, so its cost counts too.
        tambri::Pictures::clearCache();
        benchmark::DoNotOptimize(tambri::Pictures::image(photo, pixels));
    }
}

void WholeThenScaled(benchmark::State& state) {
    const int pixels = int(state.range(0));
    for (auto _ : state) {
        QImageReader reader(photo);
        reader.setAutoTransform(true);
        const QImage whole = reader.read();
        // The size is a bounding box: 6000x4000 into 360x360 gives 360x240.
        benchmark::DoNotOptimize(whole.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

void CacheHit(benchmark::State& state) {
    tambri::Pictures::clearCache();
    // Fills the cache before the timed loop, so the first timed call is a hit as well.
    tambri::Pictures::image(photo, 360);
    for (auto _ : state)
        benchmark::DoNotOptimize(tambri::Pictures::image(photo, 360));
}

BENCHMARK(ScaledReader)->Arg(360)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeThenScaled)->Arg(360)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheHit)->Unit(benchmark::kMicrosecond);

// Sorts the times and takes the middle one, so a single slow run barely matters: of 7 runs, the
// fourth smallest. An even count gives the upper of the two middle times. runs must be at least 1.
double medianMillis(const std::function<void()>& work, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin while being
    // constructed; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Deletes the folder and the photo when main returns.
    QTemporaryDir folder;
    photo = folder.filePath("24mp.jpg");
    QImage picture(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Red and green are smooth ramps from 0 to 254, while the XOR in blue adds fine detail.
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb((x * 255) / 6000, (y * 255) / 4000, ((x ^ y) & 0xFF));
    }
    if (!QImageWriter(photo, "jpeg").write(picture)) {
        std::fprintf(stderr, "could not write the photo\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    for (const int pixels : {360, 2048}) {
        const double scaled = medianMillis([&] {
            tambri::Pictures::clearCache();
            tambri::Pictures::image(photo, pixels);
        }, 7);
        const double whole = medianMillis([&] {
            QImageReader reader(photo);
            const QImage shown = reader.read().scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(shown.constBits());
        }, 7);
        std::printf("24 MP at %d px: scaled reader %.1f ms, whole then scaled %.1f ms\n", pixels, scaled, whole);
        // Below 1 the scaled reader is faster: 30 ms against 120 ms prints 0.250x.
        std::printf("scaled reader / whole then scaled at %d px (lower is better):  %.3fx (no goal set)\n", pixels,
                    scaled / whole);
    }
    return status;
}
