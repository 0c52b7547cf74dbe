// Folder import end to end through qzlib.h: scanning a folder of 10,000 JPEG files (files per
// second), first listing and unchanged re-listing; and importing 500 JPEGs of 8 MB by copy
// (MB per second), next to `cp -r` of the same files on the same disk in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "db/qzdm_imports.h"
#include "db/qzdm_renditions.h"
#include "qz_generated.h"
#include "qzlib.h"

namespace {

namespace fs = std::filesystem;

constexpr int kScanFolders = 100;
constexpr int kScanFilesPerFolder = 100;
constexpr int kImportFiles = 500;
constexpr size_t kImportFileBytes = 8 << 20;
constexpr auto kWaitLimit = std::chrono::minutes(10);

fs::path sampleJpeg() { return fs::path(QZ_BENCH_DATA_DIR) / "exif.jpg"; }

template <typename OpT>
bool sendRequest(OpT op) {
    qz::RequestT request;
    request.op.Set(std::move(op));
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(qz::Request::Pack(builder, &request));
    return qzSendRequest(builder.GetBufferPointer(), builder.GetSize()) != 0;
}

// The sample JPEG grown to the size by 64 KiB application segments after its start marker: a
// valid JPEG with the sample's EXIF, as large as a camera's.
std::vector<char> jpegOfSize(size_t size) {
    std::ifstream in(sampleJpeg(), std::ios::binary);
    std::vector<char> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> out(sample.begin(), sample.begin() + 2);
    constexpr size_t kSegment = 65'533;
    while (out.size() + sample.size() + kSegment + 4 < size) {
        out.insert(out.end(), {'\xff', '\xef', static_cast<char>(kSegment >> 8 & 0xff), static_cast<char>(kSegment & 0xff)});
        out.resize(out.size() + kSegment - 2, 'x');
    }
    out.insert(out.end(), sample.begin() + 2, sample.end());
    return out;
}

// The core open in a temp folder with its photo folder there too; closed and removed at the end.
struct Core {
    fs::path dir = fs::temp_directory_path() / "qzbench_file_import";
    Core() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string data = dir.string();
        const std::string photos = (dir / "Photos").string();
        QzOpenOptions options{};
        options.appName = "Tambri";
        options.dataDir = data.c_str();
        options.photoDir = photos.c_str();
        options.transportFlags = 1;
        opened = qzOpen(&options);
    }
    ~Core() {
        qzClose();
        fs::remove_all(dir);
    }
    // Waits until the source is no longer "scanning"; false on time-out.
    static bool waitForScan(const qz::String& source) {
        const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
        while (std::chrono::steady_clock::now() < limit) {
            const std::optional<qz::String> state = qz::dmGetImportScanState(source);
            if (state && *state != "scanning")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static bool scan(const fs::path& folder) {
        const qz::String source(folder.string());
        qz::dmEndImportScan(source, "scanning");  // so the wait sees this listing end
        qz::ScanFilesT request;
        request.source = folder.string();
        return sendRequest(request) && waitForScan(source);
    }
    bool opened = false;
};

void BM_ScanFolder(benchmark::State& state) {
    Core core;
    const fs::path folder = core.dir / "Scan";
    for (int f = 0; f < kScanFolders; ++f) {
        fs::create_directories(folder / std::to_string(f));
        for (int i = 0; i < kScanFilesPerFolder; ++i)
            fs::copy_file(sampleJpeg(), folder / std::to_string(f) / ("IMG_" + std::to_string(i) + ".JPG"));
    }
    const bool rescan = state.range(0) != 0;
    if (!core.opened || (rescan && !Core::scan(folder))) {
        state.SkipWithError("could not prepare the folder");
        return;
    }
    for (auto _ : state) {
        if (!Core::scan(folder)) {
            state.SkipWithError("the scan did not end");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kScanFolders * kScanFilesPerFolder);
    state.SetLabel(rescan ? "unchanged re-listing" : "first listing");
}

// The import folder of 500 JPEGs of 8 MB, listed once; made on first use and kept for the run.
struct ImportFolder {
    Core core;
    fs::path folder = core.dir / "Import";
    bool ready = false;
    ImportFolder() {
        fs::create_directories(folder);
        const std::vector<char> jpeg = jpegOfSize(kImportFileBytes);
        for (int i = 0; i < kImportFiles; ++i)
            std::ofstream(folder / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary)
                .write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
        ready = core.opened && Core::scan(folder);
    }
};

// Made by the first import benchmark; closed by main while the core's own state still lives.
std::unique_ptr<ImportFolder> sharedImportFolder;

ImportFolder& importFolder() {
    if (!sharedImportFolder)
        sharedImportFolder = std::make_unique<ImportFolder>();
    return *sharedImportFolder;
}

int64_t importedBytes() { return int64_t{kImportFiles} * static_cast<int64_t>(jpegOfSize(kImportFileBytes).size()); }

size_t thumbnailCount(const std::vector<qz::ImportObjectT>& objects) {
    size_t thumbnails = 0;
    for (const qz::ImportObjectT& object : objects) {
        for (const qz::RenditionT& rendition : qz::dmGetRenditions(object.photo_uuid))
            thumbnails += rendition.kind == "original-thumbnail" ? 1 : 0;
    }
    return thumbnails;
}

// Waits until every object of the source is "imported" and every photo has its thumbnail (the
// sample yields no display copy); false on time-out or when an object failed.
bool waitForImport(const qz::String& source) {
    const auto limit = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < limit) {
        const std::vector<qz::ImportObjectT> objects = qz::dmListImportObjects(source);
        size_t imported = 0;
        for (const qz::ImportObjectT& object : objects) {
            if (object.state == "failed")
                return false;
            imported += object.state == "imported" ? 1 : 0;
        }
        if (imported == kImportFiles && thumbnailCount(objects) == kImportFiles)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void BM_ImportByCopy(benchmark::State& state) {
    ImportFolder& folder = importFolder();
    if (!folder.ready) {
        state.SkipWithError("could not prepare the folder");
        return;
    }
    for (auto _ : state) {
        qz::ImportFilesT request;
        request.source = folder.folder.string();
        if (!sendRequest(request) || !waitForImport(qz::String(folder.folder.string()))) {
            state.SkipWithError("the import did not finish");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * importedBytes());
    state.SetLabel("500 JPEGs of 8 MB, copied, hashed, thumbnails made");
}

void BM_CopyWithCpR(benchmark::State& state) {
    ImportFolder& folder = importFolder();
    const fs::path target = folder.core.dir / "cp-copy";
    const std::string command = "cp -r '" + folder.folder.string() + "' '" + target.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp -r failed");
            return;
        }
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * importedBytes());
    state.SetLabel("cp -r of the same files on the same disk");
}

}  // namespace

BENCHMARK(BM_ScanFolder)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportByCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyWithCpR)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sharedImportFolder.reset();
    benchmark::Shutdown();
    return 0;
}
