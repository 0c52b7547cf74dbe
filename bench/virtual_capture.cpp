// Tethered shooting from the virtual camera through qzlib.h, with 24-megapixel JPEGs that carry an
// EXIF thumbnail as a camera's do: the latency from injecting a shot to the RenditionAdded of its
// thumbnail (median and 99th percentile over single shots), and sustained shots per second with
// many queued.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "camera/qzimage_codecs.h"
#include "core_events.h"
#include "qz_generated.h"
#include "qzlib.h"
#include "run_benchmarks.h"

namespace {

// At 6000 x 4000 a shot is 24,000,000 pixels. The 160 x 120 thumbnail has to stay small, since it
// is stored inside an APP1 segment whose length field is 16 bits.
constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr uint32_t kThumbWidth = 160;
constexpr uint32_t kThumbHeight = 120;
constexpr auto kWait = std::chrono::seconds(120);

// Encodes three smooth gradients with noise laid over them at quality 92. The seed is fixed, so
// each call with the same size encodes the same pixels and runs stay comparable.
std::vector<uint8_t> texturedJpeg(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The generator relies on unsigned 32-bit wraparound. Its top four bits give 0 to 15,
            // so the grain runs from -8 to 7, and the clamps below stop a gradient value of 0 with
            // grain -8 from wrapping to 248.
            noise = noise * 1664525 + 1013904223;
            const int grain = int(noise >> 28) - 8;
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 3;
            p[0] = uint8_t(std::clamp(int(127 + 100 * std::sin(x * 0.002)) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(x * 255 / width) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(y * 255 / height) + grain, 0, 255));
        }
    const qz::Bytes jpeg = qz::jpegEncodeRgb(pixels, width, height, 92);
    return {jpeg.data(), jpeg.data() + jpeg.size()};
}

// Low byte first, to match the "II" byte order mark that opens the TIFF block. Bits above the
// lower 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Writes one 12-byte IFD entry with a count of 1 and the value held inline. A 16-bit value (type
// 3) also fits this way, because in little-endian order its two bytes come first in the four-byte
// field.
void putEntry(std::vector<uint8_t>& out, uint16_t tag, uint16_t type, uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, 1);
    put32(out, value);
}

// The picture with an APP1 EXIF block after SOI: IFD0 (orientation) and IFD1 holding the thumbnail.
const std::vector<uint8_t>& cameraJpeg() {
    // Built on the first call and then shared, so the large encode happens once per process.
    static const std::vector<uint8_t> jpeg = [] {
        const std::vector<uint8_t> picture = texturedJpeg(kWidth, kHeight);
        const std::vector<uint8_t> thumbnail = texturedJpeg(kThumbWidth, kThumbHeight);
        std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
        // The offsets are fixed by hand and must follow any change in entries. IFD0 starts after
        // the 8-byte header and takes 2 + 12 + 4 = 18 bytes, so IFD1 is at 26; that takes 2 + 24 +
        // 4 = 30, so the thumbnail starts at 56.
        put32(tiff, 8);
        put16(tiff, 1);  // IFD0 at 8
        putEntry(tiff, 0x0112, 3, 1);
        put32(tiff, 26);
        put16(tiff, 2);  // IFD1 at 26
        putEntry(tiff, 0x0201, 4, 56);
        putEntry(tiff, 0x0202, 4, uint32_t(thumbnail.size()));
        put32(tiff, 0);
        tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
        // The segment length counts its own two bytes and the six of the Exif signature, but not
        // the FF E1 marker. It is written big-endian, unlike the TIFF data, and must not exceed
        // 65535.
        const size_t length = 2 + 6 + tiff.size();
        const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
        // Sized once and copied into: g++ 12 at -O3 misreads growing inserts as out of bounds.
        std::vector<uint8_t> out(sizeof head + tiff.size() + picture.size() - 2);
        auto at = std::copy(std::begin(head), std::end(head), out.begin());
        at = std::copy(tiff.begin(), tiff.end(), at);
        // Skips the picture's own two-byte SOI, since the head already starts with one.
        std::copy(picture.begin() + 2, picture.end(), at);
        return out;
    }();
    return jpeg;
}

// The core opened on a fresh data folder with one virtual camera, closed and removed at the end.
class VirtualCore {
public:
    VirtualCore() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/tambri-bench-XXXXXX";
        m_dir = mkdtemp(pattern);
        const std::string photos = m_dir + "/Photos";
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = m_dir.c_str();
        options.photoDir = photos.c_str();
        options.eventCallback = benchCountEvent;
        options.eventContext = &counts;
        options.transportFlags = 2;
        m_open = qzOpen(&options) && waitUntil([&] { return counts.cameraDevice != 0; });
    }
    // The core is closed first, while its data folder and the counts its event callback was given
    // still exist.
    ~VirtualCore() {
        qzClose();
        std::filesystem::remove_all(m_dir);
    }

    bool open() const { return m_open; }

    template <typename Predicate>
    bool waitUntil(Predicate done) {
        return benchWaitPumping(counts, kWait, done);
    }

    // Packs the shot as a request to the attached camera; false when qzSendRequest answers 0. The
    // added byte is the low byte of the shot number, so contents would repeat from shot 256 on;
    // the runs below use 100 and 150.
    bool inject(int shot) {
        qz::InjectPhotoT photo;
        photo.bytes = cameraJpeg();
        photo.bytes.push_back(uint8_t(shot));  // a file of its own each time
        photo.name = "BENCH_" + std::to_string(shot) + ".JPG";
        qz::RequestT request;
        request.device = counts.cameraDevice;
        request.op.Set(std::move(photo));
        flatbuffers::FlatBufferBuilder builder;
        builder.Finish(qz::Request::Pack(builder, &request));
        return qzSendRequest(builder.GetBufferPointer(), builder.GetSize()) != 0;
    }

    size_t renditions() {
        std::lock_guard lock(counts.mutex);
        return counts.renditions;
    }

    BenchEventCounts counts;

private:
    std::string m_dir;
    bool m_open = false;
};

void BM_CaptureToRenditionAdded(benchmark::State& state) {
    // Builds the JPEG before any timing, or the first shot's latency would include encoding it.
    cameraJpeg();
    VirtualCore core;
    if (!core.open()) {
        state.SkipWithError("the core did not open with a virtual camera");
        return;
    }
    std::vector<double> latenciesMs;
    int shot = 0;
    for (auto _ : state) {
        // The baseline is read before injecting. Taken afterwards, it could already include this
        // shot's renditions, and the wait would run out.
        const size_t before = core.renditions();
        const auto started = std::chrono::steady_clock::now();
        // The original's RenditionAdded comes first, then the thumbnail's.
        if (!core.inject(shot++) || !core.waitUntil([&] { return core.counts.renditions >= before + 2; })) {
            state.SkipWithError("a shot got no rendition");
            return;
        }
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    // With 100 samples these are indexes 50 and 99 of the sorted list, so the 99th percentile is
    // the slowest shot.
    state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
    state.counters["p99_ms"] = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
}
BENCHMARK(BM_CaptureToRenditionAdded)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SustainedCaptures(benchmark::State& state) {
    cameraJpeg();
    VirtualCore core;
    if (!core.open()) {
        state.SkipWithError("the core did not open with a virtual camera");
        return;
    }
    const int shots = static_cast<int>(state.range(0));
    int shot = 0;
    for (auto _ : state) {
        const size_t before = core.renditions();
        for (int i = 0; i < shots; ++i)
            core.inject(shot++);
        // Two renditions are expected per shot, so 50 shots wait for the baseline plus 100.
        if (!core.waitUntil([&] { return core.counts.renditions >= before + 2 * size_t(shots); })) {
            state.SkipWithError("shots went missing");
            return;
        }
    }
    // The shot number runs on across iterations, 3 x 50 = 150, and the rate divides that total by
    // the wall time, as UseRealTime asks.
    state.counters["captures_per_s"] = benchmark::Counter(double(shot), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SustainedCaptures)->Arg(50)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so what remains is a mistyped argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return status;
}
