// Card work through the camera engine over an in-memory card, as the device thread drives it:
// listing and reconciling a card of 2,000 objects in four folders (objects per second), and
// importing 200 raw files of 10 MB each, read in 1 MiB pieces, hashed, written to the photo folder
// and recorded (MB per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "camera/qzcamera_card.h"
#include "camera/qzcamera_context.h"
#include "camera/qzcamera_engine.h"
#include "db/qzdb_context.h"
#include "db/qzdm_cameras.h"
#include "db/qzdm_imports.h"
#include "db/qzdm_migrations.h"
#include "event/qzevent_context.h"
#include "run_benchmarks.h"
#include "support/card_driver.h"
#include "support/requests.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStorage = 0x10001;
constexpr int kFolders = 4;
constexpr int kShotsPerFolder = 250;  // a raw file and its JPEG each
constexpr int kImportFiles = 200;
constexpr size_t kImportFileBytes = 10'000'000;
constexpr int64_t kCapturedAt = 1'700'000'000'000'000;
constexpr auto kWaitLimit = std::chrono::minutes(10);

// The library, the event queue and the photo folder in a temp folder; closed and removed at the end.
struct Library {
    fs::path dir = fs::temp_directory_path() / "qzbench_card_import";
    bool opened = false;
    Library() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        qz::eventOpen([](const uint8_t*, size_t) {}, qz::Bytes());
        opened = qz::dbOpen(qz::String((dir / "library.sqlite").string()), qz::dmMigrations(), qz::dmTableIdLookup) &&
                 qz::cameraOpen(qz::String((dir / "Photos").string()), "bench");
    }
    ~Library() {
        qz::cameraClose();
        qz::dbClose();
        qz::eventClose();
        fs::remove_all(dir);
    }
};

// The card's camera, started, with its storage-mode request answered.
struct Camera {
    qz::test::MemoryCard& card;
    std::unique_ptr<qz::CameraEngine> engine;
    qz::String source;
    uint64_t nextId = 1;

    explicit Camera(qz::test::MemoryCard& memory)
        : card(memory), engine(std::make_unique<qz::CameraEngine>(std::make_unique<qz::test::CardDriver>(card))) {
        engine->start(1);
        engine->tick(std::chrono::steady_clock::now());
        source = qz::dmCameraImportSource(qz::dmFindCameraByIdentity("Acme", "Card 1", "C-1").value_or(qz::String()));
    }
    ~Camera() { engine.reset(); }

    // Sends the request and ticks until it is answered; true when it succeeded.
    template <typename OpT>
    bool run(OpT op) {
        const uint64_t id = nextId++;
        engine->submit(qz::RouterRequest{id, qz::test::bytesOf(qz::test::requestMessage(std::move(op), 1)), {}});
        const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
        while (std::chrono::steady_clock::now() < limit) {
            for (const auto& completion : engine->tick(std::chrono::steady_clock::now()).completions)
                if (completion.requestId == id)
                    return completion.status == qz::Status::Ok;
        }
        return false;
    }
};

// A raw file as large as a camera's: the sample's TIFF structure, then sensor-like noise.
std::vector<uint8_t> rawOfSize(size_t size) {
    std::ifstream in(fs::path(QZ_BENCH_DATA_DIR) / "raw-canon.cr2", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return {};
    bytes.reserve(size);
    uint32_t noise = 2463534242u;
    while (bytes.size() < size) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        bytes.push_back(static_cast<uint8_t>(noise & 0x3F));  // 14-bit samples leave the high bits quiet
    }
    return bytes;
}

std::string shotName(int shot, const char* extension) { return "IMG_" + std::to_string(1000 + shot) + extension; }

void BM_ListCard(benchmark::State& state) {
    Library library;
    qz::test::MemoryCard card;
    card.addStorage(kStorage);
    const uint32_t dcim = card.addFolder(kStorage, 0, "DCIM");
    int shot = 0;
    for (int f = 0; f < kFolders; ++f) {
        const uint32_t folder = card.addFolder(kStorage, dcim, ("10" + std::to_string(f) + "CANON").c_str());
        for (int i = 0; i < kShotsPerFolder; ++i, ++shot) {
            for (const auto& [extension, kind, size] : {std::tuple{".CR2", 2, 25'000'000}, {".JPG", 1, 8'000'000}}) {
                qz::test::CardFile file;
                file.name = shotName(shot, extension);
                file.kind = static_cast<uint8_t>(kind);
                file.statedSize = size;
                file.capturedAt = kCapturedAt + int64_t(shot) * 1'000'000;
                file.width = 6000;
                file.height = 4000;
                card.addFile(kStorage, folder, file);
            }
        }
    }
    Camera camera(card);
    if (!library.opened) {
        state.SkipWithError("could not open the library");
        return;
    }
    for (auto _ : state) {
        if (!camera.run(qz::ScanCardT{})) {
            state.SkipWithError("the listing failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kShotsPerFolder * 2);
    state.SetLabel("2,000 files in 4 folders, listed, reconciled and stored");
}
BENCHMARK(BM_ListCard)->Unit(benchmark::kMillisecond);

void BM_ImportCard(benchmark::State& state) {
    Library library;
    qz::test::MemoryCard card;
    card.addStorage(kStorage);
    const std::vector<uint8_t> raw = rawOfSize(kImportFileBytes);
    for (int shot = 0; shot < kImportFiles; ++shot) {
        qz::test::CardFile file;
        file.name = shotName(shot, ".CR2");
        file.kind = 2;
        file.bytes = raw;
        file.capturedAt = kCapturedAt + int64_t(shot) * 1'000'000;
        card.addFile(kStorage, 0, std::move(file));
    }
    Camera camera(card);
    if (!library.opened || raw.empty() || !camera.run(qz::ScanCardT{})) {
        state.SkipWithError("could not prepare the card");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (const qz::ImportObjectT& object : qz::dmListImportObjects(camera.source))
            qz::dmSetImportObjectState(camera.source, object.key, "new", qz::String());
        state.ResumeTiming();
        if (!camera.run(qz::ImportCardObjectsT{})) {
            state.SkipWithError("the import failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kImportFiles * int64_t(raw.size()));
    state.SetLabel("200 raw files of 10 MB: read in 1 MiB pieces, hashed, kept and recorded");
}
// Each run writes 2 GB to the photo folder.
BENCHMARK(BM_ImportCard)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int status = qz::bench::runBenchmarks();
    benchmark::Shutdown();
    return status;
}
