// Display and thumbnail-sized renditions of a 24-megapixel JPEG made here (6000 x 4000, textured
// so that it codes like a photograph), each stage on its own (decode, shrink, encode) and the whole
// render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_render.h"
#include "camera/qzimage_scale.h"

namespace {

constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kDisplaySide = 1620;
constexpr uint32_t kThumbnailSide = 256;

// Smooth gradients with a fine pseudo-random grain, so the encoder has detail to code.
const qz::Bytes& source() {
    static const qz::Bytes jpeg = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                noise = noise * 1664525 + 1013904223;
                const int grain = int(noise >> 28) - 8;
                uint8_t* p = pixels.data() + (size_t(y) * kWidth + x) * 3;
                p[0] = uint8_t(std::clamp(int(127 + 100 * std::sin(x * 0.002)) + grain, 0, 255));
                p[1] = uint8_t(std::clamp(int(x * 255 / kWidth) + grain, 0, 255));
                p[2] = uint8_t(std::clamp(int(y * 255 / kHeight) + grain, 0, 255));
            }
        return qz::jpegEncodeRgb(pixels, kWidth, kHeight, 92);
    }();
    return jpeg;
}


void BM_Decode(benchmark::State& state) {
    const qz::Bytes& jpeg = source();  // made before the timing starts
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegDecodeRgb(jpeg.span()));
}

void BM_ShrinkToDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(source().span());
    for (auto _ : state)
        benchmark::DoNotOptimize(qz::shrinkRgb(decoded->span(), kWidth, kHeight, kDisplaySide, 1080));
}

void BM_EncodeDisplay(benchmark::State& state) {
    const auto decoded = qz::jpegDecodeRgb(source().span());
    const std::vector<uint8_t> shrunk = qz::shrinkRgb(decoded->span(), kWidth, kHeight, kDisplaySide, 1080);
    for (auto _ : state) benchmark::DoNotOptimize(qz::jpegEncodeRgb(shrunk, kDisplaySide, 1080, 85));
}

void BM_Render(benchmark::State& state) {
    const uint32_t side = uint32_t(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(qz::imageRenderJpegScaled(source().span(), side, 85));
}

}  // namespace

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ShrinkToDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(kDisplaySide)->Arg(kThumbnailSide)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
